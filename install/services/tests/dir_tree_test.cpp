/*
 * Exercises the folder-tree services: copying with exclusions and links, deleting with exceptions
 * and refusals, forced file deletion, searching and sizing. Every test runs in the fixture's
 * TempPrefix, where Host maps a Windows path to its host file. The fixture points the log at
 * C:\Setup\Install so tests can read back what the services logged. Fault hooks, a running child
 * program and a bind mount put the services under failing writes, busy images and a tree that
 * contains itself.
 */
#include "install/services/dir_tree.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>

#include "archive_fixtures.h"
#include "install/services/log.h"
#include "install/services/tests/main_log.h"
#include "platform/fault_hook.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempDir;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;
using testing::ListTree;

class DirTreeTest : public ::testing::Test {
 protected:
  // "\" and relative paths mean this prefix's C:, never the host's root.
  void SetUp() override {
    fs::create_directories(prefix.driveC() / "Setup");
    SetLogProgramPath("C:\\Setup\\Install");
    ASSERT_TRUE(platform::SetCurrentDirectory("C:\\"));
  }
  void TearDown() override {
    SetLogProgramPath("");
    fs::current_path(cwd_);
  }
  // Reads back, decoded as UTF-8, the main log for the program path set in SetUp; the log checks
  // below search this text.
  std::string Log() { return install::testing::ReadMainLogUtf8("C:\\Setup\\Install"); }
  // Host path of a test folder outside the prefix, as a Windows path.
  static std::string Win(const fs::path& host) { return platform::ToWindowsPath(host); }

  // Declared before prefix, so it is initialised first and holds the host working directory from
  // before any fixture change; TearDown returns to it.
  fs::path cwd_ = fs::current_path();
  TempPrefix prefix;
  fs::path Host(const std::string& w) { return prefix.Host(w); }
  // Writes each relative name below root with that name as its content, so a.txt holds "a.txt" and
  // sub\b.txt holds "sub\b.txt"; ListTree's data column and the content checks rely on this.
  void Tree(const std::string& root, const std::vector<std::string>& files) {
    for (const auto& f : files) WriteHostFile(Host(root + "\\" + f), f);
  }
};

TEST_F(DirTreeTest, CopyDirTreeWithExclusionsAndReadOnlyTargets) {
  // The *.log mask matches without regard to case, so sub\deep\c.LOG goes too, and cache is
  // excluded at every depth, sub\cache included. That leaves a.txt and sub\b.txt.
  Tree("C:\\src", {"a.txt", "run.log", "sub\\b.txt", "sub\\deep\\c.LOG", "cache\\x.txt", "sub\\cache\\y.txt"});
  WriteHostFile(Host("C:\\dst\\a.txt"), "old read-only copy");
  // The read-only target must still be overwritten: after the copy it holds the source's "a.txt".
  platform::SetFileAttributes("C:\\dst\\a.txt", platform::kFileAttributeReadonly);
  const std::vector<std::string> files = {"*.log"}, folders = {"cache"};
  // The blanks around the source path are trimmed before use.
  EXPECT_TRUE(CopyDirTree(" C:\\src ", "C:\\dst", &files, &folders));
  const auto tree = ListTree(Host("C:\\dst"));
  std::vector<std::string> names;
  for (const auto& [name, data] : tree) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(ReadHostFile(Host("C:\\dst\\a.txt")), "a.txt");

  // Without exclusions everything arrives; a missing destination is made.
  EXPECT_TRUE(CopyDirTree("C:\\src", "C:\\all\\copy"));
  EXPECT_EQ(ListTree(Host("C:\\all\\copy")), ListTree(Host("C:\\src")));
  // A blank source with an empty destination is rejected with false.
  EXPECT_FALSE(CopyDirTree(" ", ""));
}

// Large files are copied on two lanes; the failure reported is the first in
// the walk's order, also when a later file fails first in time.
TEST_F(DirTreeTest, CopyDirTreeReportsTheFirstFailureInWalkOrder) {
  // Six files of 2 << 20 bytes (2 MiB) plus their own name, big enough to go to the two lanes.
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"})
    WriteHostFile(Host(std::string("C:\\src\\") + name), name + std::string(2 << 20, 'x'));
  // Clears the fault handler on every exit from the test, so a failed assertion cannot leave the
  // hook active for later tests.
  struct Reset {
    ~Reset() { platform::SetFaultHandler({}); }
  } reset;
  // Only writes are faulted: b.bin fails late with access denied, e.bin fails at once with another
  // code, and every other file passes.
  platform::SetFaultHandler([](platform::FaultOp op, std::string_view path) -> uint32_t {
    if (op != platform::FaultOp::kWrite) return 0;
    if (path.ends_with("b.bin")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other lane fails first
      return platform::kErrorAccessDenied;
    }
    return path.ends_with("e.bin") ? 112 : 0;
  });
  std::string failure;
  // The call still returns true; the failure comes back only through failure, whose text must
  // begin with b.bin's entry though e.bin failed first in time.
  EXPECT_TRUE(CopyDirTree("C:\\src", "C:\\dst", nullptr, nullptr, &failure));
  platform::SetFaultHandler({});
  EXPECT_EQ(failure.rfind("拷贝文件[C:\\dst\\b.bin]失败(5)", 0), 0u) << failure;
  // The others arrived.
  for (const char* name : {"a.bin", "c.bin", "d.bin", "f.bin"})
    EXPECT_EQ(ReadHostFile(Host(std::string("C:\\dst\\") + name)), name + std::string(2 << 20, 'x'));
}

TEST_F(DirTreeTest, DeleteDirTreeAndExcept) {
  Tree("C:\\inst", {"a.txt", "keep\\user.db", "bin\\x.dll", "bin\\y.dll"});
  // The exception path matches without regard to case; bin, emptied of its DLLs, is removed as
  // well.
  DeleteDirExcept("C:\\inst", {"c:\\INST\\keep\\USER.db"});
  EXPECT_EQ(ListTree(Host("C:\\inst")), (std::vector<std::pair<std::string, std::string>>{{"keep/user.db", "keep\\user.db"}}));
  EXPECT_FALSE(fs::exists(Host("C:\\inst\\bin")));

  DeleteDirTree("C:\\inst");
  EXPECT_FALSE(fs::exists(Host("C:\\inst")));
  // A missing folder and an empty path both return without effect.
  DeleteDirTree("C:\\never");
  DeleteDirTree("");
}

TEST_F(DirTreeTest, DeleteDirExceptEndsTheProgramHoldingAnExe) {
  fs::create_directories(Host("C:\\inst"));
  // Not sleeper.exe: ProcessTest, beside this test, ends every SLEEPER.EXE on
  // the host.
  fs::copy_file("/bin/sleep", Host("C:\\inst\\waiter.exe"));
  auto child = platform::StartProgram("C:\\inst\\waiter.exe", {"30"});
  ASSERT_TRUE(child);
  // Wait until the image is in use, so that the first delete really fails.
  for (int i = 0; i < 100 && !platform::IsFileInUse("C:\\inst\\waiter.exe"); ++i) platform::Sleep(10);
  ASSERT_TRUE(platform::IsFileInUse("C:\\inst\\waiter.exe"));
  // With no exceptions, the held waiter.exe makes the first delete fail; the program holding it
  // must then be ended and the file removed.
  DeleteDirExcept("C:\\inst", {});
  // Five seconds is far short of the 30-second sleep, so the child can only have ended because
  // DeleteDirExcept ended it.
  EXPECT_EQ(child->Wait(5000), platform::WaitResult::kSignaled);
  EXPECT_FALSE(fs::exists(Host("C:\\inst\\waiter.exe")));
}

TEST_F(DirTreeTest, ForceDeleteFile) {
  WriteHostFile(Host("C:\\f\\ro.txt"), "x");
  platform::SetFileAttributes("C:\\f\\ro.txt", platform::kFileAttributeReadonly);
  // A plain delete refuses the read-only file, which is what ForceDeleteFile has to get past.
  EXPECT_FALSE(platform::DeleteFile("C:\\f\\ro.txt"));
  EXPECT_TRUE(ForceDeleteFile("C:\\f\\ro.txt"));
  EXPECT_FALSE(fs::exists(Host("C:\\f\\ro.txt")));
  // A file that does not exist counts as success.
  EXPECT_TRUE(ForceDeleteFile("C:\\f\\none.txt"));
  // A folder is not a file to delete; a file that an open denies stays.
  EXPECT_TRUE(ForceDeleteFile("C:\\f"));
  EXPECT_TRUE(fs::is_directory(Host("C:\\f")));
  WriteHostFile(Host("C:\\f\\held.txt"), "x");
  // Opened with no sharing, so the delete fails with a sharing violation that ForceDeleteFile
  // leaves in the last error.
  auto held = platform::File::Open("C:\\f\\held.txt", platform::FileAccess::kRead, platform::kShareNone,
                                   platform::FileDisposition::kOpenExisting);
  ASSERT_TRUE(held);
  EXPECT_FALSE(ForceDeleteFile("C:\\f\\held.txt"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
  EXPECT_TRUE(fs::exists(Host("C:\\f\\held.txt")));
}

TEST_F(DirTreeTest, FindFiles) {
  // Three ZelSetup.ini files at levels 1, 2 and 3, in mixed case; masks match without regard to
  // case.
  Tree("C:\\pk", {"ZelSetup.ini", "p1\\zelsetup.INI", "p1\\data.7z", "p2\\deep\\ZelSetup.ini"});
  // depth -1 means no limit, and depth n lists levels 1 to n, with the folder's own entries at
  // level 1. With onlyFirst, only level n itself is listed. fullPath false gives bare names, and
  // masks match folders too.
  struct Case {
    const char* what;
    std::string mask;
    bool onlyFirst, fullPath;
    int depth;
    std::vector<std::string> expected;
  } cases[] = {
      {"all levels", "zelsetup.ini", false, true, -1,
       {"C:\\pk\\ZelSetup.ini", "C:\\pk\\p1\\zelsetup.INI", "C:\\pk\\p2\\deep\\ZelSetup.ini"}},
      {"two levels", "ZelSetup.ini", false, true, 2, {"C:\\pk\\ZelSetup.ini", "C:\\pk\\p1\\zelsetup.INI"}},
      {"first level only", "ZelSetup.ini", true, true, 1, {"C:\\pk\\ZelSetup.ini"}},
      {"bare names", "*.7z", false, false, -1, {"data.7z"}},
      {"folders too", "p?", false, false, 1, {"p1", "p2"}},
      {"depth zero", "*", false, true, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list;
    FindFiles("C:\\pk", list, c.mask, c.onlyFirst, c.fullPath, c.depth);
    // The order of FindFiles' results is not checked, so both lists are sorted first.
    std::sort(list.begin(), list.end());
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list, expected) << c.what;
  }
  std::vector<std::string> none;
  // A missing folder and an empty path add nothing to the list.
  FindFiles("C:\\missing", none, "*", false, true, -1);
  FindFiles("", none, "*", false, true, -1);
  EXPECT_TRUE(none.empty());
}

TEST_F(DirTreeTest, OnlyFirstLevelCountsFromTheGivenDepth) {
  // The package scan: entries exactly one level below the folder.
  Tree("C:\\Files\\Packages", {"ZelSetup.ini", "A\\ZelSetup.ini", "A\\x\\ZelSetup.ini"});
  std::vector<std::string> list;
  // With onlyFirst, only level 2 is listed: the root's ZelSetup.ini is level 1 and
  // A\x\ZelSetup.ini level 3. The trailing backslash neither adds a level nor doubles the
  // separator in the result.
  FindFiles("C:\\Files\\Packages\\", list, "ZelSetup.ini", true, true, 2);
  EXPECT_EQ(list, (std::vector<std::string>{"C:\\Files\\Packages\\A\\ZelSetup.ini"}));
}

TEST_F(DirTreeTest, GetDirSizeAndWritable) {
  WriteHostFile(Host("C:\\s\\a"), std::string(1000, 'a'));
  WriteHostFile(Host("C:\\s\\sub\\b"), std::string(500, 'b'));
  // Files under .git are never counted, even in a recursive size.
  WriteHostFile(Host("C:\\s\\.git\\c"), std::string(70, 'c'));
  // false counts only the folder's own files, 1000 bytes; true adds sub's 500 for 1500 and leaves
  // out .git's 70.
  EXPECT_EQ(GetDirSize("C:\\s", false), 1000);
  EXPECT_EQ(GetDirSize("C:\\s\\", true), 1500);
  EXPECT_EQ(GetDirSize("C:\\none", true), 0);

  EXPECT_TRUE(IsDirWritable("C:\\s"));
  // The probe file written to test writability is gone afterwards.
  EXPECT_FALSE(fs::exists(Host("C:\\s\\IsDirWrite.txt")));
  EXPECT_FALSE(IsDirWritable("C:\\none"));
}

// The uninstall of an installation that keeps its data folder elsewhere
// through a link: the links go, what they lead to stays, and a program running
// from there is not ended.
TEST_F(DirTreeTest, RemovalsRemoveLinksAndLeaveWhatTheyLeadTo) {
  // Both removal functions run against the same layout, rebuilt on each pass with a fresh outside
  // folder.
  struct Removal {
    const char* what;
    std::function<void(const std::string&)> remove;
  } removals[] = {
      {"DeleteDirExcept", [](const std::string& f) { DeleteDirExcept(f, {}); }},
      {"DeleteDirTree", [](const std::string& f) { DeleteDirTree(f); }},
  };
  for (const auto& r : removals) {
    TempDir outside;
    WriteHostFile(outside.path() / "data/user.db", "mine");
    WriteHostFile(outside.path() / "data/sub/deep.txt", "mine too");
    WriteHostFile(outside.path() / "notes.txt", "notes");
    // The image is reachable through the data folder link and through the prog.exe link. Unlike
    // the held image in DeleteDirExceptEndsTheProgramHoldingAnExe, it must keep running.
    fs::copy_file(platform::testing::BinDir() / "nv_test_sleeper", outside.path() / "data/prog.exe");
    Tree("C:\\inst", {"a.txt", "bin\\x.dll"});
    fs::create_directory_symlink(outside.path() / "data", Host("C:\\inst\\data"));
    fs::create_symlink(outside.path() / "notes.txt", Host("C:\\inst\\bin\\notes.txt"));
    fs::create_symlink(outside.path() / "data/prog.exe", Host("C:\\inst\\prog.exe"));
    // A link with no target must be removed too.
    fs::create_symlink("nowhere", Host("C:\\inst\\dangling"));
    auto child = platform::StartProgram(Win(outside.path() / "data/prog.exe"), {"30000"});
    ASSERT_TRUE(child) << r.what;

    r.remove("C:\\inst");
    // symlink_status, so that a leftover link named C:\inst also fails the check, not only a
    // folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Host("C:\\inst")))) << r.what;
    for (const char* stays : {"data/user.db", "data/sub/deep.txt", "notes.txt", "data/prog.exe"})
      EXPECT_TRUE(fs::exists(outside.path() / stays)) << r.what << ": " << stays;
    EXPECT_TRUE(platform::IsProcessAlive(child->pid())) << r.what;
    // The test ends the child itself before the next pass starts another.
    platform::TerminateProcess(child->pid(), 0);
    child->Wait(5000);
  }
}

TEST_F(DirTreeTest, CopyDirTreeCopiesLinksInsideAsLinksAndLeavesOutOnesLeadingOutside) {
  TempDir outside;
  WriteHostFile(outside.path() / "big.bin", "outside");
  Tree("C:\\src", {"a.txt", "sub\\b.txt"});
  const fs::path src = Host("C:\\src");
  // loop and sub/up lead back into the tree; they are copied as links and never walked into.
  fs::create_directory_symlink(".", src / "loop");
  fs::create_directory_symlink("..", src / "sub/up");
  fs::create_symlink(src / "sub/b.txt", src / "absolute");  // inside, named from the root
  fs::create_directory_symlink(outside.path(), src / "out");
  fs::create_symlink(outside.path() / "big.bin", src / "sub/outfile");

  EXPECT_TRUE(CopyDirTree("C:\\src", "C:\\dst"));
  const fs::path dst = Host("C:\\dst");
  EXPECT_EQ(fs::read_symlink(dst / "loop"), ".");
  EXPECT_EQ(fs::read_symlink(dst / "sub/up"), "..");
  // The absolute link inside the tree is rewritten relative to its own folder and still reads
  // sub\b.txt's content.
  EXPECT_EQ(fs::read_symlink(dst / "absolute"), "sub/b.txt");
  EXPECT_EQ(ReadHostFile(dst / "absolute"), "sub\\b.txt");
  // Links leading out of the tree are not copied, and one log line names each of them.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "out")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "sub/outfile")));
  // Only real entries are collected, and the iterator does not follow folder links, so link
  // targets add nothing; just the two files and sub remain.
  std::vector<std::string> real;
  for (auto it = fs::recursive_directory_iterator(dst); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_symlink()) real.push_back(fs::relative(it->path(), dst).string());
  std::sort(real.begin(), real.end());
  EXPECT_EQ(real, (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
  const std::string log = Log();
  EXPECT_NE(log.find("链接[C:\\src\\out]指向被复制的文件夹之外，未复制"), std::string::npos) << log;
  EXPECT_NE(log.find("链接[C:\\src\\sub\\outfile]指向被复制的文件夹之外，未复制"), std::string::npos) << log;

  // Copied again over its first copy, and into a folder inside the source:
  // the copy is not copied into itself.
  EXPECT_TRUE(CopyDirTree("C:\\src", "C:\\dst"));
  EXPECT_EQ(fs::read_symlink(dst / "loop"), ".");
  // C:\src\record lies inside the source, so the walk must not copy the folder it is filling.
  EXPECT_TRUE(CopyDirTree("C:\\src", "C:\\src\\record"));
  EXPECT_TRUE(fs::exists(src / "record/sub/b.txt"));
  EXPECT_FALSE(fs::exists(src / "record/record"));
}

TEST_F(DirTreeTest, SizeAndSearchCountNothingBehindALink) {
  TempDir outside;
  WriteHostFile(outside.path() / "inner/big.bin", std::string(5000, 'x'));
  WriteHostFile(Host("C:\\s\\a.bin"), std::string(1000, 'a'));
  fs::create_directory_symlink(outside.path(), Host("C:\\s\\linked"));
  fs::create_symlink(outside.path() / "inner/big.bin", Host("C:\\s\\big.bin"));
  // No link is entered: both sizes stay at a.bin's 1000 bytes, and FindFiles names the three links
  // but lists nothing behind them.
  fs::create_directory_symlink(".", Host("C:\\s\\loop"));
  EXPECT_EQ(GetDirSize("C:\\s", false), 1000);
  EXPECT_EQ(GetDirSize("C:\\s", true), 1000);
  std::vector<std::string> list;
  FindFiles("C:\\s", list, "*", false, false, -1);
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"a.bin", "big.bin", "linked", "loop"}));
}

TEST_F(DirTreeTest, RemovalsRefuseWhatMustNeverBeEmptied) {
  const std::string user = "C:\\users\\" + platform::GetUserName();
  Tree("C:\\Windows\\System32", {"s.dll"});
  Tree("C:\\Program Files\\Other", {"o.txt"});
  Tree(user + "\\Desktop", {"d.txt"});
  Tree("C:", {"root.txt"});
  fs::create_directory_symlink(prefix.driveC() / "Program Files", Host("C:\\pf"));
  const std::string hostC = "Z:" + prefix.driveC().string();
  // Empty and relative paths, roots, system and program folders, a .. that resolves to Program
  // Files, a link to it, the users folder, the profile and its Desktop, and the prefix's C:
  // written by its host path after Z:.
  const std::string refused[] = {"",
                                 "Program Files",
                                 "\\",
                                 "\\Program Files",
                                 "C:\\",
                                 "C:",
                                 "C:\\Windows",
                                 "C:\\Windows\\System32\\",
                                 "C:\\Program Files",
                                 "C:\\Program Files\\Other\\..",
                                 "C:\\pf",
                                 "C:\\users",
                                 user,
                                 user + "\\Desktop",
                                 hostC};
  for (const auto& folder : refused) {
    for (int except = 0; except < 2; ++except) {
      // Cleared first, so the access-denied error must come from this very call.
      platform::SetLastError(0);
      if (except) {
        DeleteDirExcept(folder, {});
      } else {
        DeleteDirTree(folder);
      }
      EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied) << folder;
    }
    // Each refusal is logged with the folder exactly as it was given.
    EXPECT_NE(Log().find("拒绝删除文件夹[" + folder + "]"), std::string::npos) << folder;
  }
  for (const char* stays : {"C:\\Windows\\System32\\s.dll", "C:\\Program Files\\Other\\o.txt", "C:\\root.txt"})
    EXPECT_TRUE(fs::exists(Host(stays))) << stays;
  EXPECT_TRUE(fs::exists(Host(user + "\\Desktop\\d.txt")));
  // The link to Program Files stays as well.
  EXPECT_TRUE(fs::is_symlink(Host("C:\\pf")));

  // A folder of its own below them goes as before.
  DeleteDirExcept("C:\\Program Files\\Other", {});
  EXPECT_FALSE(fs::exists(Host("C:\\Program Files\\Other")));
}

// A folder mounted a second time inside the tree (a bind mount) is walked
// once by every walk. Mounting needs root with the right to mount.
TEST_F(DirTreeTest, AFolderMountedTwiceIsWalkedOnce) {
  Tree("C:\\m", {"a.bin"});
  fs::create_directories(Host("C:\\m\\sub\\again"));
  const fs::path again = Host("C:\\m\\sub\\again");
  // Binds C:\m onto its own sub\again, making the tree contain itself.
  if (::mount(Host("C:\\m").c_str(), again.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here (" << std::strerror(errno) << "); needs root with CAP_SYS_ADMIN";
  // Detaches the bind mount on every exit, failed assertions included.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{again};
  ASSERT_TRUE(fs::exists(again / "a.bin"));

  // a.bin holds its own name, so its five bytes are the whole size only if the repeated folder is
  // not walked.
  EXPECT_EQ(GetDirSize("C:\\m", true), static_cast<int32_t>(std::string("a.bin").size()));
  std::vector<std::string> list;
  FindFiles("C:\\m", list, "a.bin", false, true, -1);
  EXPECT_EQ(list, (std::vector<std::string>{"C:\\m\\a.bin"}));
  EXPECT_TRUE(CopyDirTree("C:\\m", "C:\\copy"));
  EXPECT_EQ(ListTree(Host("C:\\copy")), (std::vector<std::pair<std::string, std::string>>{{"a.bin", "a.bin"}}));
  // The second sight of the folder through the mount is logged and skipped.
  EXPECT_NE(Log().find("文件夹[C:\\m\\sub\\again]已处理过"), std::string::npos);
  DeleteDirExcept("C:\\m", {});
  EXPECT_FALSE(fs::exists(Host("C:\\m\\a.bin")));
  EXPECT_TRUE(fs::exists(again));  // still mounted: the walk left it alone
}

}  // namespace
}  // namespace install
