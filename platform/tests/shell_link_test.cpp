/*
 * Tests the shell link codec: EncodeShellLink and DecodeShellLink on bytes, and WriteShellLink and
 * ReadShellLink on files reached through Windows paths. Fields are round-tripped and checked at
 * fixed byte offsets. A hand-built form with an item id list and code-page strings is decoded, and
 * truncated or corrupted inputs must be refused. File calls report failures through GetLastError.
 * Small helpers read and write little-endian 32-bit fields and produce UTF-16LE bytes, so the
 * tests can inspect or build the layout directly.
 */
#include "platform/shell_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {
using testing::ReadHostFile;
using testing::TempPrefix;
using testing::WriteHostFile;

// Sets every field, with non-ASCII paths and arguments that hold quotes, semicolons and spaces.
ShellLink ChineseLink() {
  ShellLink link;
  link.target = R"(C:\Program Files\诺瓦税务\主程序.exe)";
  link.arguments = R"(cmd=a;B=c "引号 参数")";
  link.workingDir = R"(C:\Program Files\诺瓦税务)";
  link.description = "报税软件 快捷方式";
  link.iconLocation = R"(C:\Program Files\诺瓦税务\图标.ico)";
  link.iconIndex = 3;
  link.showCommand = 3;  // maximised
  return link;
}

void ExpectSameLink(const ShellLink& got, const ShellLink& want) {
  EXPECT_EQ(got.target, want.target);
  EXPECT_EQ(got.arguments, want.arguments);
  EXPECT_EQ(got.workingDir, want.workingDir);
  EXPECT_EQ(got.description, want.description);
  EXPECT_EQ(got.iconLocation, want.iconLocation);
  EXPECT_EQ(got.iconIndex, want.iconIndex);
  EXPECT_EQ(got.showCommand, want.showCommand);
}

// Little-endian read: bytes 01 02 03 04 give 0x04030201. offset + 4 must not exceed bytes.size().
uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return v;
}

// Writes the low byte first and overwrites four bytes that must already exist; it never grows the
// string.
void PutU32(std::string& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Each UTF-16 unit becomes two bytes, low byte first, with no terminator; for example, 'A' gives
// "A\0".
std::string Utf16Bytes(std::string_view utf8) {
  std::string out;
  for (char16_t c : Utf8ToUtf16(utf8)) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(ShellLink, FieldsRoundTrip) {
  TempPrefix prefix;  // the code page and drive facts come from the machine
  ShellLink minimal;
  minimal.target = R"(C:\a.exe)";
  minimal.showCommand = 7;  // minimised without activation
  // A negative icon index must survive encoding unchanged.
  minimal.iconIndex = -101;
  ShellLink onShare;
  // A UNC target has no drive letter, unlike the other two links.
  onShare.target = R"(\\server\share\程序.exe)";
  onShare.arguments = "/S";
  for (const ShellLink& link : {ChineseLink(), minimal, onShare}) {
    const std::string bytes = EncodeShellLink(link);
    auto back = DecodeShellLink(bytes);
    ASSERT_TRUE(back) << link.target;
    ExpectSameLink(*back, link);
  }
}

TEST(ShellLink, WritesThePublishedLayout) {
  TempPrefix prefix;  // the code page and drive facts come from the machine
  const std::string bytes = EncodeShellLink(ChineseLink());
  // The header is 0x4C bytes, and its first field holds that size.
  ASSERT_GT(bytes.size(), 0x4Cu);
  EXPECT_EQ(U32At(bytes, 0), 0x4Cu);
  const unsigned char clsid[] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  EXPECT_EQ(std::memcmp(bytes.data() + 4, clsid, sizeof clsid), 0);
  // HasLinkInfo, HasName, HasWorkingDir, HasArguments, HasIconLocation, IsUnicode.
  EXPECT_EQ(U32At(bytes, 0x14), 0xF6u);
  EXPECT_EQ(U32At(bytes, 0x38), 3u);   // icon index
  EXPECT_EQ(U32At(bytes, 0x3C), 3u);   // show command
  // LinkInfo follows the header: volume and local base path, also in UTF-16.
  const uint32_t infoSize = U32At(bytes, 0x4C);
  EXPECT_EQ(U32At(bytes, 0x4C + 4), 0x24u);
  EXPECT_EQ(U32At(bytes, 0x4C + 8), 1u);
  const std::string info = bytes.substr(0x4C, infoSize);
  // The local path appears twice: NUL-terminated in the code page and again in UTF-16.
  EXPECT_NE(info.find(Utf8ToAnsi(ChineseLink().target) + '\0'), std::string::npos);
  EXPECT_NE(info.find(Utf16Bytes(ChineseLink().target)), std::string::npos);
  // The description is the first counted string, right after the LinkInfo.
  const std::string name = Utf16Bytes(ChineseLink().description);
  // Only the low byte of the count is checked; it counts UTF-16 units, not bytes, and the text
  // starts 2 bytes later.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x4C + infoSize]), name.size() / 2);
  EXPECT_EQ(bytes.substr(0x4C + infoSize + 2, name.size()), name);
  // The terminal block ends the file.
  EXPECT_EQ(U32At(bytes, bytes.size() - 4), 0u);
}

TEST(ShellLink, ReadsLinksWithItemListAndAnsiStrings) {
  TempPrefix prefix;  // the code page and drive facts come from the machine
  // The form older shells write: an item id list before the LinkInfo, a
  // LinkInfo without UTF-16 paths, and strings in the code page.
  const std::string target = R"(C:\税务\a.exe)";
  const std::string ansiTarget = Utf8ToAnsi(target);
  std::string volume;
  // The volume block's first field, 17, is its final size once the NUL label is appended to the 16
  // header bytes.
  volume.resize(16);
  PutU32(volume, 0, 17);
  PutU32(volume, 4, 3);
  PutU32(volume, 8, 0x1234);
  PutU32(volume, 12, 16);
  volume += '\0';
  // A 0x1C-byte LinkInfo header without UTF-16 offsets; the local path starts at 0x1C + 17 = 45.
  std::string info(0x1C, '\0');
  const uint32_t localOffset = 0x1C + static_cast<uint32_t>(volume.size());
  PutU32(info, 4, 0x1C);
  PutU32(info, 8, 1);
  PutU32(info, 12, 0x1C);
  PutU32(info, 16, localOffset);
  // This offset points past the path's NUL to the empty string added as the final zero byte.
  PutU32(info, 24, localOffset + static_cast<uint32_t>(ansiTarget.size()) + 1);
  info += volume + ansiTarget + '\0' + '\0';
  // The total size is written last, once all the parts are appended.
  PutU32(info, 0, static_cast<uint32_t>(info.size()));

  // Only the header of an empty link is kept, and its flags are replaced.
  std::string bytes = EncodeShellLink(ShellLink{}).substr(0, 0x4C);
  PutU32(bytes, 0x14, 0x1 | 0x2 | 0x20);  // item list, LinkInfo, arguments; not Unicode
  bytes += std::string("\x02\x00\x00\x00", 4);  // item id list holding only its terminal id
  bytes += info;
  const std::string args = Utf8ToAnsi("参数 1");
  // ANSI counted string: the count is in bytes, written as one low byte and a zero high byte, so
  // args must be under 256 bytes.
  bytes += static_cast<char>(args.size());
  bytes += '\0';
  bytes += args;
  bytes += std::string(4, '\0');

  auto link = DecodeShellLink(bytes);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, target);
  EXPECT_EQ(link->arguments, "参数 1");
}

TEST(ShellLink, DamagedBytesAreRefused) {
  TempPrefix prefix;  // the code page and drive facts come from the machine
  const std::string good = EncodeShellLink(ChineseLink());
  ASSERT_TRUE(DecodeShellLink(good));
  // Every proper prefix of a valid link, down to zero bytes, must be refused.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(DecodeShellLink(good.substr(0, n))) << "cut at " << n;
  }
  const uint32_t infoSize = U32At(good, 0x4C);
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"header size", 0, 0x4D},
      {"class id", 4, 0},
      {"LinkInfo larger than the file", 0x4C, 0x7FFFFFF0},
      {"LinkInfo smaller than its header", 0x4C, 8},
      {"LinkInfo header past its end", 0x4C + 4, 0x7FFFFFF0},
      {"volume offset past the end", 0x4C + 12, 0x7FFFFFF0},
      {"volume size too small", 0x4C + 0x24, 0x10},
      {"volume size past the end", 0x4C + 0x24, 0x7FFFFFF0},
      {"local path offset past the end", 0x4C + 16, 0x7FFFFFF0},
      {"UTF-16 path offset past the end", 0x4C + 28, infoSize},
      {"string longer than the file", 0x4C + infoSize, 0xFFFF},
      {"extra block longer than the file", good.size() - 4, 0x100},
      {"extra block shorter than its header", good.size() - 4, 5},
  };
  // Each case overwrites one 4-byte field in a fresh copy. An offset equal to infoSize points just
  // past the LinkInfo and must still count as out of range.
  for (const auto& c : cases) {
    std::string bad = good;
    PutU32(bad, c.offset, c.value);
    EXPECT_FALSE(DecodeShellLink(bad)) << c.what;
  }
}

TEST(ShellLink, FilesWrittenAndReadThroughWindowsPaths) {
  TempPrefix prefix;
  const std::string path = R"(C:\users\Public\Desktop\诺瓦税务.lnk)";
  std::filesystem::create_directories(prefix.Host(R"(C:\users\Public\Desktop)"));
  ASSERT_TRUE(WriteShellLink(path, ChineseLink()));
  EXPECT_EQ(ReadHostFile(prefix.Host(path)), EncodeShellLink(ChineseLink()));
  // The file is found again through a path that differs only in letter case.
  auto back = ReadShellLink(R"(c:\USERS\public\desktop\诺瓦税务.LNK)");
  ASSERT_TRUE(back);
  ExpectSameLink(*back, ChineseLink());

  // Clearing the last error first shows that the failed call itself set it.
  SetLastError(0);
  EXPECT_FALSE(ReadShellLink(R"(C:\users\Public\Desktop\missing.lnk)"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  SetLastError(0);
  EXPECT_FALSE(WriteShellLink(R"(C:\no such folder\x.lnk)", ChineseLink()));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);

  // A read-only shortcut is not overwritten.
  std::filesystem::permissions(prefix.Host(path), std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  ShellLink other = ChineseLink();
  other.arguments = "changed";
  SetLastError(0);
  EXPECT_FALSE(WriteShellLink(path, other));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  ASSERT_TRUE(ReadShellLink(path));
  // The stored shortcut keeps its old arguments after the refused write.
  EXPECT_EQ(ReadShellLink(path)->arguments, ChineseLink().arguments);

  // A file cut to 100 bytes is refused with kErrorInvalidData, not a file error.
  WriteHostFile(prefix.Host(R"(C:\users\Public\Desktop\cut.lnk)"), EncodeShellLink(ChineseLink()).substr(0, 100));
  SetLastError(0);
  EXPECT_FALSE(ReadShellLink(R"(C:\users\Public\Desktop\cut.lnk)"));
  EXPECT_EQ(GetLastError(), kErrorInvalidData);
}

}  // namespace
}  // namespace platform
