#include "emergency/install_mgr.h"

#include <chrono>
#include <ctime>

#include "emergency/archive_reader.h"
#include "emergency/debug_log.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace emergency {
namespace {

// ".yyyymmddhhnnsszzz" of the local time: files moved aside never collide.
std::string DeleteStamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format(".{:04}{:02}{:02}{:02}{:02}{:02}{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, static_cast<int>(ms));
}

constexpr ArchiveFormat kFormats[] = {ArchiveFormat::k7z, ArchiveFormat::kZip};

}  // namespace

TInstallMgr::TInstallMgr() { SetRootDir(platform::GetModuleDir()); }

TInstallMgr& InstallMgr() {
  static TInstallMgr manager;
  return manager;
}

void TInstallMgr::SetRootDir(std::string_view dir) {
  rootDir_ = platform::IncludeTrailingBackslash(dir);
  backupDir_ = rootDir_ + "TEMP\\EmergencyBackup\\";
  extractDir_ = rootDir_ + "TEMP\\EmergencyExtract\\";
  deleteFilesDir_ = rootDir_ + "_DeleteFiles\\";
  backup_.SetDirs(rootDir_, backupDir_);
}

int TInstallMgr::Install(std::string_view packageFile, std::string_view targetDir) {
  SetRootDir(targetDir);
  movedAside_.clear();
  WriteLog("进入TInstallMgr.Install.");
  int result = kInstallOk;
  // A run killed half way is undone before anything else; while that fails,
  // nothing touches the folder.
  if (!RecoverUnfinished()) {
    WriteLog("恢复备份文件失败.");
    result = kInstallRestoreFailed;
  } else if (!GetArchiveFileList(packageFile)) {
    WriteLog("获取压缩文件列表失败.");
    result = kInstallListFailed;
  } else if (!ExtractArchive(packageFile)) {
    WriteLog("解压缩文件失败.");
    result = kInstallExtractFailed;
  } else {
    if (!UpdateFiles()) {
      WriteLog("更新文件失败.");
      result = kInstallUpdateFailed;
      if (!backup_.Restore()) {
        WriteLog("恢复备份文件失败.");
        result = kInstallRestoreFailed;
      }
    }
    CleanUp(result);
  }
  WriteLog("退出TInstallMgr.Install.");
  return result;
}

// A work folder (or the journal) that is a link would carry backups, unpacked
// files or a journal's deletions to wherever it leads: such a folder is
// refused, and so is every change until someone has looked at it.
bool TInstallMgr::WorkFoldersAreOwn() const {
  const std::string entries[] = {rootDir_ + "TEMP", backupDir_, extractDir_, deleteFilesDir_, backup_.JournalFile()};
  for (const std::string& entry : entries) {
    std::vector<platform::FindData> found;
    const std::string path = platform::ExcludeTrailingBackslash(entry);
    if (platform::FindFiles(path, found) && !found.empty() && found.front().isLink()) {
      WriteLogFmt("工作目录 %s 是链接, 拒绝更新.", path);
      return false;
    }
  }
  return true;
}

bool TInstallMgr::RecoverUnfinished() { return WorkFoldersAreOwn() && backup_.RecoverUnfinished(); }

bool TInstallMgr::GetArchiveFileList(std::string_view packageFile) {
  files_.clear();
  for (ArchiveFormat format : kFormats) {
    std::string error;
    bool refused = false;
    if (ListArchive(packageFile, format, files_, error, &refused)) return true;
    // A name that leads out of the folder is refused as such, not retried:
    // nothing of this package is unpacked or installed.
    if (refused) {
      WriteLogFmt("压缩文件中的路径不在更新目录之内, 拒绝安装. [%s] %s", std::string(packageFile), error);
      return false;
    }
  }
  WriteLogFmt("非法的压缩文件格式. [%s]", std::string(packageFile));
  return false;
}

bool TInstallMgr::ExtractArchive(std::string_view packageFile) {
  DeleteDirectory(extractDir_);
  platform::ForceDirectories(extractDir_);
  for (ArchiveFormat format : kFormats) {
    std::string error;
    if (emergency::ExtractArchive(packageFile, format, extractDir_, error)) return true;
  }
  WriteLogFmt("非法的压缩文件格式. [%s]", std::string(packageFile));
  return false;
}

bool TInstallMgr::UpdateFiles() {
  // Leftovers of an earlier run go; the journal starts before any file is
  // replaced.
  if (!backup_.Begin()) return false;
  WriteLogFmt("共需要安装 %d 个文件.", static_cast<int>(files_.size()));
  for (const std::string& relative : files_) {
    if (!InstallOne(relative)) return false;
  }
  return true;
}

bool TInstallMgr::InstallOne(const std::string& relative) {
  std::string source = extractDir_ + relative;
  std::string target = rootDir_ + relative;
  platform::ForceDirectories(platform::ExtractFilePath(target));
  WriteLogFmt("开始安装[%s]文件.", target);
  if (platform::FileExists(target)) {
    if (!platform::SetFileAttributes(target, platform::kFileAttributeNormal))
      WriteLogFmt("去除文件 %s 只读属性失败. 错误号：%d", target, platform::GetLastError());
    // Without a backup a later failure could not give this file back, so an
    // update never replaces a file it could not back up.
    if (!backup_.Backup(target)) return false;
  } else if (!backup_.NoteAdded(target)) {
    return false;
  }
  if (platform::FileExists(target) && !platform::DeleteFile(target)) {
    WriteLogFmt("删除文件 %s 失败. 错误号：%d. 开始尝试重命名文件。", target, platform::GetLastError());
    if (!MoveAside(target)) return false;
  }
  for (int attempt = 0;; ++attempt) {
    if (platform::CopyFile(source, target, true)) return true;
    if (attempt >= retry_.attempts) break;
    platform::Sleep(retry_.waitMs);
  }
  WriteLogFmt("复制文件 %s 到 %s 失败. 错误号：%d", source, target, platform::GetLastError());
  return false;
}

// A running program's image cannot be deleted but can be renamed; it is moved
// into _DeleteFiles\ and removed by a later pass once it is no longer in use.
bool TInstallMgr::MoveAside(const std::string& target) {
  platform::ForceDirectories(deleteFilesDir_);
  std::string aside = deleteFilesDir_ + platform::ExtractFileName(target) + DeleteStamp() + ".delete";
  if (platform::MoveFile(target, aside)) {
    movedAside_.push_back({target, aside});
    return true;
  }
  WriteLogFmt("重命名文件 %s 失败. 错误号：%d", target, platform::GetLastError());
  return false;
}

std::string TInstallMgr::MovedAsideTo(std::string_view target) const {
  for (const MovedFile& moved : movedAside_)
    if (platform::SameText(moved.from, target)) return moved.to;
  return {};
}

void TInstallMgr::CleanUp(int result) {
  WriteLog("清理删除目录和解压缩目录. 如果安装成功，备份目录也清理一下");
  // Clearing the backups drops the journal first: from then on the new files
  // are the folder's files, even if the rest of the clean-up is cut short.
  if (result == kInstallOk) backup_.Clear();
  DeleteDirectory(deleteFilesDir_);
  DeleteDirectory(extractDir_);
}

}  // namespace emergency
