#include "emergency/file_backup_restore.h"

#include <algorithm>

#include "emergency/debug_log.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace emergency {

std::string ReplaceFirstText(std::string_view s, std::string_view from, std::string_view to) {
  size_t pos = platform::FindText(s, from);
  if (pos == std::string_view::npos || from.empty()) return std::string(s);
  std::string out(s.substr(0, pos));
  out += to;
  out += s.substr(pos + from.size());
  return out;
}

void DeleteDirectory(std::string_view dir) {
  const std::string folder = platform::IncludeTrailingBackslash(dir);
  // The layer's tree removal removes a link as a link, walks a folder once
  // and refuses drive roots, system folders and profiles.
  if (platform::IsProtectedFolder(folder)) {
    WriteLogFmt("拒绝删除文件夹[%s]", folder);
    return;
  }
  if (!platform::DirectoryExists(folder)) return;
  platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(folder));
}

void TFileBackupRestore::SetDirs(std::string_view rootDir, std::string_view backupDir) {
  rootDir_ = std::string(rootDir);
  backupDir_ = std::string(backupDir);
}

bool TFileBackupRestore::Backup(std::string_view fullPath) {
  std::string backup = ReplaceFirstText(fullPath, rootDir_, backupDir_);
  // An archive may list one file twice; its first backup is the original.
  if (std::any_of(backups_.begin(), backups_.end(), [&](const std::string& b) { return platform::SameText(b, backup); }))
    return true;
  platform::ForceDirectories(platform::ExtractFilePath(backup));
  if (!platform::CopyFile(fullPath, backup, true)) {
    WriteLogFmt("备份文件 %s 到 %s 失败. 错误号: %d", std::string(fullPath), backup, platform::GetLastError());
    return false;
  }
  backups_.push_back(backup);
  return true;
}

bool TFileBackupRestore::Restore() {
  bool all = true;
  for (const std::string& backup : backups_) {
    std::string target = ReplaceFirstText(backup, backupDir_, rootDir_);
    // The new version may have come read-only out of the package; the old one
    // must go back all the same.
    if (platform::FileExists(target)) platform::SetFileAttributes(target, platform::kFileAttributeNormal);
    if (!platform::CopyFile(backup, target, false)) {
      WriteLogFmt("恢复文件 %s 到 %s 失败. 错误号: %d", backup, target, platform::GetLastError());
      all = false;
    }
  }
  if (all) Clear();
  return all;
}

void TFileBackupRestore::Clear() {
  DeleteDirectory(backupDir_);
  backups_.clear();
}

}  // namespace emergency
