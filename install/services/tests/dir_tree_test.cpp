#include "install/services/dir_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "archive_fixtures.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;
using testing::ListTree;

class DirTreeTest : public ::testing::Test {
 protected:
  TempPrefix prefix;
  fs::path Host(const std::string& w) { return prefix.Host(w); }
  void Tree(const std::string& root, const std::vector<std::string>& files) {
    for (const auto& f : files) WriteHostFile(Host(root + "\\" + f), f);
  }
};

TEST_F(DirTreeTest, CopyDirTreeWithExclusionsAndReadOnlyTargets) {
  Tree("C:\\src", {"a.txt", "run.log", "sub\\b.txt", "sub\\deep\\c.LOG", "cache\\x.txt", "sub\\cache\\y.txt"});
  WriteHostFile(Host("C:\\dst\\a.txt"), "old read-only copy");
  platform::SetFileAttributes("C:\\dst\\a.txt", platform::kFileAttributeReadonly);
  const std::vector<std::string> files = {"*.log"}, folders = {"cache"};
  EXPECT_TRUE(CopyDirTree(" C:\\src ", "C:\\dst", &files, &folders));
  const auto tree = ListTree(Host("C:\\dst"));
  std::vector<std::string> names;
  for (const auto& [name, data] : tree) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(ReadHostFile(Host("C:\\dst\\a.txt")), "a.txt");

  // Without exclusions everything arrives; a missing destination is made.
  EXPECT_TRUE(CopyDirTree("C:\\src", "C:\\all\\copy"));
  EXPECT_EQ(ListTree(Host("C:\\all\\copy")), ListTree(Host("C:\\src")));
  EXPECT_FALSE(CopyDirTree(" ", ""));
}

TEST_F(DirTreeTest, DeleteDirTreeAndExcept) {
  Tree("C:\\inst", {"a.txt", "keep\\user.db", "bin\\x.dll", "bin\\y.dll"});
  DeleteDirExcept("C:\\inst", {"c:\\INST\\keep\\USER.db"});
  EXPECT_EQ(ListTree(Host("C:\\inst")), (std::vector<std::pair<std::string, std::string>>{{"keep/user.db", "keep\\user.db"}}));
  EXPECT_FALSE(fs::exists(Host("C:\\inst\\bin")));

  DeleteDirTree("C:\\inst");
  EXPECT_FALSE(fs::exists(Host("C:\\inst")));
  DeleteDirTree("C:\\never");
  DeleteDirTree("");
}

TEST_F(DirTreeTest, DeleteDirExceptEndsTheProgramHoldingAnExe) {
  fs::create_directories(Host("C:\\inst"));
  fs::copy_file("/bin/sleep", Host("C:\\inst\\sleeper.exe"));
  auto child = platform::StartProgram("C:\\inst\\sleeper.exe", {"30"});
  ASSERT_TRUE(child);
  // Wait until the image is in use, so that the first delete really fails.
  for (int i = 0; i < 100 && !platform::IsFileInUse("C:\\inst\\sleeper.exe"); ++i) platform::Sleep(10);
  ASSERT_TRUE(platform::IsFileInUse("C:\\inst\\sleeper.exe"));
  DeleteDirExcept("C:\\inst", {});
  EXPECT_EQ(child->Wait(5000), platform::WaitResult::kSignaled);
  EXPECT_FALSE(fs::exists(Host("C:\\inst\\sleeper.exe")));
}

TEST_F(DirTreeTest, ForceDeleteFile) {
  WriteHostFile(Host("C:\\f\\ro.txt"), "x");
  platform::SetFileAttributes("C:\\f\\ro.txt", platform::kFileAttributeReadonly);
  EXPECT_FALSE(platform::DeleteFile("C:\\f\\ro.txt"));
  EXPECT_TRUE(ForceDeleteFile("C:\\f\\ro.txt"));
  EXPECT_FALSE(fs::exists(Host("C:\\f\\ro.txt")));
  EXPECT_TRUE(ForceDeleteFile("C:\\f\\none.txt"));
  // A folder is not a file to delete; a file that an open denies stays.
  EXPECT_TRUE(ForceDeleteFile("C:\\f"));
  EXPECT_TRUE(fs::is_directory(Host("C:\\f")));
  WriteHostFile(Host("C:\\f\\held.txt"), "x");
  auto held = platform::File::Open("C:\\f\\held.txt", platform::FileAccess::kRead, platform::kShareNone,
                                   platform::FileDisposition::kOpenExisting);
  ASSERT_TRUE(held);
  EXPECT_FALSE(ForceDeleteFile("C:\\f\\held.txt"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
  EXPECT_TRUE(fs::exists(Host("C:\\f\\held.txt")));
}

TEST_F(DirTreeTest, FindFiles) {
  Tree("C:\\pk", {"ZelSetup.ini", "p1\\zelsetup.INI", "p1\\data.7z", "p2\\deep\\ZelSetup.ini"});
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
    std::sort(list.begin(), list.end());
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list, expected) << c.what;
  }
  std::vector<std::string> none;
  FindFiles("C:\\missing", none, "*", false, true, -1);
  FindFiles("", none, "*", false, true, -1);
  EXPECT_TRUE(none.empty());
}

TEST_F(DirTreeTest, OnlyFirstLevelCountsFromTheGivenDepth) {
  // The package scan: entries exactly one level below the folder.
  Tree("C:\\Files\\Packages", {"ZelSetup.ini", "A\\ZelSetup.ini", "A\\x\\ZelSetup.ini"});
  std::vector<std::string> list;
  FindFiles("C:\\Files\\Packages\\", list, "ZelSetup.ini", true, true, 2);
  EXPECT_EQ(list, (std::vector<std::string>{"C:\\Files\\Packages\\A\\ZelSetup.ini"}));
}

TEST_F(DirTreeTest, GetDirSizeAndWritable) {
  WriteHostFile(Host("C:\\s\\a"), std::string(1000, 'a'));
  WriteHostFile(Host("C:\\s\\sub\\b"), std::string(500, 'b'));
  WriteHostFile(Host("C:\\s\\.git\\c"), std::string(70, 'c'));
  EXPECT_EQ(GetDirSize("C:\\s", false), 1000);
  EXPECT_EQ(GetDirSize("C:\\s\\", true), 1500);
  EXPECT_EQ(GetDirSize("C:\\none", true), 0);

  EXPECT_TRUE(IsDirWritable("C:\\s"));
  EXPECT_FALSE(fs::exists(Host("C:\\s\\IsDirWrite.txt")));
  EXPECT_FALSE(IsDirWritable("C:\\none"));
}

}  // namespace
}  // namespace install
