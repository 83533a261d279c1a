/*
 * Keeps one process-wide log state behind a mutex: whether logging is on, and which file receives
 * the lines. InitDebugLog sets both; if it was never called, the first DebugLogEnabled call sets
 * them instead. The switch is read from an ini file in the common folder. Each WriteLog then opens
 * the file, seeks to its end, appends one time-stamped line converted to the ANSI code page,
 * flushes and closes it.
 */
#include "emergency/debug_log.h"

#include <ctime>
#include <mutex>

#include "emergency/ini_lib.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/winpath.h"

namespace emergency {
namespace {

// Read and written only while lock is held. initialised tells DebugLogEnabled whether the defaults
// still have to be set.
struct LogState {
  std::mutex lock;
  bool initialised = false;
  bool enabled = false;
  std::string file;
};

LogState& State() {
  static LogState state;
  return state;
}

// A missing ini file means logging is off. Only the exact text "1" turns it on, so "0", "true" or
// " 1" leave it off. The folder is created even when the file is missing.
bool ReadDebugSwitch() {
  std::string common = CommonDir();
  platform::ForceDirectories(common);
  std::string config = common + "ZelConfig.ini";
  if (!platform::FileExists(config)) return false;
  return ReadIniString(config, "system", "debugswitch", "0") == "1";
}

// The caller must hold s.lock. The switch is read again on every call, so a second InitDebugLog
// picks up the file's current value.
void InitLocked(LogState& s, std::string file) {
  s.enabled = ReadDebugSwitch();
  s.file = std::move(file);
  s.initialised = true;
}

// The short date and long time of a Chinese Windows: "2019/5/7 9:03:07".
std::string NowText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; a tm_mon of 4 prints month 5.
  // Minutes and seconds are padded to two digits, while hours, month and day are not.
  return fmt::format("{}/{}/{} {}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string CommonDir() {
  return platform::ExtractFileDrive(platform::GetWindowsDirectory()) + "\\Norvane\\Common\\";
}

void InitDebugLog() { InitDebugLog(platform::ChangeFileExt(platform::GetModuleFileName(), ".log")); }

void InitDebugLog(std::string_view logFile) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  InitLocked(s, std::string(logFile));
}

bool DebugLogEnabled() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Lazy start for callers that log without calling InitDebugLog first.
  if (!s.initialised) InitLocked(s, platform::ChangeFileExt(platform::GetModuleFileName(), ".log"));
  return s.enabled;
}

std::string DebugLogFile() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.file;
}

void WriteLog(std::string_view text) {
  // DebugLogEnabled takes and releases the lock itself, so the lock is taken again below.
  // std::mutex is not recursive, so calling it with the lock held would deadlock.
  if (!DebugLogEnabled()) return;
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  std::string line = platform::Utf8ToAnsi(NowText() + ":  " + std::string(text) + "\r\n");
  // kOpenAlways creates a missing file, and seeking to Size makes each write an append.
  auto file = platform::File::Open(s.file, platform::FileAccess::kWrite, platform::kShareRead,
                                   platform::FileDisposition::kOpenAlways);
  if (!file) return;
  if (!file->Seek(file->Size())) return;
  file->WriteAll(line.data(), line.size());
  file->Flush();
}

}  // namespace emergency
