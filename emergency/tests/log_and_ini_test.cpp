// The updater's log switch and INI readers.
#include <gtest/gtest.h>

#include <filesystem>

#include "emergency/debug_log.h"
#include "emergency/ini_lib.h"
#include "emergency/tests/emergency_fixtures.h"
#include "emergency/updater_settings.h"
#include "platform/text.h"
#include "platform/testing/temp_prefix.h"

namespace emergency {
namespace {
using testing::ReadLogUtf8;
using testing::UpdaterFolder;

TEST(IniLib, StringsFollowTheProfileRules) {
  UpdaterFolder folder(false);
  folder.write("a.ini", "; comment\r\n[System]\r\n Key = value one \r\nquoted=\"x y\"\r\nempty=\r\n[other]\r\nkey=no\r\n");
  const std::string ini = folder.appDir() + "a.ini";
  struct Case {
    const char* section;
    const char* key;
    const char* defaultValue;
    const char* expected;
  } cases[] = {
      {"system", "KEY", "d", "value one"},  // names ignore case, values are trimmed
      {"system", "quoted", "d", "x y"},
      {"system", "empty", "d", ""},         // present but empty is not the default
      {"system", "missing", "d", "d"},
      {"nosection", "key", "d", "d"},
      {"other", "key", "d", "no"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadIniString(ini, c.section, c.key, c.defaultValue), c.expected) << c.key;
  // A missing file gives the empty text, whatever the default.
  EXPECT_EQ(ReadIniString(folder.appDir() + "none.ini", "system", "key", "default"), "");
}

// The ZelEmergency.ini example of the README, copied as it stands, sets what
// it documents: no value carries a comment along.
TEST(IniLib, ReadmeExampleReadsAsDocumented) {
  const std::string readme = platform::testing::ReadHostFile(std::filesystem::path(NV_SOURCE_DIR) / "README.md");
  const size_t section = readme.find("### ZelEmergency");
  ASSERT_NE(section, std::string::npos);
  const size_t start = readme.find("```ini\n", section);
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("```", start + 7);
  ASSERT_NE(end, std::string::npos);
  const std::string example = readme.substr(start + 7, end - start - 7);

  UpdaterFolder folder(false);
  folder.write("ZelEmergency.ini", example);
  const std::string ini = folder.appDir() + "ZelEmergency.ini";
  EXPECT_EQ(ReadIniString(ini, "system", "EmergencyConfigUrl", ""), "https://updates.example/ZelEmergency.json");
  const TUpdaterSettings settings = TUpdaterSettings::Load(ini);
  EXPECT_EQ(settings.manifestUrl.find(';'), std::string::npos) << settings.manifestUrl;
  EXPECT_EQ(settings.altManifestUrl.find(';'), std::string::npos) << settings.altManifestUrl;
  EXPECT_EQ(settings.packagePublicKey.find(';'), std::string::npos) << settings.packagePublicKey;
  EXPECT_EQ(settings.caFile, "C:\\certs\\update-ca.pem");
  EXPECT_EQ(settings.copyRetry.attempts, 60);
  EXPECT_EQ(settings.copyRetry.waitMs, 5000u);
  EXPECT_EQ(settings.product, "NT100");
  EXPECT_TRUE(settings.requireSignature);
  EXPECT_EQ(settings.maxManifestSize, 1048576);
  EXPECT_EQ(settings.downloadTimeoutSec, 3600);
  // Every value line of the example, as the reader gives it back.
  std::string sectionName;
  for (const std::string& raw : platform::Split(example, '\n')) {
    const std::string line = platform::Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      sectionName = line.substr(1, line.find(']') - 1);
      EXPECT_EQ(line.back(), ']') << line;
      continue;
    }
    const std::string key = line.substr(0, line.find('='));
    EXPECT_EQ(ReadIniString(ini, sectionName, key, "").find(';'), std::string::npos) << line;
  }
}

TEST(IniLib, IntegersAndMissingFiles) {
  UpdaterFolder folder(false);
  folder.write("IPD.DAT", "[MAIN]\r\nNETTYPE=2\r\nHEX=0x1F\r\nWORD=abc\r\n");
  const std::string ini = folder.appDir() + "IPD.DAT";
  EXPECT_EQ(ReadIniInteger(ini, "MAIN", "NETTYPE", 7), 2);
  EXPECT_EQ(ReadIniInteger(ini, "main", "hex", 7), 31);
  EXPECT_EQ(ReadIniInteger(ini, "MAIN", "WORD", 7), 7);
  EXPECT_EQ(ReadIniInteger(ini, "MAIN", "MISSING", 7), 7);
  EXPECT_EQ(ReadIniInteger(folder.appDir() + "none.DAT", "MAIN", "NETTYPE", 7), 0);
}

// The updater writes one key of its settings and keeps every other line.
TEST(IniLib, WritingAKeyKeepsTheRest) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"[system]\r\nA=1\r\n[settings]\r\nManifestSequence=3\r\n; note\r\nB=2\r\n",
       "[system]\r\nA=1\r\n[settings]\r\nManifestSequence=9\r\n; note\r\nB=2\r\n"},
      {"[settings]\nB=2\n\n[system]\nA=1\n", "[settings]\r\nB=2\r\nManifestSequence=9\r\n\r\n[system]\r\nA=1\r\n"},
      {"[system]\r\nA=1", "[system]\r\nA=1\r\n[settings]\r\nManifestSequence=9\r\n"},
  };
  for (const Case& c : cases) {
    UpdaterFolder folder(false);
    folder.write("ZelEmergency.ini", c.before);
    ASSERT_TRUE(WriteIniString(folder.appDir() + "ZelEmergency.ini", "settings", "ManifestSequence", "9"));
    EXPECT_EQ(folder.read("ZelEmergency.ini"), c.after) << c.before;
    EXPECT_FALSE(folder.exists("ZelEmergency.ini.new"));
  }
}

TEST(DebugLog, SwitchDecidesOnceWhetherLinesAreWritten) {
  struct Case {
    const char* config;  // nullptr: no ZelConfig.ini
    bool logs;
  } cases[] = {{nullptr, false}, {"[system]\r\ndebugswitch=2\r\n", false}, {"[system]\r\ndebugswitch=1\r\n", true}};
  for (const Case& c : cases) {
    UpdaterFolder folder(false);
    if (c.config) folder.writeCommon("ZelConfig.ini", c.config);
    InitDebugLog(folder.appDir() + "ZelEmergency.log");
    // The common folder is created even when nothing is logged.
    EXPECT_TRUE(std::filesystem::is_directory(folder.prefix().driveC() / "Norvane" / "Common"));
    WriteLog("第一行");
    WriteLogFmt("共需要安装 %d 个文件.", 3);
    // Turning the switch on later changes nothing for this run.
    folder.writeCommon("ZelConfig.ini", "[system]\r\ndebugswitch=1\r\n");
    WriteLog("later");
    std::string log = ReadLogUtf8(folder.host("ZelEmergency.log"));
    if (!c.logs) {
      EXPECT_FALSE(folder.exists("ZelEmergency.log"));
      continue;
    }
    EXPECT_NE(log.find(":  第一行\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(":  共需要安装 3 个文件.\r\n"), std::string::npos);
    // The file itself is GBK: "第" is 0xB5 0xDA there.
    EXPECT_NE(folder.read("ZelEmergency.log").find("\xB5\xDA"), std::string::npos);
  }
}

}  // namespace
}  // namespace emergency
