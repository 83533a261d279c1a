// The windowed program as processes: one instance per mode, the second start
// of a mode activates the first and ends with 0, the upgrade window beside
// the installer's. The windows run offscreen.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install/ui/tests/window_test_support.h"
#include "platform/testing/temp_prefix.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using install::ui::testing::Spawn;

// The exit code, or -1 when the process did not end in time.
int WaitExit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowedEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // A link to the program in a folder of its own: its log lies there.
    folder_ = prefix_.driveC() / "Setup";
    fs::create_directories(folder_);
    program_ = folder_ / "Install";
    fs::create_hard_link(platform::testing::BinDir() / "Install", program_);
  }
  void TearDown() override {
    for (pid_t p : running_) {
      kill(p, SIGKILL);
      WaitExit(p, 5);
    }
  }
  std::string Log() {
    std::string all;
    for (const auto& e : fs::directory_iterator(folder_))
      if (e.path().extension() == ".log") all += ReadAll(e.path());
    return all;
  }

  platform::testing::TempPrefix prefix_;
  fs::path folder_;
  fs::path program_;
  std::vector<pid_t> running_;
};

TEST_F(WindowedEntryTest, SecondStartActivatesTheFirstAndEndsWithZeroUpgradeWindowRunsBeside) {
  const pid_t first = Spawn(program_, {});
  ASSERT_GT(first, 0);
  running_.push_back(first);
  // The second start comes once the first has shown its window.
  for (int i = 0; i < 600 && Log().find("TfrmInstall shown") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(Log().find("TfrmInstall shown"), std::string::npos);
  const std::string line = "TfrmInstall activated by a second start";
  const pid_t second = Spawn(program_, {"cmd=x"});
  const int secondExit = WaitExit(second, 30);
  if (secondExit < 0) running_.push_back(second);
  ASSERT_EQ(secondExit, 0) << "the second start must end normally";
  bool activated = false;
  for (int i = 0; i < 100 && !activated; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    activated = Log().find(line) != std::string::npos;
  }
  EXPECT_TRUE(activated) << Log();
  EXPECT_EQ(WaitExit(first, 0), -1) << "the first instance keeps running";

  // The upgrade mode has its own mutex: its window opens beside the
  // installer's, and a second start of it activates that window and ends 0.
  const pid_t upgrade = Spawn(program_, {"zelUPDATE"});
  ASSERT_GT(upgrade, 0);
  running_.push_back(upgrade);
  for (int i = 0; i < 600 && Log().find("TFrm_ZelupdateMain shown") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(Log().find("TFrm_ZelupdateMain shown"), std::string::npos) << Log();
  EXPECT_EQ(WaitExit(upgrade, 0), -1) << "the upgrade window keeps running";
  const pid_t secondUpgrade = Spawn(program_, {"ZelUpdate"});
  const int secondUpgradeExit = WaitExit(secondUpgrade, 30);
  if (secondUpgradeExit < 0) running_.push_back(secondUpgrade);
  EXPECT_EQ(secondUpgradeExit, 0);
  bool upgradeActivated = false;
  for (int i = 0; i < 100 && !upgradeActivated; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    upgradeActivated = Log().find("TFrm_ZelupdateMain activated by a second start") != std::string::npos;
  }
  EXPECT_TRUE(upgradeActivated) << Log();
  EXPECT_EQ(WaitExit(upgrade, 0), -1);
  EXPECT_EQ(WaitExit(first, 0), -1);
  // Only the first argument chooses the mode: this is a second installer.
  const pid_t installer = Spawn(program_, {"x=1", "ZelUpdate"});
  const int installerExit = WaitExit(installer, 30);
  if (installerExit < 0) running_.push_back(installer);
  EXPECT_EQ(installerExit, 0);
}

// Without a display, a start that is not unattended says how to run
// unattended, instead of Qt aborting the process.
TEST_F(WindowedEntryTest, WithoutADisplayTheRunIsToldHowToRunUnattended) {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  const fs::path err = folder_ / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(program_.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const int exitCode = WaitExit(pid, 30);
  if (exitCode < 0) running_.push_back(pid);
  EXPECT_EQ(exitCode, 2);
  const std::string text = ReadAll(err);
  EXPECT_NE(text.find("no display"), std::string::npos) << text;
  EXPECT_NE(text.find("Silent=1;Operation="), std::string::npos) << text;
}

}  // namespace
