/*
 * Finds and ends processes from platform snapshots, by full path, by file name on this machine, or
 * by folder. The kill loops take a new snapshot after each kill until no match is left, and they
 * never pick the current process; TerminateByName skips it too. The companion list comes from a
 * config file next to the program, falling back to the built-in list. CloseCompanionProcesses
 * first clears the installation folder, then ends each listed program by name.
 */
#include "install/services/process_utils.h"

#include <exception>

#include <fmt/printf.h>

#include "install/services/ini_file.h"
#include "install/services/log.h"
#include "install/services/system_utils.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/message_pump.h"
#include "platform/processes.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

// Exit code a running process reports (STILL_ACTIVE); terminating with it is
// what the installer has always done.
constexpr uint32_t kStillActive = 259;

// A comma-separated list whose blank items are dropped. It is used when the config file or its
// Companions/Names entry is absent or blank.
const char kDefaultCompanionPrograms[] =
    "ZelPluginLoader.exe,ZelBgUpdate.exe,ZelService.exe,ZelIpcHost.exe,ZelIpcAgent.exe,"
    "ZelScan.exe,ZelScanService.exe,ZelOcr.exe,ZelOcrService.exe,ZelContainer.exe";

namespace {

// The program file name of a snapshot entry.
std::string ProgramFileName(const platform::ProcessEntry& entry) {
  // When the snapshot entry has no short name, the file name is cut from the full path.
  if (!entry.exeFile.empty()) return entry.exeFile;
  return platform::ExtractFileName(entry.fullPath);
}

// Full program path of a snapshot entry: on the 9x family the snapshot's own
// file text; otherwise the image path when its file name contains the
// snapshot's file name (upper-cased).
std::string FullProgramPath(const platform::ProcessEntry& entry, bool win9x) {
  if (win9x) return entry.exeFile;
  std::string path = entry.fullPath.empty() ? GetProcessPath(entry.pid) : entry.fullPath;
  if (path.empty()) return {};
  if (entry.exeFile.empty()) return path;
  // A path whose file name does not contain the entry's name, such as "C:\x\B.EXE" for an entry
  // "a.exe", gives an empty result, which RunningProgramPaths drops.
  if (platform::UpperCase(platform::ExtractFileName(path)).find(platform::UpperCase(entry.exeFile)) ==
      std::string::npos)
    return {};
  return path;
}

bool Contains(std::string_view text, std::string_view part) {
  return platform::UpperCase(text).find(platform::UpperCase(part)) != std::string::npos;
}

enum class MatchBy { kFileAndPath, kFileName };

struct KillRule {
  MatchBy match;
  uint32_t pauseMs;
  const char* errorFormat;
  const char* failFormat;
};

// The fast and slow file rules differ only in the pause between kills. The name rule matches on
// the file name alone and only for this machine's processes.
constexpr KillRule kKillByFile{MatchBy::kFileAndPath, 20, "KillAllProcessbyFile [%s] GetLastErr %d ",
                               "KillAllProcessByFileName Fail. [Path:%s,Err :%s]"};
constexpr KillRule kKillByFileSlow{MatchBy::kFileAndPath, 200, "KillAllProcessbyFile [%s] GetLastErr %d ",
                                   "KillAllProcessByFileName Fail. [Path:%s,Err :%s]"};
constexpr KillRule kKillByName{MatchBy::kFileName, 200, "KillAllProcessByFileNameLike [%s] GetLastErr %d ",
                               "KillAllProcessByFileNameLike Fail. [Path:%s,Err :%s]"};

uint32_t FindForKill(std::string_view path, MatchBy match) {
  std::string fileName = platform::ExtractFileName(path);
  uint32_t self = platform::GetCurrentProcessId();
  for (const auto& entry : platform::SnapshotProcesses()) {
    // Entries with pid 0 are skipped, and file names are compared ignoring case before the image
    // path is looked up.
    if (entry.pid == 0 || !platform::SameText(ProgramFileName(entry), fileName)) continue;
    if (match == MatchBy::kFileAndPath && !platform::SameText(GetProcessPath(entry.pid), path)) continue;
    // By name, only this machine's programs: another prefix's run beside it
    // on the host is another machine.
    if (match == MatchBy::kFileName && !platform::IsProcessOfThisMachine(entry.pid)) continue;
    // The installer never ends itself while it clears the way for others.
    if (entry.pid == self) continue;
    // Only the first match is returned; KillAll calls again after each kill until this gives 0.
    return entry.pid;
  }
  return 0;
}

bool KillAll(std::string_view path, std::string& errorText, const KillRule& rule) {
  try {
    while (true) {
      uint32_t pid = FindForKill(path, rule.match);
      if (pid == 0) return true;
      // Each process gets five seconds to end. The first one that fails stops the loop and puts
      // its error code into errorText.
      uint32_t err = EndProcessAndWait(pid, 5000);
      if (err != 0) {
        errorText = fmt::sprintf(rule.errorFormat, std::string(path), err);
        return false;
      }
      platform::Sleep(rule.pauseMs);
    }
  } catch (const std::exception& e) {
    // Exceptions from the snapshot or the platform calls become the failure text and a false
    // result.
    errorText = fmt::sprintf(rule.failFormat, std::string(path), e.what());
    return false;
  }
}

}  // namespace

std::string GetProcessPath(uint32_t pid) { return platform::GetProcessImagePath(pid); }

uint32_t FindProcessByPath(std::string_view pathOrName) {
  std::string folder = platform::ExtractFilePath(pathOrName);
  // A bare name, or one whose folder is just "\", is matched by file name among this machine's
  // processes. Anything with a real folder must match the full image path, ignoring case.
  bool byPath = !folder.empty() && folder != "\\";
  std::string fileName = platform::ExtractFileName(pathOrName);
  for (const auto& entry : platform::SnapshotProcesses()) {
    if (entry.pid == 0) continue;
    if (byPath) {
      std::string path = entry.fullPath.empty() ? GetProcessPath(entry.pid) : entry.fullPath;
      if (platform::SameText(path, pathOrName)) return entry.pid;
    } else if (platform::SameText(ProgramFileName(entry), fileName) && platform::IsProcessOfThisMachine(entry.pid)) {
      return entry.pid;
    }
  }
  return 0;
}

bool EndProcess(uint32_t pid) {
  if (platform::TerminateProcess(pid, kStillActive)) return true;
  // A process that cannot be opened (gone, or not ours) counts as ended.
  uint32_t err = platform::GetLastError();
  // These two errors count as ended, so EndProcessAndWait goes on to wait.
  return err == platform::kErrorInvalidParameter || err == platform::kErrorAccessDenied;
}

uint32_t EndProcessAndWait(uint32_t pid, uint32_t timeoutMs) {
  if (!EndProcess(pid)) {
    uint32_t err = platform::GetLastError();
    // A failed end never returns 0: when the last error is 0, access denied is reported.
    return err != 0 ? err : static_cast<uint32_t>(platform::kErrorAccessDenied);
  }
  platform::WaitResult result = platform::WaitForProcess(pid, timeoutMs);
  // A failed or timed-out wait still counts as ended when the process is no longer alive.
  if (result == platform::WaitResult::kSignaled || !platform::IsProcessAlive(pid)) return 0;
  // A wait that times out leaves the last error alone; report the time-out so
  // that a survivor is never taken for an ended process.
  uint32_t err = platform::GetLastError();
  return err != 0 ? err : static_cast<uint32_t>(platform::kErrorWaitTimeout);
}

bool KillAllProcessbyFile(std::string_view path, std::string& errorText) {
  return KillAll(path, errorText, kKillByFile);
}

bool KillAllProcessbyFileSlow(std::string_view path, std::string& errorText) {
  return KillAll(path, errorText, kKillByFileSlow);
}

bool KillAllProcessByFileNameLike(std::string_view pathOrName, std::string& errorText) {
  return KillAll(pathOrName, errorText, kKillByName);
}

std::vector<std::string> RunningProgramPaths() {
  // The 9x check is made once per call and applies to every entry.
  bool win9x = IsWin9xFamily(GetWindowsVersionCode());
  std::vector<std::string> paths;
  for (const auto& entry : platform::SnapshotProcesses()) {
    if (entry.pid == 0) continue;
    std::string path = FullProgramPath(entry, win9x);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

bool KillProcessesInFolder(std::string_view folder, std::string_view excluded) {
  if (folder.empty()) return false;
  for (const auto& path : RunningProgramPaths()) {
    // Both checks are case-insensitive substring tests, so the folder "C:\App" also matches
    // "C:\Apps\x.exe". An excluded path is skipped even when it lies in the folder.
    bool skip = !excluded.empty() && Contains(path, excluded);
    if (!skip && Contains(path, folder)) {
      std::string errorText;
      // Stops at the first program that cannot be ended, after logging why, and leaves the later
      // ones running.
      if (!KillAllProcessbyFile(path, errorText)) {
        WriteLog(errorText);
        return false;
      }
    }
    // Messages are pumped after each path, so the caller's queue is served during long kills.
    platform::PumpMessages();
  }
  return true;
}

void TerminateByName(std::string_view name) {
  // The debug privilege of Windows has no counterpart here: the layer ends
  // whatever the user may end.
  uint32_t self = platform::GetCurrentProcessId();
  for (const auto& entry : platform::SnapshotProcesses()) {
    if (entry.pid == 0 || entry.pid == self) continue;
    // Matches by short name or by full path, ignoring case. Failures are not checked, and the exit
    // code is 0, unlike EndProcess.
    if (platform::SameText(ProgramFileName(entry), name) || platform::SameText(entry.fullPath, name))
      platform::TerminateProcess(entry.pid, 0);
  }
}

std::vector<std::string> CompanionProgramNames() {
  std::string list = kDefaultCompanionPrograms;
  // The config file is GetProgramDir plus kCompanionConfigFile, and only a non-blank Names value
  // replaces the default list.
  if (auto ini = IniFile::Load(GetProgramDir() + kCompanionConfigFile)) {
    if (auto names = ini->Find("Companions", "Names"); names && !platform::Trim(*names).empty()) list = *names;
  }
  std::vector<std::string> out;
  for (const auto& part : platform::Split(list, ',')) {
    std::string name = platform::Trim(part);
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

void CloseCompanionProcesses(std::string_view installDir) {
  // The folder pass comes first. The name pass then catches listed programs running elsewhere on
  // this machine.
  if (platform::DirectoryExists(installDir)) KillProcessesInFolder(installDir, "");
  for (const auto& name : CompanionProgramNames()) {
    WriteLogFmt("结束进程%s", name);
    // TerminateByName runs only when FindProcessByPath finds the name among this machine's
    // processes, and it then ends every process of that name.
    if (FindProcessByPath(name) != 0) {
      TerminateByName(name);
      platform::Sleep(50);
    }
  }
}

}  // namespace install
