// Installs a downloaded package over the updater's folder (unit f_InstallMgr):
// list and unpack it (7z, else zip) into TEMP\EmergencyExtract\, replace each
// file while keeping a backup in TEMP\EmergencyBackup\, move files that are in
// use aside into _DeleteFiles\, and put the backups back when a replacement
// fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emergency/file_backup_restore.h"

namespace emergency {

enum InstallResult : int {
  kInstallOk = 0,
  kInstallListFailed = 1,
  kInstallExtractFailed = 3,
  kInstallUpdateFailed = 4,       // the backups were restored
  kInstallRestoreFailed = 5,      // and restoring them failed too
};

// How long a copy that fails is retried: antivirus scanners and the product's
// own helpers hold new files for a while, so the default is five minutes.
struct CopyRetry {
  int attempts = 60;       // tries after the first one
  uint32_t waitMs = 5000;  // pause before each retry
};

class TInstallMgr {
 public:
  // RootDir is the updater's own folder.
  TInstallMgr();

  int Install(std::string_view packageFile, std::string_view targetDir);
  void SetRootDir(std::string_view dir);

  const std::string& RootDir() const { return rootDir_; }
  const std::string& BackupDir() const { return backupDir_; }
  const std::string& ExtractDir() const { return extractDir_; }
  const std::string& DeleteFilesDir() const { return deleteFilesDir_; }
  TFileBackupRestore& Backups() { return backup_; }

  // Undoes a run that was killed half way (see TFileBackupRestore). False,
  // and nothing may change the folder, while that fails or while a work
  // folder below RootDir is a link.
  bool RecoverUnfinished();

  // Where the last Install moved the file that stood at target (a program
  // in use), or empty when it was not moved aside.
  std::string MovedAsideTo(std::string_view target) const;

  void SetCopyRetry(CopyRetry retry) { retry_ = retry; }
  const CopyRetry& copyRetry() const { return retry_; }

 private:
  bool WorkFoldersAreOwn() const;
  bool GetArchiveFileList(std::string_view packageFile);
  bool ExtractArchive(std::string_view packageFile);
  bool UpdateFiles();
  bool InstallOne(const std::string& relative);
  bool MoveAside(const std::string& target);
  void CleanUp(int result);

  std::string rootDir_;
  std::string backupDir_;
  std::string extractDir_;
  std::string deleteFilesDir_;
  TFileBackupRestore backup_;
  std::vector<std::string> files_;
  struct MovedFile {
    std::string from;
    std::string to;
  };
  std::vector<MovedFile> movedAside_;
  CopyRetry retry_;
};

// The process's install manager, created on first use.
TInstallMgr& InstallMgr();

}  // namespace emergency
