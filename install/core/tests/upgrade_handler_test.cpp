// The upgrade operation: which packages may be upgraded and the text that
// says why, against the local installation (normalised texts) and against the
// device (version numbers, through stand-ins of the device objects that the
// service registry hands out), and the local road of the processor on a real
// installation with its program running.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "install/core/unattended.h"
#include "install/core/upgrade_handler.h"
#include "install/services/app_descriptor.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_file_crypt.h"
#include "install/services/factories.h"
#include "install/services/log.h"
#include "install/services/message_box.h"
#include "install/services/parse_param_service.h"
#include "install/services/tests/archive_fixtures.h"
#include "install/services/tests/main_log.h"
#include "install/services/version_text.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {
namespace fs = std::filesystem;
using install::testing::FixtureEntry;
using install::testing::WriteArchive;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

// What the device shows the upgrade: its product records, its mirror folder,
// whether its list can be read. The service answers PrepareDevice as told.
struct FakeDevice {
  // PrepareDevice answers with this. It stays false in the local tests, where the handler must
  // report DeviceMode false, and the device tests set it true.
  bool present = false;
  // Refresh answers with this. Turning it false makes the device list unreadable, and
  // FilterPackage then returns -1.
  bool listReadable = true;
  // Returned as the local mirror folder. A linked record stays refused until this folder exists on
  // disk.
  std::string mirror;
  // Looked up by Cpbm and by index. Each lookup hands back a new shared copy, so the handler
  // cannot change these records.
  std::vector<TRKXApplistRec> records;
};

// Answers the device's product queries from a FakeDevice held by reference. The fixture's device_
// must therefore outlive every object the factory hands out. GetAppByIndex uses at(), so an index
// past the records throws std::out_of_range.
class FakeDeviceInfo : public IRkbAppsInstallInfoInt {
 public:
  explicit FakeDeviceInfo(const FakeDevice& device) : device_(device) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IRkbAppsInstallInfoInt>(iid); }
  std::string GetRKXVersion() override { return "RKX4"; }
  std::string GetLocalMirror() override { return device_.mirror; }
  int GetAppCount() override { return static_cast<int>(device_.records.size()); }
  // Linear search: the first record with the code wins, and a code that is not listed gives null,
  // as for absent and absent2 below.
  RKXApplistRecPtr GetAppByCode(std::string_view code) override {
    for (const auto& r : device_.records)
      if (r.Cpbm == code) return std::make_shared<TRKXApplistRec>(r);
    return nullptr;
  }
  RKXApplistRecPtr GetAppByIndex(int i) override { return std::make_shared<TRKXApplistRec>(device_.records.at(i)); }
  // Only listReadable decides the answer; the records themselves are never reloaded.
  bool Refresh() override { return device_.listReadable; }
  std::string GetRKBCpbm() override { return {}; }
  std::string GetZoneCode() override { return {}; }
  std::string GetMainAppCpbm() override { return {}; }
  std::string GetPublicDrive() override { return "F:"; }
  std::string GetUpgradePackageVersion(std::string_view) override { return {}; }

 private:
  const FakeDevice& device_;
};

// Of the device service calls, only PrepareDevice depends on the device. InstallToDevice reports 0
// without doing anything, GetAppPath clears the path and GetAppVersion returns -1.
class FakeDeviceService : public IRkbServ {
 public:
  explicit FakeDeviceService(const FakeDevice& device) : device_(device) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IRkbServ>(iid); }
  bool PrepareDevice() override { return device_.present; }
  int InstallToDevice(std::string_view, const PackagePtr&) override { return 0; }
  void GetAppPath(std::string_view, std::string& path) override { path.clear(); }
  int GetAppVersion(std::string_view, std::string&) override { return -1; }

 private:
  const FakeDevice& device_;
};

// Upgrade is allowed by default; the locked case turns it off afterwards. descriptorVersion goes
// into SoftCfg.AppVersion, which the descriptor cases use; it defaults to empty.
TRKXApplistRec Record(const std::string& code, const std::string& version, const std::string& descriptorVersion = "") {
  TRKXApplistRec r;
  r.Cpbm = code;
  r.Version = version;
  r.SoftCfg.AppVersion = descriptorVersion;
  r.UpgradeAllowed = true;
  return r;
}

// The version texts are stored exactly as given. LocalEligibility normalises them before calling,
// while the device tests pass plain texts such as "3.0.0". The display name is "产品" followed by
// the code, which the log checks look for.
PackagePtr Package(const std::string& code, const std::string& version, const std::string& minVer,
                   const std::string& installed, bool canUpdate = false) {
  auto p = std::make_shared<TPackage>("");
  p->SetSysCpid(code);
  p->SetDisplayName("产品" + code);
  p->SetVersion(version);
  p->SetMinVer(minVer);
  p->SetInstalledVer(installed);
  p->SetCanUpdate(canUpdate);
  return p;
}

// SetUp registers a factory for each device interface. Each factory captures this, so every query
// builds a fresh object over device_. TearDown unregisters both by IID, so no later test gets
// objects that refer to a destroyed fixture. Engine classes are registered before any handler is
// created.
class UpgradeHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prefix_.driveC() / "Setup");
    // The main log sits under C:\Setup\Install, which is the same path Log() reads back.
    SetLogProgramPath("C:\\Setup\\Install");
    SetProgramArguments({});
    RegisterEngineClasses();
    RegisterNewFactory<TIntfFactory>(FactoryManager(), IRkbServ::kIid, [this] {
      return std::static_pointer_cast<IInterface>(std::make_shared<FakeDeviceService>(device_));
    });
    RegisterNewFactory<TIntfFactory>(FactoryManager(), IRkbAppsInstallInfoInt::kIid, [this] {
      return std::static_pointer_cast<IInterface>(std::make_shared<FakeDeviceInfo>(device_));
    });
  }
  void TearDown() override {
    FactoryManager().UnregisterFactoryByIid(IRkbServ::kIid);
    FactoryManager().UnregisterFactoryByIid(IRkbAppsInstallInfoInt::kIid);
  }

  // A new upgrade handler is created on each call, with exactly the given packages appended, so
  // FilterPackage judges only those packages.
  std::shared_ptr<TUpgradeHander> Handler(const std::vector<PackagePtr>& packages) {
    auto h = GetPackagesHandlerAs<TUpgradeHander>(kKindUpgrade);
    EXPECT_TRUE(h);
    for (const auto& p : packages) h->GetPackages()->Add(p);
    return h;
  }
  std::string Log() { return testing::ReadMainLogUtf8("C:\\Setup\\Install"); }

  TempPrefix prefix_;
  FakeDevice device_;
};

// Kind three must give the upgrade handler and, as its processor, the upgrade processor, both
// named "upgrade".
TEST_F(UpgradeHandlerTest, KindThreeIsTheUpgradePair) {
  auto h = GetPackagesHandlerAs<IPackagesHandler>(kKindUpgrade);
  auto upgrade = std::dynamic_pointer_cast<TUpgradeHander>(h);
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->OperationName(), "upgrade");
  auto processor = std::dynamic_pointer_cast<TUpgradeProcessor>(upgrade->Processor());
  ASSERT_TRUE(processor);
  EXPECT_EQ(processor->OperationName(), "upgrade");
  // The factory goes back to the install pair for kind 1.
  EXPECT_FALSE(std::dynamic_pointer_cast<TUpgradeHander>(GetPackagesHandlerAs<IPackagesHandler>(kKindInstall)));
}

// A version becomes major*1000000 + minor*1000 + patch, so "V2.0.015" gives 2000000 + 0 + 15 =
// 2000015. A leading V or v is dropped, a missing part counts as 0 ("1.2" gives 1002000), and ""
// gives 0. A part with a letter, a blank or a sign, or an empty part, throws invalid_argument.
TEST_F(UpgradeHandlerTest, VersionNumbers) {
  const std::pair<const char*, int64_t> good[] = {
      {"V1.2.3", 1002003}, {"v10.0.0", 10000000}, {"9.0.0", 9000000}, {"1.2", 1002000},
      {"1.2.3.4", 1002003}, {"", 0},             {"V2.0.015", 2000015},
  };
  for (const auto& [text, number] : good) EXPECT_EQ(VersionNumber(text), number) << text;
  for (const char* bad : {"1.x.0", "1..2", "V1.2.-3", "1.2. 3", "Vx", "1.2.3a"}) {
    EXPECT_THROW(VersionNumber(bad), std::invalid_argument) << bad;
  }
  // Only the first three parts count: a bad fourth one is ignored.
  EXPECT_EQ(VersionNumber("1.2.3.beta"), 1002003);
}

// The local check compares the normalised texts, as loading over an
// installation makes them.
TEST_F(UpgradeHandlerTest, LocalEligibility) {
  // Each case is one package whose texts first go through NormalizeVersion. The comparisons are
  // therefore between normalised texts: "9.0.0" counts as above "10.0.0", and a version that
  // normalises to nothing leaves the package treated as already the latest.
  struct Case {
    const char* what;
    const char* version;
    const char* minVer;
    const char* installed;  // "" = not installed
    bool canUpdate;
    bool selected;
    std::string status;
  } cases[] = {
      {"between MinVer and Version", "3.2.0", "3.0.0", "3.1.5", false, true, "可升级"},
      {"installed equal to MinVer", "3.2.0", "3.0.0", "3.0.0", false, true, "可升级"},
      {"installed equal to Version", "3.2.0", "3.0.0", "3.2.0", false, false, "已经是最新版本，不用升级"},
      {"installed above Version", "3.2.0", "3.0.0", "3.3.0", false, false, "已经是最新版本，不用升级"},
      {"installed below MinVer", "3.2.0", "3.0.0", "2.9.9", false, false, "不可升级，版本不能低于V3.0.000"},
      {"9.0.0 is above 10.0.0 as text", "10.0.0", "", "9.0.0", false, false, "已经是最新版本，不用升级"},
      {"version 1.0 normalises to nothing", "1.0", "", "0.0.1", false, false, "已经是最新版本，不用升级"},
      {"not installed, CanUpdate, no MinVer", "3.2.0", "", "", true, true, "可安装"},
      {"not installed, CanUpdate, MinVer", "3.2.0", "3.0.0", "", true, false, "不可升级，升级文件不完整"},
      {"not installed, no CanUpdate", "3.2.0", "", "", false, false, "不可升级，版本信息不存在"},
  };
  // The case descriptions double as product codes, so a failed expectation names its case.
  std::vector<PackagePtr> packages;
  for (const auto& c : cases) {
    packages.push_back(Package(c.what, NormalizeVersion(c.version), NormalizeVersion(c.minVer),
                               NormalizeVersion(c.installed), c.canUpdate));
  }
  auto h = Handler(packages);
  // No device is present, so the handler must judge against the local installation.
  ASSERT_FALSE(h->DeviceMode());
  // FilterPackage returns 0 and leaves each verdict in Selected and UpgradeStatus, which are
  // checked in case order.
  ASSERT_EQ(h->FilterPackage(), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(packages[i]->Selected(), cases[i].selected) << cases[i].what;
    EXPECT_EQ(packages[i]->UpgradeStatus(), cases[i].status) << cases[i].what;
  }
}

// On the device, the installed version comes from the device record and is copied into
// InstalledVer, and the comparison is by number: 10.0.0 (10000000) is above 9.0.0 (9000000), so
// nine may be upgraded. A record whose upgrade is not allowed gets an empty status. The MinVer in
// the refusal text appears as given ("V3.0.0"), not normalised as in the local check.
TEST_F(UpgradeHandlerTest, DeviceEligibility) {
  device_.present = true;
  device_.mirror = "C:\\Mirror\\";
  auto linked = Record("linked", "V1.0.000");
  linked.Linked = true;
  auto locked = Record("locked", "V1.0.000");
  locked.UpgradeAllowed = false;
  device_.records = {Record("equal", "V3.2.000"), locked, linked, Record("nine", "9.0.0"),
                     Record("below", "V2.9.000"),
                     // The descriptor's version counts, except for the device's own products.
                     Record("descr", "V1.0.000", "V3.2.000"), Record("07040100030000", "V1.0.000", "V3.2.000")};
  struct Case {
    const char* code;
    const char* version;
    const char* minVer;
    bool canUpdate;
    bool selected;
    std::string status;
    std::string installed;
  } cases[] = {
      {"equal", "3.2.0", "3.0.0", false, false, "已经是最新版本，不用升级", "V3.2.000"},
      {"locked", "3.2.0", "", false, false, "", "V1.0.000"},
      {"linked", "3.2.0", "", false, false, "不可升级", "V1.0.000"},  // no mirror folder yet
      {"nine", "10.0.0", "", false, true, "可升级", "V9.0.0"},         // numbers: 10 is above 9
      {"below", "3.2.0", "3.0.0", false, false, "不可升级，版本不能低于V3.0.0", "V2.9.000"},
      {"descr", "3.2.0", "", false, false, "已经是最新版本，不用升级", "V3.2.000"},
      {"07040100030000", "3.2.0", "1.0.0", false, true, "可升级", "V1.0.000"},
      {"absent", "3.2.0", "", true, true, "可安装", ""},
      {"absent2", "3.2.0", "3.0.0", true, false, "不可升级，升级文件不完整", ""},
  };
  std::vector<PackagePtr> packages;
  for (const auto& c : cases) packages.push_back(Package(c.code, c.version, c.minVer, "", c.canUpdate));
  auto h = Handler(packages);
  ASSERT_EQ(h->FilterPackage(), 0) << h->GetErrorText();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(packages[i]->Selected(), cases[i].selected) << cases[i].code;
    EXPECT_EQ(packages[i]->UpgradeStatus(), cases[i].status) << cases[i].code;
    EXPECT_EQ(packages[i]->InstalledVer(), cases[i].installed) << cases[i].code;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("产品nine-1"), std::string::npos) << log;
  EXPECT_NE(log.find("产品absent20"), std::string::npos) << log;

  // With the mirror folder in place, the linked product may be upgraded.
  fs::create_directories(prefix_.driveC() / "Mirror");
  // A new handler is needed for a second check. The same linked record now passes because the
  // mirror folder exists.
  auto again = Package("linked", "3.2.0", "", "");
  ASSERT_EQ(Handler({again})->FilterPackage(), 0);
  EXPECT_TRUE(again->Selected());
  EXPECT_EQ(again->UpgradeStatus(), "可升级");
}

// A device list that cannot be read, and a version that is no number: the
// check fails with the log text; the packages looked at before keep their
// verdicts.
TEST_F(UpgradeHandlerTest, AFailedDeviceCheckFailsLoadingWithItsLogText) {
  // The device check stops at the first record whose version is not a number. "good", judged
  // before it, keeps its selection and status. "after" is never reached, so its status stays empty
  // even though it has CanUpdate. The log holds the parse error under the handler's name, and
  // GetErrorText puts the filtering-failure prefix before the same words.
  device_.present = true;
  device_.records = {Record("good", "V1.0.000"), Record("bad", "V1.x.000")};
  auto good = Package("good", "1.1.0", "", "");
  auto bad = Package("bad", "1.1.0", "", "");
  auto after = Package("after", "1.1.0", "", "", true);
  auto h = Handler({good, bad, after});
  EXPECT_EQ(h->FilterPackage(), -1);
  EXPECT_NE(Log().find("TUpgradeHander.FilterPackage err :版本号[V1.x.000]中的[x]不是有效的数字"), std::string::npos)
      << Log();
  EXPECT_EQ(h->GetErrorText(), "过滤漫钥盘安装包失败：版本号[V1.x.000]中的[x]不是有效的数字");
  EXPECT_TRUE(good->Selected());
  EXPECT_EQ(good->UpgradeStatus(), "可升级");
  EXPECT_EQ(after->UpgradeStatus(), "");

  // A package version that is no number fails the same way.
  device_.records = {Record("good", "V1.0.000")};
  // "V1.0.beta" fails on its third part, which counts here, unlike a fourth.
  EXPECT_EQ(Handler({Package("good", "V1.0.beta", "", "")})->FilterPackage(), -1);

  // With Refresh failing, FilterPackage returns -1 and the log gets the text for the unreadable
  // device list.
  device_.listReadable = false;
  auto h2 = Handler({Package("good", "1.1.0", "", "")});
  EXPECT_EQ(h2->FilterPackage(), -1);
  EXPECT_NE(Log().find("过滤漫钥盘安装包失败：获取漫钥盘当前安装产品版本列表信息失败。"), std::string::npos);
}

// The local road on a real installation: loaded over it, the packages get
// their verdicts; the upgrade ends the program running from the installation
// (it holds its file) and replaces the files of the selected package only.
class LocalUpgradeTest : public UpgradeHandlerTest {
 protected:
  // The folder where this set's install puts its files, as the readme checks below read them: the
  // set's InstallPath with RootRegPath under it.
  static constexpr char kInstallDir[] = "C:\\Program Files\\Norvane\\Demo";

  // Setup maps into the prefix's C: drive on the host. Installed maps a Windows path inside the
  // installation to its host path.
  fs::path Setup(const std::string& rel = "") { return prefix_.driveC() / "Setup" / rel; }
  fs::path Installed(const std::string& rel) { return prefix_.Host(std::string(kInstallDir) + "\\" + rel); }

  // One package folder: its version, its MinVer and the text of its files.
  void WritePackage(const std::string& folder, const std::string& code, const std::string& version,
                    const std::string& minVer, const std::string& text) {
    // The package folder lies under Files/Packages. ZelSetup.ini is turned from UTF-8 into the
    // ANSI code page, so the Chinese display name is read back correctly, and its Open entry names
    // p.zip.
    const fs::path dir = Setup("Files/Packages/" + folder);
    WriteHostFile(dir / "ZelSetup.ini",
                  platform::Utf8ToAnsi("[SytemInfo]\r\nSysCpid=" + code + "\r\nDisplayName=产品" + code +
                                       "\r\n[SetupInfo]\r\nVersion=" + version + "\r\nMinVer=" + minVer +
                                       "\r\nOpen=p.zip\r\nSysCpType=2\r\nCanUpdate=1\r\n[RegInfo]\r\nRootRegPath=&RootReg&\\" +
                                       code + "\r\n"));
    WriteHostFile(dir / "install.xml", "<INSTALL/>");
    // The encrypted app descriptor carries the package version. Loading over the installation
    // reports this version as installed, for example V1.0.000 after installing 1.0.0.
    const std::string app =
        EncryptFramedText(BuildAppDescriptorXml(code, version), CurrentCipherSettings().framedPassphrase);
    WriteArchive(dir / "p.zip", "zip",
                 {{FixtureEntry::kFile, code + "/readme.txt", text},
                  {FixtureEntry::kFile, "AppComs/Main/" + code + ".app", app}});
  }
  // Writing the set again overwrites the same files. The one setup folder therefore first holds
  // the old set and then the new one, with A's MinVer fixed at 1.0.0 and B's at 2.0.0.
  void WriteSet(const std::string& aVersion, const std::string& bVersion, const std::string& text) {
    WriteHostFile(Setup("Files/Syscfg.ini"),
                  "[Setup]\r\nMainPid=A\r\nInnerVersion=1\r\nareaCode=44\r\nRootRegPath=Demo\r\n"
                  "RegAppPathKey=InstalledPath\r\nInstallPath=C:\\Program Files\\Norvane\r\n");
    WritePackage("a", "A", aVersion, "1.0.0", text);
    WritePackage("b", "B", bVersion, "2.0.0", text);
  }
  HandlerPtr Loaded(uint8_t kind) {
    auto h = GetPackagesHandlerAs<IPackagesHandler>(kind);
    h->SetSourcePath("C:\\Setup\\");
    EXPECT_EQ(h->LoadPackages(), 0) << h->GetErrorText();
    return h;
  }
};

// The old set is installed first through the install kind, so the upgrade later loads over a real
// installation.
TEST_F(LocalUpgradeTest, EndsTheRunningProgramAndReplacesTheSelectedProductsFiles) {
  WriteSet("1.0.0", "1.5.0", "old");
  ASSERT_EQ(Loaded(kKindInstall)->DoProcess(), 0);
  ASSERT_EQ(ReadHostFile(Installed("A/readme.txt")), "old");

  // A: 1.0.0 -> 1.1.0 may go; B: 1.5.0 is below its MinVer 2.0.0.
  WriteSet("1.1.0", "2.1.0", "new");
  // The sleeper runs from inside A's folder and holds its file, so the upgrade must end it before
  // replacing A's files. The Wait below must then see it signaled within 10000 rather than time
  // out.
  fs::copy_file(platform::testing::BinDir() / "nv_test_sleeper", Installed("A/Run.exe"));
  auto running = platform::StartProgram(std::string(kInstallDir) + "\\A\\Run.exe", {"60000"});
  ASSERT_TRUE(running);

  auto h = Loaded(kKindUpgrade);
  auto a = h->GetPackages()->FindByCpid("A");
  auto b = h->GetPackages()->FindByCpid("B");
  EXPECT_EQ(a->UpgradeStatus(), "可升级");
  EXPECT_EQ(a->InstalledVer(), "V1.0.000");
  EXPECT_EQ(b->UpgradeStatus(), "不可升级，版本不能低于V2.0.000");
  EXPECT_FALSE(b->Selected());
  ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText();

  EXPECT_EQ(running->Wait(10000), platform::WaitResult::kSignaled);
  EXPECT_EQ(ReadHostFile(Installed("A/readme.txt")), "new");
  EXPECT_EQ(ReadHostFile(Installed("B/readme.txt")), "old");
  // Loaded again, A is the newest and B still cannot go.
  auto after = Loaded(kKindUpgrade);
  // A fresh load reads the descriptor that the upgrade wrote, so A now reports V1.1.000 and the
  // latest-version status.
  EXPECT_EQ(after->GetPackages()->FindByCpid("A")->UpgradeStatus(), "已经是最新版本，不用升级");
  EXPECT_EQ(after->GetPackages()->FindByCpid("A")->InstalledVer(), "V1.1.000");
}

}  // namespace
}  // namespace install
