// The real Install program, unattended, killed (SIGKILL) at points of an
// install and of an uninstall that its log shows: while it unpacks, while it
// walks the files, while it registers. Running the same operation again
// completes it, and the machine then holds what an undisturbed run leaves:
// the same files, registry, record folder and shortcuts.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "install/core/tests/engine_fixture.h"
#include "platform/text.h"

namespace install {
namespace {

// Files in the base package beyond its own: enough that unpacking and the
// file walk take a while, few enough to keep the test quick.
constexpr int kFillerFiles = 200;

struct KillPoint {
  const char* where;
  const char* operation;  // the operation that is killed
  const char* logLine;    // killed once the log shows this line ...
  int occurrence;         // ... for the n-th time in this run
};

class KilledInstallTest : public EngineTest {
 protected:
  // The program is linked, not copied, into each prefix: the test build's
  // program is large, and nothing writes to it.
  void PlaceProgram() {
    const fs::path bin = platform::testing::BinDir();
    platform::testing::LinkOrCopyFile(bin / "Install", Setup("Install"));
    for (const char* f : {"ErrorTexts.txt", "Cipher.ini", "CompanionPrograms.ini", "7z.so"})
      fs::copy_file(bin / f, Setup(f), fs::copy_options::overwrite_existing);
  }

  pid_t Start(const std::string& operation) {
    const std::string program = Setup("Install").string();
    const std::string arg = "Silent=1;Operation=" + operation;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Quiet: the run's lines are in its log.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  // The exit code, or -signal.
  static int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
  }

  int RunToTheEnd(const std::string& operation) { return Wait(Start(operation)); }

  static size_t Count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  // Starts the operation and kills it once its part of the log shows the
  // point's line; false when the run ended before that.
  bool KillAt(const KillPoint& point, std::string& logOfRun) {
    const size_t before = Log().size();
    const pid_t pid = Start(point.operation);
    bool seen = false;
    // Polls the log: no sleep stands for the point; the short pause only
    // leaves the run the processor it needs on a loaded machine.
    for (;;) {
      seen = Count(Log().substr(before), point.logLine) >= static_cast<size_t>(point.occurrence);
      if (seen || ::waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!seen) return false;
    ::kill(pid, SIGKILL);
    Wait(pid);
    logOfRun = Log().substr(before);
    return true;
  }

  // The names in a host folder, in order, one a line ("" when it is empty or missing).
  static std::string FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
  }

  // The method whose begin line is the last in the log without its end line:
  // where the kill came.
  static std::string Interrupted(const std::string& log) {
    std::vector<std::string> open;
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      start = end + 1;
      if (const size_t at = line.find(" begin "); at != std::string::npos) {
        open.push_back(platform::Trim(line.substr(at + 7)));
      } else if (const size_t at = line.find(" end "); at != std::string::npos && !open.empty()) {
        const std::string name = platform::Trim(line.substr(at + 5));
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
          if (*it == name) {
            open.erase(std::next(it).base(), open.end());
            break;
          }
        }
      }
    }
    std::string out;
    for (const auto& o : open) out += (out.empty() ? "" : " > ") + o;
    return out;
  }
};

TEST_F(KilledInstallTest, TheSameOperationRunAgainCompletesWhatAKillInterrupted) {
  const KillPoint points[] = {
      {"install, unpacking", "install", "begin TInstallFrameHandler.ReleaseDat", 1},
      {"install, file walk", "install", "begin TFrameProcessor.DoPackageFileSearch", 1},
      {"install, registration", "install", "end TFrameProcessor.DoExcute", 2},
      {"uninstall, unpacking", "uninstall", "begin TInstallFrameHandler.ReleaseDat", 1},
      {"uninstall, file walk", "uninstall", "begin TFrameProcessor.DoPackageFileSearch", 1},
      {"uninstall, registration", "uninstall", "end TFrameProcessor.DoExcute", 2},
  };
  // What an undisturbed install, and an install then an uninstall, leave.
  std::string installed, uninstalled;
  InOwnPrefix(
      [&](const TempPrefix& own) {
        PlaceProgram();
        ASSERT_EQ(RunToTheEnd("install"), 0) << Log();
        installed = InstallationSnapshot(own);
        ASSERT_EQ(RunToTheEnd("uninstall"), 0) << Log();
        uninstalled = InstallationSnapshot(own);
      },
      kFillerFiles);
  ASSERT_NE(installed, uninstalled);

  // A kill that a loaded machine delivers only after the run was done (the
  // registration takes a few milliseconds) interrupted nothing: that point
  // is tried again in a fresh prefix, a few times at most.
  constexpr int kAttempts = 3;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.where);
    const bool uninstall = std::string(point.operation) == "uninstall";
    const std::string& expected = uninstall ? uninstalled : installed;
    bool interrupted = false;
    for (int attempt = 0; attempt < kAttempts && !interrupted; ++attempt) {
      InOwnPrefix(
          [&](const TempPrefix& own) {
            PlaceProgram();
            if (uninstall) {
              ASSERT_EQ(RunToTheEnd("install"), 0) << Log();
            }
            std::string logOfRun;
            ASSERT_TRUE(KillAt(point, logOfRun)) << "the run ended before the point\n" << Log();
            interrupted = InstallationSnapshot(own) != expected;
            if (!interrupted) return;
            // Where the kill came, for the record of a failure.
            SCOPED_TRACE("killed in: " + Interrupted(logOfRun));
            const int rerun = RunToTheEnd(point.operation);
            EXPECT_EQ(rerun, 0) << Log().substr(Log().rfind("begin TInstallFrameHandler.LoadPackages "));
            EXPECT_EQ(platform::testing::SnapshotDiff(expected, InstallationSnapshot(own)), "");
            // The work folder that the killed run left went with the rerun.
            EXPECT_EQ(FolderNames(own.driveC() / "temp"), "");
          },
          kFillerFiles);
    }
    EXPECT_TRUE(interrupted) << "every kill came after the run was done";
  }
}

// A kill inside an uninstall's registration can leave the suite's product key
// without its folder value after every file went (a set whose uninstall
// keeps no file leaves no folder): the record still lists the products, and
// their shortcuts and uninstall entries are still there. The next uninstall
// finds the installation by its record and removes what is left.
TEST_F(KilledInstallTest, AnUninstallCutShortAfterTheFolderWentIsCompletedByTheNextRun) {
  std::string uninstalled;
  InOwnPrefix([&](const TempPrefix& own) {
    PlaceProgram();
    ASSERT_EQ(RunToTheEnd("install"), 0) << Log();
    ASSERT_EQ(RunToTheEnd("uninstall"), 0) << Log();
    fs::remove_all(Installed());  // the kept file goes with the folder below
    uninstalled = InstallationSnapshot(own);
  });
  InOwnPrefix([&](const TempPrefix& own) {
    PlaceProgram();
    ASSERT_EQ(RunToTheEnd("install"), 0) << Log();
    // What the kill left: the files and the suite's product values gone.
    fs::remove_all(Installed());
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::kCurrentUser, "SOFTWARE\\Norvane\\NorvaneTax", key), 0u);
    for (const char* name : {"InstalledPath", "PID", "Name", "Version"}) key.DeleteValue(name);
    ASSERT_EQ(RunToTheEnd("uninstall"), 0) << Log().substr(Log().rfind("begin TInstallFrameHandler.LoadPackages "));
    EXPECT_EQ(platform::testing::SnapshotDiff(uninstalled, InstallationSnapshot(own)), "");
  });
}

}  // namespace
}  // namespace install
