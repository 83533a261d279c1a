// Install: the installer of the suite. Started with "ZelUpdate" as its first
// argument it is the manual upgrade tool.
#include <clocale>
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
  std::vector<std::string> args(argv + 1, argv + argc);
  install::SetProgramArguments(args);

  std::string error;
  if (!platform::InitMachine(&error)) {
    std::fprintf(stderr, "Install: %s\n", error.c_str());
    return 1;
  }
  const bool upgrade = IsUpgradeMode(args);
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
    std::fprintf(stderr,
                 "Install: the window front end is not built yet.\n"
                 "Run unattended: Install \"Silent=1;Operation=install|repair|uninstall[;InstallPath=DIR]"
                 "[;Products=CODE,CODE]\"\n");
    return 2;
#endif
  }
  if (upgrade) {
    std::fprintf(stderr, "Install: the upgrade operation is not built yet.\n");
    return 2;
  }
  install::UnattendedOptions options;
  std::string wrongUse;
  if (!install::ReadUnattendedOptions(options, wrongUse)) {
    std::fprintf(stderr, "Install: %s\nUsage: %s\n", wrongUse.c_str(), install::UnattendedUsage().c_str());
    return install::kExitWrongUse;
  }
  bool existed = false;
  auto instance = platform::NamedMutex::Create((upgrade ? kUpgradeMode : kInstallerMode).mutexName, true, existed);
  if (existed) {
    std::fprintf(stderr, "Install: another installer is running; try again when it has ended.\n");
    return install::kExitBusy;
  }
  return install::RunUnattended(options);
}
