// Processes in Windows terms: snapshots with Windows image paths, termination,
// waiting, starting programs without a shell, and CreateProcess's command-line
// rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t parentPid = 0;
  std::string exeFile;   // image file name ("Install.exe")
  std::string fullPath;  // full image path as a Windows path; empty if unknown
};

std::vector<ProcessEntry> SnapshotProcesses();
// Full image path of one process as a Windows path, or empty (last error 5/87).
std::string GetProcessImagePath(uint32_t pid);
bool IsProcessAlive(uint32_t pid);
// Whether the process runs on this machine. The host runs the programs of
// every prefix side by side; each program of a machine runs with the
// machine's prefix in NORVANE_PREFIX (a machine hands it to what it starts),
// else in the default prefix of its HOME. A process whose environment cannot
// be read (another user's) is another machine's; this process is this one's.
bool IsProcessOfThisMachine(uint32_t pid);
// Ends a process (SIGKILL). A process that no longer exists fails with 87.
bool TerminateProcess(uint32_t pid, uint32_t exitCode);

enum class WaitResult { kSignaled, kTimeout, kFailed };
// Waits for any process (not only children) to end; timeoutMs < 0 waits forever.
WaitResult WaitForProcess(uint32_t pid, int64_t timeoutMs);

enum ShowCommand : int { kSwHide = 0, kSwShowNormal = 1, kSwShowMinimized = 2, kSwShowMaximized = 3, kSwShow = 5 };

struct StartOptions {
  std::string workingDir;  // Windows path; empty = current folder
  int showCommand = kSwShowNormal;
  bool inheritOutput = true;  // else standard output and error go to /dev/null
};

// A started child process. Its exit code is known after a successful wait.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(uint32_t pid) : pid_(pid) {}
  uint32_t pid() const { return pid_; }
  WaitResult Wait(int64_t timeoutMs);
  std::optional<uint32_t> exitCode() const { return exitCode_; }

 private:
  uint32_t pid_ = 0;
  std::optional<uint32_t> exitCode_;
};

// Starts a program (a Windows path) with a list of arguments; no shell.
std::optional<ChildProcess> StartProgram(std::string_view program, const std::vector<std::string>& args,
                                         const StartOptions& options = {});

// Starts a Windows command line by CreateProcess's rules: a quoted first token
// is the program; an unquoted one containing blanks is found by trying the
// shorter prefixes first ("C:\Program", "C:\Program Files\X", ...) and taking
// the first that names a file (".exe" added when missing); the rest is split as
// CommandLineToArgvW does.
std::optional<ChildProcess> StartCommandLine(std::string_view commandLine, const StartOptions& options = {});

// CommandLineToArgvW's splitting (quotes, backslash-quote rules).
std::vector<std::string> CommandLineToArgv(std::string_view commandLine);
// Quotes one argument so that CommandLineToArgv gives it back unchanged.
std::string QuoteArgument(std::string_view arg);

// The shell's "open": a program is started; a document is handed to the
// desktop's opener (xdg-open) when there is one. Returns false when nothing
// could be started.
bool ShellOpen(std::string_view file, std::string_view parameters = {}, std::string_view directory = {});

}  // namespace platform
