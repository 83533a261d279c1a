/*
 * Provides the host checks that ZelUpdateEnv uses by default, and builds the program's single
 * ZelUpdateEnv on first call from the real services. Empty names are answered false without asking
 * the host. The handler comes from the engine factory's upgrade kind, and the device service and
 * product records are queried from the system service registry on each call.
 */
#include "install/ui/zelupdate_env.h"

#include <QGuiApplication>
#include <QString>

#include "install/services/factories.h"
#include "install/services/package_handler_factory.h"
#include "install/services/process_utils.h"
#include "install/services/system_utils.h"
#include "install/ui/app_entry.h"
#include "install/ui/folder_picker.h"
#include "install/ui/wizard_env.h"
#include "platform/files.h"

namespace install::ui {

bool HostFolderExists(const std::string& folder) { return !folder.empty() && platform::DirectoryExists(folder); }

// A process id of 0 from FindProcessByPath is taken as "not running".
bool HostProgramRunning(const std::string& program) { return !program.empty() && FindProcessByPath(program) != 0; }

QString ZelUpdateEnv::Picture(const std::string& name) const { return SkinPicture(programDir, name); }

ZelUpdateEnv& ProgramZelUpdateEnv() {
  static ZelUpdateEnv env = [] {
    ZelUpdateEnv e;
    e.programDir = GetProgramDir();
    e.view = &ProcessViewCfg();
    e.clock = &RealClock();
    // May give null when the upgrade kind is not registered; the window checks for that and
    // reports it.
    e.newHandler = [] { return NewEngineHandler(kKindUpgrade); };
    e.newDeviceService = [] { return SysService().Query<IRkbServ>(); };
    e.deviceInfo = [] { return SysService().Query<IRkbAppsInstallInfoInt>(); };
    // The dialog always opens with no start folder.
    e.browseFolder = [](QWidget* parent, const std::string& title) { return PickMachineFolder(parent, title, {}); };
    e.setApplicationTitle = [](const std::string& title) {
      QGuiApplication::setApplicationDisplayName(QString::fromStdString(title));
    };
    e.exitProgram = [] { ExitProgram(); };
    return e;
  }();
  return env;
}

}  // namespace install::ui
