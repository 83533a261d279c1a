/*
 * Checks destination folders. HostFolderFacts binds the platform's drive-type query and the folder
 * write test, CheckChosenFolder applies such facts to a browse-dialog choice, and
 * TypedPathAccepted decides whether typed text is taken.
 */
#include "install/ui/path_rules.h"

#include "install/services/dir_tree.h"
#include "platform/drives.h"
#include "platform/text.h"

namespace install::ui {

FolderFacts HostFolderFacts() {
  return {
      [](std::string_view folder) { return platform::GetDriveType(folder) == platform::DriveType::kFixed; },
      [](std::string_view folder) { return IsDirWritable(folder); },
  };
}

FolderChoice CheckChosenFolder(std::string_view chosen, const FolderFacts& facts) {
  const std::string folder = platform::Trim(chosen);
  FolderChoice out;
  // A trimmed empty choice is refused. Otherwise a folder is refused only when it is neither on a
  // fixed drive nor writable, and the write test runs only for a folder that is not on a fixed
  // drive.
  if (folder.empty() || (!facts.isFixedDrive(folder) && !facts.isWritable(folder))) {
    out.message = "您选择的安装路径无效，请重新选择。";
  } else if (folder.find(' ') != std::string::npos) {
    out.message = "您选择的安装路径不能存在空格，请重新选择。";
  } else {
    out.accepted = true;
    // A trailing backslash is added only when missing: "C:\Tax" becomes "C:\Tax\".
    out.path = folder.back() == '\\' ? folder : folder + "\\";
  }
  return out;
}

bool TypedPathAccepted(std::string_view text) {
  const std::string t = platform::Trim(text);
  // At least two characters with ":" second: "D:\Tax\" is taken, "not a path" is not.
  return t.size() >= 2 && t[1] == ':';
}

}  // namespace install::ui
