// The update manifest model and the region filter.
#include <gtest/gtest.h>

#include "emergency/area_filter.h"
#include "emergency/setup_info.h"
#include "emergency/tests/emergency_fixtures.h"

namespace emergency {
namespace {
using testing::ReadLogUtf8;
using testing::UpdaterFolder;

// A manifest that uses every section: a setup file with a JSON-escaped backslash, one file with an
// MD5 and one without, an enable list that mixes a string with a bare number, and two addresses of
// which only the nettype "0" entry carries a digest and a signature.
const char* kManifest = R"({
  "isetupinfo": {"restartifrunning": true, "setupfile": "bin\\Product.exe"},
  "files": [{"filename": "a.dll", "md5": "0CC175B9C0F1B6A831C399E269772661"}, {"filename": "sub\\b.txt"}],
  "areainfo": {"enablecode": ["0000", 3702], "exceptcode": ["4400"]},
  "urls": [{"url": "http://alt/p.dat", "nettype": "1"},
           {"url": "http://main/p.dat", "nettype": "0", "sha256": "ab", "signature": "c2ln"}]
})";

TEST(SetupInfo, ReadsEveryPartOfTheManifest) {
  TSetupInfo info;
  std::string error;
  // The error text is only shown when loading fails, so a failure reports why.
  ASSERT_TRUE(info.LoadFromText(kManifest, error)) << error;
  EXPECT_TRUE(info.RestartIfRunning);
  EXPECT_EQ(info.SetupFile, "bin\\Product.exe");
  ASSERT_EQ(info.Files.Count(), 2);
  EXPECT_EQ(info.Files.Items(0)->FileName, "a.dll");
  EXPECT_EQ(info.Files.Items(0)->Md5, "0CC175B9C0F1B6A831C399E269772661");
  EXPECT_EQ(info.Files.Items(1)->Md5, "");
  // Items checks its index: one past the end and a negative index both give nullptr.
  EXPECT_EQ(info.Files.Items(2), nullptr);
  EXPECT_EQ(info.Files.Items(-1), nullptr);
  // The bare JSON number 3702 is kept as the text "3702", so Contains finds it as a string.
  EXPECT_TRUE(info.EnableCodes.Contains("3702"));  // a number is its text
  EXPECT_TRUE(info.ExceptCodes.Contains("4400"));
  EXPECT_EQ(info.PackageUrl, "http://main/p.dat");
  EXPECT_EQ(info.PackageSha256, "ab");
  EXPECT_EQ(info.PackageSignature, "c2ln");
}

// The rule the table bears out: NetType 0 takes the entry whose nettype is "0", and any other
// NetType takes the first entry whose nettype is not "0". When nothing matches, the first entry is
// used, and an empty list leaves the address empty. In the fourth case, NetType 0 finds no "0"
// entry, so it falls back to u1.
TEST(SetupInfo, PackageAddressFollowsTheNetworkType) {
  struct Case {
    int netType;
    const char* urls;
    const char* expected;
  } cases[] = {
      {0, R"([{"url":"u1","nettype":"1"},{"url":"u0","nettype":"0"}])", "u0"},
      {2, R"([{"url":"u0","nettype":"0"},{"url":"u1","nettype":"1"}])", "u1"},
      {2, R"([{"url":"u0","nettype":"0"},{"url":"ux"}])", "ux"},  // absent counts as not "0"
      {0, R"([{"url":"u1","nettype":"1"},{"url":"u2","nettype":"2"}])", "u1"},  // falls back to the first
      {0, R"([])", ""},
  };
  for (const Case& c : cases) {
    TSetupInfo info;
    info.NetType = c.netType;
    std::string error;
    // Only the urls array varies here; the other three sections are present but empty, because
    // loading needs all of them.
    std::string text = std::string(R"({"isetupinfo":{},"files":[],"areainfo":{"enablecode":[],"exceptcode":[]},"urls":)") +
                       c.urls + "}";
    ASSERT_TRUE(info.LoadFromText(text, error)) << error;
    EXPECT_EQ(info.PackageUrl, c.expected) << c.urls;
  }
}

// "." and ".." inside a name are folded before the name is confined to the
// folder: what stays inside is read as the file it names, what leads out is
// refused with the whole manifest.
TEST(SetupInfo, DotComponentsAreFoldedBeforeTheFolderCheck) {
  struct Case {
    // "\\\\" in the C++ source is "\\" in the JSON, which the parser reads as a single backslash.
    const char* name;      // as the manifest writes it (JSON escapes)
    // For example, "bin/./x/../Product.exe" drops ".", cancels "x/..", and leaves
    // "bin\Product.exe" with backslash separators. "sub/.." folds to nothing and is refused, just
    // as "." is.
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"./a.txt", "a.txt"},
      {".\\\\App.exe", "App.exe"},
      {"bin/./x/../Product.exe", "bin\\Product.exe"},
      {"sub\\\\..\\\\a.dll", "a.dll"},
      {"./../a.dll", nullptr},
      {"sub/../../a.dll", nullptr},
      {".", nullptr},
      {"sub/..", nullptr},
      {"/abs.txt", nullptr},
      {"C:a.txt", nullptr},
  };
  for (const Case& c : cases) {
    // Each name is tried both as the setup file and as a listed file, and the same outcome is
    // expected from both.
    for (const char* key : {"setupfile", "filename"}) {
      const bool setup = std::string(key) == "setupfile";
      const std::string entry = std::string("{\"") + key + "\": \"" + c.name + "\"}";
      // The entry goes into exactly one section; the other section is left empty.
      const std::string text = std::string(R"({"isetupinfo":)") + (setup ? entry : "{}") + R"(,"files":[)" +
                               (setup ? "" : entry) + R"(],"areainfo":{"enablecode":[],"exceptcode":[]},"urls":[]})";
      TSetupInfo info;
      std::string error;
      const bool loaded = info.LoadFromText(text, error);
      EXPECT_EQ(loaded, c.expected != nullptr) << key << " " << c.name << " " << error;
      // A refused manifest has no fields to compare.
      if (!loaded || !c.expected) continue;
      if (setup) {
        EXPECT_EQ(info.SetupFile, c.expected) << c.name;
      } else {
        ASSERT_EQ(info.Files.Count(), 1);
        EXPECT_EQ(info.Files.Items(0)->FileName, c.expected) << c.name;
      }
    }
  }
}

// Each text either is not JSON, lacks one required part (isetupinfo, files, exceptcode or urls),
// or names a path leading out of the folder. Every case must fail to load and log both the error
// and the full text.
TEST(SetupInfo, InvalidManifestsAreLoggedWithTheirText) {
  const char* cases[] = {
      "not json at all",
      R"({"files":[],"areainfo":{"enablecode":[],"exceptcode":[]},"urls":[]})",
      R"({"isetupinfo":{},"areainfo":{"enablecode":[],"exceptcode":[]},"urls":[]})",
      R"({"isetupinfo":{},"files":[],"areainfo":{"enablecode":[]},"urls":[]})",
      R"({"isetupinfo":{},"files":[],"areainfo":{"enablecode":[],"exceptcode":[]}})",
      // Names that lead out of the updated folder.
      R"({"isetupinfo":{},"files":[{"filename":"..\\..\\Windows\\x.dll"}],"areainfo":{"enablecode":[],"exceptcode":[]},"urls":[]})",
      R"({"isetupinfo":{},"files":[{"filename":"C:\\Windows\\x.dll"}],"areainfo":{"enablecode":[],"exceptcode":[]},"urls":[]})",
      R"({"isetupinfo":{"setupfile":"\\bin\\sh"},"files":[],"areainfo":{"enablecode":[],"exceptcode":[]},"urls":[]})",
  };
  for (const char* text : cases) {
    UpdaterFolder folder;
    folder.write("ZelEmergency.json", text);
    TSetupInfo info;
    EXPECT_FALSE(info.LoadFromFile(folder.appDir() + "ZelEmergency.json")) << text;
    std::string log = ReadLogUtf8(folder.host("ZelEmergency.log"));
    EXPECT_NE(log.find("非法的配置文件. 错误信息："), std::string::npos) << log;
    // The whole file text appears between ".文件内容:" and a closing ".".
    EXPECT_NE(log.find(std::string(".文件内容:") + text + "."), std::string::npos) << log;
  }
}

// A code is allowed when it is enabled and not excepted. "0000" enables 3702 and 4401 but not
// 4403, and 4403 passes only when listed by its own code. The two-letter entry "44" and the entry
// "4400" both match 4401. For example, 4401 with enable {"0000"} and except {"4402"} is enabled by
// "0000" and not excepted, so it is allowed.
TEST(AreaFilter, TableOfRegionCodes) {
  struct Case {
    const char* code;
    std::vector<std::string> enable;
    std::vector<std::string> except;
    bool allowed;
  } cases[] = {
      {"", {}, {"4401"}, true},                // no code passes every filter
      {"3702", {"0000"}, {}, true},
      {"4403", {"0000"}, {}, false},           // 4403 only by name
      {"4403", {"44", "4400"}, {}, false},
      {"4403", {"4403"}, {}, true},
      {"4403", {"4403"}, {"4400", "44"}, true},
      {"4403", {"4403"}, {"4403"}, false},
      {"4401", {"44"}, {}, true},
      {"4419", {"44"}, {}, true},
      {"4401", {"4400"}, {}, true},
      {"4401", {"4401"}, {}, true},
      {"4401", {"3700"}, {}, false},
      {"4401", {"0000"}, {"4400"}, false},
      {"4401", {"0000"}, {"44"}, false},
      {"4401", {"0000"}, {"4402"}, true},
      {"AB01", {"ab"}, {}, true},               // look-ups ignore case
  };
  for (const Case& c : cases) {
    TCodeList enable, except;
    for (const auto& e : c.enable) enable.Add(e);
    for (const auto& e : c.except) except.Add(e);
    EXPECT_EQ(AreaEnabled(c.code, enable) && !AreaExcepted(c.code, except), c.allowed) << c.code;
  }
}

// A trimmed SWJGDM of 11 characters, such as "14403050000", gives its characters 2 to 5 ("4403").
// Otherwise the trimmed Areacode is used. GetAreaCode returns true only when it finds a code.
TEST(AreaFilter, CodeComesFromTheAuthorityOrTheAreaKey) {
  struct Case {
    const char* ini;  // nullptr: no NVCommon.ini
    const char* code;
  } cases[] = {
      {nullptr, ""},
      {"[QYXX]\r\nSWJGDM= 14403050000 \r\n[Common]\r\nAreacode=3702\r\n", "4403"},
      {"[QYXX]\r\nSWJGDM=13702\r\n[Common]\r\nAreacode= 3702 \r\n", "3702"},  // 5 characters: ignored
      {"[QYXX]\r\n[Common]\r\n", ""},
  };
  for (const Case& c : cases) {
    UpdaterFolder folder;
    if (c.ini) folder.writeCommon("NVCommon.ini", c.ini);
    // The value "stale" shows that the output is overwritten, with "" when no code is found.
    std::string code = "stale";
    EXPECT_EQ(GetAreaCode(code), *c.code != 0);
    EXPECT_EQ(code, c.code);
  }
}

}  // namespace
}  // namespace emergency
