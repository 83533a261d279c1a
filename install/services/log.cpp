#include "install/services/log.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {
namespace {

// The one lock of the installer: worker threads log while the user-interface
// thread does, and each line is an open-write-close sequence of its own.
// Never destroyed: a worker that outlives main (a timed-out task) may still log.
std::mutex& LogLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}

std::mutex& ProgramPathLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}

std::optional<std::string>& ProgramPathOverride() {
  static std::optional<std::string>& path = *new std::optional<std::string>;
  return path;
}

std::string ProgramPath() {
  {
    std::lock_guard<std::mutex> guard(ProgramPathLock());
    if (ProgramPathOverride()) return *ProgramPathOverride();
  }
  return platform::GetModuleFileName();
}

// The program path without its extension ("C:\Setup\Install.exe" -> "C:\Setup\Install").
std::string WithoutExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t sep = path.find_last_of("\\/");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return std::string(path);
  return std::string(path.substr(0, dot));
}

struct LocalMoment {
  std::tm tm{};
  int millis = 0;
};

LocalMoment Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  LocalMoment m;
  localtime_r(&t, &m.tm);
  m.millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return m;
}

// Appends bytes to a file, creating it when missing. Failures are dropped.
// The write itself hands the line to the system, so a crash of the program
// loses nothing already logged; no sync to the disk follows each line, which
// cost a disk round trip per line (dozens before the wizard's first page).
void AppendToFile(const std::string& path, const std::string& bytes) {
  auto file = platform::File::Open(path, platform::FileAccess::kWrite,
                                   platform::kShareRead | platform::kShareWrite,
                                   platform::FileDisposition::kOpenAlways);
  if (!file) return;
  int64_t size = file->Size();
  if (size < 0 || !file->Seek(size)) return;
  file->WriteAll(bytes.data(), bytes.size());
}

}  // namespace

std::string MainLogPathFor(std::string_view programPath, int year, int month) {
  return WithoutExtension(programPath) + fmt::format("{:04d}{:02d}_.log", year, month);
}

std::string YearLogPathFor(std::string_view programPath, int year) {
  std::string name = WithoutExtension(platform::ExtractFileName(programPath));
  return platform::ExtractFilePath(programPath) + "Log\\" + name + fmt::format("{:04d}", year) + ".log";
}

std::string CurrentMainLogPath() {
  const LocalMoment m = Now();
  return MainLogPathFor(ProgramPath(), m.tm.tm_year + 1900, m.tm.tm_mon + 1);
}

void SetLogProgramPath(std::string_view programPath) {
  std::lock_guard<std::mutex> guard(ProgramPathLock());
  if (programPath.empty())
    ProgramPathOverride().reset();
  else
    ProgramPathOverride() = std::string(programPath);
}

void WriteLog(std::string_view message) {
  try {
    std::lock_guard<std::mutex> guard(LogLock());
    LocalMoment m = Now();
    std::string path = MainLogPathFor(ProgramPath(), m.tm.tm_year + 1900, m.tm.tm_mon + 1);
    std::string line = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}:{:03d}:  ", m.tm.tm_year + 1900,
                                   m.tm.tm_mon + 1, m.tm.tm_mday, m.tm.tm_hour, m.tm.tm_min, m.tm.tm_sec,
                                   m.millis);
    line += message;
    line += "\r\n";
    AppendToFile(path, platform::Utf8ToAnsi(line));
  } catch (...) {
    // Logging never disturbs the caller.
  }
}

void WriteYearLog(std::string_view message) {
  try {
    LocalMoment m = Now();
    std::string path = YearLogPathFor(ProgramPath(), m.tm.tm_year + 1900);
    // Only the "Log" folder itself is made; the program folder exists.
    platform::CreateDirectory(platform::ExtractFileDir(path));
    // The short date and long time of a Chinese system: "2019/5/3 9:05:07".
    std::string line = fmt::format("{}/{}/{} {}:{:02d}:{:02d}  ", m.tm.tm_year + 1900, m.tm.tm_mon + 1,
                                   m.tm.tm_mday, m.tm.tm_hour, m.tm.tm_min, m.tm.tm_sec);
    line += message;
    line += "\r\n";
    AppendToFile(path, platform::Utf8ToAnsi(line));
  } catch (...) {
  }
}

namespace {

constexpr int64_t kLastTableCode = 11031;
constexpr char kErrorTextFile[] = "ErrorTexts.txt";

// The error texts ship beside the program as UTF-8 lines "code<TAB>text"; a
// text keeps its trailing blank, as the system's message table has it.
std::unordered_map<int64_t, std::string> LoadErrorTexts() {
  std::unordered_map<int64_t, std::string> table;
  auto data = platform::ReadFileToString(platform::GetModuleDir() + kErrorTextFile);
  if (!data) return table;
  std::string_view rest(*data);
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    long long code = 0;
    if (!platform::TryParseInt(line.substr(0, tab), code)) continue;
    table.emplace(code, std::string(line.substr(tab + 1)));
  }
  return table;
}

// Read once, on first use, and never changed afterwards, so that callers on
// worker threads read it without a lock. A program without the file gives the
// empty text for the table's codes for the whole run, and does not read the
// disk again for every message it builds.
const std::unordered_map<int64_t, std::string>& ErrorTexts() {
  static const auto& table = *new std::unordered_map<int64_t, std::string>([] {
    try {
      return LoadErrorTexts();
    } catch (...) {
      return std::unordered_map<int64_t, std::string>();
    }
  }());
  return table;
}

}  // namespace

std::string GetLastErrorText(int64_t code) {
  if (code > kLastTableCode) return "GetLastError-未找到匹配信息:" + std::to_string(code);
  if (code < 0) return {};
  const auto& table = ErrorTexts();
  auto it = table.find(code);
  return it == table.end() ? std::string() : it->second;
}

std::string SystemFailureText(std::string_view what, std::string_view path, int64_t code) {
  return fmt::sprintf("%s[%s]失败(%d): %s", std::string(what), std::string(path), code, GetLastErrorText(code));
}

MethodLog::MethodLog(std::string_view className, std::string_view methodName)
    : name_(std::string(className) + "." + std::string(methodName)) {
  WriteLog("begin " + name_ + " ");
}

MethodLog::~MethodLog() { WriteLog("end " + name_); }

void MethodLog::Error(std::string_view message) const { WriteLog(name_ + " err :" + std::string(message)); }

}  // namespace install
