/*
 * Checks the Windows-style file layer against a host prefix, mostly under C:\t. FilesTest builds
 * the Windows and the host spelling of the same file, so a test can set things up on the host and
 * act through the layer, or the other way round. ExpectRefused checks that an operation fails and
 * leaves a given Windows code. HolderProcess runs a hold in a forked child until it is released.
 * Running programs, host opens, locks and the layer's own share modes are checked against what the
 * layer then allows, together with attributes, copies, moves, folders, tree removal, protected
 * folders, names and wildcard listings.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/testing/temp_prefix.h"
#include "platform/winpath.h"

// The process environment, handed to posix_spawn so spawned programs inherit it.
extern char** environ;

namespace platform {
namespace {
namespace fs = std::filesystem;
using testing::ReadHostFile;
using testing::WriteHostFile;

class FilesTest : public ::testing::Test {
 protected:
  // The host folder behind C:\t is created before each test; Host("") names that folder.
  void SetUp() override { fs::create_directories(Host("")); }

  // Win and Host name the same file: Win("a.txt") gives C:\t\a.txt, and Host("a.txt") gives the
  // host's C folder plus t/a.txt.
  static std::string Win(const std::string& rel) { return "C:\\t\\" + rel; }
  fs::path Host(const std::string& rel) const { return prefix_.driveC() / "t" / rel; }
  // Writes bytes straight to the host, past the layer and any of its caches.
  void Put(const std::string& rel, const std::string& bytes) const { WriteHostFile(Host(rel), bytes); }

  testing::TempPrefix prefix_;
};

// A refused operation: what it does and the Windows code it must leave.
struct Refusal {
  // The label streamed into failure messages.
  const char* what;
  // Returns the layer call's boolean result; false is expected.
  std::function<bool()> op;
  // The Windows code expected in the last-error slot after the failure.
  uint32_t error;
};

void ExpectRefused(const std::vector<Refusal>& refusals) {
  for (const Refusal& r : refusals) {
    // Clearing the slot before each call proves the checked code was left by that call.
    SetLastError(0);
    EXPECT_FALSE(r.op()) << r.what;
    EXPECT_EQ(GetLastError(), r.error) << r.what;
  }
}

bool OpenFile(const std::string& path, FileAccess access, uint32_t share) {
  // Only success or failure is kept; the reason is left in the last-error slot for the caller to
  // check.
  return File::Open(path, access, share, FileDisposition::kOpenExisting).has_value();
}

TEST_F(FilesTest, ReadOnlyFileIsKeptUntilItsAttributeIsCleared) {
  Put("ro.txt", "keep");
  Put("other.txt", "new");
  // The attribute is set through the layer; the host side is then checked directly.
  ASSERT_TRUE(SetFileAttributes(Win("ro.txt"), kFileAttributeReadonly));
  EXPECT_NE(GetFileAttributes(Win("ro.txt")) & kFileAttributeReadonly, 0u);
  // Read-only is the absence of every write bit on the host.
  EXPECT_EQ(fs::status(Host("ro.txt")).permissions() &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);

  // Delete, copy over, move over, whole-file write and write-open are all refused with access
  // denied.
  ExpectRefused({
      {"delete", [&] { return DeleteFile(Win("ro.txt")); }, kErrorAccessDenied},
      {"copy over", [&] { return CopyFile(Win("other.txt"), Win("ro.txt"), false); }, kErrorAccessDenied},
      {"move over", [&] { return MoveFile(Win("other.txt"), Win("ro.txt"), kMoveFileReplaceExisting); },
       kErrorAccessDenied},
      {"write", [&] { return WriteStringToFile(Win("ro.txt"), "x"); }, kErrorAccessDenied},
      {"open for writing", [&] { return OpenFile(Win("ro.txt"), FileAccess::kReadWrite, kShareRead); },
       kErrorAccessDenied},
  });
  // The refusals left the original bytes in place.
  EXPECT_EQ(ReadHostFile(Host("ro.txt")), "keep");
  EXPECT_EQ(ReadFileToString(Win("ro.txt")), "keep");  // reading is fine

  // kFileAttributeNormal clears the read-only attribute.
  ASSERT_TRUE(SetFileAttributes(Win("ro.txt"), kFileAttributeNormal));
  EXPECT_EQ(GetFileAttributes(Win("ro.txt")) & kFileAttributeReadonly, 0u);
  EXPECT_TRUE(DeleteFile(Win("ro.txt")));
  EXPECT_FALSE(fs::exists(Host("ro.txt")));
}

// Deleting a running program's file (or renaming another onto it) is access
// denied; writing to it is a sharing violation.
TEST_F(FilesTest, RunningProgramCanBeRenamedButNotDeletedOrOverwritten) {
  // A real executable is copied in so that it can be run under a Windows-style name.
  fs::copy_file("/bin/sleep", Host("app.exe"));
  Put("other.exe", "not a program");
  char arg0[] = "app.exe";
  char arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  // The program is spawned from its host path; argv[0] is only its short name.
  ASSERT_EQ(posix_spawn(&pid, Host("app.exe").c_str(), nullptr, nullptr, argv, environ), 0);
  // Stop kills and reaps the program and sets pid to 0, so the destructor does nothing if the test
  // stopped it already; it still runs if an ASSERT leaves the test early.
  struct Reaper {
    pid_t pid;
    void Stop() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
      }
    }
    ~Reaper() { Stop(); }
  } reaper{pid};

  // Only the file that is a running image counts as in use.
  EXPECT_TRUE(IsFileInUse(Win("app.exe")));
  EXPECT_FALSE(IsFileInUse(Win("other.exe")));
  // Deleting the image or moving another file onto it gives access denied, while copying over it
  // or opening it for writing gives a sharing violation.
  ExpectRefused({
      {"delete", [&] { return DeleteFile(Win("app.exe")); }, kErrorAccessDenied},
      {"copy over", [&] { return CopyFile(Win("other.exe"), Win("app.exe"), false); }, kErrorSharingViolation},
      {"move over", [&] { return MoveFile(Win("other.exe"), Win("APP.EXE"), kMoveFileReplaceExisting); },
       kErrorAccessDenied},
      {"open for writing", [&] { return OpenFile(Win("app.exe"), FileAccess::kWrite, kShareRead); },
       kErrorSharingViolation},
  });
  // The image's bytes are unchanged by the refused calls.
  EXPECT_EQ(ReadHostFile(Host("app.exe")), ReadHostFile("/bin/sleep"));

  // Updaters move the running image aside; the moved file is still the image.
  ASSERT_TRUE(MoveFile(Win("app.exe"), Win("app.exe.old")));
  EXPECT_TRUE(FileExists(Win("app.exe.old")));
  // The renamed file is still the running image, so deleting it is still denied.
  EXPECT_FALSE(DeleteFile(Win("app.exe.old")));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  reaper.Stop();
  // Once the process has been reaped, the file is no longer in use and can be deleted.
  EXPECT_FALSE(IsFileInUse(Win("app.exe.old")));
  EXPECT_TRUE(DeleteFile(Win("app.exe.old")));
}

// Calls that create a file trust the resolution's own look when it found
// nothing; a file another process put there meanwhile, in any case, must still
// be seen as there.
TEST_F(FilesTest, CreatingCallsSeeFilesPutThereFromOutside) {
  Put("src.txt", "new");
  struct Case {
    const char* what;
    std::function<bool()> op;
    // An error of 0 means the call succeeds and writes "new" over the outside file; otherwise it
    // must fail with that code and keep "outside".
    uint32_t error;  // 0: succeeds and writes "new" over the outside file
  } cases[] = {
      {"copy, fail if exists", [] { return CopyFile(Win("src.txt"), Win("TARGET.TXT"), true); }, kErrorFileExists},
      {"create new",
       [] { return File::Open(Win("Target.Txt"), FileAccess::kWrite, 0, FileDisposition::kCreateNew).has_value(); },
       kErrorFileExists},
      {"copy over", [] { return CopyFile(Win("src.txt"), Win("TARGET.TXT"), false); }, 0},
      {"write", [] { return WriteStringToFile(Win("Target.txt"), "new"); }, 0},
  };
  for (const auto& c : cases) {
    // Each case starts without a target, under any case of its name.
    fs::remove(Host("target.txt"));
    // The folder is listed and the name found missing, then it appears.
    ASSERT_FALSE(FileExists(Win("Target.TXT"))) << c.what;
    // The file appears behind the layer's back, in a different case from the names the calls use.
    Put("target.txt", "outside");
    SetLastError(0);
    if (c.error != 0) {
      EXPECT_FALSE(c.op()) << c.what;
      EXPECT_EQ(GetLastError(), c.error) << c.what;
      EXPECT_EQ(ReadHostFile(Host("target.txt")), "outside") << c.what;
    } else {
      EXPECT_TRUE(c.op()) << c.what;
      EXPECT_EQ(ReadHostFile(Host("target.txt")), "new") << c.what;
    }
    std::vector<FindData> found;
    // A mask matching any case of the target must find one entry, so no call created a second file
    // that differs only in case.
    ASSERT_TRUE(FindFiles(Win("*arget*"), found)) << c.what;
    EXPECT_EQ(found.size(), 1u) << c.what;  // no second file in another case
  }
}

// The running images are remembered between calls; a program started after
// that, directly or by a process that existed before and runs exec later, must
// still be seen as running.
TEST_F(FilesTest, ProgramStartedAfterAnEarlierCheckIsSeenAsRunning) {
  fs::copy_file("/bin/sleep", Host("late.exe"));
  fs::copy_file("/bin/sleep", Host("exec.exe"));
  // These first checks record the running images while neither program runs yet.
  EXPECT_FALSE(IsFileInUse(Win("late.exe")));
  EXPECT_FALSE(IsFileInUse(Win("exec.exe")));

  // A shell that exists now and becomes exec.exe when told to.
  int pipeFds[2];
  // The pipe gates the shell: it blocks reading standard input until a line arrives.
  ASSERT_EQ(::pipe(pipeFds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end becomes the shell's standard input, and the write end is closed in the child so
  // only the test holds it.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  const std::string execPath = Host("exec.exe").string();
  char sh[] = "sh";
  char dashC[] = "-c";
  // The shell reads one line, then execs its $0, which is the fourth argv entry, the host path of
  // exec.exe, with the argument 60.
  char script[] = "read go; exec \"$0\" 60";
  std::vector<char> arg0(execPath.begin(), execPath.end());
  arg0.push_back('\0');
  char* shArgv[] = {sh, dashC, script, arg0.data(), nullptr};
  pid_t shell = 0;
  ASSERT_EQ(posix_spawn(&shell, "/bin/sh", &actions, nullptr, shArgv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);

  char arg1[] = "late.exe";
  char arg2[] = "60";
  char* argv[] = {arg1, arg2, nullptr};
  pid_t late = 0;
  ASSERT_EQ(posix_spawn(&late, Host("late.exe").c_str(), nullptr, nullptr, argv, environ), 0);
  // Both the late program and the shell are killed and reaped when the test ends, early or not.
  struct Reaper {
    std::vector<pid_t> pids;
    ~Reaper() {
      for (pid_t p : pids) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
      }
    }
  } reaper{{late, shell}};

  // Started right after the last check: a new process, seen at once.
  EXPECT_TRUE(IsFileInUse(Win("late.exe")));
  // The late program's image cannot be deleted while it runs.
  EXPECT_FALSE(DeleteFile(Win("late.exe")));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  // The shell was there at the last check and now runs exec: no new pid.
  EXPECT_FALSE(IsFileInUse(Win("exec.exe")));
  // Writing the line releases the shell to exec.
  ASSERT_EQ(::write(pipeFds[1], "go\n", 3), 3);
  ::close(pipeFds[1]);
  // /proc/<pid>/exe follows to the process's image; once its inode equals exec.exe's, the exec has
  // happened.
  const std::string procExe = "/proc/" + std::to_string(shell) + "/exe";
  struct stat want {};
  ASSERT_EQ(::stat(Host("exec.exe").c_str(), &want), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // This polls every millisecond until that inode matches or the ten-second deadline fails the
  // test.
  for (struct stat now {}; ::stat(procExe.c_str(), &now) != 0 || now.st_ino != want.st_ino;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the shell never ran exec";
    ::usleep(1000);
  }
  // Seen within the bounded age of the remembered images at most.
  bool seen = false;
  // The layer may answer from remembered images first, so the check is retried until they age out
  // or the deadline passes.
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = IsFileInUse(Win("exec.exe"));
    if (!seen) ::usleep(5000);
  }
  EXPECT_TRUE(seen);
  // Once seen as running, the exec'd image cannot be deleted.
  EXPECT_FALSE(DeleteFile(Win("exec.exe")));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

// Whether /proc/locks shows an open file description lock on the inode.
bool ProcLocksShowInode(ino_t inode) {
  std::ifstream locks("/proc/locks");
  // A /proc/locks line carries the file as major:minor:inode followed by a space. For inode 1234
  // the needle ":1234 " cannot match an inode such as 51234 or 12345.
  const std::string needle = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    // Only lines of the OFDLCK type count, so classic process-owned record locks on the inode are
    // not taken for it.
    if (line.find("OFDLCK") != std::string::npos && line.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Another process that holds something (a file, a folder) for as long as the
// object lives: hold runs in a forked child, which then waits to be released.
class HolderProcess {
 public:
  explicit HolderProcess(const std::function<bool()>& hold) {
    int ready[2];
    int release[2];
    // If a pipe cannot be made, holding() stays false and the test's assertion reports it.
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    // The child gets a copy of the parent's memory, so anything hold sets, such as an optional
    // File, exists only in the child and lives until it exits.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // The child reports whether the hold worked, then blocks until the release pipe closes.
      char c = hold() ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // The parent keeps only the write end of the release pipe; closing it ends the child's
    // blocking read.
    release_ = release[1];
    char c = 0;
    // This read blocks until the child has reported, so once the constructor returns the hold is
    // in place or has failed.
    holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~HolderProcess() { Release(); }
  bool holding() const { return holding_; }
  // Closing the release end lets the child exit, and waitpid reaps it. Resetting both fields makes
  // a second call, including the destructor's, do nothing.
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // -1 when fork was not reached or the child has been reaped.
  pid_t pid_ = -1;
  // The write end of the release pipe, or -1 once closed.
  int release_ = -1;
  // True only when the child reported that hold succeeded.
  bool holding_ = false;
};

TEST_F(FilesTest, FileHeldExclusivelyByAnotherProcessCannotBeDeletedRenamedOrOpened) {
  Put("held.dat", "data");
  // The optional is filled only in the child's copy of memory; in the parent it stays empty.
  std::optional<File> file;
  HolderProcess holder([&] {
    // Opened with no sharing, so every other open must be refused while the child lives.
    file = File::Open(Win("held.dat"), FileAccess::kRead, kShareNone, FileDisposition::kOpenExisting);
    return file.has_value();
  });
  ASSERT_TRUE(holder.holding());

  struct stat held {};
  ASSERT_EQ(::stat(Host("held.dat").c_str(), &held), 0);
  // The layer's no-share open shows on the host as an open file description lock on the file's
  // inode.
  EXPECT_TRUE(ProcLocksShowInode(held.st_ino));
  EXPECT_TRUE(IsFileInUse(Win("held.dat")));
  // Each refusal, even an open that shares reading and writing, leaves a sharing violation.
  ExpectRefused({
      {"delete", [&] { return DeleteFile(Win("held.dat")); }, kErrorSharingViolation},
      {"rename", [&] { return MoveFile(Win("held.dat"), Win("moved.dat")); }, kErrorSharingViolation},
      {"exclusive open", [&] { return OpenFile(Win("held.dat"), FileAccess::kRead, kShareNone); },
       kErrorSharingViolation},
      {"shared read", [&] { return OpenFile(Win("held.dat"), FileAccess::kRead, kShareRead | kShareWrite); },
       kErrorSharingViolation},
      {"copy from", [&] { return CopyFile(Win("held.dat"), Win("copy.dat"), true); }, kErrorSharingViolation},
  });
  EXPECT_TRUE(fs::exists(Host("held.dat")));
  // The refused rename moved nothing.
  EXPECT_FALSE(fs::exists(Host("moved.dat")));

  holder.Release();
  // After the child exits, its lock is gone with it.
  EXPECT_FALSE(IsFileInUse(Win("held.dat")));
  EXPECT_TRUE(DeleteFile(Win("held.dat")));
}

// A file that another program holds, each way a program may hold it, against
// what the layer may do with it meanwhile. Programs that do not use the layer
// open files as the C run-time does on Windows: sharing reading and writing,
// not deletion; flock() and a lock over the whole file deny sharing.
TEST_F(FilesTest, FileThatAnotherProgramHoldsIsInUseAsOnWindows) {
  // hostOpen gives a hold that opens f.dat with a raw open; the descriptor stays open in the child
  // until it exits.
  auto hostOpen = [this](int flags) { return [this, flags] { return ::open(Host("f.dat").c_str(), flags) >= 0; }; };
  // locked opens the file and then applies a lock to the descriptor; the hold fails if either step
  // fails.
  auto locked = [this](int flags, const std::function<bool(int)>& lock) {
    return [this, flags, lock] {
      const int fd = ::open(Host("f.dat").c_str(), flags);
      return fd >= 0 && lock(fd);
    };
  };
  // A zeroed flock with start and length 0 from SEEK_SET covers the whole file, however long it
  // grows.
  auto wholeFile = [](short type) {
    return [type](int fd) {
      struct flock fl {};
      fl.l_type = type;
      fl.l_whence = SEEK_SET;
      return ::fcntl(fd, F_SETLK, &fl) == 0;
    };
  };
  auto layerOpen = [this](FileAccess access, uint32_t share) {
    return [this, access, share] {
      // Static, so the File outlives the lambda; in the forked child it stays open until the child
      // exits.
      static std::optional<File> kept;  // lives in the child until it exits
      kept = File::Open(Win("f.dat"), access, share, FileDisposition::kOpenExisting);
      return kept.has_value();
    };
  };
  struct Case {
    const char* how;
    std::function<bool()> hold;
    bool deletable;      // also renamable, and replaceable by a move or a copy
    bool exclusiveOpen;  // read, sharing nothing
    bool denyWriteOpen;  // read, sharing reading only
  };
  // The rows mean, for example, that a host open for reading only still lets the layer open for
  // reading while sharing reading alone. Locks and a read-write open refuse both restricted opens.
  // Only the layer's own open that shares deletion leaves the file deletable.
  const Case cases[] = {
      {"read and write", hostOpen(O_RDWR), false, false, false},
      {"read only", hostOpen(O_RDONLY), false, false, true},
      {"flock shared", locked(O_RDONLY, [](int fd) { return ::flock(fd, LOCK_SH) == 0; }), false, false, false},
      {"flock exclusive", locked(O_RDONLY, [](int fd) { return ::flock(fd, LOCK_EX) == 0; }), false, false, false},
      {"whole-file record lock", locked(O_RDWR, wholeFile(F_WRLCK)), false, false, false},
      {"layer, sharing all", layerOpen(FileAccess::kReadWrite, kShareRead | kShareWrite | kShareDelete), true,
       false, false},
      {"layer, sharing read and write", layerOpen(FileAccess::kRead, kShareRead | kShareWrite), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Fresh files are written for each case, since a previous case may have moved or deleted them.
    Put("f.dat", "held");
    Put("other.dat", "other");
    InUseSnapshot before;
    // Deleting an absent file with `before` makes that snapshot take its one look at the machine
    // now, before the hold exists.
    DeleteFile(Win("absent.dat"), before);  // the walk looks at the machine here
    // Sleeping kMaxAge means the hold begins only after that look has aged by the snapshot's
    // maximum age.
    std::this_thread::sleep_for(InUseSnapshot::kMaxAge);
    HolderProcess holder(c.hold);
    ASSERT_TRUE(holder.holding());
    // The file is in use exactly when it may not be deleted.
    EXPECT_EQ(IsFileInUse(Win("f.dat")), !c.deletable);
    EXPECT_EQ(OpenFile(Win("f.dat"), FileAccess::kRead, kShareNone), c.exclusiveOpen);
    EXPECT_EQ(OpenFile(Win("f.dat"), FileAccess::kRead, kShareRead), c.denyWriteOpen);
    // An open that shares everything works against every kind of hold.
    EXPECT_TRUE(OpenFile(Win("f.dat"), FileAccess::kRead, kShareRead | kShareWrite | kShareDelete));
    // A walk's one look at the machine answers as the look per file does,
    // whether the walk looked after the hold began or long enough before.
    InUseSnapshot after;
    if (!c.deletable) {
      // The per-file check, a walk that looked after the hold began, and a walk that looked long
      // enough before all refuse with a sharing violation.
      ExpectRefused({
          {"delete", [&] { return DeleteFile(Win("f.dat")); }, kErrorSharingViolation},
          {"delete in a walk", [&] { return DeleteFile(Win("f.dat"), after); }, kErrorSharingViolation},
          {"delete in a walk that began before", [&] { return DeleteFile(Win("f.dat"), before); },
           kErrorSharingViolation},
          {"rename", [&] { return MoveFile(Win("f.dat"), Win("moved.dat")); }, kErrorSharingViolation},
          {"move over", [&] { return MoveFile(Win("other.dat"), Win("f.dat"), kMoveFileReplaceExisting); },
           kErrorSharingViolation},
          {"copy over", [&] { return CopyFile(Win("other.dat"), Win("f.dat"), false); }, kErrorSharingViolation},
      });
      EXPECT_EQ(ReadHostFile(Host("f.dat")), "held");
      // A tree removal leaves the file and its folder.
      Put("tree/f.dat", "held");
      // The host rename keeps the inode, so the held file now lives in the tree and the hold still
      // applies.
      fs::rename(Host("f.dat"), Host("tree/f.dat"));
      Put("tree/free.dat", "free");
      SetLastError(0);
      // Tree removal deletes what it can and then fails, leaving the held file and the folder
      // above it.
      EXPECT_FALSE(DeleteFolderTree(Win("tree")));
      EXPECT_EQ(GetLastError(), kErrorSharingViolation);
      EXPECT_TRUE(fs::exists(Host("tree/f.dat")));
      EXPECT_FALSE(fs::exists(Host("tree/free.dat")));
      // Once released, the same tree removal succeeds.
      holder.Release();
      EXPECT_TRUE(DeleteFolderTree(Win("tree")));
    } else {
      // When deletion is shared, both replacing and deleting the file work while it stays open.
      EXPECT_TRUE(CopyFile(Win("other.dat"), Win("f.dat"), false));
      EXPECT_TRUE(DeleteFile(Win("f.dat"), after));
    }
    // other.dat is removed on the host so the next case starts clean.
    fs::remove(Host("other.dat"));
  }
}

// A folder that another process uses, each way it may use it: what the
// layer may do with the folder meanwhile.
TEST_F(FilesTest, FolderThatAnotherProcessUsesCannotBeRemovedOrRenamed) {
  fs::copy_file("/bin/sleep", Host("app.bin"));
  struct Case {
    const char* how;
    std::function<bool()> hold;
    // The code expected when moving d while it is held.
    uint32_t renameError;
    uint32_t removeError;  // of the emptied folder; 0: it goes
  };
  // The host path of C:\t\d, used by the holds that run in the child.
  const std::string dir = Host("d").string();
  const Case cases[] = {
      {"current folder", [&] { return ::chdir(dir.c_str()) == 0; }, kErrorSharingViolation,
       kErrorSharingViolation},
      {"current folder below", [&] { return ::chdir((dir + "/sub").c_str()) == 0; }, kErrorAccessDenied, 0},
      {"open file inside", [&] { return ::open((dir + "/sub/f.txt").c_str(), O_RDONLY) >= 0; }, kErrorAccessDenied,
       0},
      {"running program inside",
       [&] {
         // The spawn returns at once, and the usleep lets the program start; usleep returns 0, so
         // the hold reports success.
         char arg0[] = "app.exe";
         char arg1[] = "60";
         char* argv[] = {arg0, arg1, nullptr};
         pid_t pid = 0;
         // The program outlives the holder only until the holder's group is gone.
         return posix_spawn(&pid, (dir + "/sub/app.exe").c_str(), nullptr, nullptr, argv, environ) == 0 &&
                ::usleep(100000) == 0;
       },
       kErrorAccessDenied, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // The tree is rebuilt each case, since the previous case renamed and removed it.
    Put("d/sub/f.txt", "f");
    // Overwriting allows for an app.exe already in place.
    fs::copy_file(Host("app.bin"), Host("d/sub/app.exe"), fs::copy_options::overwrite_existing);
    pid_t running = 0;
    {
      // The holder lives only in this block; its destructor releases the child at the block's end.
      HolderProcess holder(c.hold);
      ASSERT_TRUE(holder.holding());
      SetLastError(0);
      EXPECT_FALSE(MoveFile(Win("d"), Win("renamed")));
      EXPECT_EQ(GetLastError(), c.renameError);
      EXPECT_TRUE(fs::exists(Host("d/sub/f.txt")));
      // Removal is refused only when d itself is the child's current folder. Even then the tree
      // removal empties d first, so sub is gone while d stays.
      if (c.removeError != 0) {
        SetLastError(0);
        EXPECT_FALSE(DeleteFolderTree(Win("d")));
        EXPECT_EQ(GetLastError(), c.removeError);
        EXPECT_TRUE(fs::is_directory(Host("d")));
        EXPECT_FALSE(fs::exists(Host("d/sub")));
        SetLastError(0);
        EXPECT_FALSE(RemoveDirectory(Win("d")));
        EXPECT_EQ(GetLastError(), c.removeError);
        // A snapshot-based RemoveDirectory must refuse in the same way as the per-call check.
        InUseSnapshot inUse;
        SetLastError(0);
        EXPECT_FALSE(RemoveDirectory(Win("d"), inUse));
        EXPECT_EQ(GetLastError(), c.removeError);
        EXPECT_TRUE(fs::is_directory(Host("d")));
      }
      // A program the holder started runs on: end it with the holder.
      for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code ec;
        // Processes that vanish or cannot be read set ec and are skipped; a /proc entry's name is
        // its pid.
        if (fs::equivalent(entry.path() / "exe", Host("d/sub/app.exe"), ec)) running = std::stoi(entry.path().filename());
      }
    }
    if (running > 0) {
      ::kill(running, SIGKILL);
      // This waits up to 2 seconds, 200 tries of 10 ms, until kill(pid, 0) shows the process gone.
      for (int i = 0; i < 200 && ::kill(running, 0) == 0; ++i) ::usleep(10000);
    }
    // With nothing holding it, the folder can be renamed and its tree removed.
    EXPECT_TRUE(MoveFile(Win("d"), Win("renamed")));
    EXPECT_TRUE(DeleteFolderTree(Win("renamed")));
  }
}

TEST_F(FilesTest, ShareModesOfTwoOpensFollowWindowsRules) {
  struct Case {
    FileAccess firstAccess;
    uint32_t firstShare;
    FileAccess secondAccess;
    uint32_t secondShare;
    bool secondOpens;
    bool deletable;
  };
  // For example, in the third row the first open writes while sharing only reading, so a second
  // reader that does not share writing is refused. In the fourth row it shares writing and opens.
  const Case cases[] = {
      {FileAccess::kRead, kShareRead, FileAccess::kRead, kShareRead, true, false},
      {FileAccess::kRead, kShareRead, FileAccess::kReadWrite, kShareRead | kShareWrite, false, false},
      {FileAccess::kReadWrite, kShareRead, FileAccess::kRead, kShareRead, false, false},
      {FileAccess::kReadWrite, kShareRead, FileAccess::kRead, kShareRead | kShareWrite, true, false},
      {FileAccess::kRead, kShareRead | kShareDelete, FileAccess::kRead, kShareNone, false, true},
      {FileAccess::kRead, kShareNone, FileAccess::kWrite, kShareRead | kShareWrite, false, false},
      {FileAccess::kWrite, kShareNone, FileAccess::kRead, kShareRead | kShareWrite, false, false},
      {FileAccess::kRead, kShareRead | kShareWrite, FileAccess::kReadWrite, kShareRead | kShareWrite, true, false},
      {FileAccess::kWrite, kShareRead | kShareWrite | kShareDelete, FileAccess::kWrite,
       kShareRead | kShareWrite | kShareDelete, true, true},
      {FileAccess::kWrite, kShareRead | kShareWrite, FileAccess::kRead, kShareRead, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    Put("s.dat", "x");
    // The first handle stays open across the second open and the delete.
    auto first = File::Open(Win("s.dat"), c.firstAccess, c.firstShare, FileDisposition::kOpenExisting);
    ASSERT_TRUE(first);
    SetLastError(0);
    EXPECT_EQ(OpenFile(Win("s.dat"), c.secondAccess, c.secondShare), c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    }
    // Deletion works only when the first open shares deletion.
    EXPECT_EQ(DeleteFile(Win("s.dat")), c.deletable);
    first->Close();
    // The host removal cleans up whenever the layer's delete was refused.
    fs::remove(Host("s.dat"));
  }
}

TEST_F(FilesTest, CreateNewAndTruncateKeepContentsOfAProtectedFile) {
  Put("f.txt", "content");
  // Creating an existing file as new, opening a missing file, and opening in a missing folder each
  // leave their own code.
  ExpectRefused({
      {"create new", [&] {
         return File::Open(Win("f.txt"), FileAccess::kWrite, kShareNone, FileDisposition::kCreateNew).has_value();
       },
       kErrorFileExists},
      {"open missing", [&] { return OpenFile(Win("none.txt"), FileAccess::kRead, kShareRead); }, kErrorFileNotFound},
      {"open in missing folder", [&] { return OpenFile(Win("no\\none.txt"), FileAccess::kRead, kShareRead); },
       kErrorPathNotFound},
  });
  // The holder shares only reading, so any open that writes is refused.
  auto holder = File::Open(Win("f.txt"), FileAccess::kRead, kShareRead, FileDisposition::kOpenExisting);
  ASSERT_TRUE(holder);
  // CreateAlways needs write access, so it is refused before truncating anything.
  EXPECT_FALSE(File::Open(Win("f.txt"), FileAccess::kWrite, kShareRead | kShareWrite, FileDisposition::kCreateAlways));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  // The refused replacement left the original bytes.
  EXPECT_EQ(ReadHostFile(Host("f.txt")), "content");
  holder->Close();

  auto file = File::Open(Win("f.txt"), FileAccess::kReadWrite, kShareRead, FileDisposition::kCreateAlways);
  ASSERT_TRUE(file);
  // A replaced file opens with the already-exists code left in the slot, though the call succeeds.
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);  // as CreateFile reports a replaced file
  // CreateAlways truncated the existing file to zero bytes.
  EXPECT_EQ(file->Size(), 0);
  ASSERT_TRUE(file->WriteAll("abcdef", 6));
  ASSERT_TRUE(file->Seek(2));
  char buf[8] = {};
  // After Seek(2) over "abcdef", a read into the eight-byte buffer returns the four bytes "cdef",
  // and the next read at the end returns 0.
  EXPECT_EQ(file->Read(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(file->Read(buf, sizeof buf), 0);
  // Truncate(3) keeps "abc".
  ASSERT_TRUE(file->Truncate(3));
  file->Close();
  EXPECT_EQ(ReadFileToString(Win("F.TXT")), "abc");
}

TEST_F(FilesTest, CopyKeepsContentsWriteTimeAndReadOnlyAttribute) {
  // This is 3 MiB plus 17 bytes, so the size is not a multiple of any common block size.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // Bytes vary by position and by 4096-byte block: byte 0 is 0, while byte 4096 is 4096 * 7 + 1,
  // which keeps 1 once cast to char, so a misplaced block shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  Put("big.bin", big);
  // A write time in whole seconds, so it compares exactly after a copy.
  const FileTime stamp = std::chrono::system_clock::from_time_t(1262304000);  // 2010-01-01
  ASSERT_TRUE(SetFileWriteTime(Win("big.bin"), stamp));
  ASSERT_TRUE(SetFileAttributes(Win("big.bin"), kFileAttributeReadonly));
  Put("existing.bin", "old");

  // With fail-if-exists set the copy still succeeds, because copy.bin does not exist yet.
  ASSERT_TRUE(CopyFile(Win("big.bin"), Win("copy.bin"), true));
  EXPECT_EQ(ReadHostFile(Host("copy.bin")), big);
  FileTime written;
  ASSERT_TRUE(GetFileTimes(Win("copy.bin"), nullptr, nullptr, &written));
  EXPECT_EQ(written, stamp);
  // The copy keeps the read-only attribute of its source.
  EXPECT_NE(GetFileAttributes(Win("copy.bin")) & kFileAttributeReadonly, 0u);
  EXPECT_EQ(GetFileSize(Win("copy.bin")), static_cast<int64_t>(big.size()));

  ExpectRefused({
      {"fail if exists", [&] { return CopyFile(Win("big.bin"), Win("existing.bin"), true); }, kErrorFileExists},
      {"missing source", [&] { return CopyFile(Win("none.bin"), Win("x.bin"), false); }, kErrorFileNotFound},
      {"missing target folder", [&] { return CopyFile(Win("big.bin"), Win("no\\x.bin"), false); },
       kErrorPathNotFound},
      {"onto itself", [&] { return CopyFile(Win("existing.bin"), Win("EXISTING.BIN"), false); },
       kErrorSharingViolation},
      {"missing drive", [&] { return CopyFile(Win("big.bin"), "Q:\\x.bin", false); }, kErrorPathNotFound},
  });
  // None of the refused copies touched existing.bin.
  EXPECT_EQ(ReadHostFile(Host("existing.bin")), "old");

  // Without fail-if-exists the copy replaces the existing file.
  ASSERT_TRUE(CopyFile(Win("big.bin"), Win("existing.bin"), false));
  EXPECT_EQ(ReadHostFile(Host("existing.bin")), big);
}

TEST_F(FilesTest, MoveRenamesReplacesAndChangesCase) {
  Put("a.txt", "a");
  Put("b.txt", "b");
  ExpectRefused({
      {"existing target", [&] { return MoveFile(Win("a.txt"), Win("B.TXT")); }, kErrorAlreadyExists},
      {"missing source", [&] { return MoveFile(Win("none.txt"), Win("c.txt")); }, kErrorFileNotFound},
      {"missing target folder", [&] { return MoveFile(Win("a.txt"), Win("no\\c.txt")); }, kErrorPathNotFound},
  });
  ASSERT_TRUE(MoveFile(Win("a.txt"), Win("b.txt"), kMoveFileReplaceExisting));
  EXPECT_EQ(ReadHostFile(Host("b.txt")), "a");
  EXPECT_FALSE(fs::exists(Host("a.txt")));

  // A rename that changes only case is allowed and changes the host name.
  ASSERT_TRUE(MoveFile(Win("b.txt"), Win("B.Txt")));
  EXPECT_TRUE(fs::exists(Host("B.Txt")));
  EXPECT_FALSE(fs::exists(Host("b.txt")));

  ASSERT_TRUE(ForceDirectories(Win("dir\\sub")));
  // A folder moves with its contents, and the moved tree is found under any case.
  ASSERT_TRUE(MoveFile(Win("dir"), Win("Moved")));
  EXPECT_TRUE(DirectoryExists(Win("moved\\SUB")));
}

TEST_F(FilesTest, MoveAcrossFileSystemsNeedsCopyAllowed) {
  struct stat tmp {}, shm {};
  // The test needs /dev/shm on a different device from the prefix, and is skipped otherwise.
  if (::stat(prefix_.root().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The pid in the folder name keeps concurrent runs apart.
  const fs::path other = fs::path("/dev/shm") / ("nv-files-" + std::to_string(::getpid()));
  fs::create_directories(other);
  // The folder on the second file system is removed when the test ends, early or not.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{other};
  ASSERT_TRUE(Machine::Current().MapDrive('D', other, DriveConfig{}));
  Put("m.txt", "moving");
  const FileTime stamp = std::chrono::system_clock::from_time_t(1300000000);
  ASSERT_TRUE(SetFileWriteTime(Win("m.txt"), stamp));

  // Without kMoveFileCopyAllowed, a move across file systems fails with the not-same-device code
  // and keeps the source.
  EXPECT_FALSE(MoveFile(Win("m.txt"), "D:\\m.txt"));
  EXPECT_EQ(GetLastError(), kErrorNotSameDevice);
  EXPECT_TRUE(fs::exists(Host("m.txt")));
  // With the flag, the file is copied and the source removed; the write time is kept.
  ASSERT_TRUE(MoveFile(Win("m.txt"), "D:\\m.txt", kMoveFileCopyAllowed));
  EXPECT_FALSE(fs::exists(Host("m.txt")));
  EXPECT_EQ(ReadHostFile(other / "m.txt"), "moving");
  FileTime written;
  ASSERT_TRUE(GetFileTimes("D:\\m.txt", nullptr, nullptr, &written));
  EXPECT_EQ(written, stamp);
}

TEST_F(FilesTest, FoldersAreCreatedAndRemovedWithWindowsCodes) {
  ASSERT_TRUE(CreateDirectory(Win("one")));
  ASSERT_TRUE(ForceDirectories(Win("deep\\er\\still")));
  // ForceDirectories on a path that exists, in another case, still succeeds.
  EXPECT_TRUE(ForceDirectories(Win("DEEP\\er")));  // exists already
  EXPECT_TRUE(DirectoryExists(Win("deep\\er\\still")));
  Put("deep/file.txt", "x");
  // A file in the middle of a path gives path-not-found; RemoveDirectory on a file gives
  // kErrorDirectory, and DeleteFile on a folder gives access denied.
  ExpectRefused({
      {"create existing", [&] { return CreateDirectory(Win("ONE")); }, kErrorAlreadyExists},
      {"create without parent", [&] { return CreateDirectory(Win("no\\two")); }, kErrorPathNotFound},
      {"force through a file", [&] { return ForceDirectories(Win("deep\\file.txt\\x")); }, kErrorPathNotFound},
      {"remove non-empty", [&] { return RemoveDirectory(Win("deep")); }, kErrorDirNotEmpty},
      {"remove a file", [&] { return RemoveDirectory(Win("deep\\file.txt")); }, kErrorDirectory},
      {"remove missing", [&] { return RemoveDirectory(Win("none")); }, kErrorFileNotFound},
      {"delete a folder", [&] { return DeleteFile(Win("one")); }, kErrorAccessDenied},
      {"missing drive", [&] { return ForceDirectories("Q:\\x\\y"); }, kErrorPathNotFound},
  });
  // Only the empty leaf is removed; its parents stay.
  EXPECT_TRUE(RemoveDirectory(Win("deep\\er\\still")));
  EXPECT_TRUE(RemoveDirectory(Win("One")));
  EXPECT_FALSE(fs::exists(Host("one")));
}

TEST_F(FilesTest, TreeDeleteRemovesWhatDeleteFileWouldAndNeverFollowsLinks) {
  Put("tree/a.txt", "a");
  Put("tree/sub/deep/b.txt", "b");
  Put("tree/keep/ro.txt", "r");
  Put("tree/held/h.dat", "h");
  Put("outside/o.txt", "o");
  ASSERT_TRUE(SetFileAttributes(Win("tree\\keep\\ro.txt"), kFileAttributeReadonly));
  // A link inside the tree points outside it; the removal must drop the link without entering it.
  fs::create_directory_symlink(Host("outside"), Host("tree/link"));
  {
    // An open with no sharing, held for the duration of the block.
    auto held = File::Open(Win("tree\\held\\h.dat"), FileAccess::kRead, kShareNone, FileDisposition::kOpenExisting);
    ASSERT_TRUE(held);
    SetLastError(0);
    EXPECT_FALSE(DeleteFolderTree(Win("TREE")));
    // Either code is accepted, since both the read-only file and the held file stop the removal.
    EXPECT_TRUE(GetLastError() == kErrorAccessDenied || GetLastError() == kErrorSharingViolation) << GetLastError();
    for (const char* stays : {"tree/keep/ro.txt", "tree/held/h.dat", "outside/o.txt"})
      EXPECT_TRUE(fs::exists(Host(stays))) << stays;
    for (const char* gone : {"tree/a.txt", "tree/sub", "tree/link"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(Host(gone)))) << gone;
  }
  // Clearing read-only and closing the held file, at the end of the block, let the removal finish.
  ASSERT_TRUE(SetFileAttributes(Win("tree\\keep\\ro.txt"), kFileAttributeNormal));
  EXPECT_TRUE(DeleteFolderTree(Win("tree")));
  EXPECT_FALSE(fs::exists(Host("tree")));
  EXPECT_FALSE(PathExists(Win("Tree")));
  // Removing a missing folder, a file, or a drive's root is refused with distinct codes.
  ExpectRefused({
      {"missing folder", [&] { return DeleteFolderTree(Win("tree")); }, kErrorFileNotFound},
      {"a file", [&] { return DeleteFolderTree(Win("outside\\o.txt")); }, kErrorDirectory},
      {"a drive's root", [&] { return DeleteFolderTree("C:\\"); }, kErrorAccessDenied},
  });
  // The target of the removed link was never touched.
  EXPECT_TRUE(fs::exists(Host("outside/o.txt")));
}

TEST_F(FilesTest, ListingsShowLinksAndAWalkGoesIntoNeitherLinksNorAFolderTwice) {
  Put("w/sub/f.txt", "f");
  Put("w/file.txt", "12345");
  fs::create_directory_symlink(Host("w/sub"), Host("w/dirlink"));
  fs::create_symlink("file.txt", Host("w/filelink"));
  // The dangling link points nowhere; it is still listed, as a link and not a folder.
  fs::create_symlink("nowhere", Host("w/dangling"));
  std::vector<FindData> entries;
  // Entries come back ordered by name.
  ASSERT_TRUE(FindFiles(Win("w\\*"), entries));
  struct Expected {
    const char* name;
    bool link, directory, entered;
  } expected[] = {
      {"dangling", true, false, false}, {"dirlink", true, true, false}, {"file.txt", false, false, false},
      {"filelink", true, false, false}, {"sub", false, true, true},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  FolderWalk walk;
  // Enter returns true only for a real folder not entered before; links, files and directory links
  // are never entered.
  ASSERT_TRUE(walk.Start(Win("w")));
  for (size_t i = 0; i < entries.size(); ++i) {
    const FindData& e = entries[i];
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.isLink(), expected[i].link) << e.name;
    EXPECT_EQ(e.isDirectory(), expected[i].directory) << e.name;
    EXPECT_EQ(walk.Enter(e), expected[i].entered) << e.name;
  }
  // A folder is gone into once, whatever name it is listed under; so is the
  // folder the walk started at.
  EXPECT_FALSE(walk.Enter(entries.back()));
  // The parent listing contains w, the folder the next walk starts at.
  std::vector<FindData> self;
  ASSERT_TRUE(FindFiles(Win("*"), self));
  FolderWalk fromTop;
  // The trailing backslash still names the same start folder, which counts as entered already.
  ASSERT_TRUE(fromTop.Start("C:\\t\\w\\"));
  for (const FindData& e : self) EXPECT_EQ(fromTop.Enter(e), e.name != "w") << e.name;
}

TEST_F(FilesTest, ProtectedFoldersAreRefusedUnderEveryName) {
  const std::string user = "C:\\users\\" + Machine::Current().config().userName;
  testing::TempDir home;
  // Z: followed by a host path names that host path, here the temporary home.
  const std::string hostHome = "Z:" + home.path().string();
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", home.path().c_str(), 1);
  // A link under C:\t that leads to the prefix's Windows folder.
  fs::create_directory_symlink(prefix_.driveC() / "Windows", Host("winlink"));
  struct Case {
    std::string path;
    bool isProtected;
  } cases[] = {
      {"", true},
      {"relative\\folder", true},
      {"\\", true},
      {"\\Program Files", true},
      {"C:\\", true},
      {"c:", true},
      {"Z:\\", true},
      {"C:\\Windows", true},
      {"c:\\windows\\SYSTEM32\\", true},
      {"C:\\Program Files", true},
      {"C:\\Program Files\\App\\..", true},
      {"C:\\users", true},
      {user, true},
      {user + "\\Desktop", true},
      {user + "\\Documents", true},
      {hostHome + "/Documents", true},
      {"Z:" + prefix_.driveC().string(), true},  // C:\ under the host's name for it
      {"Z:" + prefix_.root().string(), true},     // holds C:\ and the other drives
      {Win("winlink"), true},                     // leads to C:\Windows
      {hostHome, true},
      {"C:\\Program Files\\App", false},
      {user + "\\Temp\\work", false},
      {user + "\\Desktop\\folder", false},
      {user + "\\Documents\\Norvane", false},
      {Win("t"), false},
      {hostHome + "/projects", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsProtectedFolder(c.path), c.isProtected) << c.path;

  // The tree removal refuses each of them before it touches anything.
  Put("../Windows/System32/s.dll", "s");
  Put("../Program Files/Other/o.txt", "o");
  WriteHostFile(home.path() / "h.txt", "h");
  for (const Case& c : cases) {
    // Only what lies in this test's own folders: a fault here must not reach
    // the host's root.
    if (!c.isProtected || !IsAbsoluteWindowsPath(c.path) || c.path == "Z:\\") continue;
    SetLastError(0);
    EXPECT_FALSE(DeleteFolderTree(c.path)) << c.path;
    // Each refusal leaves access denied.
    EXPECT_EQ(GetLastError(), kErrorAccessDenied) << c.path;
  }
  for (const fs::path& stays : {prefix_.driveC() / "Windows/System32/s.dll",
                                prefix_.driveC() / "Program Files/Other/o.txt", home.path() / "h.txt"})
    EXPECT_TRUE(fs::exists(stays)) << stays;
  // The link itself was not removed, nor was its target.
  EXPECT_TRUE(fs::is_symlink(Host("winlink")));
  // HOME is restored, or unset again if it had no value.
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
}

// Names that Windows reads in its own way: device names, a file named with a
// trailing backslash, a long name of wide characters.
TEST_F(FilesTest, DeviceNamesTrailingBackslashesAndLongNames) {
  Put("f.txt", "f");
  std::string chinese;
  // Each character takes 3 bytes in UTF-8, so 100 of them make 300 bytes. That is over the host's
  // 255-byte limit but within Windows' 255 UTF-16 units.
  for (int i = 0; i < 100; ++i) chinese += "税";
  // Device names are refused in any case and with a trailing dot, whether the call creates, copies
  // to or deletes them.
  ExpectRefused({
      {"create CON", [&] { return WriteStringToFile(Win("CON"), "x"); }, kErrorAccessDenied},
      {"create aux.", [&] { return WriteStringToFile(Win("aux."), "x"); }, kErrorAccessDenied},
      {"folder COM1", [&] { return CreateDirectory(Win("com1")); }, kErrorAccessDenied},
      {"copy to LPT9", [&] { return CopyFile(Win("f.txt"), Win("LPT9"), false); }, kErrorAccessDenied},
      {"delete NUL", [&] { return DeleteFile(Win("NUL")); }, kErrorAccessDenied},
      {"file with backslash", [&] { return FileExists(Win("f.txt\\")); }, kErrorInvalidName},
      {"delete with backslash", [&] { return DeleteFile(Win("f.txt\\")); }, kErrorInvalidName},
      // Windows allows 255 UTF-16 units; this host 255 bytes. Longer names
      // are refused with the code Windows uses for its own limit.
      {"100 Chinese characters", [&] { return WriteStringToFile(Win(chinese), "x"); }, kErrorFilenameExcedRange},
  });
  EXPECT_TRUE(fs::exists(Host("f.txt")));
  // No device name became a host file.
  for (const char* device : {"CON", "aux.", "com1", "LPT9", "NUL"}) EXPECT_FALSE(fs::exists(Host(device))) << device;
  // NUL takes what is written and reads as empty.
  EXPECT_TRUE(WriteStringToFile(Win("NUL"), "discarded"));
  EXPECT_TRUE(WriteStringToFile("NUL", "discarded"));
  // Reading NUL gives an empty string, not a missing result.
  EXPECT_EQ(ReadFileToString(Win("nul")), std::optional<std::string>(""));
  EXPECT_FALSE(fs::exists(Host("NUL")));
  // A folder may be named with a trailing backslash.
  EXPECT_TRUE(CreateDirectory(Win("d\\")));
  EXPECT_TRUE(DirectoryExists(Win("d\\")));
  EXPECT_TRUE(RemoveDirectory(Win("d\\")));
}

TEST_F(FilesTest, NewEntriesAreFoundIgnoringCaseRightAfterTheLayerMadeThem) {
  // The first look fills the folded-name cache of the folder while the file is missing.
  EXPECT_FALSE(FileExists(Win("late.txt")));
  // The name is written in a new case while the folder cache still records it missing.
  ASSERT_TRUE(WriteStringToFile(Win("Late.TXT"), "x"));
  EXPECT_TRUE(FileExists(Win("late.txt")));
  ASSERT_TRUE(MoveFile(Win("LATE.txt"), Win("Renamed.txt")));
  EXPECT_TRUE(FileExists(Win("renamed.TXT")));
  ASSERT_TRUE(DeleteFile(Win("RENAMED.TXT")));
  // After the delete, the name is missing again and the not-found code is left.
  EXPECT_FALSE(PathExists(Win("renamed.txt")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST(MatchesMask, WindowsWildcardsWithTheDosRulesIgnoringCase) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  // "*abd" must let the star skip "abc" to match "abcabd". An empty mask matches nothing, while
  // "*" matches even an empty name.
  const Case cases[] = {
      {"Setup.INI", "*.ini", true},     {"setup.ini", "*.txt", false},   {"README", "*.*", true},
      {"a.b.c", "*.c", true},           {"abc", "a?c", true},            {"ac", "a?c", false},
      {"税务.dat", "??.dat", true},     {"", "*", true},                 {"abcabd", "*abd", true},
      {"abcab", "*abd", false},         {"x", "", false},                {"Zel.exe", "ZEL.EXE", true},
      // '[' is an ordinary character.
      {"Setup[1].exe", "Setup[1].exe", true}, {"Setup1.exe", "Setup[1].exe", false},
      {"Data1.7z", "data[0-9].7z", false},    {"[x.txt", "[x.txt", true},
      // '?' also matches nothing at a '.' or at the end of the name.
      {"file.txt", "file?.txt", true},  {"file1.txt", "file?.txt", true}, {"file12.txt", "file?.txt", false},
      {"ab", "ab??", true},             {"a.b", "a?b", false},
      // A '.' before a wildcard or at the end matches a '.' or the end.
      {"README", "*.", true},           {"read.me", "*.", false},        {"a", "a.?", true},
      {"a.b", "a.?", true},             {"a.bc", "a.?", false},          {"a.b.txt", "*.txt", true},
      {"a.txt.bak", "*.txt", false},    {"noext", "*.*", true},
      // Letters beyond ASCII fold too.
      {"\xc3\x89t\xc3\xa9.txt", "\xc3\xa9t\xc3\x89.*", true},  // Été.txt ~ étÉ.*
      {"\xef\xbc\xa1\xef\xbc\xa2", "\xef\xbd\x81?", true},     // ＡＢ ~ ａ?
  };
  for (const Case& c : cases) {
    // Each failing pair is reported as name ~ mask.
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
  }
}

TEST_F(FilesTest, FindFilesListsMatchingEntriesInOrder) {
  Put("b.INI", "12345");
  Put("a.ini", "1");
  Put("c.txt", "");
  Put("noext", "");
  fs::create_directories(Host("Sub"));

  std::vector<FindData> found;
  ASSERT_TRUE(FindFiles(Win("*.ini"), found));
  ASSERT_EQ(found.size(), 2u);
  // Matching ignores case, and results are ordered by name ignoring case.
  EXPECT_EQ(found[0].name, "a.ini");
  EXPECT_EQ(found[1].name, "b.INI");
  // The size is the file's byte count, 5 for "12345".
  EXPECT_EQ(found[1].size, 5u);
  EXPECT_FALSE(found[1].isDirectory());

  ASSERT_TRUE(FindFiles(Win("*.*"), found));
  std::vector<std::string> names;
  for (const FindData& d : found) names.push_back(d.name);
  // "*.*" also matches a name with no dot, and the ordering puts "Sub" after "noext", ignoring
  // case.
  EXPECT_EQ(names, (std::vector<std::string>{"a.ini", "b.INI", "c.txt", "noext", "Sub"}));
  EXPECT_TRUE(found.back().isDirectory());

  ExpectRefused({
      {"nothing matches", [&] { return FindFiles(Win("*.xml"), found); }, kErrorFileNotFound},
      {"missing folder", [&] { return FindFiles(Win("none\\*.*"), found); }, kErrorPathNotFound},
      {"missing drive", [&] { return FindFiles("Q:\\*.*", found); }, kErrorPathNotFound},
  });
  // A refused search leaves the output vector empty.
  EXPECT_TRUE(found.empty());
}

TEST_F(FilesTest, AttributesSizesAndTimes) {
  Put("f.txt", "hello");
  fs::create_directories(Host("d"));
  // A plain file reports only the archive attribute.
  EXPECT_EQ(GetFileAttributes(Win("f.txt")), kFileAttributeArchive);
  EXPECT_EQ(GetFileAttributes(Win("d")) & kFileAttributeDirectory, kFileAttributeDirectory);
  EXPECT_TRUE(FileExists(Win("F.TXT")));
  EXPECT_FALSE(DirectoryExists(Win("f.txt")));
  // A trailing backslash is accepted when checking a folder.
  EXPECT_TRUE(DirectoryExists(Win("D\\")));
  EXPECT_EQ(GetFileSize(Win("f.txt")), 5);

  // 250 microseconds on top of whole seconds shows that sub-second precision survives a set and a
  // get.
  const FileTime stamp = std::chrono::system_clock::from_time_t(1500000000) + std::chrono::microseconds(250);
  ASSERT_TRUE(SetFileWriteTime(Win("f.txt"), stamp));
  FileTime created, accessed, written;
  ASSERT_TRUE(GetFileTimes(Win("f.txt"), &created, &accessed, &written));
  EXPECT_EQ(written, stamp);

  // GetFileAttributes signals failure with kInvalidFileAttributes and GetFileSize with a negative
  // size, so each is turned into a boolean here.
  ExpectRefused({
      {"attributes of a missing file", [&] { return GetFileAttributes(Win("none")) != kInvalidFileAttributes; },
       kErrorFileNotFound},
      {"in a missing folder", [&] { return GetFileAttributes(Win("no\\none")) != kInvalidFileAttributes; },
       kErrorPathNotFound},
      {"on a missing drive", [&] { return GetFileAttributes("Q:\\x") != kInvalidFileAttributes; },
       kErrorPathNotFound},
      {"size of a missing file", [&] { return GetFileSize(Win("none")) >= 0; }, kErrorFileNotFound},
      {"delete on a missing drive", [&] { return DeleteFile("Q:\\x"); }, kErrorPathNotFound},
      {"times of a missing file", [&] { return GetFileTimes(Win("none"), nullptr, nullptr, &written); },
       kErrorFileNotFound},
  });
}

}  // namespace
}  // namespace platform
