#include "platform/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/tests/helpers/echoargs_fixture.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {
namespace fs = std::filesystem;
using testing::AwaitEcho;
using testing::EchoedRun;
using testing::InstallEchoArgs;
using testing::ParseEcho;
using testing::ReadHostFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempPrefix;
using testing::WriteHostFile;

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsAsCommandLineToArgvW) {
  TempPrefix prefix;
  struct Case {
    const char* line;
    Args want;
  } cases[] = {
      {"prog a b c", {"prog", "a", "b", "c"}},
      {R"("C:\Program Files\x.exe" "hello there.txt")", {R"(C:\Program Files\x.exe)", "hello there.txt"}},
      // The program name knows no backslash rules; a quote inside it is kept.
      {R"("C:\dir\" a)", {R"(C:\dir\)", "a"}},
      {R"(C:\a"b c)", {R"(C:\a"b)", "c"}},
      {R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
      {R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
      {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {R"(p "hello\\")", {"p", R"(hello\)"}},
      // Two quotes inside a quoted part: one literal quote, and the part ends.
      {R"(p "a b c"")", {"p", R"(a b c")"}},
      {R"(p "a""b c")", {"p", R"(a"b)", "c"}},
      {R"(p """CallMeIshmael"""  b  c)", {"p", R"("CallMeIshmael")", "b", "c"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p a"b)", {"p", "ab"}},
      {"p\t a\t\tb  ", {"p", "a", "b"}},
      {R"(p cmd=a;B=c)", {"p", "cmd=a;B=c"}},
      // Leading blanks make the program name empty.
      {"  p a", {"", "p", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.want) << c.line;
  // An empty command line stands for the running program.
  EXPECT_EQ(CommandLineToArgv(""), Args{GetModuleFileName()});
}

TEST(CommandLine, QuotedArgumentsComeBackUnchanged) {
  TempPrefix prefix;
  const Args args = {"",           "plain",       "two words",        "tab\there",   "quote\"inside",
                     "trailing\\", "sp ace\\",    R"(\\server\share\)", "中文 路径", R"(a\\"b)",
                     "\"",         R"(\"\\)",      "\x01", "\x16 x"};
  std::string line = "p";
  for (const auto& a : args) {
    EXPECT_EQ(CommandLineToArgv("p " + QuoteArgument(a)), (Args{"p", a})) << QuoteArgument(a);
    line += " " + QuoteArgument(a);
  }
  Args all = {"p"};
  all.insert(all.end(), args.begin(), args.end());
  EXPECT_EQ(CommandLineToArgv(line), all);
  EXPECT_EQ(QuoteArgument("plain"), "plain");
  EXPECT_EQ(QuoteArgument("a b"), "\"a b\"");
}

// A prefix with the echo program at "C:\Program Files\X Y\prog" and a file
// for it to report to.
class StartTest : public ::testing::Test {
 protected:
  StartTest() : echoFile_(out_.path() / "echo"), echoEnv_("NV_ECHOARGS_OUT", echoFile_.string()) {
    InstallEchoArgs(prefix_.Host(kProg));
  }

  EchoedRun RunToEnd(std::optional<ChildProcess> child, uint32_t wantExit = 0) {
    EXPECT_TRUE(child) << "last error " << GetLastError();
    if (!child) return {};
    EXPECT_EQ(child->Wait(30000), WaitResult::kSignaled);
    EXPECT_EQ(child->exitCode(), wantExit);
    auto run = ParseEcho(ReadHostFile(echoFile_));
    EXPECT_TRUE(run);
    fs::remove(echoFile_);
    return run.value_or(EchoedRun{});
  }

  static constexpr const char* kProg = R"(C:\Program Files\X Y\prog)";
  TempPrefix prefix_;
  TempDir out_;
  fs::path echoFile_;
  ScopedEnv echoEnv_;
};

TEST_F(StartTest, CommandLineWithBlanksInThePathStartsTheProgram) {
  // A folder that matches a shorter prefix is not a program and is passed over.
  fs::create_directories(prefix_.Host(R"(C:\Program Files\X)"));
  struct Case {
    const char* line;
    Args want;
  } cases[] = {
      {R"(C:\Program Files\X Y\prog cmd=a;B=c)", {"cmd=a;B=c"}},
      {R"(c:\program files\x y\PROG)", {}},
      {R"(   C:\Program Files\X Y\prog   a   b)", {"a", "b"}},
      {R"("C:\Program Files\X Y\prog" "two words" \"q\" x\\y)", {"two words", "\"q\"", R"(x\\y)"}},
      {R"("C:\Program Files\X Y\prog"joined)", {"joined"}},
      {R"(C:\Program Files\X Y\prog 中文 "路 径")", {"中文", "路 径"}},
  };
  for (const auto& c : cases) {
    EchoedRun run = RunToEnd(StartCommandLine(c.line));
    EXPECT_EQ(run.args, c.want) << c.line;
    EXPECT_EQ(run.prefix, prefix_.root().string()) << "the child keeps the machine prefix";
  }
}

TEST_F(StartTest, ShortestPrefixThatNamesAFileWinsWithExeAdded) {
  InstallEchoArgs(prefix_.Host(R"(C:\Program Files\X.exe)"));
  EchoedRun run = RunToEnd(StartCommandLine(R"(C:\Program Files\X Y\prog a)"));
  EXPECT_EQ(run.args, (Args{R"(Y\prog)", "a"}));
}

// Each prefix of an unquoted line gets ".exe" when it has no extension; a
// plain file that is no program is passed over, as Windows tries the name with
// ".exe" and goes on.
TEST_F(StartTest, PlainFileOnAShorterPrefixIsPassedOver) {
  WriteHostFile(prefix_.Host(R"(C:\Program)"), "not a program");
  WriteHostFile(prefix_.Host(R"(C:\Program Files\X)"), "not a program either");
  EchoedRun run = RunToEnd(StartCommandLine(R"(C:\Program Files\X Y\prog a b)"));
  EXPECT_EQ(run.args, (Args{"a", "b"}));
}

TEST_F(StartTest, ProgramWithoutFolderIsSearchedInTheSystemFolder) {
  InstallEchoArgs(prefix_.Host(R"(C:\Windows\System32\helper.exe)"));
  EchoedRun run = RunToEnd(StartCommandLine("helper x"));
  EXPECT_EQ(run.args, Args{"x"});
}

TEST_F(StartTest, StartProgramPassesArgumentsWorkingFolderAndExitCode) {
  ScopedEnv exitCode("NV_ECHOARGS_EXIT", "7");
  StartOptions options;
  options.workingDir = R"(c:\PROGRAM FILES)";
  options.showCommand = kSwHide;
  EchoedRun run = RunToEnd(StartProgram(kProg, {"a b", "", "\"q\"", "中文"}, options), 7);
  EXPECT_EQ(run.args, (Args{"a b", "", "\"q\"", "中文"}));
  EXPECT_EQ(fs::path(run.cwd), fs::canonical(prefix_.Host(R"(C:\Program Files)")));
}

TEST_F(StartTest, ChildInheritsNoDescriptorsButTheStandardOnes) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  EchoedRun run = RunToEnd(StartProgram(kProg, {}));
  ::close(fd);
  EXPECT_EQ((" " + run.inheritedFds).find(" " + std::to_string(fd) + " "), std::string::npos) << run.inheritedFds;
}

TEST_F(StartTest, FailuresCarryTheWindowsError) {
  WriteHostFile(prefix_.Host(R"(C:\bin\script)"), "#!/bin/sh\nexit 0\n");
  fs::copy_file(testing::EchoArgsProgram(), prefix_.Host(R"(C:\bin\image)"));
  fs::permissions(prefix_.Host(R"(C:\bin\image)"), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::permissions(prefix_.Host(R"(C:\bin\script)"), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  struct Case {
    const char* program;
    const char* workingDir;
    uint32_t error;
  } cases[] = {
      {R"(C:\bin\missing)", "", kErrorFileNotFound},
      {R"(C:\bin)", "", kErrorAccessDenied},
      // Without execute permission nothing starts, whatever the file holds.
      {R"(C:\bin\script)", "", kErrorBadExeFormat},
      {R"(C:\bin\image)", "", kErrorBadExeFormat},
      {kProg, R"(C:\no such folder)", kErrorDirectory},
      {kProg, R"(C:\bin\script)", kErrorDirectory},
  };
  for (const auto& c : cases) {
    StartOptions options;
    options.workingDir = c.workingDir;
    SetLastError(0);
    EXPECT_FALSE(StartProgram(c.program, {}, options)) << c.program;
    EXPECT_EQ(GetLastError(), c.error) << c.program << " in " << c.workingDir;
  }
  // The files were not made executable on the way.
  EXPECT_EQ(fs::status(prefix_.Host(R"(C:\bin\image)")).permissions() & fs::perms::owner_exec, fs::perms::none);

  SetLastError(0);
  EXPECT_FALSE(StartCommandLine(R"(C:\nowhere\prog a b)"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  SetLastError(0);
  EXPECT_FALSE(StartCommandLine(R"("C:\nowhere\prog" a b)"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  SetLastError(0);
  EXPECT_FALSE(StartCommandLine(R"("C:\bin\missing" a b)"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  SetLastError(0);
  EXPECT_FALSE(StartCommandLine("   "));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(fs::exists(echoFile_));
}

const ProcessEntry* FindPid(const std::vector<ProcessEntry>& snapshot, uint32_t pid) {
  auto it = std::find_if(snapshot.begin(), snapshot.end(), [pid](const ProcessEntry& e) { return e.pid == pid; });
  return it == snapshot.end() ? nullptr : &*it;
}

TEST_F(StartTest, SnapshotShowsTheChildUntilItIsTerminated) {
  ScopedEnv sleep("NV_ECHOARGS_SLEEP_MS", "60000");
  auto child = StartProgram(kProg, {});
  ASSERT_TRUE(child);
  const uint32_t pid = child->pid();

  auto snapshot = SnapshotProcesses();
  const ProcessEntry* entry = FindPid(snapshot, pid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->parentPid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(entry->exeFile, "prog");
  EXPECT_EQ(entry->fullPath, kProg);
  EXPECT_EQ(GetProcessImagePath(pid), kProg);
  EXPECT_NE(FindPid(snapshot, static_cast<uint32_t>(::getpid())), nullptr);
  EXPECT_TRUE(IsProcessAlive(pid));

  EXPECT_EQ(child->Wait(0), WaitResult::kTimeout);
  EXPECT_EQ(GetLastError(), kErrorWaitTimeout);
  ASSERT_TRUE(TerminateProcess(pid, 42));
  ASSERT_EQ(child->Wait(30000), WaitResult::kSignaled);
  EXPECT_EQ(child->exitCode(), 42u);
  EXPECT_FALSE(IsProcessAlive(pid));
  EXPECT_EQ(FindPid(SnapshotProcesses(), pid), nullptr);

  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(pid, 1));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(GetProcessImagePath(pid), "");
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(TerminateProcess(0, 1));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST_F(StartTest, RenamedOrDeletedImageShowsItsCurrentPath) {
  ScopedEnv sleep("NV_ECHOARGS_SLEEP_MS", "60000");
  InstallEchoArgs(prefix_.Host(R"(C:\app\Old.exe)"));
  auto child = StartProgram(R"(C:\app\Old.exe)", {});
  ASSERT_TRUE(child);
  fs::rename(prefix_.Host(R"(C:\app\Old.exe)"), prefix_.driveC() / "app" / "Moved.exe");
  EXPECT_EQ(GetProcessImagePath(child->pid()), R"(C:\app\Moved.exe)");
  const ProcessEntry* entry = nullptr;
  auto snapshot = SnapshotProcesses();
  entry = FindPid(snapshot, child->pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->exeFile, "Moved.exe");

  fs::remove(prefix_.driveC() / "app" / "Moved.exe");
  EXPECT_EQ(GetProcessImagePath(child->pid()), R"(C:\app\Moved.exe)");
  ASSERT_TRUE(TerminateProcess(child->pid(), 0));
  EXPECT_EQ(child->Wait(30000), WaitResult::kSignaled);
}

// A program that is a "#!" script runs as its interpreter; the snapshot shows
// the script, as Windows shows the program that was started, so that it can
// be found and ended by its name and path. An interpreter started with its
// own options is the interpreter.
TEST_F(StartTest, ScriptProgramsAreShownAsTheScript) {
  const fs::path folder = prefix_.Host(R"(C:\bin)");
  fs::create_directories(folder);
  // The script waits on a pipe no one writes to: no child process of its own.
  const std::string body = "read x < \"$0.fifo\"\n";
  struct Case {
    const char* name;
    std::string firstLine;
    std::vector<std::string> interpreterArgs;  // started through the interpreter when set
    bool shownAsScript;
  } cases[] = {
      {"waiter.exe", "#!/bin/sh", {}, true},  // services' ProcessTest ends every SLEEPER.EXE
      {"with option.exe", "#!/bin/sh -e", {}, true},
      {"spaced.exe", "#!  /bin/sh  ", {}, true},
      {"own options.exe", "#!/bin/sh", {"-e"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path script = folder / c.name;
    WriteHostFile(script, c.firstLine + "\n" + body);
    fs::permissions(script, fs::perms::owner_all);
    const fs::path fifo = script.string() + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string windowsPath = std::string(R"(C:\bin\)") + c.name;
    std::vector<std::string> args = c.interpreterArgs;
    if (!args.empty()) args.push_back(script.string());  // the interpreter takes a host path
    auto child = args.empty() ? StartProgram(windowsPath, {}) : StartProgram(R"(Z:\bin\sh)", args);
    ASSERT_TRUE(child);
    // The program is started (the interpreter runs) when StartProgram returns.
    auto snapshot = SnapshotProcesses();
    const ProcessEntry* seen = FindPid(snapshot, child->pid());
    ASSERT_NE(seen, nullptr);
    const fs::path shell = fs::canonical("/bin/sh");
    const std::string image = c.shownAsScript ? windowsPath : ToWindowsPath(shell);
    EXPECT_EQ(seen->exeFile, c.shownAsScript ? std::string(c.name) : shell.filename().string());
    EXPECT_EQ(seen->fullPath, image);
    EXPECT_EQ(GetProcessImagePath(child->pid()), image);
    ASSERT_TRUE(TerminateProcess(child->pid(), 1));
    EXPECT_EQ(child->Wait(30000), WaitResult::kSignaled);
  }
}

TEST_F(StartTest, WaitsForAProcessThatIsNotAChild) {
  // sh starts the echo program in the background, so it is a grandchild of
  // ours, and reports its pid through the echo of a second, quick run.
  ScopedEnv sleep("NV_ECHOARGS_SLEEP_MS", "60000");
  const fs::path pidFile = out_.path() / "pid";
  const std::string script = "'" + prefix_.Host(kProg).string() + "' & echo $! > '" + pidFile.string() + "'";
  auto shell = StartProgram(R"(Z:\bin\sh)", {"-c", script});
  ASSERT_TRUE(shell);
  ASSERT_EQ(shell->Wait(30000), WaitResult::kSignaled);
  const uint32_t pid = static_cast<uint32_t>(std::stoul(ReadHostFile(pidFile)));
  ASSERT_TRUE(IsProcessAlive(pid));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForProcess(pid, 150), WaitResult::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(GetLastError(), kErrorWaitTimeout);

  ASSERT_TRUE(TerminateProcess(pid, 1));
  EXPECT_EQ(WaitForProcess(pid, 30000), WaitResult::kSignaled);
  EXPECT_FALSE(IsProcessAlive(pid));
  EXPECT_EQ(WaitForProcess(0, 10), WaitResult::kFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST_F(StartTest, ShellOpenStartsProgramsAndHandsDocumentsToTheOpener) {
  // A program: parameters split as a command line, started in the folder.
  ASSERT_TRUE(ShellOpen(kProg, R"(a "b c")", R"(C:\Program Files)"));
  auto run = AwaitEcho(echoFile_);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->args, (Args{"a", "b c"}));
  EXPECT_EQ(fs::path(run->cwd), fs::canonical(prefix_.Host(R"(C:\Program Files)")));
  fs::remove(echoFile_);

  // A document goes to xdg-open with its host path; here a stand-in opener.
  WriteHostFile(prefix_.Host(R"(C:\docs\说明.txt)"), "text");
  TempDir bin;
  InstallEchoArgs(bin.path() / "xdg-open");
  {
    ScopedEnv path("PATH", bin.path().string());
    ASSERT_TRUE(ShellOpen(R"(C:\docs\说明.txt)"));
    run = AwaitEcho(echoFile_);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->args, Args{prefix_.Host(R"(C:\docs\说明.txt)").string()});
    fs::remove(echoFile_);
    // Addresses go to the opener as they are.
    ASSERT_TRUE(ShellOpen("https://example.invalid/a?b=c d"));
    run = AwaitEcho(echoFile_);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->args, Args{"https://example.invalid/a?b=c d"});
  }
  {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    SetLastError(0);
    EXPECT_FALSE(ShellOpen(R"(C:\docs\说明.txt)"));
    EXPECT_EQ(GetLastError(), 1155u);  // ERROR_NO_ASSOCIATION
  }
  SetLastError(0);
  EXPECT_FALSE(ShellOpen(R"(C:\docs\missing.txt)"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

}  // namespace
}  // namespace platform
