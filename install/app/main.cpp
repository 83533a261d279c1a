// Install: the installer of the suite. Started with "ZelUpdate" as its first
// argument it is the manual upgrade tool. Both open a window unless the
// command line asks for an unattended run.
//
// This is where the program is assembled: the engine's handler and processor
// classes and the device support are registered here, by plain calls, before
// either front end runs; the modules below never register themselves.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "install/core/operation_handlers.h"
#include "install/core/unattended.h"
#include "install/device/device_services.h"
#include "install/services/parse_param_service.h"
#include "install/ui/app_entry.h"
#include "platform/machine.h"
#include "platform/named_mutex.h"
#include "platform/text.h"

namespace {

// One running instance per mode, whichever front end runs it.
constexpr const char* kInstallerMutex = "[{EF693D72-BCA5-496B-8303-3DFD6DC78BE2}]";
constexpr const char* kUpgradeMutex = "[{97258016-39B8-40CF-99F7-51B4963F97B1}]";

bool IsUpgradeMode(const std::vector<std::string>& args) {
  return !args.empty() && platform::SameText(args.front(), "ZelUpdate");
}

void RegisterEverything() {
  install::RegisterEngineClasses();
  install::RegisterDeviceServices();
}

int RunWindow(int argc, char** argv, bool upgrade) {
  // ExitProgram releases the device library when it was initialised, and the
  // device support ends the program through ExitProgram (several devices
  // plugged in).
  install::ui::SetDeviceReleaseHook(install::ReleaseDeviceOnExit);
  install::SetExitProgramHandler([] { install::ui::ExitProgram(); });
  return install::ui::RunWindowed(argc, argv, upgrade, upgrade ? kUpgradeMutex : kInstallerMutex);
}

int RunUnattended(bool upgrade) {
  install::UnattendedOptions options;
  std::string wrongUse;
  if (!install::ReadUnattendedOptions(options, wrongUse, upgrade)) {
    std::fprintf(stderr, "Install: %s\nUsage: %s\n", wrongUse.c_str(), install::UnattendedUsage().c_str());
    return install::kExitWrongUse;
  }
  // Several devices plugged in end an upgrade before anything is touched: a
  // failed run, with the device library released.
  install::SetExitProgramHandler([] {
    install::ReleaseDeviceOnExit();
    std::fprintf(stderr, "Install: several portable devices are plugged in; unplug all but one and run again.\n");
    std::fflush(nullptr);
    std::_Exit(install::kExitFailed);
  });
  // An unattended upgrade is the upgrade tool's run, whichever way it was asked for.
  const bool upgradeRun = upgrade || platform::SameText(options.operation, "upgrade");
  bool existed = false;
  auto instance = platform::NamedMutex::Create(upgradeRun ? kUpgradeMutex : kInstallerMutex, true, existed);
  if (existed) {
    std::fprintf(stderr, "Install: another installer is running; try again when it has ended.\n");
    return install::kExitBusy;
  }
  const int code = install::RunUnattended(options);
  install::ReleaseDeviceOnExit();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  platform::ReadTimeZoneOnce();
  std::vector<std::string> args(argv + 1, argv + argc);
  install::SetProgramArguments(args);

  const bool upgrade = IsUpgradeMode(args);
  const bool windowed = !install::IsSilentRun();
  // The installer's window opens the registry on the worker that reads the
  // package set, while the window is built; a registry that cannot be used
  // is then that load's failure, shown in the window.
  const auto registry = windowed && !upgrade ? platform::RegistryOpening::kAtFirstUse : platform::RegistryOpening::kNow;
  std::string error;
  if (!platform::InitMachine(&error, registry)) {
    std::fprintf(stderr, "Install: %s\n", error.c_str());
    return 1;
  }
  RegisterEverything();
  return windowed ? RunWindow(argc, argv, upgrade) : RunUnattended(upgrade);
}
