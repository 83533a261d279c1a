// Processes through the system: the toolhelp snapshot, CreateProcessW, and
// process handles for waiting and ending.
#include "platform/processes.h"

#include <map>
#include <mutex>

#include "platform/last_error.h"
#include "platform/windows/win32.h"

#include <tlhelp32.h>

namespace platform {

namespace {

// Children this process started, by id, with the handle CreateProcessW gave:
// it keeps the exit code (and the id from being reused) until the child is
// waited for.
std::mutex g_childrenMutex;
// An entry is added by StartProgram and removed only when ChildProcess::Wait sees the child end;
// this map owns its handles and closes them on removal.
std::map<uint32_t, HANDLE> g_children;

// A handle on the process (a child's own one, else opened by id); the flag
// says whether the caller closes it.
HANDLE OpenForWait(uint32_t pid, DWORD access, bool& close) {
  {
    std::lock_guard lock(g_childrenMutex);
    if (auto it = g_children.find(pid); it != g_children.end()) {
      close = false;
      return it->second;
    }
  }
  close = true;
  return ::OpenProcess(access, FALSE, pid);
}

WaitResult WaitOn(HANDLE h, int64_t timeoutMs) {
  // A negative timeout waits forever; a larger one is capped one below INFINITE so it never
  // becomes an endless wait, e.g. 5000000000 ms waits 4294967294 ms.
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(std::min<int64_t>(timeoutMs, INFINITE - 1));
  switch (::WaitForSingleObject(h, wait)) {
    case WAIT_OBJECT_0:
      SetLastError(kErrorSuccess);
      return WaitResult::kSignaled;
    case WAIT_TIMEOUT:
      SetLastError(kErrorWaitTimeout);
      return WaitResult::kTimeout;
    default:
      win::FailFromSystem();
      return WaitResult::kFailed;
  }
}

}  // namespace

std::vector<ProcessEntry> SnapshotProcesses() {
  std::vector<ProcessEntry> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    win::FailFromSystem();
    return out;
  }
  PROCESSENTRY32W e{};
  // dwSize must be set before Process32FirstW, or the walk fails.
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
    ProcessEntry entry;
    entry.pid = e.th32ProcessID;
    entry.parentPid = e.th32ParentProcessID;
    entry.exeFile = win::Narrow(e.szExeFile);
    // Empty when the process cannot be opened; the entry is still listed.
    entry.fullPath = GetProcessImagePath(entry.pid);
    out.push_back(std::move(entry));
  }
  ::CloseHandle(snap);
  // Clears any failure that GetProcessImagePath calls in the loop left behind.
  SetLastError(kErrorSuccess);
  return out;
}

std::string GetProcessImagePath(uint32_t pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) {
    win::FailFromSystem();
    return {};
  }
  wchar_t path[MAX_PATH * 4];
  // n goes in as the buffer's size in characters and comes back as the length written, without the
  // null.
  DWORD n = MAX_PATH * 4;
  const bool ok = ::QueryFullProcessImageNameW(h, 0, path, &n);
  // Read before CloseHandle, which may overwrite the thread's error.
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) {
    FailWith(error);
    return {};
  }
  SetLastError(kErrorSuccess);
  return win::Narrow(std::wstring_view(path, n));
}

bool IsProcessAlive(uint32_t pid) {
  bool close = false;
  HANDLE h = OpenForWait(pid, SYNCHRONIZE, close);
  if (!h) return false;
  // A zero-timeout wait times out only while the process runs; a process that cannot be opened
  // counts as not alive.
  const bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  if (close) ::CloseHandle(h);
  return alive;
}

// Every process the program can see is of this machine.
bool IsProcessOfThisMachine(uint32_t pid) { return IsProcessAlive(pid); }

bool TerminateProcess(uint32_t pid, uint32_t exitCode) {
  bool close = false;
  // For a child started here, its stored handle is used and stays in g_children.
  HANDLE h = OpenForWait(pid, PROCESS_TERMINATE, close);
  if (!h) return win::FailFromSystem();
  const bool ok = ::TerminateProcess(h, exitCode);
  const DWORD error = ::GetLastError();
  if (close) ::CloseHandle(h);
  if (!ok) return FailWith(error);
  SetLastError(kErrorSuccess);
  return true;
}

WaitResult WaitForProcess(uint32_t pid, int64_t timeoutMs) {
  bool close = false;
  HANDLE h = OpenForWait(pid, SYNCHRONIZE, close);
  if (!h) {
    win::FailFromSystem();
    return WaitResult::kFailed;
  }
  const WaitResult r = WaitOn(h, timeoutMs);
  if (close) ::CloseHandle(h);
  return r;
}

WaitResult ChildProcess::Wait(int64_t timeoutMs) {
  // Once an exit code is stored, later calls return signaled without asking the system.
  if (exitCode_) {
    SetLastError(kErrorSuccess);
    return WaitResult::kSignaled;
  }
  bool close = false;
  HANDLE h = OpenForWait(pid_, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, close);
  if (!h) {
    // Reports invalid handle, not the system's error, when the process cannot be reached.
    FailWith(kErrorInvalidHandle);
    return WaitResult::kFailed;
  }
  const WaitResult r = WaitOn(h, timeoutMs);
  if (r == WaitResult::kSignaled) {
    DWORD code = 0;
    if (::GetExitCodeProcess(h, &code)) exitCode_ = code;
    // A stored child handle is taken out of g_children and closed below, so afterwards the exit
    // code is kept only in exitCode_.
    if (!close) {
      std::lock_guard lock(g_childrenMutex);
      g_children.erase(pid_);
      close = true;
    }
    SetLastError(kErrorSuccess);
  }
  if (close) ::CloseHandle(h);
  return r;
}

std::optional<ChildProcess> StartProgram(std::string_view program, const std::vector<std::string>& args,
                                         const StartOptions& options) {
  if (program.empty()) {
    FailWith(kErrorFileNotFound);
    return std::nullopt;
  }
  // Argument zero is the program itself; each argument passes through QuoteArgument and is joined
  // to the others by one space.
  std::string line = QuoteArgument(program);
  for (const auto& a : args) {
    line += ' ';
    line += QuoteArgument(a);
  }
  // Not const: CreateProcessW may write into its command-line buffer.
  std::wstring wideLine = win::Wide(line);
  const std::wstring wideProgram = win::Wide(program);
  const std::wstring dir = win::Wide(options.workingDir);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = static_cast<WORD>(options.showCommand);
  HANDLE nul = INVALID_HANDLE_VALUE;
  if (!options.inheritOutput) {
    // Without inheritOutput, the child's input reads nothing and its output is discarded through
    // the NUL device.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr);
    si.dwFlags |= STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = nul;
    si.hStdError = nul;
  }
  PROCESS_INFORMATION pi{};
  // Handle inheritance is requested only when the inheritable NUL handle is given; an empty
  // working folder passes null, so the child starts in this process's current folder.
  const bool ok = ::CreateProcessW(wideProgram.c_str(), wideLine.data(), nullptr, nullptr, !options.inheritOutput,
                                   CREATE_UNICODE_ENVIRONMENT, nullptr, dir.empty() ? nullptr : dir.c_str(), &si,
                                   &pi);
  const DWORD error = ::GetLastError();
  // The parent's copy of NUL is closed whether or not the start worked.
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!ok) {
    FailWith(error);
    return std::nullopt;
  }
  ::CloseHandle(pi.hThread);
  {
    std::lock_guard lock(g_childrenMutex);
    // The thread handle is already closed; the process handle is kept so that Wait can read the
    // exit code later.
    g_children[pi.dwProcessId] = pi.hProcess;
  }
  SetLastError(kErrorSuccess);
  return ChildProcess(pi.dwProcessId);
}

std::optional<ChildProcess> StartCommandLine(std::string_view commandLine, const StartOptions& options) {
  // The system splits the line and searches for the program itself.
  std::vector<std::string> argv = CommandLineToArgv(commandLine);
  if (argv.empty()) {
    FailWith(kErrorInvalidParameter);
    return std::nullopt;
  }
  // The first word is the program; the rest become its arguments and are quoted again by
  // StartProgram.
  const std::string program = argv.front();
  argv.erase(argv.begin());
  return StartProgram(program, argv, options);
}

}  // namespace platform
