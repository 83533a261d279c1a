/*
 * Tests the zip helpers inside a temporary prefix that maps Windows paths to host paths. The tests
 * cover packing a folder, unpacking it, replacing entries by overwrite type, how names are stored,
 * error texts, and refusing entries that point outside the destination. Put writes a file and sets
 * its write time. Results are read back either from the host file system or directly from the
 * archive with libzip.
 */
#include "install/services/zip_forge.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "archive_fixtures.h"
#include "platform/files.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;
using testing::ListTree;

class ZipForgeTest : public ::testing::Test {
 protected:
  TempPrefix prefix;
  fs::path Host(const std::string& w) { return prefix.Host(w); }
  // The default time is used wherever a test does not care about dates. The time is set through
  // the Windows path, so it goes through the same mapping the code under test uses.
  void Put(const std::string& path, const std::string& data, time_t mtime = 1600000000) {
    WriteHostFile(Host(path), data);
    platform::SetFileWriteTime(path, std::chrono::system_clock::from_time_t(mtime));
  }
  // Returns at most the first 256 bytes of the entry. It gives "<no archive>" when the archive
  // will not open and "<missing>" when the entry is absent.
  std::string EntryText(const std::string& archive, const std::string& name) {
    int err = 0;
    zip_t* z = zip_open(Host(archive).c_str(), ZIP_RDONLY, &err);
    if (!z) return "<no archive>";
    std::string out = "<missing>";
    if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
      char buf[256];
      zip_int64_t n = zip_fread(f, buf, sizeof buf);
      // A negative read count, meaning a failed read, is taken as zero bytes.
      out.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
      zip_fclose(f);
    }
    // The archive was opened read-only, so it is discarded and nothing is written back.
    zip_discard(z);
    return out;
  }
};

TEST_F(ZipForgeTest, ZipAndUnzipKeepTreeTimesAndAttributes) {
  Put("C:\\base\\a.txt", "alpha", 1500000000);
  Put("C:\\base\\sub\\deep\\数据.dat", "中文");
  Put("C:\\base\\ro.ini", "ro");
  Put("C:\\base\\skip.log", "log");
  fs::create_directories(Host("C:\\base\\emptydir"));
  // The read-only attribute is set so the test can check that it comes back after unpacking.
  platform::SetFileAttributes("C:\\base\\ro.ini", platform::kFileAttributeReadonly);

  std::string error;
  ASSERT_TRUE(ForgeZipFiles("C:\\base\\", "C:\\dev\\out.zip", error, "*.*")) << error;
  // An existing archive is replaced, not extended.
  ASSERT_TRUE(ForgeZipFiles("C:\\base\\", "C:\\dev\\out.zip", error, "*.*")) << error;

  ASSERT_TRUE(ForgeUnZipFiles("C:\\dev\\out.zip", "C:\\dest", error, "*.*")) << error;
  const auto tree = ListTree(Host("C:\\dest"));
  // Four entries are expected, with a.txt first and the nested file last. The empty folder is
  // checked separately below.
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree[0], (std::pair<std::string, std::string>("a.txt", "alpha")));
  EXPECT_EQ(tree[3], (std::pair<std::string, std::string>("sub/deep/数据.dat", "中文")));
  EXPECT_TRUE(fs::is_directory(Host("C:\\dest\\emptydir")));
  EXPECT_NE(platform::GetFileAttributes("C:\\dest\\ro.ini") & platform::kFileAttributeReadonly, 0u);
  EXPECT_EQ(platform::GetFileAttributes("C:\\dest\\a.txt") & platform::kFileAttributeReadonly, 0u);
  platform::FileTime written;
  ASSERT_TRUE(platform::GetFileTimes("C:\\dest\\a.txt", nullptr, nullptr, &written));
  // Zip stores times in two-second steps, so the restored time may differ by up to 2 seconds.
  EXPECT_NEAR(std::chrono::system_clock::to_time_t(written), 1500000000, 2);

  // Unzipping again replaces the files, the read-only one included.
  Put("C:\\dest\\a.txt", "changed");
  // This unpack must overwrite the changed a.txt and also the read-only ro.ini, whose flag the
  // unpacker clears first.
  ASSERT_TRUE(ForgeUnZipFiles("C:\\dev\\out.zip", "C:\\dest", error, "*.*")) << error;
  EXPECT_EQ(ReadHostFile(Host("C:\\dest\\a.txt")), "alpha");

  // A mask selects by file name, in the archive and on the way out.
  ASSERT_TRUE(ForgeZipFiles("C:\\base", "C:\\dev\\logs.zip", error, "*.log")) << error;
  ASSERT_TRUE(ForgeUnZipFiles("C:\\dev\\logs.zip", "C:\\logs", error, "*.*")) << error;
  // Only skip.log matches "*.log". The empty folder does not match, so it is not stored at all.
  EXPECT_EQ(ListTree(Host("C:\\logs")).size(), 1u);
  EXPECT_FALSE(fs::exists(Host("C:\\logs\\emptydir")));
  // With "*.dat" only the nested file is written, although its folders are created along with it.
  ASSERT_TRUE(ForgeUnZipFiles("C:\\dev\\out.zip", "C:\\only", error, "*.dat")) << error;
  ASSERT_EQ(ListTree(Host("C:\\only")).size(), 1u);
}

TEST_F(ZipForgeTest, NamesAreStoredInTheSuitesCodePage) {
  Put("C:\\base\\产品.txt", "x");
  std::string error;
  ASSERT_TRUE(ForgeZipFiles("C:\\base", "C:\\dev\\n.zip", error, "*.*")) << error;
  int err = 0;
  zip_t* z = zip_open(Host("C:\\dev\\n.zip").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  // The raw stored name is expected in code-page bytes rather than in UTF-8.
  EXPECT_EQ(std::string(zip_get_name(z, 0, ZIP_FL_ENC_RAW)), "\xB2\xFA\xC6\xB7.txt");
  zip_discard(z);
}

TEST_F(ZipForgeTest, ReplaceFollowsTheOverwriteType) {
  constexpr time_t kStored = 1600000000;
  struct Case {
    int type;
    bool olderReplaces;
    bool newerReplaces;
  } cases[] = {
      {1, false, true}, {2, true, false}, {3, true, true}, {4, false, false}, {5, false, false}, {9, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string dir = "C:\\case" + std::to_string(c.type) + "\\";
    Put(dir + "orig\\old.txt", "stored-old", kStored);
    Put(dir + "orig\\new.txt", "stored-new", kStored);
    std::string error;
    ASSERT_TRUE(ForgeZipFiles(dir + "orig", dir + "a.zip", error, "*.*")) << error;
    // The incoming name differs in case from old.txt. Because the lookup ignores case, it still
    // finds the stored entry.
    Put(dir + "in\\OLD.txt", "incoming-old", kStored - 100);
    Put(dir + "in\\new.txt", "incoming-new", kStored + 100);
    Put(dir + "in\\added.txt", "added", kStored);
    ASSERT_TRUE(ForgeReplaceZipFiles(dir + "a.zip", dir + "in", c.type, "*.*", error)) << error;
    EXPECT_EQ(EntryText(dir + "a.zip", "old.txt"), c.olderReplaces ? "incoming-old" : "stored-old");
    EXPECT_EQ(EntryText(dir + "a.zip", "new.txt"), c.newerReplaces ? "incoming-new" : "stored-new");
    // A file that the archive does not hold is added whatever the type.
    EXPECT_EQ(EntryText(dir + "a.zip", "added.txt"), "added");
  }
}

TEST_F(ZipForgeTest, Errors) {
  std::string error;
  EXPECT_FALSE(ForgeReplaceZipFiles("C:\\dev\\none.zip", "C:\\in", 1, "*.*", error));
  // The missing-archive text comes from a plain existence check, before libzip is called.
  EXPECT_EQ(error, "压缩文件[C:\\dev\\none.zip不存在。");
  EXPECT_FALSE(ForgeUnZipFiles("C:\\dev\\none.zip", "C:\\out", error, "*.*"));
  EXPECT_EQ(error, "压缩文件[C:\\dev\\none.zip不存在。");
  EXPECT_FALSE(ForgeZipFiles("C:\\nothere", "C:\\dev\\x.zip", error, "*.*"));
  // A missing base folder shows up as the packing prefix followed by the folder failure.
  EXPECT_EQ(error.rfind("压缩文件出现异常: ", 0), 0u) << error;

  // The bytes start with a local header signature and continue with junk, so libzip cannot open
  // the file as an archive.
  WriteHostFile(Host("C:\\dev\\bad.zip"), "PK\x03\x04 not really a zip archive at all");
  EXPECT_FALSE(ForgeUnZipFiles("C:\\dev\\bad.zip", "C:\\out", error, "*.*"));
  EXPECT_EQ(error.rfind("解压文件出现异常: ", 0), 0u) << error;
  Put("C:\\in\\a.txt", "a");
  EXPECT_FALSE(ForgeReplaceZipFiles("C:\\dev\\bad.zip", "C:\\in", 3, "*.*", error));
  EXPECT_EQ(error.rfind("替换压缩文件出现异常: ", 0), 0u) << error;
  // The failed replace leaves the broken archive untouched.
  EXPECT_EQ(ReadHostFile(Host("C:\\dev\\bad.zip")).substr(0, 4), "PK\x03\x04");
}

TEST_F(ZipForgeTest, UnzipRefusesEscapingEntriesBeforeWritingAnything) {
  // good.txt comes before the escaping entry, so the test shows that nothing is written before all
  // names are checked.
  testing::WriteArchive(Host("C:\\dev\\evil.zip"), "zip",
                        {{testing::FixtureEntry::kFile, "good.txt", "ok"},
                         {testing::FixtureEntry::kFile, "../../evil.txt", "x"}});
  std::string error;
  EXPECT_FALSE(ForgeUnZipFiles("C:\\dev\\evil.zip", "C:\\a\\b", error, "*.*"));
  EXPECT_EQ(error.rfind("解压文件出现异常: ", 0), 0u) << error;
  EXPECT_NE(error.find("[../../evil.txt]"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(Host("C:\\evil.txt")));
  // good.txt is absent too, because every name is checked before the first write.
  EXPECT_FALSE(fs::exists(Host("C:\\a\\b\\good.txt")));
}

}  // namespace
}  // namespace install
