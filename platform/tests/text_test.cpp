/*
 * Tests the Windows path helpers and the text helpers with tables of inputs and their expected
 * results. It covers splitting a path into folder, name, extension and drive, and joining and
 * normalising paths. It also covers which relative names are allowed, case folding limited to
 * ASCII, searching, trimming, splitting, replacing and strict integer parsing.
 */
#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/winpath.h"

namespace platform {
namespace {

// ExtractFilePath keeps the trailing backslash, while ExtractFileDir drops it except at a drive
// root. The extension comes only from the last dot of the name, so the dot in folder "a.b" is
// ignored.
TEST(WinPath, SplitsPathsAsTheRunTimeDoes) {
  struct Case {
    const char* path;
    const char* filePath;
    const char* fileDir;
    const char* name;
    const char* ext;
    const char* drive;
  } cases[] = {
      {"C:\\Setup\\Install.exe", "C:\\Setup\\", "C:\\Setup", "Install.exe", ".exe", "C:"},
      {"C:\\Install.exe", "C:\\", "C:\\", "Install.exe", ".exe", "C:"},
      {"C:\\a.b\\file", "C:\\a.b\\", "C:\\a.b", "file", "", "C:"},
      {"name.tar.gz", "", "", "name.tar.gz", ".gz", ""},
      {"D:\\dir\\", "D:\\dir\\", "D:\\dir", "", "", "D:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath) << c.path;
    EXPECT_EQ(ExtractFileDir(c.path), c.fileDir) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ExtractFileDrive(c.path), c.drive) << c.path;
  }
  // The new extension is used as given, without adding a dot.
  EXPECT_EQ(ChangeFileExt("C:\\Setup\\Install.exe", "201905_.log"), "C:\\Setup\\Install201905_.log");
  EXPECT_EQ(ChangeFileExt("C:\\a.b\\file", ".Lnk"), "C:\\a.b\\file.Lnk");
  EXPECT_EQ(IncludeTrailingBackslash("C:\\a"), "C:\\a\\");
  EXPECT_EQ(IncludeTrailingBackslash("C:\\a\\"), "C:\\a\\");
  // A trailing backslash on the left and a leading one on the right merge into one.
  EXPECT_EQ(JoinPath("C:\\a\\", "\\b"), "C:\\a\\b");
  EXPECT_EQ(NormalizeWindowsPath("C:/a/./b/../c\\"), "C:\\a\\c\\");
}

TEST(WinPath, SafeRelativeNames) {
  for (const char* ok : {"a.txt", "dir\\b.txt", "dir/sub/c", "a..b"}) EXPECT_TRUE(IsSafeRelativePath(ok)) << ok;
  // Empty, absolute, drive-relative and parent-escaping names are refused, while "a..b" passes
  // because only a whole ".." part counts.
  for (const char* bad : {"", "\\abs", "/abs", "C:\\x", "C:x", "..\\up", "a/../../b", "a\\.."})
    EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
}

TEST(Text, FoldsAsciiOnly) {
  EXPECT_TRUE(SameText("Install.EXE", "install.exe"));
  EXPECT_FALSE(SameText("Ä", "ä"));  // no locale folding
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  // The index is zero-based: the match starts after "C:\".
  EXPECT_EQ(FindText("C:\\PROGRAM FILES\\x", "program files"), 3u);
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  EXPECT_EQ(Split("a;;b", ';'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(ReplaceAll("a&eq%b&eq%", "&eq%", "="), "a=b=");
  long long n = 0;
  EXPECT_TRUE(TryParseInt("-12", n));
  EXPECT_EQ(n, -12);
  // The whole text must be a signed integer: a lone sign, a fraction or trailing letters all fail.
  for (const char* bad : {"", "1.0", "x", "12a", "+"}) EXPECT_FALSE(TryParseInt(bad, n)) << bad;
}

}  // namespace
}  // namespace platform
