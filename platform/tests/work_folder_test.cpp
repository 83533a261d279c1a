#include "platform/work_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::TempPrefix;

// A run in a process of its own that holds a work folder and waits to be
// ended; it has said so once its pipe is readable.
struct OtherRun {
  pid_t pid = -1;
  explicit OtherRun(const std::string& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      const char said = HoldWorkFolder(folder) ? '1' : '0';
      if (::write(ready[1], &said, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    if (pid < 0 || ::read(ready[0], &said, 1) != 1 || said != '1') pid = -1;
    ::close(ready[0]);
  }
  void Kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~OtherRun() { Kill(); }
};

TEST(WorkFolderTest, OnlyMarkedFoldersThatNoRunHoldsAreClaimed) {
  TempPrefix prefix;
  const std::string temp = "C:\\temp\\";
  auto make = [&](const std::string& name) {
    ASSERT_TRUE(ForceDirectories(temp + name));
    testing::WriteHostFile(prefix.Host(temp + name + "\\unpacked.dat"), "data");
  };
  // A run that was killed while it worked, one that still works, this run's
  // own folder, a folder let go of without removing it, a folder no run made
  // (another program's), a file, and a link to a folder left elsewhere.
  make("killed");
  OtherRun killed(temp + "killed");
  ASSERT_GT(killed.pid, 0);
  killed.Kill();
  make("living");
  OtherRun living(temp + "living");
  ASSERT_GT(living.pid, 0);
  make("mine");
  ASSERT_TRUE(HoldWorkFolder(temp + "mine\\"));
  make("released");
  ASSERT_TRUE(HoldWorkFolder(temp + "released"));
  ReleaseWorkFolder(temp + "released");
  make("plain");
  testing::WriteHostFile(prefix.Host(temp + "file.txt"), "text");
  ASSERT_TRUE(ForceDirectories("C:\\elsewhere\\left"));
  ASSERT_TRUE(HoldWorkFolder("C:\\elsewhere\\left"));
  ReleaseWorkFolder("C:\\elsewhere\\left");
  fs::create_directory_symlink(prefix.Host("C:\\elsewhere\\left"), prefix.Host(temp + "link"));

  std::vector<std::string> claimed = ClaimLeftWorkFolders(temp);
  std::sort(claimed.begin(), claimed.end());
  EXPECT_EQ(claimed, (std::vector<std::string>{temp + "killed\\", temp + "released\\"}));
  // Claimed folders are held now: a second look (another run's) finds none.
  EXPECT_EQ(ClaimLeftWorkFolders(temp), std::vector<std::string>{});
  // Nothing is removed by the look itself.
  EXPECT_TRUE(FileExists(temp + "killed\\unpacked.dat"));
  EXPECT_TRUE(FileExists(temp + "plain\\unpacked.dat"));

  // Once the living run has ended too, its folder is left behind as well.
  living.Kill();
  EXPECT_EQ(ClaimLeftWorkFolders(temp), std::vector<std::string>{temp + "living\\"});
  for (const char* name : {"killed", "released", "living", "mine"}) ReleaseWorkFolder(temp + name);
  // A parent that is not there has nothing to claim.
  EXPECT_EQ(ClaimLeftWorkFolders("C:\\missing\\"), std::vector<std::string>{});
}

}  // namespace
}  // namespace platform
