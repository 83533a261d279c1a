/*
 * Tests ExtractCompressFile, ListCompressFile, SevenZipLibraryPath and ArchiveKindOfSignature
 * against archives built at run time with fixture writers, libzip, a 7-Zip tool, a stored-RAR
 * writer and stored samples. Each test works under a TempPrefix that maps Windows-style paths such
 * as C:\pkg onto a host folder, and it checks the results through ListTree or HostTree on that
 * folder. Failed writes are injected through the platform fault handler, which a scope guard
 * resets. The checks cover exact error texts, entry order, what remains after a failure, entries
 * kept inside the destination, and a listing that matches what unpacking writes.
 */
#include "install/services/archive_extract.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "archive_fixtures.h"
#include "install/services/des_file_crypt.h"
#include "rar_samples.h"
#include "platform/fault_hook.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/testing/seven_zip_tool.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;
using testing::FixtureEntry;
using testing::ListTree;
using testing::WriteArchive;

class ExtractCompressFileTest : public ::testing::Test {
 protected:
  // The fixture is rebuilt for each test, so no files from an earlier test are present.
  TempPrefix prefix;
  fs::path Host(const std::string& w) { return prefix.Host(w); }
};

TEST_F(ExtractCompressFileTest, UnpacksSevenZipAndZip) {
  const std::vector<FixtureEntry> entries = {
      {FixtureEntry::kDir, "bin", ""},
      {FixtureEntry::kFile, "bin/app.exe", std::string(300000, 'x') + "end"},
      {FixtureEntry::kFile, "doc/说明.txt", "中文内容"},
      {FixtureEntry::kFile, "readonly.cfg", "ro", 0444, 1500000000},
      {FixtureEntry::kDir, "empty", ""},
  };
  // The same entries go through both formats. ListTree lists files only, in path order, so the two
  // folder entries are not among the three items and are checked with is_directory.
  for (const std::string format : {"7zip", "zip"}) {
    SCOPED_TRACE(format);
    WriteArchive(Host("C:\\pkg\\p." + format), format, entries);
    // What is there is overwritten, also when it is read-only.
    WriteHostFile(Host("C:\\work\\" + format + "\\readonly.cfg"), "old");
    // The existing file is read-only, so the extraction has to overwrite it despite that
    // attribute.
    platform::SetFileAttributes("C:\\work\\" + format + "\\readonly.cfg", platform::kFileAttributeReadonly);

    // Starting from "stale" shows that a success empties the error text rather than leaving it
    // alone.
    std::string error = "stale";
    ASSERT_TRUE(ExtractCompressFile("C:\\pkg\\p." + format, "C:\\work\\" + format + "\\", error, "*.*")) << error;
    EXPECT_EQ(error, "");
    const auto tree = ListTree(Host("C:\\work\\" + format));
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree[0].first, "bin/app.exe");
    // 300000 filler bytes plus the three of "end" give 300003.
    EXPECT_EQ(tree[0].second.size(), 300003u);
    EXPECT_EQ(tree[1].first, "doc/说明.txt");
    EXPECT_EQ(tree[1].second, "中文内容");
    EXPECT_EQ(tree[2].second, "ro");
    EXPECT_TRUE(fs::is_directory(Host("C:\\work\\" + format + "\\empty")));
    const std::string ro = "C:\\work\\" + format + "\\readonly.cfg";
    // The entry's 0444 mode comes back as the read-only attribute, and its modification time
    // within two seconds, which is the resolution of zip's DOS timestamps.
    EXPECT_NE(platform::GetFileAttributes(ro) & platform::kFileAttributeReadonly, 0u);
    platform::FileTime written;
    ASSERT_TRUE(platform::GetFileTimes(ro, nullptr, nullptr, &written));
    EXPECT_NEAR(std::chrono::system_clock::to_time_t(written), 1500000000, 2);
  }
}

// Whatever method or filter a packager picks in 7-Zip, the package unpacks
// into the very files it was made of; one made with a password is refused
// with a text that says so, and nothing of it is written.
TEST_F(ExtractCompressFileTest, UnpacksWhatSevenZipMakes) {
  const fs::path source = prefix.root() / "source";
  platform::testing::WriteSampleFolder(source);
  // Every row's output is compared with this one tree of the source folder.
  const auto expected = platform::testing::HostTree(source);
  const auto& rows = platform::testing::SevenZipRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    const std::string archive = fmt::format("C:\\pkg\\{}.{}", i, rows[i].extension);
    std::string error;
    // ASSERT ends the whole test when the tool cannot build a row's archive.
    ASSERT_TRUE(platform::testing::Make7z(Host(archive), source, rows[i].switches, error)) << error;
    const std::string dest = fmt::format("C:\\work\\{}", i);
    const bool unpacked = ExtractCompressFile(archive, dest, error, "*.*");
    std::vector<ArchiveListEntry> listed;
    std::string listError;
    // Listing must succeed exactly when unpacking does, for every row.
    EXPECT_EQ(ListCompressFile(archive, dest, listError, listed), unpacked);
    if (rows[i].encrypted) {
      EXPECT_FALSE(unpacked);
      EXPECT_TRUE(error.find("encrypted") != std::string::npos || error.find("加密") != std::string::npos) << error;
      EXPECT_EQ(listError, error);
      // A refused encrypted archive leaves the destination with no files at all.
      EXPECT_TRUE(platform::testing::HostTree(Host(dest)).empty());
      continue;
    }
    ASSERT_TRUE(unpacked) << error;
    EXPECT_EQ(platform::testing::HostTree(Host(dest)), expected);
    // The listing also names the two folders, which HostTree does not count.
    EXPECT_EQ(listed.size(), expected.size() + 2);  // and the folders bin and 文档
  }
}

TEST_F(ExtractCompressFileTest, TheLibraryComesFromResourceOrBesideTheProgram) {
  // Only the copy beside the program exists at this point, so that path is returned; a trailing
  // backslash on the folder makes no difference to the result.
  WriteHostFile(Host("C:\\Set\\7z.so"), "beside");
  EXPECT_EQ(SevenZipLibraryPath("C:\\Set"), "C:\\Set\\7z.dll");
  // Once a copy exists in Resource, it is preferred over the one beside the program.
  WriteHostFile(Host("C:\\Set\\Resource\\7z.so"), "in Resource");
  EXPECT_EQ(SevenZipLibraryPath("C:\\Set\\"), "C:\\Set\\Resource\\7z.dll");
}

TEST_F(ExtractCompressFileTest, UnpacksRar) {
  // A stored RAR 4 whose second name uses a backslash; unpacking turns that name into the sub
  // folder.
  testing::WriteStoredRar4(Host("C:\\pkg\\p.rar"), {{"readme.txt", "rar text"}, {"sub\\data.bin", std::string(5000, 'r')}});
  std::string error;
  ASSERT_TRUE(ExtractCompressFile("C:\\pkg\\p.rar", "C:\\work", error, "*.*")) << error;
  const auto tree = ListTree(Host("C:\\work"));
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0], (std::pair<std::string, std::string>("readme.txt", "rar text")));
  EXPECT_EQ(tree[1].first, "sub/data.bin");
  EXPECT_EQ(tree[1].second, std::string(5000, 'r'));

  // The entry climbs two levels above the destination. It is refused, the error ends with its
  // bracketed name, and nothing appears at the drive root.
  testing::WriteStoredRar4(Host("C:\\pkg\\evil.rar"), {{"..\\..\\evil.txt", "x"}});
  EXPECT_FALSE(ExtractCompressFile("C:\\pkg\\evil.rar", "C:\\work", error, "*.*"));
  EXPECT_NE(error.find("evil.txt]"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(Host("C:\\evil.txt")));
}

// Compressed RAR 4 and RAR 5, which Debian's 7-Zip library cannot decode,
// unpack through libarchive whole. A link that stays inside is left out.
TEST_F(ExtractCompressFileTest, UnpacksCompressedRar) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> md5s;  // path -> MD5 of its content
  } cases[] = {
      {"RAR 4, normal",
       platform::testing::ReadHostFile(fs::path(NV_SERVICES_FIXTURES) / "rar4_compressed.rar"),
       {{"LibarchiveAddingTest.html", "78943E839B05C89A973845DE122285A2"},
        {"testdir/LibarchiveAddingTest.html", "78943E839B05C89A973845DE122285A2"},
        {"testdir/test.txt", Md5HexUpper("test text document\r\n")}}},
      {"RAR 5", std::string(testing::kRar5Compressed), {{"test.bin", "2E01B70F6711145CFD2E52ED8B844060"}}},
  };
  // Each case unpacks into its own folder, and the expected list is in ListTree's path order with
  // upper-case MD5 digests of the contents.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string archive = fmt::format("C:\\pkg\\{}.rar", i), dest = fmt::format("C:\\work\\{}", i);
    WriteHostFile(Host(archive), cases[i].bytes);
    std::string error;
    ASSERT_TRUE(ExtractCompressFile(archive, dest, error, "*.*")) << error;
    std::vector<std::pair<std::string, std::string>> md5s;
    for (const auto& [path, content] : ListTree(Host(dest))) md5s.emplace_back(path, Md5HexUpper(content));
    EXPECT_EQ(md5s, cases[i].md5s);
  }
  // The empty folder stored in the RAR 4 sample is created.
  EXPECT_TRUE(fs::is_directory(Host("C:\\work\\0\\testemptydir")));
  // symlink_status is used instead of a plain exists check, so a dangling link would also be
  // found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Host("C:\\work\\0\\testlink"))));
}

TEST_F(ExtractCompressFileTest, ZipNamesInTheSuitesCodePage) {
  // An archive written on a Chinese Windows without the UTF-8 flag: the name
  // bytes are GBK ("产品.txt").
  const std::string gbkName = "\xB2\xFA\xC6\xB7.txt";
  // The folder is made by hand because zip_open writes straight to the host path rather than going
  // through WriteArchive.
  fs::create_directories(Host("C:\\pkg"));
  int err = 0;
  zip_t* z = zip_open(Host("C:\\pkg\\gbk.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  static const char data[] = "gbk";
  zip_source_t* src = zip_source_buffer(z, data, 3, 0);
  // ZIP_FL_ENC_CP437 stores the name bytes unchanged and without the UTF-8 flag; extraction must
  // read them in the suite's code page and produce the UTF-8 name.
  ASSERT_GE(zip_file_add(z, gbkName.c_str(), src, ZIP_FL_ENC_CP437), 0);
  ASSERT_EQ(zip_close(z), 0);

  std::string error;
  ASSERT_TRUE(ExtractCompressFile("C:\\pkg\\gbk.zip", "C:\\work", error, "*.*")) << error;
  const auto tree = ListTree(Host("C:\\work"));
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].first, "产品.txt");
}

TEST_F(ExtractCompressFileTest, RefusesMissingAndUnknownFiles) {
  std::string error;
  EXPECT_FALSE(ExtractCompressFile("C:\\pkg\\none.7z", "C:\\work", error, "*.*"));
  // A missing source gets its own text, separate from the unknown-type text.
  EXPECT_EQ(error, "ExtractCompressFile Failed. Cannot Find the src File[C:\\pkg\\none.7z]");

  WriteHostFile(Host("C:\\pkg\\setup.exe"), "MZ\x90\x00 program");
  EXPECT_FALSE(ExtractCompressFile("C:\\pkg\\setup.exe", "C:\\work", error, "*.*"));
  EXPECT_EQ(error, "ExtractCompressFile Failed. 未知的压缩文件类型[C:\\pkg\\setup.exe]");

  // A single byte is too short to match any signature, so the file is reported as an unknown type
  // rather than as a damaged 7z.
  WriteHostFile(Host("C:\\pkg\\one.7z"), "7");
  EXPECT_FALSE(ExtractCompressFile("C:\\pkg\\one.7z", "C:\\work", error, "*.*"));
  EXPECT_EQ(error, "ExtractCompressFile Failed. 未知的压缩文件类型[C:\\pkg\\one.7z]");
}

TEST_F(ExtractCompressFileTest, DamagedArchivesFailWithText) {
  const std::vector<FixtureEntry> entries = {{FixtureEntry::kFile, "a.txt", std::string(100000, 'a')},
                                             {FixtureEntry::kFile, "b.txt", std::string(100000, 'b')}};
  WriteArchive(Host("C:\\pkg\\good.zip"), "zip", entries);
  WriteArchive(Host("C:\\pkg\\good.7zip"), "7zip", entries);
  const std::string zip = platform::testing::ReadHostFile(Host("C:\\pkg\\good.zip"));
  const std::string sevenZip = platform::testing::ReadHostFile(Host("C:\\pkg\\good.7zip"));
  std::string flipped = zip;
  // Two bytes are flipped, one near the start and one in the middle, in the hope that both a
  // header and the data are hit.
  flipped[60] ^= 0x55;
  flipped[zip.size() / 2] ^= 0x55;
  // A stored entry whose data no longer matches its checksum: every header
  // still reads.
  std::string badSum;
  {
    int err = 0;
    zip_t* z = zip_open(Host("C:\\pkg\\stored.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(z);
    static const char kData[] = "declaration data 0123456789";
    const zip_int64_t index = zip_file_add(z, "a.txt", zip_source_buffer(z, kData, sizeof kData - 1, 0), 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    badSum = platform::testing::ReadHostFile(Host("C:\\pkg\\stored.zip"));
    // The entry is stored uncompressed, so its text can be found in the file; changing one byte
    // breaks the CRC while every header still parses.
    const size_t at = badSum.find("0123456789");
    ASSERT_NE(at, std::string::npos);
    badSum[at] = 'X';
  }
  // A deflated entry whose data starts with a block type that does not exist.
  std::string badBlock = zip;
  ASSERT_EQ(badBlock.compare(0, 4, "PK\x03\x04"), 0);
  // The first local header keeps the name length at offset 26 and the extra-field length at 28,
  // both little-endian; the data starts at 30 plus both. 0x07 sets the final-block bit and block
  // type 3, the reserved type.
  badBlock[30 + (uint8_t(zip[26]) | uint8_t(zip[27]) << 8) + (uint8_t(zip[28]) | uint8_t(zip[29]) << 8)] = 0x07;
  struct Case {
    const char* name;
    std::string bytes;
    const char* fault = nullptr;  // the end of the text, where it is known
  } cases[] = {
      {"cut.zip", zip.substr(0, zip.size() / 2)},
      {"flipped.zip", flipped},
      {"checksum.zip", badSum, "CRC failed : a.txt"},
      {"block.zip", badBlock, "Data error : a.txt"},
      {"cut.7z", sevenZip.substr(0, sevenZip.size() - 40)},
      {"head.7z", sevenZip.substr(0, 10)},
      {"fake.rar", "Rar!\x1a\x07\x00 broken"},
      {"pk.zip", "PK\x03\x04"},
  };
  // Every case must fail with the common prefix that names the source and the destination,
  // followed by a non-empty cause.
  for (const auto& c : cases) {
    const std::string path = std::string("C:\\pkg\\") + c.name;
    WriteHostFile(Host(path), c.bytes);
    std::string error;
    EXPECT_FALSE(ExtractCompressFile(path, "C:\\work\\x", error, "*.*")) << c.name;
    const std::string prefix = "ExtractCompressFile Failed.[src:" + path + ",dest:C:\\work\\x] err:";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size()) << c.name;
    if (c.fault) {
      EXPECT_TRUE(error.ends_with(c.fault)) << error;
    }
  }
}

// A zip package whose items use several methods unpacks whole and in archive
// order, whichever reader takes each item: a failed write ends the run with
// the items before it made and none after it.
TEST_F(ExtractCompressFileTest, ZipOfMixedMethodsUnpacksWhole) {
  struct Entry {
    const char* name;
    int32_t method;
    std::string data;
  };
  std::string text;
  // 5000 lines make each large entry big enough for the compressed methods to take effect.
  for (int line = 0; line < 5000; ++line) text += fmt::format("row {} of the declaration\n", line);
  const std::vector<Entry> entries = {
      {"1-deflate.txt", ZIP_CM_DEFLATE, text},
      {"2-bzip2.txt", ZIP_CM_BZIP2, text + "b"},
      {"3-store.txt", ZIP_CM_STORE, text + "s"},
      {"4-deflate-empty.txt", ZIP_CM_DEFLATE, ""},
      {"5-bzip2.txt", ZIP_CM_BZIP2, "bz"},
      {"6-deflate.txt", ZIP_CM_DEFLATE, text + "d"},
  };
  fs::create_directories(Host("C:\\pkg"));
  int err = 0;
  zip_t* z = zip_open(Host("C:\\pkg\\mixed.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_TRUE(z);
  for (const Entry& e : entries) {
    // zip_source_buffer with freep 0 borrows the bytes, which is fine because entries outlives
    // zip_close.
    const zip_int64_t index = zip_file_add(z, e.name, zip_source_buffer(z, e.data.data(), e.data.size(), 0), 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(index), e.method, 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
  // The guard clears the fault handler even when an ASSERT leaves the test early.
  struct Reset {
    ~Reset() { platform::SetFaultHandler(nullptr); }
  } reset;
  // failAt equal to the entry count means no injected fault; 2 and 4 make the writes of the third
  // and fifth entries fail.
  for (size_t failAt : {entries.size(), size_t{2}, size_t{4}}) {
    const std::string dest = fmt::format("C:\\work\\{}", failAt);
    const std::string failing = failAt < entries.size() ? entries[failAt].name : "none";
    SCOPED_TRACE(failing);
    platform::SetFaultHandler([&](platform::FaultOp op, std::string_view path) -> uint32_t {
      // A nonzero return makes that write fail with the returned code; 0 lets every other
      // operation go ahead.
      return op == platform::FaultOp::kWrite && path.ends_with(failing) ? 112 : 0;
    });
    std::string error;
    EXPECT_EQ(ExtractCompressFile("C:\\pkg\\mixed.zip", dest, error, "*.*"), failAt == entries.size()) << error;
    const auto tree = ListTree(Host(dest));
    // The failing entry is created but not whole, so the tree holds failAt + 1 files, and only
    // those before it have their contents compared.
    ASSERT_EQ(tree.size(), std::min(failAt + 1, entries.size()));
    for (size_t i = 0; i < tree.size(); ++i) {
      EXPECT_EQ(tree[i].first, entries[i].name);
      if (i < failAt) {
        EXPECT_EQ(tree[i].second, entries[i].data) << entries[i].name;
      }
    }
  }
}

// Entries of several blocks arrive whole; a write that fails ends unpacking
// with that write's message, the files before it whole and nothing after it
// made.
TEST_F(ExtractCompressFileTest, AFailedWriteEndsUnpackingAtItsFile) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 5; ++i) {
    std::string body;
    // Each body grows to at least 3 MiB (3 << 20 bytes), so every entry is written in more than
    // one block.
    for (int line = 0; body.size() < (3u << 20); ++line) body += fmt::format("file {} line {}\n", i, line);
    entries.push_back({FixtureEntry::kFile, fmt::format("data/f{}.txt", i), body});
  }
  struct Reset {
    ~Reset() { platform::SetFaultHandler(nullptr); }
  } reset;
  for (const std::string format : {"7zip", "zip"}) {
    SCOPED_TRACE(format);
    const std::string archive = "C:\\pkg\\big." + format;
    WriteArchive(Host(archive), format, entries);
    std::string error;
    ASSERT_TRUE(ExtractCompressFile(archive, "C:\\whole\\" + format, error, "*.*")) << error;
    const auto whole = ListTree(Host("C:\\whole\\" + format));
    ASSERT_EQ(whole.size(), entries.size());
    // An unfaulted run first shows that the archive itself unpacks whole.
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(whole[i].second, entries[i].content) << whole[i].first;

    platform::SetFaultHandler([](platform::FaultOp op, std::string_view path) -> uint32_t {
      return op == platform::FaultOp::kWrite && path.ends_with("f2.txt") ? 112 : 0;
    });
    const std::string dest = "C:\\cut\\" + format;
    EXPECT_FALSE(ExtractCompressFile(archive, dest, error, "*.*"));
    // The handler is cleared at once so that the next format's archive is built and unpacked
    // without faults.
    platform::SetFaultHandler(nullptr);
    // The message names the Windows path, joined from the destination and the entry with
    // backslashes, together with the code the handler returned.
    EXPECT_NE(error.find("写入文件[" + dest + "\\data\\f2.txt]失败(112)"), std::string::npos) << error;
    const auto cut = ListTree(Host(dest));
    ASSERT_EQ(cut.size(), 3u);  // f2.txt was made, and stays empty
    EXPECT_EQ(cut[0].second, entries[0].content);
    EXPECT_EQ(cut[1].second, entries[1].content);
    EXPECT_EQ(cut[2].first, "data/f2.txt");
    EXPECT_EQ(cut[2].second, "");
  }
}

TEST_F(ExtractCompressFileTest, EntriesNeverLeaveTheDestination) {
  struct Case {
    const char* what;
    std::string format;
    FixtureEntry entry;
    std::string named;  // the name the error text must carry, as stored
  } cases[] = {
      {"parent", "zip", {FixtureEntry::kFile, "../evil.txt", "x"}, "../evil.txt"},
      {"deep parent", "7zip", {FixtureEntry::kFile, "a/../../evil.txt", "x"}, "a/../../evil.txt"},
      {"absolute", "zip", {FixtureEntry::kFile, "/tmp/evil.txt", "x"}, "/tmp/evil.txt"},
      {"drive", "zip", {FixtureEntry::kFile, "C:\\evil.txt", "x"}, "C:\\evil.txt"},
      {"backslash parent", "zip", {FixtureEntry::kFile, "..\\evil.txt", "x"}, "..\\evil.txt"},
      {"symlink out", "zip", {FixtureEntry::kSymlink, "link", "../../outside"}, "link"},
      {"absolute symlink", "7zip", {FixtureEntry::kSymlink, "sub/link", "/etc"}, "sub/link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh prefix per case keeps files left by one case from affecting the existence checks of
    // the next.
    TempPrefix fresh;
    const std::string archive = "C:\\pkg\\evil." + c.format;
    // The bad entry sits between two good ones: first.txt may be written, but z/after.txt must not
    // be, because unpacking stops at the bad entry.
    std::vector<FixtureEntry> entries = {{FixtureEntry::kFile, "first.txt", "ok"}, c.entry,
                                         {FixtureEntry::kFile, "z/after.txt", "late"}};
    WriteArchive(fresh.Host(archive), c.format, entries);
    std::string error;
    EXPECT_FALSE(ExtractCompressFile(archive, "C:\\out\\dest", error, "*.*"));
    // The error carries the entry's name in brackets, exactly as stored in the archive.
    EXPECT_NE(error.find("[" + c.named + "]"), std::string::npos) << error;
    // Nothing beside the destination: only the archive folder and the
    // destination itself exist below C:\.
    EXPECT_FALSE(fs::exists(fresh.Host("C:\\out\\evil.txt")));
    EXPECT_FALSE(fs::exists(fresh.Host("C:\\evil.txt")));
    EXPECT_FALSE(fs::exists(fresh.Host("C:\\out\\outside")));
    // The host's real /tmp is checked too, since an absolute name could reach outside the prefix.
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
    // C:\out may contain nothing except the destination folder.
    for (const auto& e : fs::directory_iterator(fresh.Host("C:\\out")))
      EXPECT_EQ(e.path().filename(), "dest");
    EXPECT_FALSE(fs::exists(fresh.Host("C:\\out\\dest\\z\\after.txt")));
  }
}

TEST_F(ExtractCompressFileTest, LinksThatStayInsideAreHarmless) {
  WriteArchive(Host("C:\\pkg\\links.zip"), "zip",
               {{FixtureEntry::kFile, "data/real.txt", "real"},
                {FixtureEntry::kSymlink, "data/alias", "real.txt"},
                {FixtureEntry::kSymlink, "up", "data/../data/real.txt"},
                {FixtureEntry::kFile, "copy.txt", "real"}});
  std::string error;
  ASSERT_TRUE(ExtractCompressFile("C:\\pkg\\links.zip", "C:\\work", error, "*.*")) << error;
  const auto tree = ListTree(Host("C:\\work"));
  // Neither link is created, even though both point inside; only the two regular files are
  // written.
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0], (std::pair<std::string, std::string>("copy.txt", "real")));
  EXPECT_EQ(tree[1], (std::pair<std::string, std::string>("data/real.txt", "real")));
}

// An uninstall learns a package's files from the listing: it must name
// exactly what unpacking makes, and fail where unpacking fails before it has
// read any contents, with the same text.
TEST_F(ExtractCompressFileTest, ListingNamesWhatUnpackingMakes) {
  // A fixed seed makes the noise content the same on every run.
  std::mt19937 rng(7);
  std::string noise(6000, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  // doc and Doc differ only in letter case, the symlink is expected to be left out, and the hard
  // link copy.exe is expected as a plain file.
  const std::vector<FixtureEntry> good = {
      {FixtureEntry::kDir, "bin", ""},
      {FixtureEntry::kFile, "bin/app.exe", noise},
      {FixtureEntry::kFile, "doc/说明.txt", "中文内容"},
      {FixtureEntry::kFile, "Doc/second.txt", "joins doc"},
      {FixtureEntry::kDir, "empty", ""},
      {FixtureEntry::kSymlink, "doc/alias", "说明.txt"},
      {FixtureEntry::kHardlink, "copy.exe", "bin/app.exe"},
  };
  WriteArchive(Host("C:\\pkg\\good.zip"), "zip", good);
  WriteArchive(Host("C:\\pkg\\good.7z"), "7zip", good);
  testing::WriteStoredRar4(Host("C:\\pkg\\good.rar"), {{"readme.txt", "rar"}, {"sub\\data.bin", "data"}});
  WriteArchive(Host("C:\\pkg\\evil.zip"), "zip",
               {{FixtureEntry::kFile, "first.txt", "ok"}, {FixtureEntry::kFile, "../evil.txt", "x"}});
  WriteArchive(Host("C:\\pkg\\outlink.7z"), "7zip",
               {{FixtureEntry::kFile, "first.txt", "ok"}, {FixtureEntry::kSymlink, "link", "../../outside"}});
  const std::string zip = platform::testing::ReadHostFile(Host("C:\\pkg\\good.zip"));
  const std::string sevenZip = platform::testing::ReadHostFile(Host("C:\\pkg\\good.7z"));
  WriteHostFile(Host("C:\\pkg\\cut.zip"), zip.substr(0, zip.size() / 2));
  WriteHostFile(Host("C:\\pkg\\cut.7z"), sevenZip.substr(0, sevenZip.size() - 40));
  WriteHostFile(Host("C:\\pkg\\pk.zip"), "PK\x03\x04");
  WriteHostFile(Host("C:\\pkg\\setup.exe"), "MZ\x90\x00 program");
  struct Case {
    const char* archive;
    bool unpacks;
    std::vector<std::string> listed;  // "name" for a file, "name\\" for a folder
  } cases[] = {
      {"good.zip", true, {"bin\\", "bin\\app.exe", "doc\\说明.txt", "Doc\\second.txt", "empty\\", "copy.exe"}},
      {"good.7z", true, {"bin\\", "bin\\app.exe", "doc\\说明.txt", "Doc\\second.txt", "empty\\", "copy.exe"}},
      {"good.rar", true, {"readme.txt", "sub\\data.bin"}},
      {"evil.zip", false, {}},
      {"outlink.7z", false, {}},
      {"cut.zip", false, {}},
      {"cut.7z", false, {}},
      {"pk.zip", false, {}},
      {"setup.exe", false, {}},
      {"missing.zip", false, {}},
  };
  // missing.zip is never written, so it covers the missing-source text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string archive = std::string("C:\\pkg\\") + c.archive;
    std::string unpackError;
    const bool unpacks = ExtractCompressFile(archive, "C:\\work\\x", unpackError, "*.*");
    // "stale" and the "before" entry show that the error text is replaced while the entry list is
    // only appended to.
    std::string listError = "stale";
    std::vector<ArchiveListEntry> entries = {{"before", false}};
    EXPECT_EQ(ListCompressFile(archive, "C:\\work\\x", listError, entries), unpacks);
    EXPECT_EQ(unpacks, c.unpacks) << unpackError;
    EXPECT_EQ(listError, unpackError);
    std::vector<std::string> listed;
    for (const auto& e : entries) listed.push_back(e.path + (e.isDirectory ? "\\" : ""));
    // Added behind what was there; each format keeps entries in an order of
    // its own (7z puts folders last).
    ASSERT_EQ(listed.front(), "before");
    std::vector<std::string> expected = c.listed;
    listed.erase(listed.begin());
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    // Both lists are sorted first, because each format lists its entries in an order of its own.
    EXPECT_EQ(listed, expected);
    if (!unpacks) continue;
    // What the listing names as files is what unpacking wrote (names that
    // differ only in case meet in one folder on disk).
    std::vector<std::string> files, written;
    // Folding removes case differences, so doc and Doc, which meet in one folder on disk, compare
    // equal to what was written.
    for (const auto& e : entries)
      if (!e.isDirectory && e.path != "before") files.push_back(platform::FoldName(e.path));
    for (const auto& [name, content] : ListTree(Host("C:\\work\\x"))) {
      std::string windows = name;
      std::replace(windows.begin(), windows.end(), '/', '\\');
      written.push_back(platform::FoldName(windows));
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, written);
    // The destination is cleared so that the next case's tree holds only its own files.
    fs::remove_all(Host("C:\\work\\x"));
  }

}

TEST(ArchiveKindOfSignature, Table) {
  EXPECT_EQ(ArchiveKindOfSignature("PK\x03\x04"), ArchiveKind::kZip);
  EXPECT_EQ(ArchiveKindOfSignature("Rar!"), ArchiveKind::kRar);
  EXPECT_EQ(ArchiveKindOfSignature("7z\xBC\xAF"), ArchiveKind::k7z);
  EXPECT_EQ(ArchiveKindOfSignature("MZ"), ArchiveKind::kUnknown);
  // A single byte is shorter than any signature, so it is unknown rather than a partial zip match.
  EXPECT_EQ(ArchiveKindOfSignature("P"), ArchiveKind::kUnknown);
}

}  // namespace
}  // namespace install
