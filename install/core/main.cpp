// Install: the installer of the suite. Started with "ZelUpdate" as its first
// argument it is the manual upgrade tool.
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "install/core/unattended.h"
#include "install/services/parse_param_service.h"
#include "platform/machine.h"
#include "platform/named_mutex.h"
#include "platform/text.h"

#ifdef NV_WINDOWED
#include "install/ui/app_entry.h"
#endif
#ifdef NV_DEVICE
#include "install/device/device_services.h"
#endif

namespace {

// One running instance per mode.
struct RunMode {
  const char* mutexName;
};
constexpr RunMode kInstallerMode{"[{EF693D72-BCA5-496B-8303-3DFD6DC78BE2}]"};
constexpr RunMode kUpgradeMode{"[{97258016-39B8-40CF-99F7-51B4963F97B1}]"};

bool IsUpgradeMode(const std::vector<std::string>& args) {
  return !args.empty() && platform::SameText(args.front(), "ZelUpdate");
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  platform::ReadTimeZoneOnce();
  std::vector<std::string> args(argv + 1, argv + argc);
  install::SetProgramArguments(args);

  const bool upgrade = IsUpgradeMode(args);
  // The installer's window opens the registry on the worker that reads the
  // package set, while the window is built; a registry that cannot be used
  // is then that load's failure, shown in the window.
  platform::RegistryOpening registry = platform::RegistryOpening::kNow;
#ifdef NV_WINDOWED
  if (!upgrade && !install::IsSilentRun()) registry = platform::RegistryOpening::kAtFirstUse;
#endif
  std::string error;
  if (!platform::InitMachine(&error, registry)) {
    std::fprintf(stderr, "Install: %s\n", error.c_str());
    return 1;
  }
  if (!install::IsSilentRun()) {
#ifdef NV_WINDOWED
#ifdef NV_DEVICE
    // ExitProgram releases the device library when it was initialised, and
    // the device support ends the program through ExitProgram (several
    // devices plugged in).
    install::ui::SetDeviceReleaseHook(install::ReleaseDeviceOnExit);
    install::SetExitProgramHandler([] { install::ui::ExitProgram(); });
#endif
    return install::ui::RunWindowed(argc, argv, upgrade);
#else
    std::fprintf(stderr, "Install: the window front end is not built yet.\nRun unattended: %s\n",
                 install::UnattendedUsage().c_str());
    return 2;
#endif
  }
  install::UnattendedOptions options;
  std::string wrongUse;
  if (!install::ReadUnattendedOptions(options, wrongUse, upgrade)) {
    std::fprintf(stderr, "Install: %s\nUsage: %s\n", wrongUse.c_str(), install::UnattendedUsage().c_str());
    return install::kExitWrongUse;
  }
#ifdef NV_DEVICE
  // Several devices plugged in end an upgrade before anything is touched: a
  // failed run, with the device library released.
  install::SetExitProgramHandler([] {
    install::ReleaseDeviceOnExit();
    std::fprintf(stderr, "Install: several portable devices are plugged in; unplug all but one and run again.\n");
    std::fflush(nullptr);
    std::_Exit(install::kExitFailed);
  });
#endif
  // An unattended upgrade is the upgrade tool's run, whichever way it was asked for.
  const bool upgradeRun = upgrade || platform::SameText(options.operation, "upgrade");
  bool existed = false;
  auto instance = platform::NamedMutex::Create((upgradeRun ? kUpgradeMode : kInstallerMode).mutexName, true, existed);
  if (existed) {
    std::fprintf(stderr, "Install: another installer is running; try again when it has ended.\n");
    return install::kExitBusy;
  }
  const int code = install::RunUnattended(options);
#ifdef NV_DEVICE
  install::ReleaseDeviceOnExit();
#endif
  return code;
}
