// Backup copies of the files an update replaces, so that a failed update can
// put every one of them back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emergency {

class TFileBackupRestore {
 public:
  // Both folders end with a backslash; backups mirror RootDir below BackupDir.
  void SetDirs(std::string_view rootDir, std::string_view backupDir);
  const std::string& RootDir() const { return rootDir_; }
  const std::string& BackupDir() const { return backupDir_; }

  // Copies FullPath (a file below RootDir) into BackupDir. A file already
  // backed up in this run keeps its first backup, which holds the original.
  bool Backup(std::string_view fullPath);
  // Copies every backup back over its file; on full success clears.
  bool Restore();
  // Deletes BackupDir and forgets the backups.
  void Clear();

  const std::vector<std::string>& Backups() const { return backups_; }

 private:
  std::string rootDir_;
  std::string backupDir_;
  std::vector<std::string> backups_;
};

// Deletes a folder tree (Dir ends with a backslash). Read-only files are left
// alone, and so is any folder that still holds something; a link is removed,
// never followed. A drive's root, a system folder or a profile is refused.
void DeleteDirectory(std::string_view dir);

// Replaces the first occurrence of `from` (ignoring ASCII case) by `to`.
std::string ReplaceFirstText(std::string_view s, std::string_view from, std::string_view to);

}  // namespace emergency
