/*
 * Tests IniFile parsing, lookup and saving, plus the ReadIni/WriteIni helpers and their error
 * texts. The parse tests work on strings in memory; the fixture tests write files under the
 * temporary prefix's drive C folder Cfg, open them by "C:\\Cfg\\..." paths, and compare the raw
 * bytes read back. Save must keep every byte of the lines it did not change, put a new key after
 * the last line of its section and a new section at the end of the file. Files without a byte
 * order mark are held in the ANSI code page, and files with one stay UTF-8.
 */
#include "install/services/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/services/ini_utils.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

// Gives each test its own temporary drive root, with the Cfg folder already made.
class IniFileTest : public ::testing::Test {
 protected:
  // Every fixture test writes into Cfg; the failing-write cases use C:\NoDir instead, a folder
  // that is never made.
  void SetUp() override { fs::create_directories(prefix_.driveC() / "Cfg"); }
  // Writes UTF-8 text into the file in the ANSI code page.
  void WriteAnsi(const std::string& name, const std::string& utf8) {
    WriteHostFile(prefix_.driveC() / "Cfg" / name, platform::Utf8ToAnsi(utf8));
  }
  // Returns the bytes as stored, with no code page conversion, so a comparison sees exactly what
  // Save wrote.
  std::string ReadBytes(const std::string& name) { return ReadHostFile(prefix_.driveC() / "Cfg" / name); }

  // The drive C paths used by the tests resolve to files under this prefix.
  TempPrefix prefix_;
};

// Traced line by line: a key before any section is dropped, so it is not found under ""; lines
// without '=', comment lines and "=value" with an empty key give no entry; spaces around names and
// values are trimmed; a value is split at its first '=' only; "[ Spaced ]" names "Spaced"; an
// LF-only line ending is accepted; "[broken" is no header, so "last" lands in Spaced.
TEST(IniParse, OddLinesGiveAClearReading) {
  const std::string text =
      "orphan=before any section\r\n"
      "[Setup]\r\n"
      "  appType = 10 \r\n"
      "no equals sign here\r\n"
      "; comment=not a key\r\n"
      "=value without key\r\n"
      "areaCode=44\r\n"
      "areaCode=45\r\n"
      "url=http://x/?a=b\r\n"
      "[Empty]\r\n"
      "[ Spaced ]\r\n"
      "k=v\n"
      "[broken\r\n"
      "last=no line break";
  IniFile ini = IniFile::Parse(text);
  // Sections come back in file order, and "[broken" is not among them.
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Setup", "Empty", "Spaced"}));
  EXPECT_EQ(ini.ReadString("Setup", "appType"), "10");
  EXPECT_EQ(ini.ReadString("Setup", "areaCode"), "45");  // the later line wins
  EXPECT_EQ(ini.ReadString("Setup", "url"), "http://x/?a=b");
  EXPECT_FALSE(ini.Find("Setup", "; comment"));
  EXPECT_FALSE(ini.Find("Setup", ""));
  EXPECT_FALSE(ini.Find("", "orphan"));
  EXPECT_TRUE(ini.HasSection("Empty"));
  // A header with no keys still counts as a section, with an empty entry list.
  EXPECT_TRUE(ini.Entries("Empty").empty());
  EXPECT_EQ(ini.ReadString("Spaced", "last"), "no line break");  // "[broken" is no header
  // A repeated key gives one entry at its first position, holding the later value 45.
  EXPECT_EQ(ini.Entries("Setup"),
            (std::vector<std::pair<std::string, std::string>>{{"appType", "10"}, {"areaCode", "45"},
                                                              {"url", "http://x/?a=b"}}));
}

// By default both section and key names match exactly. kIgnoreCase folds only section names:
// "version" still misses.
TEST(IniParse, NamesKeepTheirCase) {
  IniFile exact = IniFile::Parse("[SetupInfo]\r\nVersion=1.0.0\r\n");
  EXPECT_EQ(exact.ReadString("SetupInfo", "Version"), "1.0.0");
  EXPECT_EQ(exact.ReadString("SETUPINFO", "Version", "none"), "none");
  EXPECT_EQ(exact.ReadString("SetupInfo", "version", "none"), "none");

  IniFile folded = IniFile::Parse("[SETUPINFO]\r\nVersion=1.0.0\r\n", IniNameMatch::kIgnoreCase);
  EXPECT_EQ(folded.ReadString("SetupInfo", "Version"), "1.0.0");
  EXPECT_EQ(folded.ReadString("SetupInfo", "version", "none"), "none");
}

// A 1 MiB value comes back whole, and a 1 MiB line with no '=' adds nothing. Empty text gives no
// sections, and reads fall back to their default.
TEST(IniParse, VeryLongLinesAndEmptyText) {
  std::string value(1 << 20, 'v');
  IniFile ini = IniFile::Parse("[S]\r\nk=" + value + "\r\n" + std::string(1 << 20, 'z') + "\r\n");
  EXPECT_EQ(ini.ReadString("S", "k"), value);
  IniFile empty = IniFile::Parse("");
  EXPECT_TRUE(empty.Sections().empty());
  EXPECT_EQ(empty.ReadString("S", "k", "d"), "d");
}

// One Load and Save that changes a key, adds a key to an existing section and adds a new section.
TEST_F(IniFileTest, WriteChangesTheKeyInPlaceAndKeepsEveryOtherByte) {
  // A GBK comment, an odd line, an LF-only line ending and a byte that GBK
  // does not know: all must come back unchanged.
  std::string original = platform::Utf8ToAnsi("; 配置文件\r\n[Setup]\r\nappType=1\r\nodd line\n") +
                         "bad=\x80\xff\r\n" + "CompleteInfo=old\r\n[Other]\r\nx=1\r\n";
  // Written raw, so the undecodable bytes reach the file as they are.
  WriteHostFile(prefix_.driveC() / "Cfg" / "a.ini", original);

  auto ini = IniFile::Load("C:\\Cfg\\a.ini");
  ASSERT_TRUE(ini);
  // The value holds " = " and Chinese text. It is stored converted to ANSI, and a reader splits
  // the line only at the first '='.
  ini->WriteString("Setup", "CompleteInfo", "安装完成 = ok");
  // Goes after CompleteInfo, the last line of [Setup], and so before [Other].
  ini->WriteString("Setup", "NewKey", "n");
  // No [Third] exists, so the section is appended at the end of the file.
  ini->WriteString("Third", "k", "v");
  ASSERT_TRUE(ini->Save("C:\\Cfg\\a.ini"));

  // The comment, the odd line, its LF ending and "\x80\xff" survive byte for byte; only the
  // CompleteInfo line is rewritten.
  std::string expected = platform::Utf8ToAnsi("; 配置文件\r\n[Setup]\r\nappType=1\r\nodd line\n") + "bad=\x80\xff\r\n" +
                         platform::Utf8ToAnsi("CompleteInfo=安装完成 = ok\r\n") + "NewKey=n\r\n[Other]\r\nx=1\r\n" +
                         "[Third]\r\nk=v\r\n";
  EXPECT_EQ(ReadBytes("a.ini"), expected);

  auto again = IniFile::Load("C:\\Cfg\\a.ini");
  ASSERT_TRUE(again);
  // A second Load converts the ANSI text back to UTF-8, and the value keeps its " = ok" tail.
  EXPECT_EQ(again->ReadString("Setup", "CompleteInfo"), "安装完成 = ok");
}

// The file's last line has no CR LF, so Save must end it before writing anything after it.
TEST_F(IniFileTest, WriteAfterAFileWithoutFinalLineBreak) {
  // The last line ends with nothing, or with a lone CR, which is no line
  // break: what is written after it must start a line of its own.
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Traced: "a=1" gets "\r\n" before "b=2"; "a=1\r" gets only its missing "\n", not a second CR;
  // "[\r" is no header, so [S] is created new after it.
  const Case cases[] = {
      {"no line break", "[S]\r\na=1", "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n"},
      {"a lone CR", "[S]\r\na=1\r", "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n"},
      {"an unclosed header and a lone CR", "[\r", "[\r\n[S]\r\nb=2\r\n[T]\r\nc=3\r\n"},
  };
  // Each case rewrites b.ini from scratch, so no case sees an earlier one's output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(prefix_.driveC() / "Cfg" / "b.ini", c.before);
    auto ini = IniFile::Load("C:\\Cfg\\b.ini");
    ASSERT_TRUE(ini);
    ini->WriteString("S", "b", "2");
    ini->WriteString("T", "c", "3");
    ASSERT_TRUE(ini->Save("C:\\Cfg\\b.ini"));
    EXPECT_EQ(ReadBytes("b.ini"), c.after);
    // Reloading proves the appended lines parse as real keys and do not run into the line before
    // them.
    auto again = IniFile::Load("C:\\Cfg\\b.ini");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ReadString("S", "b"), "2");
    EXPECT_EQ(again->ReadString("T", "c"), "3");
  }
}

// With the byte order mark the file is read as UTF-8, so the source's UTF-8 literal matches
// unchanged. The new value is written in UTF-8 and the mark is kept.
TEST_F(IniFileTest, Utf8FileWithByteOrderMarkStaysUtf8) {
  WriteHostFile(prefix_.driveC() / "Cfg" / "u.ini", "\xEF\xBB\xBF[S]\r\nname=税务\r\n");
  auto ini = IniFile::Load("C:\\Cfg\\u.ini");
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadString("S", "name"), "税务");
  ini->WriteString("S", "more", "申报");
  ASSERT_TRUE(ini->Save("C:\\Cfg\\u.ini"));
  EXPECT_EQ(ReadBytes("u.ini"), "\xEF\xBB\xBF[S]\r\nname=税务\r\nmore=申报\r\n");
}

// Load gives an empty result, not an empty IniFile, when the file is missing.
TEST_F(IniFileTest, MissingFileReportsNotFound) {
  EXPECT_FALSE(IniFile::Load("C:\\Cfg\\none.ini"));
}

// The helpers return success as bool and fill the error string. A missing key still succeeds, with
// an empty value.
TEST_F(IniFileTest, IniOperationsReadAndWriteWithTheirErrorTexts) {
  WriteAnsi("static.cfg", "[StaticInfo]\r\nappType=10\r\nareaCode=44\r\n");
  std::string error, value;

  EXPECT_TRUE(ReadIniValue("C:\\Cfg\\static.cfg", "StaticInfo", "appType", error, value));
  EXPECT_EQ(value, "10");
  EXPECT_TRUE(ReadIniValue("C:\\Cfg\\static.cfg", "StaticInfo", "missing", error, value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(ReadIniValue("C:\\Cfg\\none.cfg", "StaticInfo", "appType", error, value));
  EXPECT_EQ(error, "ini文件[C:\\Cfg\\none.cfg]不存在，无法进行相关节点值的读取。");

  EXPECT_TRUE(ReadIniString("C:\\Cfg\\static.cfg", "StaticInfo", "areaCode", value, "x"));
  EXPECT_EQ(value, "44");
  // ReadIniString gives the default both for a missing key and for a missing file; only the
  // missing file returns false.
  EXPECT_TRUE(ReadIniString("C:\\Cfg\\static.cfg", "StaticInfo", "nokey", value, "dflt"));
  EXPECT_EQ(value, "dflt");
  EXPECT_FALSE(ReadIniString("C:\\Cfg\\none.cfg", "StaticInfo", "areaCode", value, "dflt"));
  EXPECT_EQ(value, "dflt");

  // WriteIniString appends appVer and WriteIniValue replaces areaCode in place, as the byte order
  // below shows.
  EXPECT_TRUE(WriteIniString("C:\\Cfg\\static.cfg", "StaticInfo", "appVer", error, "V1.0.001"));
  EXPECT_TRUE(WriteIniValue("C:\\Cfg\\static.cfg", "StaticInfo", "areaCode", error, "45"));
  EXPECT_EQ(ReadBytes("static.cfg"), "[StaticInfo]\r\nappType=10\r\nareaCode=45\r\nappVer=V1.0.001\r\n");

  // A new file is created; a folder that does not exist fails with the texts.
  EXPECT_TRUE(WriteIniString("C:\\Cfg\\new.cfg", "S", "k", error, "v"));
  // A new file holds only the one section and key.
  EXPECT_EQ(ReadBytes("new.cfg"), "[S]\r\nk=v\r\n");
  // The two writers word their failure differently. WriteIniValue adds the section, key and value,
  // and the system's text for the error.
  EXPECT_FALSE(WriteIniString("C:\\NoDir\\x.cfg", "S", "k", error, "v"));
  EXPECT_EQ(error, "对文件[C:\\NoDir\\x.cfg]进行写操作时失败！");
  EXPECT_FALSE(WriteIniValue("C:\\NoDir\\x.cfg", "S", "k", error, "v"));
  EXPECT_EQ(error, "写入ini文件[C:\\NoDir\\x.cfg]的指定节点[S][k][v]值时出现异常:系统找不到指定的路径。 ");
}

// A read-only target makes the write fail, and the file keeps its old bytes.
TEST_F(IniFileTest, ReadOnlyFileIsNotChanged) {
  WriteAnsi("ro.cfg", "[S]\r\nk=1\r\n");
  ASSERT_TRUE(platform::SetFileAttributes("C:\\Cfg\\ro.cfg", platform::kFileAttributeReadonly));
  std::string error;
  EXPECT_FALSE(WriteIniString("C:\\Cfg\\ro.cfg", "S", "k", error, "2"));
  EXPECT_EQ(error, "对文件[C:\\Cfg\\ro.cfg]进行写操作时失败！");
  platform::SetFileAttributes("C:\\Cfg\\ro.cfg", platform::kFileAttributeNormal);
  // The file still holds its original bytes, so the failed write left no partial content.
  EXPECT_EQ(ReadBytes("ro.cfg"), "[S]\r\nk=1\r\n");
}

}  // namespace
}  // namespace install
