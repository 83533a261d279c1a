// Installing a package over the updater's folder: unpacking, replacement with
// backups, files in use, restore after a failure.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "emergency/install_mgr.h"
#include "emergency/tests/emergency_fixtures.h"
#include "platform/fault_hook.h"
#include "platform/files.h"
#include "platform/testing/seven_zip_tool.h"
#include "platform/testing/temp_prefix.h"

extern char** environ;

namespace emergency {
namespace {
namespace fs = std::filesystem;
using testing::ArchiveItem;
using testing::PackageFormat;
using testing::ReadLogUtf8;
using testing::UpdaterFolder;
using testing::WriteArchive;

class InstallMgrTest : public ::testing::Test {
 protected:
  // The package lies in the folder as the update manager leaves it.
  std::string Package(PackageFormat format, const std::vector<ArchiveItem>& items) {
    WriteArchive(folder.host("ZelEmergency.dat"), format, items);
    return folder.appDir() + "ZelEmergency.dat";
  }
  int Install(const std::string& package) {
    TInstallMgr manager;
    manager.SetCopyRetry(retry);
    return manager.Install(package, folder.appDir());
  }
  std::string Log() { return ReadLogUtf8(folder.host("ZelEmergency.log")); }

  UpdaterFolder folder;
  CopyRetry retry{0, 0};
};

TEST_F(InstallMgrTest, SevenZipAndZipPackagesReplaceTheirFiles) {
  for (PackageFormat format : {PackageFormat::k7z, PackageFormat::kZip}) {
    folder.write("a.txt", "old a");
    folder.write("keep.txt", "untouched");
    std::string package = Package(format, {{"a.txt", "new a"},
                                            {"sub", "", true},
                                            {"sub/深层/b.txt", "new b"},
                                            {"empty.txt", ""}});
    ASSERT_EQ(Install(package), kInstallOk) << Log();
    EXPECT_EQ(folder.read("a.txt"), "new a");
    EXPECT_EQ(folder.read("sub/深层/b.txt"), "new b");
    EXPECT_EQ(folder.read("empty.txt"), "");
    EXPECT_EQ(folder.read("keep.txt"), "untouched");
    // The replaced files carry the package's times.
    platform::FileTime written{};
    ASSERT_TRUE(platform::GetFileTimes(folder.appDir() + "sub\\深层\\b.txt", nullptr, nullptr, &written));
    EXPECT_EQ(std::chrono::system_clock::to_time_t(written), 1700000000);
    // No work folder outlives a successful install; TEMP\ itself stays.
    EXPECT_FALSE(folder.exists("TEMP/EmergencyExtract"));
    EXPECT_FALSE(folder.exists("TEMP/EmergencyBackup"));
    EXPECT_FALSE(folder.exists("_DeleteFiles"));
    EXPECT_TRUE(folder.exists("TEMP"));
  }
  std::string log = Log();
  EXPECT_NE(log.find("进入TInstallMgr.Install."), std::string::npos);
  EXPECT_NE(log.find("共需要安装 3 个文件."), std::string::npos);
  EXPECT_NE(log.find("开始安装[C:\\Product\\sub\\深层\\b.txt]文件."), std::string::npos) << log;
  EXPECT_NE(log.find("清理删除目录和解压缩目录. 如果安装成功，备份目录也清理一下"), std::string::npos);
  EXPECT_NE(log.find("退出TInstallMgr.Install."), std::string::npos);
}

// Whatever method or filter the package's maker picks in 7-Zip, the update
// installs the very files the package was made of; a package made with a
// password is no package the updater can read, and nothing is touched.
TEST_F(InstallMgrTest, InstallsWhatSevenZipMakes) {
  const fs::path source = folder.prefix().root() / "source";
  platform::testing::WriteSampleFolder(source);
  const auto expected = platform::testing::HostTree(source);
  for (const auto& row : platform::testing::SevenZipRows()) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder.host());
    fs::create_directories(folder.host());
    std::string error;
    ASSERT_TRUE(platform::testing::Make7z(folder.host("ZelEmergency.dat"), source, row.switches, error)) << error;
    const int result = Install(folder.appDir() + "ZelEmergency.dat");
    EXPECT_EQ(result, row.encrypted ? kInstallListFailed : kInstallOk) << Log();
    fs::remove(folder.host("ZelEmergency.dat"));
    fs::remove(folder.host("ZelEmergency.log"));
    EXPECT_EQ(platform::testing::HostTree(folder.host()), row.encrypted ? decltype(expected){} : expected);
  }
}

TEST_F(InstallMgrTest, ZipNamesInTheSuitesCodePageKeepTheirChineseNames) {
  std::string package = Package(PackageFormat::kZipCp936, {{"数据/说明.txt", "readme"}});
  // The entry name is stored as GBK bytes ("数" is 0xCA 0xFD), not as UTF-8.
  EXPECT_NE(folder.read("ZelEmergency.dat").find("\xCA\xFD"), std::string::npos);
  ASSERT_EQ(Install(package), kInstallOk) << Log();
  EXPECT_EQ(folder.read("数据/说明.txt"), "readme");
}

TEST_F(InstallMgrTest, ReadOnlyTargetIsReplaced) {
  folder.write("ro.txt", "old");
  ASSERT_TRUE(platform::SetFileAttributes(folder.appDir() + "ro.txt", platform::kFileAttributeReadonly));
  ASSERT_EQ(Install(Package(PackageFormat::k7z, {{"ro.txt", "new"}})), kInstallOk) << Log();
  EXPECT_EQ(folder.read("ro.txt"), "new");
}

TEST_F(InstallMgrTest, FoldersOnlyInstallNothing) {
  ASSERT_EQ(Install(Package(PackageFormat::kZip, {{"d1", "", true}, {"d1/d2", "", true}})), kInstallOk);
  EXPECT_NE(Log().find("共需要安装 0 个文件."), std::string::npos);
}

// The two ways a package fails before any file is touched, told apart in the
// log: it cannot be listed (result 1), or it lists but cannot be unpacked
// (result 3; here a file stands where the unpack folder belongs).
TEST_F(InstallMgrTest, ListAndUnpackFailuresAreLoggedApart) {
  struct Case {
    const char* what;
    std::function<std::string()> prepare;
    int result;
    const char* logged;
    const char* notLogged;
  } cases[] = {
      {"not an archive",
       [this] {
         folder.write("ZelEmergency.dat", "this is no archive");
         return folder.appDir() + "ZelEmergency.dat";
       },
       kInstallListFailed, "获取压缩文件列表失败.", "解压缩文件失败."},
      {"unpack folder blocked",
       [this] {
         folder.write("TEMP/EmergencyExtract", "a file where the folder belongs");
         return Package(PackageFormat::k7z, {{"a.txt", "new a"}});
       },
       kInstallExtractFailed, "解压缩文件失败.", "获取压缩文件列表失败."},
  };
  for (const Case& c : cases) {
    fs::remove(folder.host("ZelEmergency.log"));
    fs::remove_all(folder.host("TEMP"));
    folder.write("a.txt", "old a");
    EXPECT_EQ(Install(c.prepare()), c.result) << c.what;
    std::string log = Log();
    EXPECT_NE(log.find("非法的压缩文件格式. [C:\\Product\\ZelEmergency.dat]"), std::string::npos) << c.what << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find(c.notLogged), std::string::npos) << c.what << "\n" << log;
    EXPECT_LT(log.find(c.logged), log.find("退出TInstallMgr.Install.")) << c.what;
    EXPECT_EQ(folder.read("a.txt"), "old a") << c.what;
  }
}

TEST_F(InstallMgrTest, EntriesLeadingOutOfTheFolderTouchNothing) {
  const char* names[] = {"../outside.txt", "sub/../../outside.txt", "/abs.txt", "C:/Windows/x.txt", "..\\x.txt"};
  for (const char* name : names) {
    for (PackageFormat format : {PackageFormat::k7z, PackageFormat::kZip}) {
      folder.write("a.txt", "old a");
      std::string package = Package(format, {{"a.txt", "new a"}, {name, "evil"}});
      EXPECT_EQ(Install(package), kInstallListFailed) << name;
      EXPECT_EQ(folder.read("a.txt"), "old a") << name;
      EXPECT_FALSE(folder.exists("TEMP/EmergencyExtract")) << name;
      EXPECT_FALSE(fs::exists(folder.host().parent_path() / "outside.txt")) << name;
      EXPECT_NE(Log().find("拒绝安装"), std::string::npos) << name;
    }
  }
}

// A file that can be neither replaced nor moved aside stops the update half
// way: every file replaced before it gets its old bytes back, later ones are
// not touched. The locked file's own backup cannot be copied back over it
// while the lock holds, which the result reports as 5. A file locked even
// against reading cannot be backed up, and an update never replaces what it
// could not give back (result 4).
TEST_F(InstallMgrTest, FailureHalfWayRestoresEveryReplacedFile) {
  struct Case {
    uint32_t share;
    int result;
    std::vector<std::string> logLines;
  } cases[] = {
      {platform::kShareRead, kInstallRestoreFailed,
       {"删除文件 C:\\Product\\locked.txt 失败. 错误号：32. 开始尝试重命名文件。",
        "重命名文件 C:\\Product\\locked.txt 失败. 错误号：32",
        "恢复文件 C:\\Product\\TEMP\\EmergencyBackup\\locked.txt 到 C:\\Product\\locked.txt 失败. 错误号: 32",
        "恢复备份文件失败."}},
      {platform::kShareNone, kInstallUpdateFailed,
       {"备份文件 C:\\Product\\locked.txt 到 C:\\Product\\TEMP\\EmergencyBackup\\locked.txt 失败. 错误号: 32"}},
  };
  for (const Case& c : cases) {
    UpdaterFolder folder;
    const std::string oldA = std::string("old a\0\xff binary", 15);
    folder.write("a.txt", oldA);
    folder.write("sub/b.txt", "old b");
    folder.write("locked.txt", "old locked");
    folder.write("z.txt", "old z");
    ASSERT_TRUE(platform::SetFileAttributes(folder.appDir() + "a.txt", platform::kFileAttributeReadonly));
    auto lock = platform::File::Open(folder.appDir() + "locked.txt", platform::FileAccess::kRead, c.share,
                                     platform::FileDisposition::kOpenExisting);
    ASSERT_TRUE(lock);
    WriteArchive(folder.host("ZelEmergency.dat"), PackageFormat::k7z,
                 {{"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"new.txt", "brand new"},
                  {"locked.txt", "new locked"}, {"z.txt", "new z"}});
    TInstallMgr manager;
    manager.SetCopyRetry(retry);
    EXPECT_EQ(manager.Install(folder.appDir() + "ZelEmergency.dat", folder.appDir()), c.result);
    EXPECT_EQ(folder.read("a.txt"), oldA);
    EXPECT_EQ(folder.read("sub/b.txt"), "old b");
    EXPECT_EQ(folder.read("locked.txt"), "old locked");
    EXPECT_EQ(folder.read("z.txt"), "old z");
    // Backups are cleared only when every one of them went back.
    EXPECT_EQ(folder.exists("TEMP/EmergencyBackup"), c.result == kInstallRestoreFailed);
    std::string log = ReadLogUtf8(folder.host("ZelEmergency.log"));
    for (const std::string& line : c.logLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_NE(log.find("更新文件失败."), std::string::npos);
    EXPECT_EQ(log.find("恢复备份文件失败.") != std::string::npos, c.result == kInstallRestoreFailed);
    EXPECT_EQ(log.find("开始安装[C:\\Product\\z.txt]文件."), std::string::npos);
  }
}

TEST_F(InstallMgrTest, CopyIsRetriedUntilItSucceedsOrGivesUp) {
  // A file named like the target's folder makes the copy fail until it goes.
  folder.write("sub", "in the way");
  std::string package = Package(PackageFormat::kZip, {{"sub/x.txt", "x"}});
  retry = {1, 10};
  EXPECT_EQ(Install(package), kInstallUpdateFailed);
  EXPECT_NE(Log().find("复制文件 C:\\Product\\TEMP\\EmergencyExtract\\sub\\x.txt 到 C:\\Product\\sub\\x.txt 失败. 错误号："),
            std::string::npos)
      << Log();

  package = Package(PackageFormat::kZip, {{"sub/x.txt", "x"}});
  retry = {200, 20};
  std::thread clearer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    fs::remove(folder.host("sub"));
    fs::create_directory(folder.host("sub"));
  });
  int result = Install(package);
  clearer.join();
  EXPECT_EQ(result, kInstallOk) << Log();
  EXPECT_EQ(folder.read("sub/x.txt"), "x");
}

// The image of a running program cannot be overwritten or deleted, but it can
// be renamed: it goes to _DeleteFiles\ and the new file takes its place.
TEST_F(InstallMgrTest, RunningProgramIsMovedAside) {
  fs::path fake = platform::testing::BinDir() / "nv_fake_program";
  ASSERT_TRUE(fs::exists(fake));
  fs::create_directories(folder.host("bin"));
  fs::copy_file(fake, folder.host("bin/Product.exe"));
  std::string hostExe = folder.host("bin/Product.exe").string();
  char* argv[] = {hostExe.data(), const_cast<char*>("--stay"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, hostExe.c_str(), nullptr, nullptr, argv, environ), 0);
  for (int i = 0; i < 200 && !fs::exists(hostExe + ".trace"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(platform::IsFileInUse(folder.appDir() + "bin\\Product.exe"));

  int result = Install(Package(PackageFormat::k7z, {{"bin/Product.exe", "new program"}}));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(result, kInstallOk) << Log();
  EXPECT_EQ(folder.read("bin/Product.exe"), "new program");
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(folder.host("_DeleteFiles"))) aside.push_back(e.path().filename());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(Product\.exe\.\d{17}\.delete)"))) << aside[0];
  // Deleting a running program is access denied (5), as on Windows.
  EXPECT_NE(Log().find("删除文件 C:\\Product\\bin\\Product.exe 失败. 错误号：5. 开始尝试重命名文件。"), std::string::npos);
}

// The product folder's files (work folders, package and log left out).
std::map<std::string, std::string> ProductFiles(const UpdaterFolder& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder.host())) {
    const std::string rel = fs::relative(e.path(), folder.host()).generic_string();
    if (!e.is_regular_file() || rel.starts_with("TEMP/") || rel.starts_with("_DeleteFiles/") ||
        rel == "ZelEmergency.dat" || rel == "ZelEmergency.log")
      continue;
    files[rel] = folder.read(rel);
  }
  return files;
}

// The install runs in a forked child that the layer's fault hook kills at its
// k-th write, rename, delete or folder creation, for every k until one run
// gets through. Whatever the point, the next run first puts the old files
// back, and then installs the new ones.
TEST(InstallKilled, AnyPointLeavesTheOldOrTheNewFilesNeverAMix) {
  const std::map<std::string, std::string> oldFiles = {
      {"a.txt", "old a"}, {"b.txt", "old b"}, {"sub/c.txt", "old c"}, {"keep.txt", "user data"}};
  const std::map<std::string, std::string> newFiles = {{"a.txt", "new a"},     {"b.txt", "new b"},
                                                       {"sub/c.txt", "new c"}, {"d.txt", "new d"},
                                                       {"sub/new/e.txt", "new e"}, {"keep.txt", "user data"}};
  const std::vector<ArchiveItem> package = {{"a.txt", "new a"}, {"d.txt", "new d"},         {"b.txt", "new b"},
                                            {"sub/c.txt", "new c"}, {"sub/new/e.txt", "new e"}};
  int killed = 0, mixedBeforeRecovery = 0, journalsFound = 0, newAfterKill = 0;
  for (int k = 1; k < 500; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    UpdaterFolder folder(/*debugSwitch=*/false);  // log lines would only add more points alike
    for (const auto& [name, bytes] : oldFiles) folder.write(name, bytes);
    WriteArchive(folder.host("ZelEmergency.dat"), PackageFormat::k7z, package);
    const std::string packageFile = folder.appDir() + "ZelEmergency.dat";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int seen = 0;
      platform::SetFaultHandler([&seen, k](platform::FaultOp, std::string_view) -> uint32_t {
        if (++seen == k) ::raise(SIGKILL);
        return 0;
      });
      TInstallMgr manager;
      manager.SetCopyRetry({0, 0});
      ::_exit(manager.Install(packageFile, folder.appDir()) == kInstallOk ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      // The run got through before its k-th operation: every point was tried.
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(ProductFiles(folder), newFiles);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killed;
    const auto afterKill = ProductFiles(folder);
    if (afterKill != oldFiles && afterKill != newFiles) ++mixedBeforeRecovery;
    if (afterKill == newFiles) ++newAfterKill;
    const bool journal = folder.exists("TEMP/EmergencyBackup.journal");
    journalsFound += journal;

    // The next run undoes the unfinished one before anything else...
    TInstallMgr next;
    next.SetRootDir(folder.appDir());
    ASSERT_TRUE(next.Backups().RecoverUnfinished());
    const auto recovered = ProductFiles(folder);
    EXPECT_TRUE(recovered == oldFiles || recovered == newFiles);
    if (journal) {
      EXPECT_EQ(recovered, oldFiles);
    }
    // ...and then goes on as usual.
    next.SetCopyRetry({0, 0});
    ASSERT_EQ(next.Install(packageFile, folder.appDir()), kInstallOk);
    EXPECT_EQ(ProductFiles(folder), newFiles);
    EXPECT_FALSE(folder.exists("TEMP/EmergencyBackup.journal"));
    EXPECT_FALSE(folder.exists("TEMP/EmergencyBackup"));
  }
  // The kills reached the replacement of files, where a folder is mixed
  // until the journal undoes it.
  EXPECT_GT(killed, 10);
  EXPECT_GT(journalsFound, 0);
  EXPECT_GT(mixedBeforeRecovery, 0);
  EXPECT_GT(newAfterKill, 0);  // and the clean-up after the last replacement
  std::printf("%d kill points, %d left a mixed folder, %d a journal\n", killed, mixedBeforeRecovery, journalsFound);
}

TEST(FileBackupRestore, RootSpelledInOtherCaseMapsToTheSameBackup) {
  UpdaterFolder folder;
  folder.write("Data/x.bin", "original");
  TFileBackupRestore backup;
  backup.SetDirs("C:\\Product\\", "C:\\Product\\TEMP\\EmergencyBackup\\");
  ASSERT_TRUE(backup.Backup("c:\\PRODUCT\\Data\\x.bin"));
  ASSERT_TRUE(backup.Backup("C:\\Product\\Data\\x.bin"));  // a second backup keeps the first
  ASSERT_EQ(backup.Backups().size(), 1u);
  EXPECT_EQ(folder.read("TEMP/EmergencyBackup/Data/x.bin"), "original");
  folder.write("Data/x.bin", "changed");
  ASSERT_TRUE(backup.Restore());
  EXPECT_EQ(folder.read("Data/x.bin"), "original");
  EXPECT_FALSE(folder.exists("TEMP/EmergencyBackup"));
  EXPECT_TRUE(backup.Backups().empty());
}

}  // namespace
}  // namespace emergency
