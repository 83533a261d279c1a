// Safe replacement of files between the private area and the local disk.
#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "install/device/vobl_library.h"
#include "install/device/vobl_rw.h"
#include "install/services/system_utils.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {

// Counts rounds of the one-second wait in Vobl_RW_ReadFile. It is atomic so that
// SetVoblReadRetrySeconds can change it from another thread.
std::atomic<int> g_readRetrySeconds{60};

using vobl::Ansi;

// "YYYYMMDDHHMMSSZZZ" of the local time.
std::string TimeStampMs() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, ms);
}

// Both paths go to the library in the ANSI code page. Zero means success, and msg takes the
// library's text even on success.
bool CallWrite(vobl::WriteFileFn writeFile, const std::string& source, std::string_view dest, std::string& msg) {
  vobl::MessageBuffer buffer;
  const bool ok = writeFile(Ansi(source).c_str(), Ansi(dest).c_str(), buffer.data()) == 0;
  msg = buffer.Text();
  return ok;
}

bool CallRead(vobl::ReadFileFn readFile, std::string_view source, const std::string& dest, std::string& msg) {
  vobl::MessageBuffer buffer;
  const bool ok = readFile(Ansi(source).c_str(), Ansi(dest).c_str(), buffer.data()) == 0;
  msg = buffer.Text();
  return ok;
}

// Reads the device file back and compares it with what was written.
bool WrittenAsMeant(vobl::ReadFileFn readFile, std::string_view dest, const std::string& written,
                    const std::string& tempDir, std::string& msg) {
  // The ".Chk" copy is deleted whatever the outcome. Whole contents are compared in memory, and a
  // failed read-back or an unreadable local file counts as a mismatch.
  const std::string check = tempDir + TimeStampMs() + ".Chk";
  std::string readMsg;
  const bool read = CallRead(readFile, dest, check, readMsg);
  const auto got = read ? platform::ReadFileToString(check) : std::nullopt;
  const auto want = platform::ReadFileToString(written);
  platform::DeleteFile(check);
  if (got && want && *got == *want) return true;
  msg = "写入私密区文件[" + std::string(dest) + "]后校验失败" + (readMsg.empty() ? "。" : "：" + readMsg);
  return false;
}

// Opening read-write with no sharing fails while another handle holds the file, so this serves as
// the test for a locked file.
bool CanOpenExclusive(const std::string& path) {
  auto f = platform::File::Open(path, platform::FileAccess::kReadWrite, platform::kShareNone,
                                platform::FileDisposition::kOpenExisting);
  return f.has_value();
}

}  // namespace

// Any failure or exception falls back to the program folder's "Temp\".
std::string VoblLocalTempDir() {
  try {
    const std::string drive = platform::ExtractFileDrive(platform::GetTempPath());
    const std::string dir = drive + "\\Norvane\\RoamKeyTemp\\RW\\";
    const std::string bare = platform::ExcludeTrailingBackslash(dir);
    // A file standing where the folder belongs is removed when it can be.
    if (platform::FileExists(bare) && !platform::DeleteFile(bare)) return GetProgramDir() + "Temp\\";
    // A temp path without a drive gives an empty drive, which also falls back.
    if (!drive.empty() && platform::ForceDirectories(dir) && platform::DirectoryExists(dir)) return dir;
  } catch (const std::exception&) {
  }
  return GetProgramDir() + "Temp\\";
}

void SetVoblReadRetrySeconds(int seconds) { g_readRetrySeconds = seconds; }

bool Vobl_RW_WriteFile(std::string_view localSource, std::string_view deviceDest, std::string& msg, bool copyFirst) {
  msg.clear();
  const std::string source(localSource);
  if (platform::DirectoryExists(source)) {
    msg = "写入文件时，写入源文件[" + source + "]不是文件类型，而是目录类型，不能写入。";
    return false;
  }
  if (!platform::FileExists(source)) {
    msg = "写入文件时，写入源文件[" + source + "]不存在。";
    return false;
  }
  // The read entry point is required before anything is written, because both the backup and the
  // read-back check need it.
  const auto writeFile = vobl::Entry(&vobl::Entries::WriteFile, "Vobl_WriteFile", msg);
  if (!writeFile) return false;
  const auto readFile = vobl::Entry(&vobl::Entries::ReadFile, "Vobl_ReadFile", msg);
  if (!readFile) return false;
  if (!Vobl_RW_CreateDirectories(platform::ExtractFilePath(deviceDest), msg)) return false;

  const std::string tempDir = VoblLocalTempDir();
  // The fallback folder may not exist yet.
  platform::ForceDirectories(tempDir);
  std::string written = source;
  std::string tempCopy;
  // A failed copy silently falls back to writing the source itself. The attribute reset lets a
  // read-only leftover copy be overwritten.
  if (copyFirst) {
    tempCopy = tempDir + platform::ExtractFileName(source);
    platform::SetFileAttributes(tempCopy, platform::kFileAttributeNormal);
    if (platform::CopyFile(source, tempCopy, false)) written = tempCopy;
    else tempCopy.clear();
  }
  // Every file of the private area is someone's only copy (the product
  // lists, the software archives, the base archive): the current one is kept
  // until the new one is in place and reads back as written.
  std::string backup;
  bool exists = false;
  std::string existsMsg;
  // When the existence check itself fails, the file is treated as absent and no backup is taken.
  if (Vobl_RW_FileIsExist(deviceDest, exists, existsMsg) && exists) {
    backup = tempDir + TimeStampMs() + ".Spec";
    std::string readMsg;
    if (!CallRead(readFile, deviceDest, backup, readMsg)) {
      // Without a copy of the old file the new one is not written over it.
      platform::DeleteFile(backup);
      if (!tempCopy.empty()) platform::DeleteFile(tempCopy);
      msg = "备份私密区文件[" + std::string(deviceDest) + "]失败：" + readMsg;
      return false;
    }
  }
  // The read-back check runs only after a successful write; msg then holds the message of
  // whichever step failed.
  bool ok = CallWrite(writeFile, written, deviceDest, msg) && WrittenAsMeant(readFile, deviceDest, written, tempDir, msg);
  // The restore is checked the same way. Its failure only adds to msg, and the result stays false.
  if (!ok && !backup.empty()) {
    std::string restoreMsg;
    if (!CallWrite(writeFile, backup, deviceDest, restoreMsg) ||
        !WrittenAsMeant(readFile, deviceDest, backup, tempDir, restoreMsg))
      msg += " 恢复原文件失败：" + restoreMsg;
  }
  // The backup and the temporary copy are removed on every path that reaches here.
  if (!backup.empty()) platform::DeleteFile(backup);
  if (!tempCopy.empty()) platform::DeleteFile(tempCopy);
  return ok;
}

bool Vobl_RW_ReadFile(std::string_view deviceSource, std::string_view localDest, std::string& msg) {
  msg.clear();
  // A path ending in a separator, such as "a\", has an empty file name.
  if (platform::ExtractFileName(deviceSource).empty()) {
    msg = "写入文件时，传入的不是文件而是目录[" + std::string(deviceSource) + "]。";
    return false;
  }
  const auto readFile = vobl::Entry(&vobl::Entries::ReadFile, "Vobl_ReadFile", msg);
  if (!readFile) return false;
  const std::string dest(localDest);
  // Another program (a virus scanner, the product itself) may hold the old
  // file; wait for it, but not for ever.
  for (int tries = 0; platform::FileExists(dest) && !CanOpenExclusive(dest); ++tries) {
    if (tries >= g_readRetrySeconds) {
      msg = "本地文件[" + dest + "]被其他程序占用，无法读取私密区文件。";
      return false;
    }
    platform::SetFileAttributes(dest, platform::kFileAttributeNormal);
    platform::DeleteFile(dest);
    platform::Sleep(1000);
  }
  const std::string folder = platform::ExtractFilePath(dest);
  if (!folder.empty() && !platform::DirectoryExists(folder)) platform::ForceDirectories(folder);
  // A stale "_bak" is removed first so that the move can succeed.
  const std::string bak = dest + "_bak";
  platform::SetFileAttributes(bak, platform::kFileAttributeNormal);
  platform::DeleteFile(bak);
  if (platform::FileExists(dest)) platform::MoveFile(dest, bak);

  // On success the saved copy is dropped. On failure the partial file is removed and the old one
  // moved back.
  if (CallRead(readFile, deviceSource, dest, msg)) {
    platform::DeleteFile(bak);
    return true;
  }
  platform::DeleteFile(dest);
  if (platform::FileExists(bak)) platform::MoveFile(bak, dest);
  return false;
}

}  // namespace install
