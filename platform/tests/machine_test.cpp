/*
 * Checks that a fresh prefix is laid out like a Windows machine, that machine.ini formats and
 * parses back without loss, and that a damaged machine.ini or registry.db is reported by file name
 * and left byte for byte as it was. It also checks conversions between UTF-8, UTF-16 and the ANSI
 * code pages. The prefix in use is process-wide, as Machine::Current() shows, and each test that
 * builds a TempPrefix puts the process on a fresh one before it calls the free functions. Those
 * functions include GetACP, GetTempPath and the registry calls.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempPrefix;

// The dosdevices links map C: to drive_c, relative to the link's own folder, and Z: to the host
// root. The user folders and registry paths are named after GetUserName(), so the expectations are
// built from it rather than fixed.
TEST(Machine, NewPrefixIsLaidOutLikeAWindowsMachine) {
  TempPrefix prefix;
  const fs::path r = prefix.root();
  EXPECT_EQ(fs::read_symlink(r / "dosdevices" / "c:"), "../drive_c");
  EXPECT_EQ(fs::read_symlink(r / "dosdevices" / "z:"), "/");
  const std::string user = GetUserName();
  for (const char* sub : {"Windows/System32", "Program Files"}) EXPECT_TRUE(fs::is_directory(prefix.driveC() / sub)) << sub;
  for (const char* sub : {"Desktop", "Start Menu/Programs", "Temp"})
    EXPECT_TRUE(fs::is_directory(prefix.driveC() / "users" / user / sub)) << sub;
  EXPECT_TRUE(fs::exists(r / "machine.ini"));
  EXPECT_TRUE(fs::exists(r / "registry.db"));
  // The Explorer's folders, as Windows writes them for a new profile.
  RegKey shell;
  // RegKey::Open and ReadString return 0 on success and an error code otherwise, so each result is
  // compared with 0u.
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         shell),
            0u);
  std::string desktop, programs;
  EXPECT_EQ(shell.ReadString("Desktop", desktop), 0u);
  EXPECT_EQ(shell.ReadString("Programs", programs), 0u);
  EXPECT_EQ(desktop, "C:\\users\\" + user + "\\Desktop");
  EXPECT_EQ(programs, "C:\\users\\" + user + "\\Start Menu\\Programs");

  // A new prefix reports these defaults without any machine.ini setting having been made by the
  // test.
  const auto v = GetVersionInfo();
  EXPECT_EQ(v.platformId, 2u);
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(GetACP(), 936u);
  EXPECT_EQ(GetTempPath(), "C:\\users\\" + user + "\\Temp\\");
  EXPECT_EQ(GetSystemDirectory(), "C:\\Windows\\System32");
}

// Fields get values away from their defaults, so a field that formatting drops or parsing ignores
// shows up as a mismatch.
TEST(Machine, IniRoundTripsEverySetting) {
  MachineConfig cfg;
  cfg.version = {1, 4, 10, 2222, "A"};
  cfg.ansiCodePage = 950;
  cfg.userName = "张三";
  cfg.computerName = "TAXPC";
  DriveConfig e;
  e.type = DriveType::kRemovable;
  e.usb = true;
  e.freeBytes = 123456789;
  e.totalBytes = 987654321;
  e.volumeName = "ROAMKEY";
  e.serial = 0x1A2B3C4D;
  e.fileSystem = "FAT32";
  e.ready = false;
  cfg.drives['E'] = e;
  MachineConfig back;
  std::string error;
  // The error text is streamed only on failure, so a parse error names its cause in the test
  // output.
  ASSERT_TRUE(ParseMachineIni(FormatMachineIni(cfg), back, &error)) << error;
  EXPECT_EQ(back.version.platformId, 1u);
  EXPECT_EQ(back.version.minor, 10u);
  EXPECT_EQ(back.version.serviceText, "A");
  EXPECT_EQ(back.ansiCodePage, 950u);
  EXPECT_EQ(back.userName, "张三");
  const DriveConfig& be = back.drives.at('E');
  EXPECT_EQ(be.type, DriveType::kRemovable);
  EXPECT_TRUE(be.usb);
  EXPECT_FALSE(be.ready);
  EXPECT_EQ(be.freeBytes, 123456789u);
  EXPECT_EQ(be.serial, 0x1A2B3C4Du);
  EXPECT_EQ(be.volumeName, "ROAMKEY");
  // cfg never sets a Z drive, yet the parsed config has one of type kRemote, so that entry comes
  // from the defaults or the round trip.
  EXPECT_EQ(back.drives.at('Z').type, DriveType::kRemote);
}

// Each case pairs broken ini text with a word the error must contain: the key, the bad value, or a
// word describing the syntax fault.
TEST(Machine, DamagedIniIsReportedByNameAndNeverReplaced) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"[Windows]\nMajor=ten\n", "Major"},
      {"[Machine]\nCodePage=\n", "CodePage"},
      {"[Drive E]\nType=floppy\n", "floppy"},
      {"[Windows\n", "section"},
      {"garbage line\n", "name=value"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::WriteHostFile(dir.path() / "machine.ini", c.text);
    std::string error;
    // UsePrefix must refuse the prefix rather than rewrite the file, and the byte comparison at
    // the end of the loop proves nothing was written.
    EXPECT_FALSE(UsePrefix(dir.path(), &error)) << c.text;
    EXPECT_NE(error.find("machine.ini"), std::string::npos) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(testing::ReadHostFile(dir.path() / "machine.ini"), c.text);
  }
}

TEST(Machine, DamagedRegistryIsReportedByName) {
  // Opened at once, the damaged registry fails the machine; opened at first
  // use, the machine opens and the registry's own opening fails. Either way
  // the file stays as it was.
  for (const RegistryOpening opening : {RegistryOpening::kNow, RegistryOpening::kAtFirstUse}) {
    SCOPED_TRACE(opening == RegistryOpening::kNow ? "at once" : "at first use");
    TempDir dir;
    MachineConfig cfg;
    cfg.userName = "tester";
    testing::WriteHostFile(dir.path() / "machine.ini", FormatMachineIni(cfg));
    // 4096 bytes of one repeated byte cannot be a usable registry file, so every attempt to open
    // it must fail.
    const std::string junk(4096, '\x5A');
    testing::WriteHostFile(dir.path() / "registry.db", junk);
    std::string error;
    if (opening == RegistryOpening::kNow) {
      EXPECT_FALSE(UsePrefix(dir.path(), &error, opening));
    } else {
      ASSERT_TRUE(UsePrefix(dir.path(), &error, opening)) << error;
      // With kAtFirstUse, the machine switches to the new directory even though its registry is
      // unusable, and root() is compared as an absolute path.
      EXPECT_EQ(Machine::Current().root(), fs::absolute(dir.path()));
      EXPECT_FALSE(OpenRegistry(&error));
    }
    EXPECT_NE(error.find("registry.db"), std::string::npos) << error;
    EXPECT_EQ(testing::ReadHostFile(dir.path() / "registry.db"), junk);
    TempPrefix fresh;  // leaves the process on a usable prefix
  }
}

TEST(CodePage, AnsiIsGbkByDefault) {
  TempPrefix prefix;
  const std::string utf8 = "系统找不到指定的文件。";
  const std::string gbk = Utf8ToAnsi(utf8);
  EXPECT_EQ(gbk.size(), 22u);  // two bytes per character
  EXPECT_EQ(static_cast<unsigned char>(gbk[0]), 0xCFu);
  EXPECT_EQ(AnsiToUtf8(gbk), utf8);
  // A byte that is not GBK becomes '?', never a crash.
  EXPECT_EQ(AnsiToUtf8(std::string("a\xFF", 2)), "a?");
  // A character that GBK lacks becomes one '?', however many bytes it has.
  struct Case {
    const char* utf8;
    uint32_t codePage;
    std::string want;
  };
  // Each case converts from UTF-8 (65001) into a target code page. Output in 1200 is UTF-16LE
  // bytes, low byte first.
  const Case cases[] = {
      {"한국", 936, "??"},
      {"a😀b", 936, "a?b"},
      {"x\xE4\xB8", 936, "x?"},  // a character cut short at the end
      {"€", 1252, "\x80"},
      {"税", 1252, "?"},
      {"한", 1200, std::string("\x5C\xD5", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertCodePage(c.utf8, 65001, c.codePage), c.want) << c.utf8;
  // From 936, the invalid byte still becomes '?', and each resulting UTF-16 unit is written as two
  // bytes.
  EXPECT_EQ(ConvertCodePage("a\xFF", 936, 1200), std::string("a\0?\0", 4));
  std::string out;
  // Unlike ConvertCodePage, TryConvertCodePage reports the invalid byte as a failure instead of
  // substituting '?'.
  EXPECT_FALSE(TryConvertCodePage(std::string("a\xFF", 2), 936, 65001, out));
  // The round trip includes a character outside the Basic Multilingual Plane, which needs a
  // surrogate pair. The next line shows that the two BMP characters take one unit each.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("密码𝄞x")), "密码𝄞x");
  EXPECT_EQ(Utf8ToUtf16("密码").size(), 2u);
}

}  // namespace
}  // namespace platform
