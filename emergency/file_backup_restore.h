// Backup copies of the files an update replaces, so that a failed update can
// put every one of them back. A journal beside the backups (BackupDir without
// its backslash + ".journal") names every file backed up and every file added
// before the folder changes, so that a run that was killed half way is undone
// by the next one: the folder then holds the old files again, never a mix.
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

  std::string JournalFile() const;

  // Empties BackupDir and starts a journal for a run that changes the folder.
  bool Begin();
  // Copies FullPath (a file below RootDir) into BackupDir and notes it in the
  // journal. A file already backed up in this run keeps its first backup,
  // which holds the original.
  bool Backup(std::string_view fullPath);
  // Notes in the journal that FullPath, which does not exist, is about to be
  // made, so that undoing the run removes it.
  bool NoteAdded(std::string_view fullPath);
  // Copies every backup back over its file and deletes the added files; on
  // full success clears.
  bool Restore();
  // Ends the run: the journal goes first, so that a run killed while
  // clearing keeps its new files; then BackupDir is deleted.
  void Clear();
  // Undoes a run that ended without clearing its journal (the process was
  // killed): restores its backups, deletes its added files and clears. True
  // when there was none or it was undone; false keeps the journal for the
  // next try, and nothing may change the folder before that succeeds.
  bool RecoverUnfinished();

  const std::vector<std::string>& Backups() const { return backups_; }

 private:
  bool Note(char kind, std::string_view fullPath);
  bool Undo(const std::vector<std::string>& restored, const std::vector<std::string>& added);

  std::string rootDir_;
  std::string backupDir_;
  std::vector<std::string> backups_;  // relative to both folders
  std::vector<std::string> added_;    // relative to RootDir
};

// Deletes a folder tree (Dir ends with a backslash). Read-only files are left
// alone, and so is any folder that still holds something; a link is removed,
// never followed. A drive's root, a system folder or a profile is refused.
void DeleteDirectory(std::string_view dir);

// Replaces the first occurrence of `from` (ignoring ASCII case) by `to`.
std::string ReplaceFirstText(std::string_view s, std::string_view from, std::string_view to);

}  // namespace emergency
