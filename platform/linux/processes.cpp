// Process snapshots, termination and waiting, read from /proc and done with
// signals and process file descriptors.
#include "platform/processes.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/winpath.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A pid that kill() or waitid() may take without its special meanings (0 is the
// own group, negative values are whole groups).
bool IsUsablePid(uint32_t pid) { return pid != 0 && pid <= static_cast<uint32_t>(INT_MAX); }

fs::path ProcDir(uint32_t pid) { return fs::path("/proc") / std::to_string(pid); }

struct ProcStat {
  char state = '?';
  uint32_t parentPid = 0;
  std::string comm;
};

// /proc/PID/stat is "pid (comm) state ppid ..."; comm may hold blanks and
// parentheses, so the fields after it are found from the last ')'.
std::optional<ProcStat> ReadProcStat(uint32_t pid) {
  std::ifstream in(ProcDir(pid) / "stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  size_t open = line.find('(');
  size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat st;
  st.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  long long ppid = 0;
  if (!(rest >> st.state >> ppid)) return std::nullopt;
  st.parentPid = ppid > 0 ? static_cast<uint32_t>(ppid) : 0;
  return st;
}

// The host path of a process's image. The kernel follows renames of the image
// itself; an image that was deleted reads as "<path> (deleted)", which is cut
// back to the path it had.
std::optional<fs::path> ReadImageLink(uint32_t pid, int* err) {
  std::error_code ec;
  fs::path target = fs::read_symlink(ProcDir(pid) / "exe", ec);
  if (ec) {
    *err = ec.value();
    return std::nullopt;
  }
  static constexpr std::string_view kDeleted = " (deleted)";
  std::string text = target.string();
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted) && !fs::exists(fs::symlink_status(target, ec))) {
    text.resize(text.size() - kDeleted.size());
    target = text;
  }
  return target;
}

// The arguments a process was started with (/proc/PID/cmdline).
std::vector<std::string> ReadCommandLine(uint32_t pid) {
  std::ifstream in(ProcDir(pid) / "cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// The interpreter line of a "#!" script: the interpreter's path and the one
// optional argument that the kernel hands on (the rest of the line, trimmed).
struct ScriptLine {
  std::string interpreter;
  std::string argument;
};

std::optional<ScriptLine> ReadScriptLine(const fs::path& file) {
  // Only a regular file is opened: opening a pipe named on a command line
  // would wait for its writer.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  char head[256] = {};
  in.read(head, sizeof head);
  std::string_view line(head, static_cast<size_t>(in.gcount()));
  if (!line.starts_with("#!")) return std::nullopt;
  line = line.substr(2, line.find('\n') == std::string_view::npos ? std::string_view::npos : line.find('\n') - 2);
  constexpr std::string_view kBlanks = " \t\r";
  const size_t start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return std::nullopt;
  line = line.substr(start);
  const size_t end = line.find_first_of(kBlanks);
  ScriptLine script{std::string(line.substr(0, end)), {}};
  if (end != std::string_view::npos) {
    std::string_view rest = line.substr(end);
    const size_t first = rest.find_first_not_of(kBlanks);
    if (first != std::string_view::npos) {
      rest = rest.substr(first);
      script.argument = std::string(rest.substr(0, rest.find_last_not_of(kBlanks) + 1));
    }
  }
  return script;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// A program that is a "#!" script runs as its interpreter: the kernel starts
// the interpreter named on the script's first line with that line's optional
// argument and then the script's path ("/bin/sh /x/sleeper.exe a b"). Windows
// names such a process by the program that was started, so the script file
// stands as the image; a process whose arguments do not show that shape runs
// the interpreter itself.
std::optional<fs::path> ScriptImage(uint32_t pid, const fs::path& interpreterImage) {
  const std::vector<std::string> args = ReadCommandLine(pid);
  if (args.size() < 2 || args[0].empty() || args[0].front() != '/') return std::nullopt;
  if (!SameFile(args[0], interpreterImage)) return std::nullopt;
  for (size_t at : {size_t{1}, size_t{2}}) {
    if (at >= args.size() || args[at].empty()) break;
    fs::path script = args[at];
    if (script.is_relative()) {
      std::error_code ec;
      fs::path cwd = fs::read_symlink(ProcDir(pid) / "cwd", ec);
      if (ec) break;
      script = cwd / script;
    }
    auto line = ReadScriptLine(script);
    if (!line || line->interpreter != args[0]) continue;
    const std::string expectedArgument = at == 1 ? std::string() : args[1];
    if (line->argument == expectedArgument) return script.lexically_normal();
  }
  return std::nullopt;
}

// Exit codes for processes that ended by a signal, as a Windows program would
// have seen them: crashes give the NTSTATUS of the exception, an outside kill
// gives 1 (what Task Manager's "End task" leaves behind).
struct SignalCode {
  int signal;
  uint32_t code;
};
constexpr SignalCode kSignalCodes[] = {
    {SIGSEGV, 0xC0000005u},  // STATUS_ACCESS_VIOLATION
    {SIGBUS, 0xC0000005u},
    {SIGILL, 0xC000001Du},   // STATUS_ILLEGAL_INSTRUCTION
    {SIGFPE, 0xC0000094u},   // STATUS_INTEGER_DIVIDE_BY_ZERO
    {SIGINT, 0xC000013Au},   // STATUS_CONTROL_C_EXIT
    {SIGABRT, 3u},           // abort() of the C run-time
};

uint32_t CodeForSignal(int signal) {
  for (const auto& s : kSignalCodes) {
    if (s.signal == signal) return s.code;
  }
  return 1;
}

// Exit codes asked for by TerminateProcess on our own children, so that a
// later wait reports that code and not the signal's.
std::mutex g_requestedMutex;
std::map<uint32_t, uint32_t> g_requestedCodes;

void RememberRequestedCode(uint32_t pid, uint32_t code) {
  std::lock_guard lock(g_requestedMutex);
  g_requestedCodes[pid] = code;
}

std::optional<uint32_t> TakeRequestedCode(uint32_t pid) {
  std::lock_guard lock(g_requestedMutex);
  auto it = g_requestedCodes.find(pid);
  if (it == g_requestedCodes.end()) return std::nullopt;
  uint32_t code = it->second;
  g_requestedCodes.erase(it);
  return code;
}

int PidfdOpen(uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int RemainingMs(Clock::time_point deadline) {
  // Rounded up, so that a wait never ends before its time.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

enum class Ended { kYes, kNo, kError };

// Waits until the process ends or the time is up. Works for any process, not
// only children: through a process file descriptor, or by polling where the
// kernel refuses those.
Ended WaitUntilEnded(uint32_t pid, int64_t timeoutMs) {
  const bool forever = timeoutMs < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  int fd = PidfdOpen(pid);
  if (fd >= 0) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, forever ? -1 : RemainingMs(deadline));
      if (r > 0) {
        ::close(fd);
        return Ended::kYes;
      }
      if (r == 0) {
        if (!forever && RemainingMs(deadline) > 0) continue;
        ::close(fd);
        return Ended::kNo;
      }
      if (errno != EINTR) {
        int err = errno;
        ::close(fd);
        FailWithErrno(err);
        return Ended::kError;
      }
    }
  }
  if (errno == ESRCH) return Ended::kYes;  // gone before we looked
  if (errno != ENOSYS && errno != EPERM) {
    FailWithErrno(errno);
    return Ended::kError;
  }
  for (;;) {
    if (!IsProcessAlive(pid)) return Ended::kYes;
    if (!forever && RemainingMs(deadline) == 0) return Ended::kNo;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The image a Windows snapshot shows: the script of a script process, else
// the executable.
std::optional<fs::path> ReadProgramImage(uint32_t pid, int* err) {
  auto image = ReadImageLink(pid, err);
  if (!image) return image;
  if (auto script = ScriptImage(pid, *image)) return script;
  return image;
}

}  // namespace

std::vector<ProcessEntry> SnapshotProcesses() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) {
    FailWithErrno(errno);
    return out;
  }
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    unsigned long value = std::strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || value == 0 || value > UINT32_MAX) continue;
    uint32_t pid = static_cast<uint32_t>(value);
    auto st = ReadProcStat(pid);
    // A process that ended is no longer in a Windows snapshot, even while its
    // parent has not collected it yet.
    if (!st || st->state == 'Z' || st->state == 'X') continue;
    ProcessEntry entry;
    entry.pid = pid;
    entry.parentPid = st->parentPid;
    int err = 0;
    if (auto image = ReadProgramImage(pid, &err)) {
      entry.fullPath = ToWindowsPath(*image);
      entry.exeFile = image->filename().string();
    } else {
      // Kernel threads and other users' processes: the name without a path,
      // as Windows shows "System" and protected processes.
      entry.exeFile = st->comm;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  SetLastError(kErrorSuccess);
  return out;
}

bool IsProcessOfThisMachine(uint32_t pid) {
  if (pid == static_cast<uint32_t>(::getpid())) return true;
  // The environment the process started with, one NUL-ended entry each.
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream in(base + "/environ", std::ios::binary);
  if (!in.is_open()) return false;  // gone, or another user's
  std::string vars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string prefix, home;
  bool any = false;
  for (size_t start = 0; start < vars.size();) {
    size_t end = vars.find('\0', start);
    if (end == std::string::npos) end = vars.size();
    const std::string_view entry(vars.data() + start, end - start);
    if (entry.starts_with("NORVANE_PREFIX=")) prefix = entry.substr(15);
    if (entry.starts_with("HOME=")) home = entry.substr(5);
    any = true;
    start = end + 1;
  }
  if (!any) return false;  // a kernel thread
  fs::path path = PrefixPathFor(prefix, home);
  if (path.is_relative()) path = fs::path(base + "/cwd") / path;
  fs::path root;
  try {
    root = Machine::Current().root();
  } catch (const std::exception&) {
    return false;  // no machine of our own: nothing is ours by name
  }
  std::error_code ec;
  return fs::equivalent(path, root, ec);
}

std::string GetProcessImagePath(uint32_t pid) {
  if (!IsUsablePid(pid)) {
    FailWith(kErrorInvalidParameter);
    return {};
  }
  int err = 0;
  auto image = ReadProgramImage(pid, &err);
  if (!image) {
    std::error_code ec;
    FailWith(fs::exists(ProcDir(pid), ec) ? kErrorAccessDenied : kErrorInvalidParameter);
    return {};
  }
  SetLastError(kErrorSuccess);
  return ToWindowsPath(*image);
}

bool IsProcessAlive(uint32_t pid) {
  if (!IsUsablePid(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  auto st = ReadProcStat(pid);
  return st && st->state != 'Z' && st->state != 'X';
}

bool TerminateProcess(uint32_t pid, uint32_t exitCode) {
  if (!IsUsablePid(pid)) return FailWith(kErrorInvalidParameter);
  auto st = ReadProcStat(pid);
  bool ownChild = st && st->parentPid == static_cast<uint32_t>(::getpid());
  if (ownChild) RememberRequestedCode(pid, exitCode);
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    int err = errno;
    if (ownChild) TakeRequestedCode(pid);
    return FailWith(err == ESRCH ? kErrorInvalidParameter : ErrnoToWinError(err));
  }
  SetLastError(kErrorSuccess);
  return true;
}

WaitResult WaitForProcess(uint32_t pid, int64_t timeoutMs) {
  if (!IsUsablePid(pid)) {
    FailWith(kErrorInvalidParameter);
    return WaitResult::kFailed;
  }
  switch (WaitUntilEnded(pid, timeoutMs)) {
    case Ended::kYes:
      SetLastError(kErrorSuccess);
      return WaitResult::kSignaled;
    case Ended::kNo:
      SetLastError(kErrorWaitTimeout);
      return WaitResult::kTimeout;
    case Ended::kError:
      break;
  }
  return WaitResult::kFailed;
}

WaitResult ChildProcess::Wait(int64_t timeoutMs) {
  if (exitCode_) {
    SetLastError(kErrorSuccess);
    return WaitResult::kSignaled;
  }
  if (!IsUsablePid(pid_)) {
    FailWith(kErrorInvalidHandle);
    return WaitResult::kFailed;
  }
  switch (WaitUntilEnded(pid_, timeoutMs)) {
    case Ended::kNo:
      SetLastError(kErrorWaitTimeout);
      return WaitResult::kTimeout;
    case Ended::kError:
      return WaitResult::kFailed;
    case Ended::kYes:
      break;
  }
  // Collect the child so that its exit code is known and no zombie stays.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Someone else collected it (or it was never ours): it has ended, but its
    // code is lost.
    TakeRequestedCode(pid_);
    SetLastError(kErrorSuccess);
    return WaitResult::kSignaled;
  }
  auto requested = TakeRequestedCode(pid_);
  if (info.si_code == CLD_EXITED) {
    exitCode_ = static_cast<uint32_t>(info.si_status);
  } else if (requested && info.si_status == SIGKILL) {
    exitCode_ = *requested;
  } else {
    exitCode_ = CodeForSignal(info.si_status);
  }
  SetLastError(kErrorSuccess);
  return WaitResult::kSignaled;
}

}  // namespace platform
