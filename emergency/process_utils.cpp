#include "emergency/process_utils.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "emergency/debug_log.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace emergency {
namespace {
// The exit code a process reports while it still runs (STILL_ACTIVE); a
// process ended from outside keeps it.
constexpr uint32_t kStillActive = 259;

constexpr const char* kRestartMark = "ZELEMERGENCY_RESTARTED";
// A product that runs for days and starts the updater now and then is no
// loop: the mark counts only this long after the restart that set it.
constexpr long long kRestartMarkSeconds = 60;

// The mark holds the time of the restart. Children inherit this process's
// environment, on Windows as here.
void SetMark(bool on) {
  const std::string value = on ? std::to_string(static_cast<long long>(std::time(nullptr))) : std::string();
#ifdef _WIN32
  _putenv_s(kRestartMark, value.c_str());
#else
  if (on)
    ::setenv(kRestartMark, value.c_str(), 1);
  else
    ::unsetenv(kRestartMark);
#endif
}

// The program loader reports failures as small results of its own (below 32),
// not as system error codes.
uint32_t LoaderResult(uint32_t error) {
  struct Mapping {
    uint32_t error;
    uint32_t result;
  };
  static constexpr Mapping kMappings[] = {
      {platform::kErrorFileNotFound, 2},  {platform::kErrorPathNotFound, 3},
      {platform::kErrorAccessDenied, 5},  {platform::kErrorNotEnoughMemory, 8},
      {platform::kErrorBadExeFormat, 11},
  };
  for (const Mapping& m : kMappings)
    if (m.error == error) return m.result;
  return 0;  // "out of memory or resources"
}
}  // namespace

bool FindProcessByPath(std::string_view fullPath, uint32_t& processId) {
  processId = 0;
  std::string name = platform::ExtractFileName(fullPath);
  for (const platform::ProcessEntry& p : platform::SnapshotProcesses()) {
    if (!platform::SameText(p.exeFile, name)) continue;
    std::string image = p.fullPath.empty() ? platform::GetProcessImagePath(p.pid) : p.fullPath;
    if (image.size() > 260) image.resize(260);
    if (platform::SameText(image, fullPath)) {
      processId = p.pid;
      return processId != 0;
    }
  }
  return false;
}

void KillProcessAndWait(uint32_t processId, uint32_t milliseconds) {
  platform::TerminateProcess(processId, kStillActive);
  if (platform::WaitForProcess(processId, milliseconds) != platform::WaitResult::kSignaled)
    WriteLogFmt("结束进程超时. 错误号: %d", platform::GetLastError());
}

void RunFile(std::string_view fullPath) {
  if (!platform::FileExists(fullPath)) return;
  platform::StartOptions options;
  options.showCommand = platform::kSwShowNormal;
  if (!platform::StartProgram(fullPath, {}, options))
    WriteLogFmt("启动 [%s] 失败. 错误号: %d", std::string(fullPath), LoaderResult(platform::GetLastError()));
}

void RunFileMarkedAsRestart(std::string_view fullPath) {
  SetMark(true);
  RunFile(fullPath);
  SetMark(false);
}

bool TakeRestartMark() {
  const char* mark = std::getenv(kRestartMark);
  long long set = 0;
  const bool marked = mark && platform::TryParseInt(mark, set) &&
                      std::llabs(static_cast<long long>(std::time(nullptr)) - set) <= kRestartMarkSeconds;
  SetMark(false);
  return marked;
}

}  // namespace emergency
