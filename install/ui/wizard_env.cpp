/*
 * Resolves skin picture names to host paths and builds the program's single WizardEnv. The
 * environment is filled once, on first call, with the real services: the process view
 * configuration, Qt clock, engine handler factory, folder picker, host folder facts, free disk
 * space, shell open and program exit.
 */
#include "install/ui/wizard_env.h"

#include "install/services/disk_info.h"
#include "install/services/system_utils.h"
#include "install/ui/app_entry.h"
#include "install/ui/folder_picker.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"

namespace install::ui {

QString SkinPicture(const std::string& programDir, const std::string& name) {
  if (name.empty()) return {};
  // Picture values are bare file names under Files\Images; a missing file gives an empty QString,
  // so the caller can fall back to its built-in look.
  const std::string path = programDir + "Files\\Images\\" + name;
  if (!platform::FileExists(path)) return {};
  return QString::fromStdString(platform::HostPathOrEmpty(path).string());
}

QString WizardEnv::Picture(const std::string& name) const { return SkinPicture(programDir, name); }

WizardEnv& ProgramWizardEnv() {
  static WizardEnv env = [] {
    WizardEnv e;
    e.programDir = GetProgramDir();
    e.view = &ProcessViewCfg();
    e.clock = &RealClock();
    e.newHandler = NewEngineHandler;
    e.browseFolder = PickMachineFolder;
    e.folderFacts = HostFolderFacts();
    e.freeGB = [](const std::string& path) { return GetDiskFreeGB(path); };
    e.shellOpen = [](const std::string& file) {
      // The file's folder becomes the working directory; a name without a backslash gets an empty
      // one.
      const auto slash = file.find_last_of('\\');
      return platform::ShellOpen(file, {}, slash == std::string::npos ? std::string() : file.substr(0, slash));
    };
    e.exitProgram = [] { ExitProgram(); };
    return e;
  }();
  return env;
}

}  // namespace install::ui
