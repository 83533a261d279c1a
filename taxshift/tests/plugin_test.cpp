// The plug-in as hosts see it: libTaxShift.so loaded at run time, called
// through its export, and taxshift-host run as a child process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/module.h"
#include "platform/paths.h"
#include "taxshift/tests/taxshift_fixture.h"

extern char** environ;

namespace taxshift::testing {
namespace {

using RequestConvertFn = bool (*)(const char*, char*, int32_t);

struct RunResult {
  int exitCode = -1;
  std::string out;
};

// Runs a program with the given standard input and collects standard output.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  RunResult result;
  if (rc == 0) {
    // Requests here are small; the host reads all of standard input before it writes.
    (void)!write(in[1], input.data(), input.size());
  }
  close(in[1]);
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

class TaxShiftPlugin : public TaxShiftTest {
 protected:
  TaxShiftPlugin() {
    WriteStylesheet("10419_002");
    data_ = WriteDataFile(kDataDir, "SB000110419_002.xml", {{"NSRMC", "诺凡"}});
  }
  std::string host_ = (platform::testing::BinDir() / "taxshift-host").string();
  std::string data_;
  // What the host expects back, in GBK, byte for byte.
  std::string expected_ = ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?><Packages><Package><TargetName>申报 2016"
                                "</TargetName><Files><File>" + kDataDir + "002Toxml.xml"
                                "</File></Files></Package></Packages>");
};

TEST_F(TaxShiftPlugin, ExportCopiesTheReplyWithoutZeroAndLeavesTheBufferAloneOnFailure) {
  std::string error;
  auto plugin = platform::Module::Load(
      platform::ToWindowsPath(platform::testing::BinDir() / "TaxShift.dll"), &error);
  ASSERT_TRUE(plugin) << error;
  auto convert = plugin->Get<RequestConvertFn>("RequestConvert");
  ASSERT_TRUE(convert);
  // Nothing of the plug-in's insides is visible to its host.
  EXPECT_EQ(plugin->GetProcAddress("_ZN8platform6GetACPEv"), nullptr);

  std::vector<char> buffer(64 * 1024, 'Z');
  std::string request = ToGbk(Request("申报 2016", {data_}));
  ASSERT_TRUE(convert(request.c_str(), buffer.data(), 0));
  EXPECT_EQ(std::string(buffer.data(), expected_.size()), expected_);
  EXPECT_EQ(buffer[expected_.size()], 'Z') << "the reply is copied without a terminating zero";

  std::vector<char> untouched(4096, 'Z');
  for (const std::string& bad : {ToGbk(Request("t", {kDataDir + "SB000110419_009.xml"})), std::string("<x>"),
                                 ToGbk(Request("t", {}))}) {
    std::vector<char> buf = untouched;
    EXPECT_FALSE(convert(bad.c_str(), buf.data(), 0)) << bad;
    EXPECT_EQ(buf, untouched) << bad;
  }
  EXPECT_FALSE(convert(nullptr, buffer.data(), 0));
}

TEST_F(TaxShiftPlugin, HostPrintsTheReplyFromStandardInputOrAFile) {
  std::string request = ToGbk(Request("申报 2016", {data_}));
  RunResult fromStdin = RunProgram({host_}, request);
  EXPECT_EQ(fromStdin.exitCode, 0);
  EXPECT_EQ(fromStdin.out, expected_ + "\n");

  platform::testing::WriteHostFile(iniDir_.path() / "request.xml", request);
  RunResult fromFile = RunProgram({host_, (iniDir_.path() / "request.xml").string()}, "");
  EXPECT_EQ(fromFile.exitCode, 0);
  EXPECT_EQ(fromFile.out, expected_ + "\n");
}

TEST_F(TaxShiftPlugin, HostExitCodes) {
  RunResult failed = RunProgram({host_, "-"}, ToGbk(Request("t", {kDataDir + "SB000110419_009.xml"})));
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "");

  RunResult noPlugin = RunProgram({host_, "--plugin", (iniDir_.path() / "libNothing.so").string()}, "<r/>");
  EXPECT_EQ(noPlugin.exitCode, 2);
}

}  // namespace
}  // namespace taxshift::testing
