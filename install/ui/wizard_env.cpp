#include "install/ui/wizard_env.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include "install/services/disk_info.h"
#include "install/services/system_utils.h"
#include "install/ui/app_entry.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"

namespace install::ui {

QString SkinPicture(const std::string& programDir, const std::string& name) {
  if (name.empty()) return {};
  const std::string path = programDir + "Files\\Images\\" + name;
  if (!platform::FileExists(path)) return {};
  return QString::fromStdString(platform::HostPathOrEmpty(path).string());
}

QString WizardEnv::Picture(const std::string& name) const { return SkinPicture(programDir, name); }

// The folder dialog shows the drives of the machine prefix in its side bar and
// hands back a Windows path.
std::string BrowseHostFolder(QWidget* parent, const std::string& title) {
  QFileDialog dialog(parent, QString::fromStdString(title));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QList<QUrl> drives;
  for (char letter : platform::GetLogicalDrives()) {
    if (letter == 'Z') continue;
    const std::string root = std::string(1, letter) + ":\\";
    const auto host = platform::HostPathOrEmpty(root);
    if (!host.empty()) drives << QUrl::fromLocalFile(QString::fromStdString(host.string()));
  }
  dialog.setSidebarUrls(drives);
  if (!drives.isEmpty()) dialog.setDirectory(drives.front().toLocalFile());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return platform::ToWindowsPath(std::filesystem::path(dialog.selectedFiles().front().toStdString()));
}

WizardEnv& ProgramWizardEnv() {
  static WizardEnv env = [] {
    WizardEnv e;
    e.programDir = GetProgramDir();
    e.view = &ProcessViewCfg();
    e.clock = &RealClock();
    e.newHandler = NewEngineHandler;
    e.browseFolder = BrowseHostFolder;
    e.folderFacts = HostFolderFacts();
    e.freeGB = [](const std::string& path) { return GetDiskFreeGB(path); };
    e.shellOpen = [](const std::string& file) {
      const auto slash = file.find_last_of('\\');
      return platform::ShellOpen(file, {}, slash == std::string::npos ? std::string() : file.substr(0, slash));
    };
    e.exitProgram = [] { ExitProgram(); };
    return e;
  }();
  return env;
}

}  // namespace install::ui
