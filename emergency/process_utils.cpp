#include "emergency/process_utils.h"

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

}  // namespace emergency
