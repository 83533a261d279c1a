// Starting programs: a program with an argument list, a Windows command line
// by CreateProcess's rules, and the shell's "open". Programs are always
// started directly (posix_spawn), never through a shell, so no text of a
// command line can turn into shell syntax.
//
// A program file needs execute permission. We never change a file's mode to
// start it: a file without it is refused with 193 (ERROR_BAD_EXE_FORMAT), as
// Windows refuses a file that is not a valid program, whatever its first bytes
// say (an ELF image or a "#!" script without execute permission included).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

extern "C" char** environ;

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kErrorNoAssociation = 1155;  // ERROR_NO_ASSOCIATION

// Signals a parent may have set to be ignored; ignoring is inherited across
// exec, so the child gets the defaults back, as a fresh Windows process would.
constexpr int kSignalsToDefault[] = {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGHUP, SIGTERM,
                                     SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM};

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

uint32_t SpawnErrorToWinError(int err) {
  switch (err) {
    case ENOEXEC:
      return kErrorBadExeFormat;
    case ENOENT:
      return kErrorFileNotFound;
    default:
      return ErrnoToWinError(err);
  }
}

// Starts the host program with argv (argv[0] included) in the environment of
// this process, which carries NORVANE_PREFIX to the child.
std::optional<uint32_t> Spawn(const fs::path& program, const std::vector<std::string>& argv,
                              const std::optional<fs::path>& workingDir, bool inheritOutput) {
  SpawnFileActions actions;
  if (workingDir) ::posix_spawn_file_actions_addchdir_np(actions.get(), workingDir->c_str());
  if (!inheritOutput) {
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }
  // Only the standard handles go to the child. Anything else open here (the
  // lock files of named mutexes, the registry database) must not outlive this
  // process in a child, as Windows handles are not inherited unless asked.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  SpawnAttributes attr;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : kSignalsToDefault) sigaddset(&defaults, s);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int err = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), args.data(), environ);
  if (err != 0) {
    FailWith(SpawnErrorToWinError(err));
    return std::nullopt;
  }
  SetLastError(kErrorSuccess);
  return static_cast<uint32_t>(pid);
}

// Children whose end nobody waits for (the shell's "open") are collected in
// the background so that they do not stay as zombies.
void CollectInBackground(uint32_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool IsRegularFile(const fs::path& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Checks that a host file can be started; sets the Windows error otherwise.
bool CheckProgramFile(const fs::path& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    int err = errno;
    return FailWith(err == ENOENT ? kErrorFileNotFound : err == ENOTDIR ? kErrorPathNotFound : ErrnoToWinError(err));
  }
  if (S_ISDIR(st.st_mode)) return FailWith(kErrorAccessDenied);
  if (!S_ISREG(st.st_mode)) return FailWith(kErrorBadExeFormat);
  if (::access(host.c_str(), X_OK) != 0) {
    int err = errno;
    return FailWith(err == EACCES ? kErrorBadExeFormat : ErrnoToWinError(err));
  }
  return true;
}

std::optional<fs::path> ResolveWorkingDir(std::string_view windowsDir) {
  if (windowsDir.empty()) return std::nullopt;
  auto host = ToHostPath(windowsDir);
  if (!host) return std::nullopt;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    FailWith(kErrorDirectory);
    return std::nullopt;
  }
  return host;
}

// Splits the argument part of a command line (everything after the program)
// by CommandLineToArgvW's rules.
std::vector<std::string> SplitArguments(std::string_view arguments) {
  std::vector<std::string> argv = CommandLineToArgv("x " + std::string(arguments));
  argv.erase(argv.begin());
  return argv;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasFolderPart(std::string_view name) {
  return name.find_first_of("\\/:") != std::string_view::npos;
}

// Folders searched for a program named without a folder, in CreateProcess's
// order: the running program's folder, the current folder, the system and
// Windows folders, then the folders of PATH.
std::vector<std::string> ProgramSearchFolders() {
  std::vector<std::string> folders = {GetModuleDir(), GetCurrentDirectory(), GetSystemDirectory(),
                                      GetWindowsDirectory()};
  if (const char* path = std::getenv("PATH")) {
    for (const auto& dir : Split(path, ':')) {
      if (!dir.empty() && dir[0] == '/') folders.push_back(ToWindowsPath(fs::path(dir)));
    }
  }
  return folders;
}

bool IsProgramFile(const fs::path& host) { return IsRegularFile(host) && ::access(host.c_str(), X_OK) == 0; }

// The Windows path of the file that a program name names. As CreateProcess
// does, a name without an extension gets ".exe"; the name as written is also
// taken when it is a program of this host (a file with execute permission),
// while a plain file of that name is passed over.
std::optional<std::string> FindProgramFile(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const bool hasExtension = !ExtractFileExt(name).empty();
  struct Form {
    std::string name;
    bool mustBeProgram;
  };
  std::vector<Form> forms;
  if (hasExtension) {
    forms.push_back({std::string(name), false});
  } else {
    forms.push_back({std::string(name) + ".exe", false});
    forms.push_back({std::string(name), true});
  }
  auto found = [](const std::string& windowsPath, bool mustBeProgram) {
    auto host = ToHostPath(windowsPath);
    return host && (mustBeProgram ? IsProgramFile(*host) : IsRegularFile(*host));
  };
  if (HasFolderPart(name)) {
    for (const auto& form : forms) {
      if (found(form.name, form.mustBeProgram)) return form.name;
    }
    return std::nullopt;
  }
  for (const auto& dir : ProgramSearchFolders()) {
    if (dir.empty()) continue;
    for (const auto& form : forms) {
      std::string candidate = JoinPath(dir, form.name);
      if (found(candidate, form.mustBeProgram)) return candidate;
    }
  }
  return std::nullopt;
}

// The error for a program name that names no file: 3 when its folder is
// missing too.
uint32_t MissingProgramError(std::string_view name) {
  const std::string folder = ExtractFilePath(name);
  if (folder.empty() || !HasFolderPart(name)) return kErrorFileNotFound;
  auto host = ToHostPath(folder);
  struct stat st {};
  return host && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrorFileNotFound : kErrorPathNotFound;
}

std::optional<fs::path> FindOnHostPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  for (const auto& dir : Split(path, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / std::string(name);
    if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// What the shell treats as a program rather than a document: an executable
// file, a file named "*.exe", or a file that starts like one.
bool LooksLikeProgram(const fs::path& host, std::string_view windowsName) {
  if (!IsRegularFile(host)) return false;
  if (IsProgramFile(host) || EndsWithText(windowsName, ".exe")) return true;
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  if (got >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return got >= 2 && head[0] == '#' && head[1] == '!';
}

}  // namespace

std::optional<ChildProcess> StartProgram(std::string_view program, const std::vector<std::string>& args,
                                         const StartOptions& options) {
  // The show state has no meaning for programs without windows managed by us;
  // it is accepted and left to the program.
  if (program.empty()) {
    FailWith(kErrorFileNotFound);
    return std::nullopt;
  }
  auto host = ToHostPath(program);
  if (!host) return std::nullopt;
  if (!CheckProgramFile(*host)) return std::nullopt;
  std::optional<fs::path> cwd;
  if (!options.workingDir.empty()) {
    cwd = ResolveWorkingDir(options.workingDir);
    if (!cwd) return std::nullopt;
  }
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(host->string());
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = Spawn(*host, argv, cwd, options.inheritOutput);
  if (!pid) return std::nullopt;
  return ChildProcess(*pid);
}

std::optional<ChildProcess> StartCommandLine(std::string_view commandLine, const StartOptions& options) {
  size_t start = 0;
  while (start < commandLine.size() && IsBlank(commandLine[start])) ++start;
  std::string_view line = commandLine.substr(start);
  if (line.empty()) {
    FailWith(kErrorInvalidParameter);
    return std::nullopt;
  }

  std::optional<std::string> program;
  std::string_view rest;
  if (line[0] == '"') {
    size_t close = line.find('"', 1);
    std::string_view name = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    program = FindProgramFile(name);
    rest = close == std::string_view::npos ? std::string_view() : line.substr(close + 1);
    if (!program) {
      FailWith(MissingProgramError(name));
      return std::nullopt;
    }
  } else {
    // "C:\Program Files\X Y\prog a" may name "C:\Program", "C:\Program Files\X",
    // "C:\Program Files\X Y\prog" or the whole line: each prefix that ends at a
    // blank is tried in turn, shortest first, and the first file wins.
    for (size_t end = 1; end <= line.size() && !program; ++end) {
      bool atBlank = end == line.size() || (IsBlank(line[end]) && !IsBlank(line[end - 1]));
      if (!atBlank) continue;
      program = FindProgramFile(line.substr(0, end));
      if (program) rest = line.substr(end);
    }
  }
  if (!program) {
    FailWith(kErrorFileNotFound);
    return std::nullopt;
  }
  return StartProgram(*program, SplitArguments(rest), options);
}

bool ShellOpen(std::string_view file, std::string_view parameters, std::string_view directory) {
  if (file.empty()) return FailWith(kErrorFileNotFound);
  std::optional<fs::path> cwd;
  if (!directory.empty()) {
    cwd = ResolveWorkingDir(directory);
    if (!cwd) return false;
  }

  std::string target;
  const bool isAddress = StartsWithText(file, "http://") || StartsWithText(file, "https://");
  if (isAddress) {
    target = std::string(file);
  } else {
    auto host = ToHostPath(file);
    if (!host) return false;
    std::error_code ec;
    if (!fs::exists(*host, ec)) return FailWith(kErrorFileNotFound);
    if (LooksLikeProgram(*host, file)) {
      StartOptions options;
      options.workingDir = std::string(directory);
      auto child = StartProgram(file, SplitArguments(parameters), options);
      if (!child) return false;
      CollectInBackground(child->pid());
      return true;
    }
    target = host->string();
  }

  // Documents, folders and addresses go to the desktop's opener.
  auto opener = FindOnHostPath("xdg-open");
  if (!opener) return FailWith(kErrorNoAssociation);
  auto pid = Spawn(*opener, {opener->string(), target}, cwd, true);
  if (!pid) return false;
  CollectInBackground(*pid);
  return true;
}

}  // namespace platform
