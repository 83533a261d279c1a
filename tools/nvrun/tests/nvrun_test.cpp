/*
 * Runs the built nvrun under sh with its output kept in files, then checks its exit codes and
 * messages. The echo-args program installed in a prefix records what it received (its arguments,
 * prefix and working folder) in the file named by NV_ECHOARGS_OUT and exits with NV_ECHOARGS_EXIT,
 * so a test can see exactly how nvrun started it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/tests/helpers/echoargs_fixture.h"
#include "platform/testing/temp_prefix.h"

namespace {
namespace fs = std::filesystem;
using platform::testing::BinDir;
using platform::testing::InstallEchoArgs;
using platform::testing::ParseEcho;
using platform::testing::ReadHostFile;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using platform::testing::TempPrefix;

// nvrun's exit code, with its standard output and error kept in files.
class NvrunTest : public ::testing::Test {
 protected:
  // echoFile_ is built from out_, which works only because out_ is declared first and members are
  // initialized in declaration order.
  NvrunTest() : echoFile_(out_.path() / "echo"), echoEnv_("NV_ECHOARGS_OUT", echoFile_.string()) {}

  // sh gets nvrun's path as $0 and the test's arguments as "$@", so each argument arrives unsplit;
  // exec makes nvrun's exit code sh's own. Returns -1 when sh cannot start or gives no exit code,
  // and waits at most 30 seconds.
  int Run(const std::vector<std::string>& args) {
    // Through sh only to catch the output; nvrun gets its arguments as a list.
    std::string script = "exec \"$0\" \"$@\" >'" + (out_.path() / "stdout").string() + "' 2>'" +
                         (out_.path() / "stderr").string() + "'";
    std::vector<std::string> shellArgs = {"-c", script, (BinDir() / "nvrun").string()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    auto child = platform::StartProgram(R"(Z:\bin\sh)", shellArgs);
    EXPECT_TRUE(child);
    if (!child) return -1;
    EXPECT_EQ(child->Wait(30000), platform::WaitResult::kSignaled);
    stdout_ = ReadHostFile(out_.path() / "stdout");
    stderr_ = ReadHostFile(out_.path() / "stderr");
    return static_cast<int>(child->exitCode().value_or(-1));
  }

  TempDir out_;
  fs::path echoFile_;
  ScopedEnv echoEnv_;
  std::string stdout_;
  std::string stderr_;
};

TEST_F(NvrunTest, RunsACommandLineInTheGivenPrefixAndPassesOnItsExitCode) {
  TempPrefix target;
  TempPrefix other;  // the prefix this process (and so the environment) uses now
  InstallEchoArgs(target.driveC() / "Program Files" / "X Y" / "prog");
  ScopedEnv exitCode("NV_ECHOARGS_EXIT", "9");
  // The whole Windows command line is one argument; "cmd=a;B=c" must reach the program as a single
  // argument, and the program's exit code 9 must come back as nvrun's.
  EXPECT_EQ(Run({R"(C:\Program Files\X Y\prog cmd=a;B=c)", "--prefix", target.root().string(), "--cwd",
                 R"(C:\Program Files)"}),
            9)
      << stderr_;
  auto run = ParseEcho(ReadHostFile(echoFile_));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->args, std::vector<std::string>{"cmd=a;B=c"});
  EXPECT_EQ(run->prefix, target.root().string());
  // Compared against the canonical host path, so links or relative parts in the temporary folder's
  // path do not matter.
  EXPECT_EQ(fs::path(run->cwd), fs::canonical(target.driveC() / "Program Files"));
}

// plain.exe holds text, so it is found but cannot start (Windows error 193, exit 126); "notes" has
// no .exe and is passed over (127); a folder is not found (127); bad options and a prefix that
// cannot be created give 125.
TEST_F(NvrunTest, OwnFailuresHaveTheirOwnExitCodes) {
  TempPrefix prefix;
  fs::create_directories(prefix.driveC() / "bin");
  platform::testing::WriteHostFile(prefix.driveC() / "bin" / "plain.exe", "no program");
  platform::testing::WriteHostFile(prefix.driveC() / "bin" / "notes", "no program");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{R"(C:\bin\missing a b)"}, 127, "Windows error 2: 系统找不到指定的文件。"},
      {{R"(C:\bin\plain.exe)"}, 126, "Windows error 193: "},
      // Without an extension the name is looked for as "plain.exe" first; a
      // plain file of the name as written is no program and is passed over.
      {{R"(C:\bin\plain)"}, 126, "Windows error 193: "},
      {{R"(C:\bin\notes)"}, 127, "Windows error 2: "},
      {{R"(C:\Program Files)"}, 127, "Windows error 2: 系统找不到指定的文件。"},
      {{}, 125, "command-line"},
      {{"x", "--no-such-option"}, 125, "no-such-option"},
      {{"x", "--prefix", "/proc/nvrun-cannot-create"}, 125, "prefix"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), c.exitCode) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
  }
  // --help exits 0 and lists the exit codes on standard output.
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(stdout_.find("127 not found"), std::string::npos) << stdout_;
  // No case ever started the echo-args program, so its file must never appear.
  EXPECT_FALSE(fs::exists(echoFile_));
}

}  // namespace
