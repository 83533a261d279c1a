/*
 * Tests the hashing and hash tables, the Syscfg.ini helpers, command line parsing, path variable
 * expansion, list text coding and the install id. TStringHashTable enumerates by bucket index and
 * then by chain. THashTable holds shared values under exact keys. TSysCfgParamHelper, TIniParam
 * and TSubjectParam load an INI file, hand sections to TPropBase observers, and write changes
 * back. The config tests keep Syscfg.ini in ANSI under a temporary prefix and read it back as
 * UTF-8.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "install/services/hash_table.h"
#include "install/services/parse_param_service.h"
#include "install/services/path_vars.h"
#include "install/services/rotate_xor_hash.h"
#include "install/services/string_hash_table.h"
#include "install/services/sys_cfg.h"
#include "platform/codepage.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

// Each byte rotates the 32-bit hash left by 2 and is XORed in: "ab" gives (0x61<<2)^0x62 =
// 0x184^0x62 = 0x1e6.
TEST(StringHashTable, RotateXorHashAndOrdinalOrder) {
  EXPECT_EQ(RotateXorHash(""), 0u);
  EXPECT_EQ(RotateXorHash("a"), 0x61u);
  EXPECT_EQ(RotateXorHash("ab"), (0x61u << 2) ^ 0x62u);
  EXPECT_NE(RotateXorHash("ab"), RotateXorHash("ba"));
  // Rotation, not shift: the top bits come round.
  // Rotation, not shift: a byte rotated 16 times by 2 bits is back in place.
  EXPECT_EQ(RotateXorHash(std::string("\xff") + std::string(16, '\0')), 0xffu);

  // Index order follows bucket number, not insertion: "c" was put first but comes second.
  TStringHashTable t(256);
  // Buckets: "a" 0x61, "c" 0x63, "ab" 0x1e6 % 256 = 0xe6.
  t.Put("c", "3");
  t.Put("ab", "2");
  t.Put("a", "1");
  // Replacing keeps the count at 3 and "a" in its place.
  t.Put("a", "1b");  // replaces
  ASSERT_EQ(t.Count(), 3u);
  EXPECT_EQ(t.KeyAt(0), "a");
  EXPECT_EQ(t.ValueAt(0), "1b");
  EXPECT_EQ(t.KeyAt(1), "c");
  EXPECT_EQ(t.KeyAt(2), "ab");
  // An index past the end gives an empty string, not an error.
  EXPECT_EQ(t.KeyAt(3), "");
  EXPECT_EQ(t.ValueAt(99), "");
  EXPECT_EQ(t.ValueOf("A"), "");  // case-sensitive
  t.Clear();
  EXPECT_EQ(t.Count(), 0u);
  EXPECT_EQ(t.KeyAt(0), "");
}

TEST(StringHashTable, ChainKeepsInsertionOrderWithinABucket) {
  // With one bucket, the order is the chain's, which is insertion order.
  TStringHashTable t(1);  // one bucket: a single chain
  t.Put("z", "1");
  t.Put("a", "2");
  t.Put("m", "3");
  EXPECT_EQ(t.Items(), (std::vector<std::pair<std::string, std::string>>{{"z", "1"}, {"a", "2"}, {"m", "3"}}));
}

// Keys are case-sensitive, Put replaces the value of an equal key, and At past the end gives a
// null value.
TEST(HashTable, LookupReplaceAndEnumerate) {
  THashTable<std::string> t;
  t.Put("Setup", std::make_shared<std::string>("one"));
  t.Put("setup", std::make_shared<std::string>("two"));
  t.Put("Setup", std::make_shared<std::string>("three"));
  EXPECT_EQ(t.Count(), 2u);
  EXPECT_EQ(*t.Find("Setup"), "three");
  EXPECT_EQ(*t.Find("setup"), "two");
  EXPECT_EQ(t.Find("SETUP"), nullptr);
  EXPECT_EQ(t.At(5).second, nullptr);
}

class SysCfgTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(prefix_.driveC() / "Setup" / "Files"); }
  void WriteCfg(const std::string& utf8) {
    WriteHostFile(prefix_.driveC() / "Setup" / "Files" / "Syscfg.ini", platform::Utf8ToAnsi(utf8));
  }
  std::string ReadCfg() {
    return platform::AnsiToUtf8(ReadHostFile(prefix_.driveC() / "Setup" / "Files" / "Syscfg.ini"));
  }
  // The drive C path of the file that WriteCfg writes.
  static constexpr char kPath[] = "C:\\Setup\\Files\\Syscfg.ini";
  TempPrefix prefix_;
};

// Values are trimmed (" 44 " gives "44"), and a key written twice gives its later value. ReadParam
// trims its section and key arguments but matches them by case.
TEST_F(SysCfgTest, TypedGettersReadTheSetupSection) {
  WriteCfg(
      "[Setup]\r\nappType=10\r\nappVer=V3.0.1\r\nareaCode = 44 \r\nCompleteInfo=\r\nInnerVersion=3.0.1\r\n"
      "InstallPath=C:\\Norvane\r\nMainPid=100\r\nRootRegPath=NvTax\r\nRegAppPathKey=AppPath\r\n"
      "CompleteRun=Bin\\Tax.exe\r\nMainPid=101\r\n");
  TSysCfgParamHelper cfg;
  cfg.SetFileName(kPath);
  ASSERT_EQ(cfg.Load(), 0) << cfg.ErrorText();
  const TSysPro& p = cfg.SysPro();
  EXPECT_EQ(p.appType(), "10");
  EXPECT_EQ(p.appVer(), "V3.0.1");
  EXPECT_EQ(p.areaCode(), "44");
  EXPECT_EQ(p.CompleteInfo(), "");
  EXPECT_EQ(p.InnerVersion(), "3.0.1");
  EXPECT_EQ(p.InstallPath(), "C:\\Norvane");
  EXPECT_EQ(p.MainPid(), "101");  // the later line of a key written twice
  EXPECT_EQ(p.RootRegPath(), "NvTax");
  EXPECT_EQ(p.RegAppPathKey(), "AppPath");
  EXPECT_EQ(p.CompleteRun(), "Bin\\Tax.exe");
  EXPECT_EQ(cfg.ReadParam("Setup", "appType", "d"), "10");
  EXPECT_EQ(cfg.ReadParam(" Setup ", " appType ", "d"), "10");
  EXPECT_EQ(cfg.ReadParam("Setup", "apptype", "d"), "d");
}

// The getters look up "Setup" exactly, so "[setup]" leaves every one empty.
TEST_F(SysCfgTest, SectionSpelledInLowerCaseGivesEmptySettings) {
  WriteCfg("[setup]\r\nappType=10\r\nMainPid=100\r\n");
  TSysCfgParamHelper cfg;
  cfg.SetFileName(kPath);
  ASSERT_EQ(cfg.Load(), 0);
  EXPECT_EQ(cfg.SysPro().appType(), "");
  EXPECT_EQ(cfg.SysPro().MainPid(), "");
}

// SetCompleteInfo only marks the helper dirty; the file is written when the helper is destroyed.
// The comment line and [Other] are kept as they were.
TEST_F(SysCfgTest, CompleteInfoIsWrittenBackWithTheWholeSectionOnDestruction) {
  WriteCfg("; 安装配置\r\n[Setup]\r\nappType=10\r\nCompleteInfo=\r\n[Other]\r\nkeep=me\r\n");
  {
    TSysCfgParamHelper cfg;
    cfg.SetFileName(kPath);
    ASSERT_EQ(cfg.Load(), 0);
    cfg.SysPro().SetCompleteInfo("安装完成，请重启计算机");
    EXPECT_EQ(cfg.SysPro().CompleteInfo(), "安装完成，请重启计算机");
    EXPECT_TRUE(cfg.SysPro().Dirty());
    // Nothing is written before the helper goes.
    EXPECT_EQ(ReadCfg(), "; 安装配置\r\n[Setup]\r\nappType=10\r\nCompleteInfo=\r\n[Other]\r\nkeep=me\r\n");
  }
  EXPECT_EQ(ReadCfg(), "; 安装配置\r\n[Setup]\r\nappType=10\r\nCompleteInfo=安装完成，请重启计算机\r\n[Other]\r\nkeep=me\r\n");

  TSysCfgParamHelper again;
  again.SetFileName(kPath);
  ASSERT_EQ(again.Load(), 0);
  EXPECT_EQ(again.SysPro().CompleteInfo(), "安装完成，请重启计算机");
}

// Nothing was changed, so the file keeps even its spacing "appType = 10".
TEST_F(SysCfgTest, UnchangedHelperWritesNothing) {
  WriteCfg("[Setup]\r\nappType = 10\r\n");
  {
    TSysCfgParamHelper cfg;
    cfg.SetFileName(kPath);
    ASSERT_EQ(cfg.Load(), 0);
  }
  EXPECT_EQ(ReadCfg(), "[Setup]\r\nappType = 10\r\n");
}

// Load without a file name fails with empty brackets in the text. WriteParam and Save on a missing
// file do not create it, and a blank section or key is refused with the method's name in the text.
TEST_F(SysCfgTest, MissingFileAndBadArgumentsGiveTheirTexts) {
  TSysCfgParamHelper cfg;
  EXPECT_EQ(cfg.Load(), -1);
  EXPECT_EQ(cfg.ErrorText(), "参数配置文件为空或文件不存在[]");
  cfg.SetFileName("C:\\Setup\\Files\\None.ini");
  EXPECT_EQ(cfg.Load(), -1);
  EXPECT_EQ(cfg.ErrorText(), "参数配置文件为空或文件不存在[C:\\Setup\\Files\\None.ini]");
  EXPECT_EQ(cfg.WriteParam("Setup", "k", false, "v"), -1);
  EXPECT_EQ(cfg.ErrorText(), "参数配置文件为空或文件不存在[C:\\Setup\\Files\\None.ini]");
  cfg.SysPro().SetCompleteInfo("x");
  // Save's outcome is seen only through the error text and the file that is still absent.
  cfg.Save();
  EXPECT_EQ(cfg.ErrorText(), "参数配置文件为空或文件不存在[C:\\Setup\\Files\\None.ini]");
  EXPECT_FALSE(fs::exists(prefix_.driveC() / "Setup" / "Files" / "None.ini"));

  WriteCfg("[Setup]\r\n");
  cfg.SetFileName(kPath);
  ASSERT_EQ(cfg.Load(), 0);
  EXPECT_EQ(cfg.ReadParam(" ", "k", "dflt"), "dflt");
  EXPECT_EQ(cfg.ErrorText(), "方法[ReadParam]参数传入错误！");
  EXPECT_EQ(cfg.WriteParam("Setup", "  ", false, "v"), -1);
  EXPECT_EQ(cfg.ErrorText(), "方法[WriteParam]参数传入错误！");
}

// Both writes reach the file and the loaded values at once. The new section goes after [Setup].
TEST_F(SysCfgTest, WriteParamUpdatesFileAndCache) {
  WriteCfg("[Setup]\r\nappType=10\r\n");
  TIniParam param;
  param.SetFileName(kPath);
  ASSERT_EQ(param.Load(), 0);
  ASSERT_EQ(param.WriteParam("New", "Key", false, "值"), 0);
  EXPECT_EQ(param.ReadParam("New", "Key", "d"), "值");
  ASSERT_EQ(param.WriteParam("Setup", "appType", true, "11"), 0);
  EXPECT_EQ(param.ReadParam("Setup", "appType", "d"), "11");
  EXPECT_EQ(ReadCfg(), "[Setup]\r\nappType=11\r\n[New]\r\nKey=值\r\n");
}

// An observer of one section that records what it was handed.
class RecordingObserver : public TPropBase {
 public:
  // TPropBase's constructor registers the observer with the subject, which is why three observers
  // are counted without any Attach call.
  RecordingObserver(IParamSubject* subject, const char* section) : TPropBase(subject, section) {}
  // Records the section name, then lets the base take the table so GetValue sees it.
  void Update(std::string_view section, SectionTable table) override {
    updates.emplace_back(section);
    TPropBase::Update(section, std::move(table));
  }
  // These expose TPropBase's protected GetValue and SetValue to the test.
  std::string Get(const char* key) const { return GetValue(key); }
  void Set(const char* key, const char* value) { SetValue(key, value); }
  std::vector<std::string> updates;
};

// Load hands each observer its section by exact name, and a section missing from the file still
// gets an empty table. Notify("A") reaches every observer: "a" takes it ignoring case, and b's
// record shows it was handed "A" too.
TEST_F(SysCfgTest, SubjectHandsSectionsToObserversInOrder) {
  WriteCfg("[A]\r\nk=1\r\n[B]\r\nk=2\r\n");
  TSubjectParam subject;
  RecordingObserver b(&subject, "B");
  RecordingObserver a(&subject, "a");  // bound ignoring case only through Notify
  RecordingObserver c(&subject, "C");  // no such section in the file
  subject.Attach(&b);                  // already attached: the list is unchanged
  ASSERT_EQ(subject.Observers().size(), 3u);
  subject.SetFileName(kPath);
  ASSERT_EQ(subject.Load(), 0);
  EXPECT_EQ(b.Get("k"), "2");
  EXPECT_EQ(a.Get("k"), "");  // Load looks its section up exactly
  EXPECT_EQ(c.Get("k"), "");
  EXPECT_NE(subject.SectionOf("C"), nullptr);  // an empty table for the observer

  subject.Notify("A");
  EXPECT_EQ(a.Get("k"), "1");
  EXPECT_EQ(b.updates, (std::vector<std::string>{"B", "A"}));

  // Once detached, c's change is not saved and no [C] appears. b's change is written, and [A]
  // keeps its bytes.
  subject.Detach(&c);
  EXPECT_EQ(subject.Observers().size(), 2u);
  c.Set("new", "x");
  b.Set("k", "22");
  subject.Save();
  EXPECT_EQ(ReadCfg(), "[A]\r\nk=1\r\n[B]\r\nk=22\r\n");
}

// kIgnoreCase on the subject lets observer "SetupInfo" and ReadParam("setupinfo") reach
// [SETUPINFO]. Save writes back under the file's own spelling.
TEST_F(SysCfgTest, OwnerCanMatchSectionNamesIgnoringCase) {
  WriteCfg("[SETUPINFO]\r\nVersion=1.0.0\r\nMinVer=0.9.0\r\n[Other]\r\nk=v\r\n");
  {
    TSubjectParam subject;
    subject.SetSectionMatch(IniNameMatch::kIgnoreCase);
    RecordingObserver setup(&subject, "SetupInfo");
    subject.SetFileName(kPath);
    ASSERT_EQ(subject.Load(), 0);
    EXPECT_EQ(setup.Get("Version"), "1.0.0");
    EXPECT_EQ(setup.Get("version"), "");  // keys still match exactly
    EXPECT_EQ(subject.ReadParam("setupinfo", "MinVer", "d"), "0.9.0");
    setup.Set("Version", "V1.0.000");
    subject.Save();
  }
  // Written into the section as the file spells it, the other section untouched.
  EXPECT_EQ(ReadCfg(), "[SETUPINFO]\r\nVersion=V1.0.000\r\nMinVer=0.9.0\r\n[Other]\r\nk=v\r\n");
}

// Items joined by ';' in one argument and items in separate arguments parse the same. Keys are
// case-sensitive.
TEST(ParseParamService, ItemsFromOneOrSeveralArguments) {
  TParseParamService joined({"cmd=nvUninstall;RemoveProduct=101"});
  TParseParamService separate({"cmd=nvUninstall", "RemoveProduct=101"});
  for (const auto* s : {&joined, &separate}) {
    EXPECT_EQ(s->GetParamValue("cmd"), "nvUninstall");
    EXPECT_EQ(s->GetParamValue("RemoveProduct"), "101");
    EXPECT_EQ(s->GetParamValue("removeproduct", "none"), "none");
    EXPECT_EQ(s->Params().Count(), 2u);
  }
  // Traced: leading spaces are trimmed, empty items are skipped, "RemoveProduct=" is present with
  // an empty value (so the default is not used), "a=b=c" splits at the first '=', the later
  // "Silent=0" wins, and "ZelUpdate" with no '=' still counts as present.
  TParseParamService odd({" Silent=1;;Operation=install;", "RemoveProduct=", "a=b=c", "Silent=0", "ZelUpdate"});
  EXPECT_EQ(odd.GetParamValue("Silent"), "0");  // a later item replaces an earlier one
  EXPECT_EQ(odd.GetParamValue("Operation"), "install");
  EXPECT_TRUE(odd.HasParam("RemoveProduct"));
  EXPECT_EQ(odd.GetParamValue("RemoveProduct", "dflt"), "");
  EXPECT_EQ(odd.GetParamValue("a"), "b=c");
  EXPECT_TRUE(odd.HasParam("ZelUpdate"));
  TParseParamService none({});
  EXPECT_EQ(none.GetParamValue("cmd", "d"), "d");
}

// Each variable name matches ignoring case, but only its first occurrence is replaced. Variables
// placed end to end all expand. ExpandRootReg does the same for "&rootreg&".
TEST(PathVars, ExpandFirstOccurrenceIgnoringCase) {
  PathVarValues v{"C:\\Windows\\System32", "C:\\Windows", "C:\\Program Files"};
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"%WINSYSDIR%\\a.dll", "C:\\Windows\\System32\\a.dll"},
      {"%windir%\\Fonts", "C:\\Windows\\Fonts"},
      {"%WINDIR%\\x;%WINDIR%\\y", "C:\\Windows\\x;%WINDIR%\\y"},
      {"%ProgramFiles%\\Norvane", "C:\\Program Files\\Norvane"},
      {"%WINDIR%%WINSYSDIR%%PROGRAMFILES%", "C:\\WindowsC:\\Windows\\System32C:\\Program Files"},
      {"plain\\path", "plain\\path"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandPathVars(c.in, v), c.out) << c.in;
  EXPECT_EQ(ExpandRootReg("&rootreg&\\Tax\\&RootReg&", "NvTax"), "NvTax\\Tax\\&RootReg&");
}

// Under a TempPrefix, FromSystem returns these fixed folders.
TEST(PathVars, ValuesFromTheMachine) {
  TempPrefix prefix;
  PathVarValues v = PathVarValues::FromSystem();
  EXPECT_EQ(v.winSysDir, "C:\\Windows\\System32");
  EXPECT_EQ(v.winDir, "C:\\Windows");
  EXPECT_EQ(v.programFiles, "C:\\Program Files");
}

// "&eq%" decodes to '=' and "&lim%" to ';', ignoring case. GetListValue returns the first match by
// exact key, decodes it, and skips items without '='.
TEST(ListText, DecodeAndFindValues) {
  EXPECT_EQ(DecodeParamText("x&eq%y&lim%z&EQ%&Lim%"), "x=y;z=;");
  EXPECT_EQ(DecodeParamText(EncodeParamText("a=b;c")), "a=b;c");
  const char* list = "a=1;b=x&eq%y&lim%z";
  EXPECT_EQ(GetListValue(list, "b"), "x=y;z");
  EXPECT_EQ(GetListValue(list, "B"), "");
  EXPECT_EQ(GetListValue(list, "a"), "1");
  EXPECT_EQ(GetListValue("a=1;a=2", "a"), "1");
  EXPECT_EQ(GetListValue("", "a"), "");
  EXPECT_EQ(GetListValue("noequals;k=v=w", "k"), "v=w");
}

// The fixed digest pins the inputs' join and the lowercase hex form of the MD5.
TEST(InstallId, Md5OfTheJoinedKeys) {
  EXPECT_EQ(ComputeInstallId("100", "3.0.1", "44"), "820d4564d9bdfe1e72c772024bd37cb6");
}

}  // namespace
}  // namespace install
