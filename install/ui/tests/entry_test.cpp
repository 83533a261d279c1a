// The windowed program as processes: one instance per mode, the second start
// of a mode activates the first and ends with 0, the upgrade window beside
// the installer's, the UI font check. The windows run offscreen.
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
#include "platform/tests/helpers/echoargs_fixture.h"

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

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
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
    platform::testing::LinkOrCopyFile(platform::testing::BinDir() / "Install", program_);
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

// A run that was killed leaves its activation socket behind: the next start
// becomes the running instance all the same, and a start after it activates
// that one's window and ends 0.
TEST_F(WindowedEntryTest, SocketOfAKilledRunDoesNotBlockTheNextStart) {
  const pid_t killed = Spawn(program_, {});
  ASSERT_GT(killed, 0);
  running_.push_back(killed);
  for (int i = 0; i < 600 && CountOf(Log(), "TfrmInstall shown") < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(CountOf(Log(), "TfrmInstall shown"), 1u);
  kill(killed, SIGKILL);
  ASSERT_NE(WaitExit(killed, 10), -1);

  const pid_t next = Spawn(program_, {});
  ASSERT_GT(next, 0);
  running_.push_back(next);
  for (int i = 0; i < 600 && CountOf(Log(), "TfrmInstall shown") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(CountOf(Log(), "TfrmInstall shown"), 2u) << Log();
  EXPECT_EQ(Log().find("no activation socket"), std::string::npos) << Log();

  const pid_t third = Spawn(program_, {});
  const int thirdExit = WaitExit(third, 30);
  if (thirdExit < 0) running_.push_back(third);
  EXPECT_EQ(thirdExit, 0);
  bool activated = false;
  for (int i = 0; i < 100 && !activated; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    activated = Log().find("TfrmInstall activated by a second start") != std::string::npos;
  }
  EXPECT_TRUE(activated) << Log();
  EXPECT_EQ(WaitExit(next, 0), -1) << "the running instance keeps running";
}

// A fontconfig setup of its own for a child process: one folder with the
// suite's CJK font, which a scan rule renames to the family the wizard wants
// when that family is to be installed.
fs::path WriteFontConfig(const fs::path& dir, bool withUiFont) {
  fs::create_directories(dir / "fonts");
  fs::create_directories(dir / "cache");
  fs::create_symlink("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", dir / "fonts" / "wqy-microhei.ttc");
  std::string conf = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
  conf += "  <dir>" + (dir / "fonts").string() + "</dir>\n";
  conf += "  <cachedir>" + (dir / "cache").string() + "</cachedir>\n";
  if (withUiFont)
    conf += "  <match target=\"scan\"><edit name=\"family\" mode=\"assign_replace\"><string>微软雅黑</string></edit></match>\n";
  conf += "</fontconfig>\n";
  const fs::path file = dir / "fonts.conf";
  std::ofstream(file) << conf;
  return file;
}

// The font installer beside the program starts, without parameters and in
// its own folder, exactly when the font "微软雅黑" is missing; the window
// comes up either way.
TEST_F(WindowedEntryTest, FontInstallerStartsOnlyWhenTheUiFontIsMissing) {
  const fs::path resource = folder_ / "Resource";
  platform::testing::InstallEchoArgs(resource / "FONTINST.EXE");
  const fs::path canonicalResource = fs::canonical(resource);
  struct Case {
    const char* name;
    bool fontInstalled;
  } cases[] = {{"font-installed", true}, {"font-missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = prefix_.root() / c.name;
    const fs::path echo = work / "fontinst-started";
    platform::testing::ScopedEnv fonts("FONTCONFIG_FILE", WriteFontConfig(work, c.fontInstalled).string());
    platform::testing::ScopedEnv echoOut("NV_ECHOARGS_OUT", echo.string());
    const size_t shownBefore = CountOf(Log(), "TfrmInstall shown");
    const pid_t pid = Spawn(program_, {});
    ASSERT_GT(pid, 0);
    running_.push_back(pid);
    // The check comes before the window: once the window is shown, the
    // installer has been started if it is going to be.
    for (int i = 0; i < 600 && CountOf(Log(), "TfrmInstall shown") == shownBefore; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(CountOf(Log(), "TfrmInstall shown"), shownBefore);
    if (c.fontInstalled) {
      EXPECT_FALSE(platform::testing::AwaitEcho(echo, std::chrono::seconds(2)))
          << "the font is there: nothing is started";
    } else {
      const auto run = platform::testing::AwaitEcho(echo);
      ASSERT_TRUE(run) << "the font installer was not started";
      EXPECT_TRUE(run->args.empty());
      EXPECT_EQ(fs::path(run->cwd), canonicalResource);
    }
    // Not waited for: the program runs on until it is closed.
    EXPECT_EQ(WaitExit(pid, 0), -1);
    kill(pid, SIGKILL);
    WaitExit(pid, 10);
  }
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
