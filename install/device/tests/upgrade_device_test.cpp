// The upgrade operation with a plugged emulated device: the handler checks
// the packages against the device's products, and the processor delivers the
// device's own product to its public area and unpacks every product into its
// folder beside the device (its business data folder, or the local mirror for
// a linked product). Bad input: a package the device does not list, a device
// version that is no number, a device never started, a product running.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/core/device_upgrade_check.h"
#include "install/core/upgrade_handler.h"
#include "install/device/device_services.h"
#include "install/device/rkb_install_info.h"
#include "install/device/rkb_install_service.h"
#include "install/device/tests/device_image_fixture.h"
#include "install/device/upgrade_package.h"
#include "install/services/factories.h"
#include "install/services/parse_param_service.h"
#include "install/services/tests/main_log.h"
#include "install/services/zip_forge.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::WriteHostFile;
using testing::DeviceImageTest;

constexpr char kMain[] = "07040100030000";
constexpr char kLinked[] = "10100001";

class UpgradeDeviceTest : public DeviceImageTest {
 protected:
  void SetUp() override {
    DeviceImageTest::SetUp();
    SetProgramArguments({});
    RegisterEngineClasses();
    desc_.started = true;
    desc_.products = {Product(kMain, "电子税务局"), Product(kLinked, "增值税申报")};
    desc_.products[1].lxapp = "1";
    WriteHostFile(prefix_.Host("C:\\Setup\\Files\\Syscfg.ini"),
                  "[Setup]\r\nMainPid=A\r\nInnerVersion=1\r\nareaCode=44\r\nRootRegPath=Demo\r\n"
                  "RegAppPathKey=InstalledPath\r\nInstallPath=C:\\Program Files\\Norvane\r\n");
    WritePackage(kMain, "main.txt");
    WritePackage(kLinked, "linked.txt");
  }
  void TearDown() override {
    FactoryManager().UnregisterFactoryByIid(IRkbServ::kIid);
    FactoryManager().UnregisterFactoryByIid(IRkbAppsInstallInfoInt::kIid);
    SetDeviceInitialised(false);
    DeviceImageTest::TearDown();
  }

  // A package V1.0.000 -> V1.1.000 whose archive holds one file.
  void WritePackage(const std::string& code, const std::string& file) {
    const std::string dir = "C:\\Setup\\Files\\Packages\\" + code + "\\";
    WriteHostFile(prefix_.Host(dir + "ZelSetup.ini"),
                  "[SytemInfo]\r\nSysCpid=" + code + "\r\nDisplayName=P" + code +
                      "\r\n[SetupInfo]\r\nVersion=V1.1.000\r\nMinVer=V1.0.000\r\nOpen=p.zip\r\nSysCpType=2\r\n"
                      "[RegInfo]\r\nRootRegPath=&RootReg&\\" + code +
                      "\r\n[shotcut]\r\nNeedRunShortcut=1\r\nRunShortcutName=P" + code +
                      "\r\nShortcutRunFile=p.exe\r\nNeedRemoveShortcut=1\r\nRemoveShortcutName=U" + code + "\r\n");
    WriteHostFile(prefix_.Host(dir + "install.xml"), "<INSTALL/>");
    WriteHostFile(prefix_.Host("C:\\stage\\" + code + "\\" + file), "new " + code);
    std::string error;
    ASSERT_TRUE(ForgeZipFiles("C:\\stage\\" + code + "\\", dir + "p.zip", error, "*.*")) << error;
  }

  // Plugs the image and hands the handler the device objects of this test.
  void PlugDevice() {
    Plug(desc_);
    info_ = std::make_shared<TRkbInstallInfoImp>(kProgramDir);
    RegisterNewFactory<TIntfFactory>(FactoryManager(), IRkbAppsInstallInfoInt::kIid,
                                     [this] { return std::static_pointer_cast<IInterface>(info_); });
    RegisterNewFactory<TIntfFactory>(FactoryManager(), IRkbServ::kIid, [this] {
      return std::static_pointer_cast<IInterface>(std::make_shared<TRkbInstallServiceImp>(info_, kProgramDir));
    });
  }

  std::shared_ptr<TUpgradeHander> Handler() {
    auto h = GetPackagesHandlerAs<TUpgradeHander>(kKindUpgrade);
    EXPECT_TRUE(h);
    h->SetSourcePath("C:\\Setup\\");
    return h;
  }
  std::string Mirror() { return DeviceImageMirror(desc_); }
  std::string Log() { return testing::ReadMainLogUtf8("C:\\Setup\\Install.exe"); }
  std::vector<std::string> UpgradeFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(PublicFile(0, "RoamKey/Upgrade"))) names.push_back(e.path().filename().string());
    return names;
  }

  DeviceImageDesc desc_;
  std::shared_ptr<TRkbInstallInfoImp> info_;
};

TEST_F(UpgradeDeviceTest, TheDeviceRoadDeliversToTheDeviceAndIntoEachProductsFolder) {
  PlugDevice();
  auto h = Handler();
  ASSERT_EQ(h->LoadPackages(), 0) << h->GetErrorText() << Log();
  ASSERT_TRUE(h->DeviceMode());
  for (const char* code : {kMain, kLinked}) {
    auto p = h->GetPackages()->FindByCpid(code);
    EXPECT_EQ(p->UpgradeStatus(), "可升级") << code;
    EXPECT_EQ(p->InstalledVer(), "V1.0.000") << code;
  }
  ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText() << Log();

  // The device's own product: an intact upgrade package in the public area,
  // and its files in its business data folder.
  const auto files = UpgradeFiles();
  ASSERT_EQ(files.size(), 1u);
  auto name = ParseUpgradePackageName(files[0]);
  ASSERT_TRUE(name) << files[0];
  EXPECT_EQ(name->baseVersion, "V1.0.000");
  EXPECT_EQ(name->targetVersion, "V1.1.000");
  EXPECT_TRUE(IsUpgradePackageIntact(platform::ToWindowsPath(PublicFile(0, "RoamKey/Upgrade/" + files[0]))));
  EXPECT_EQ(ReadHostFile(prefix_.Host(Mirror() + "Apps\\Data\\main.txt")), "new " + std::string(kMain));
  // The linked product: into the local mirror folder.
  EXPECT_EQ(ReadHostFile(prefix_.Host(Mirror() + "linked.txt")), "new " + std::string(kLinked));

  // Nothing was installed on the local disk, so nothing is registered there.
  EXPECT_FALSE(fs::exists(prefix_.Host("C:\\Program Files\\Norvane\\Demo")));
  platform::RegKey key;
  EXPECT_NE(platform::RegKey::Open(platform::RegRoot::kCurrentUser, "Software\\Norvane\\Demo\\" + std::string(kMain), key), 0u);
  EXPECT_NE(platform::RegKey::Open(platform::RegRoot::kCurrentUser,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", key), 0u);
}

// The upgrade stops at a package that the device does not list, with the
// product's message, before anything reaches the device.
TEST_F(UpgradeDeviceTest, APackageWithoutADeviceRecordStopsTheUpgrade) {
  WritePackage("NT900", "other.txt");
  // Without MinVer and with CanUpdate: a package the upgrade may install.
  WriteHostFile(prefix_.Host("C:\\Setup\\Files\\Packages\\NT900\\ZelSetup.ini"),
                "[SytemInfo]\r\nSysCpid=NT900\r\nDisplayName=P900\r\n[SetupInfo]\r\nVersion=V1.1.000\r\n"
                "Open=p.zip\r\nCanUpdate=1\r\n");
  PlugDevice();
  auto h = Handler();
  ASSERT_EQ(h->LoadPackages(), 0) << Log();
  auto other = h->GetPackages()->FindByCpid("NT900");
  EXPECT_EQ(other->UpgradeStatus(), "可安装");
  EXPECT_TRUE(other->Selected());
  for (const char* code : {kMain, kLinked}) h->GetPackages()->FindByCpid(code)->SetSelected(false);
  EXPECT_EQ(h->DoProcess(), -1);
  EXPECT_EQ(h->GetErrorText(), "处理产品[P900]时发生异常，请联系服务商！");
  EXPECT_NE(Log().find("漫钥盘上没有产品[NT900]的安装信息"), std::string::npos) << Log();
  EXPECT_TRUE(UpgradeFiles().empty());
  EXPECT_FALSE(fs::exists(prefix_.Host(Mirror() + "other.txt")));
}

TEST_F(UpgradeDeviceTest, ADeviceVersionThatIsNoNumberFailsTheCheck) {
  desc_.products[1].version = "V1.0.beta";
  PlugDevice();
  auto h = Handler();
  EXPECT_EQ(h->LoadPackages(), -1);
  EXPECT_EQ(h->GetErrorText(), "过滤漫钥盘安装包失败：版本号[V1.0.beta]中的[beta]不是有效的数字");
  EXPECT_NE(Log().find("TUpgradeHander.FilterPackage err :版本号[V1.0.beta]中的[beta]不是有效的数字"),
            std::string::npos)
      << Log();
  // The product before it has its verdict already.
  EXPECT_EQ(h->GetPackages()->FindByCpid(kMain)->UpgradeStatus(), "可升级");
}

// What the upgrade window and the unattended upgrade ask before they start: a
// device never started on this PC, and a product program that runs.
TEST_F(UpgradeDeviceTest, ANeverStartedDeviceAndARunningProductStopTheUpgradeBeforeItStarts) {
  desc_.started = false;
  PlugDevice();
  ASSERT_TRUE(info_->Refresh()) << info_->ErrorText();
  DeviceUpgradeBlock block = CheckDeviceUpgrade(*info_);
  EXPECT_EQ(block.kind, DeviceUpgradeBlock::kNeverStarted);
  EXPECT_EQ(block.message, "您尚未启动过漫钥盘，请启动后再进行升级！");

  desc_.started = true;
  PlugDevice();
  ASSERT_TRUE(info_->Refresh()) << info_->ErrorText();
  EXPECT_EQ(CheckDeviceUpgrade(*info_).kind, DeviceUpgradeBlock::kNone);

  // The device's own product runs from its program folder in the mirror.
  const std::string program = Mirror() + "Apps\\Main.exe";
  fs::copy_file(platform::testing::BinDir() / "nv_test_sleeper", prefix_.Host(program));
  auto running = platform::StartProgram(program, {"60000"});
  ASSERT_TRUE(running);
  for (int i = 0; i < 200 && platform::GetProcessImagePath(running->pid()).empty(); ++i) platform::Sleep(10);
  block = CheckDeviceUpgrade(*info_);
  platform::TerminateProcess(running->pid(), 0);
  running->Wait(5000);
  EXPECT_EQ(block.kind, DeviceUpgradeBlock::kProductRunning);
  EXPECT_EQ(block.message, "电子税务局软件正在运行，请关闭后再安装。");
}

}  // namespace
}  // namespace install

namespace install {
namespace {

// Faults the emulated device can inject, each leaving a device that reads as
// it is: never up to date without the upgrade, and never given up for the
// local disk.
class DeviceFaultTest : public UpgradeDeviceTest {
 protected:
  // The device's own product as a sub-application (install type "1").
  void MakeMainSubApplication(const std::string& minVer, const std::string& version) {
    const std::string ini = "C:\\Setup\\Files\\Packages\\" + std::string(kMain) + "\\ZelSetup.ini";
    std::string text = ReadHostFile(prefix_.Host(ini));
    text = platform::ReplaceAll(text, "Version=V1.1.000\r\nMinVer=V1.0.000", "Version=" + version + "\r\nMinVer=" + minVer);
    WriteHostFile(prefix_.Host(ini), text + "[ExtraInfo]\r\ninstallType=1\r\nAppsCode=A01\r\n");
  }
  std::string Status(TUpgradeHander& h, const char* code) {
    return h.GetPackages()->FindByCpid(code)->UpgradeStatus();
  }
  std::map<std::string, std::string> PrivateArea() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(DeviceFolder(0) / "private"))
      if (e.is_regular_file()) files[e.path().filename().string()] = ReadHostFile(e.path());
    return files;
  }
};

TEST_F(DeviceFaultTest, ThePackageGoesToThePublicAreaOfTheDeviceWhoseProductsAreRead) {
  struct Case {
    const char* what;
    bool libraryNamesTheDrive;  // else the blank stick holds a launcher the scan finds first
    int result;
  } cases[] = {
      {"the library names the device's own drive", true, 0},
      {"another stick's drive is refused", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(prefix_.root() / "devices", ec);
    // Device 0: a blank stick at F:; device 1: the suite's device at G:.
    testing::DeviceSetup blank{0, "F:", {}, {}, {}};
    if (!c.libraryNamesTheDrive) blank.publicFiles["RoamKey/RKXLauncher.exe"] = "a launcher";
    AddDevice(blank);
    desc_.number = 1;
    desc_.publicDrive = "G:";
    PlugDevice();
    if (!c.libraryNamesTheDrive) SetFailure(1, "GetPublicBF", "always");
    auto h = Handler();
    EXPECT_EQ(h->LoadPackages(), c.result) << h->GetErrorText() << Log();
    if (c.result == 0) {
      EXPECT_EQ(h->DoProcess(), 0) << h->GetErrorText() << Log();
    } else {
      EXPECT_EQ(h->GetErrorText(),
                "过滤漫钥盘安装包失败：无法确认开放区[F:]属于所选漫钥盘（读取设备开放区盘符失败。），未写入任何文件。");
    }
    EXPECT_FALSE(fs::exists(PublicFile(0, "RoamKey/Upgrade")));
    const bool delivered = fs::exists(PublicFile(1, "RoamKey/Upgrade")) && !fs::is_empty(PublicFile(1, "RoamKey/Upgrade"));
    EXPECT_EQ(delivered, c.result == 0);
    EXPECT_EQ(fs::exists(prefix_.Host(Mirror() + "Apps\\Data\\main.txt")), c.result == 0);
  }
}

TEST_F(DeviceFaultTest, AnInterruptedUpgradeLeavesTheOldDeviceAndARunAgainCompletes) {
  struct Case {
    const char* what;
    const char* call;
    const char* value;
  } cases[] = {
      {"the archive's write is cut half way", "WriteFile", "1"},
      {"the private area stops answering after the public package was made", "ReadFile", "always"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeMainSubApplication("V1.0.000", "V1.1.000");
    PlugDevice();
    const auto before = PrivateArea();
    {
      auto h = Handler();
      ASSERT_EQ(h->LoadPackages(), 0) << h->GetErrorText() << Log();
      SetFailure(0, c.call, c.value);
      EXPECT_EQ(h->DoProcess(), -1);
    }
    EXPECT_EQ(PrivateArea(), before);
    EXPECT_TRUE(UpgradeFiles().empty());
    SetFailure(0, c.call, "0");

    // The device still reads the old version, so the upgrade runs again.
    auto again = Handler();
    ASSERT_EQ(again->LoadPackages(), 0) << again->GetErrorText() << Log();
    EXPECT_EQ(Status(*again, kMain), "可升级");
    EXPECT_EQ(again->GetPackages()->FindByCpid(kMain)->InstalledVer(), "V1.0.000");
    ASSERT_EQ(again->DoProcess(), 0) << again->GetErrorText() << Log();
    std::string error;
    ASSERT_TRUE(ForgeUnZipFiles(platform::ToWindowsPath(PrivateFile(0, "soft_07040100030000.zip")), "C:\\soft\\",
                                error, "*.*"))
        << error;
    EXPECT_EQ(ReadHostFile(prefix_.Host("C:\\soft\\main.txt")), "new " + std::string(kMain));
    auto after = Handler();
    ASSERT_EQ(after->LoadPackages(), 0) << after->GetErrorText();
    EXPECT_EQ(Status(*after, kMain), "已经是最新版本，不用升级");
  }
}

// A device on which an older installer left a sub-application entry without
// a software name, upgraded twice in a row with install type "1": the
// product keeps its descriptor (and with it its folders) throughout.
TEST_F(DeviceFaultTest, TwoSubApplicationUpgradesInARowBothSucceed) {
  MakeMainSubApplication("V1.0.000", "V1.1.000");
  PlugDevice();
  std::string list = ReadHostFile(PrivateFile(0, "APPLIST.XML"));
  list.insert(list.rfind("</applist>"), "<app softname=\"\" sfbbkzapp=\"1\" lxapp=\"2\" cpbm=\"" + std::string(kMain) +
                                            "\" appfile=\"\" bbh=\"V1.0.000\" uppath=\"%YWXTPATH%\"/>\n");
  WriteHostFile(PrivateFile(0, "APPLIST.XML"), list);
  for (const char* version : {"V1.1.000", "V1.2.000"}) {
    SCOPED_TRACE(version);
    if (std::string(version) == "V1.2.000") MakeMainSubApplication("V1.1.000", version);
    auto h = Handler();
    ASSERT_EQ(h->LoadPackages(), 0) << h->GetErrorText() << Log();
    EXPECT_EQ(Status(*h, kMain), "可升级");
    EXPECT_EQ(CheckDeviceUpgrade(*info_).kind, DeviceUpgradeBlock::kNone) << CheckDeviceUpgrade(*info_).where;
    ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText() << Log();
    auto after = Handler();
    ASSERT_EQ(after->LoadPackages(), 0) << after->GetErrorText();
    EXPECT_EQ(after->GetPackages()->FindByCpid(kMain)->InstalledVer(), version);
    EXPECT_EQ(Status(*after, kMain), "已经是最新版本，不用升级");
    EXPECT_EQ(info_->GetAppByCode(kMain)->SoftCfg.SoftMC, "电子税务局");
  }
  // One entry of the installer's for the product, under the product's name.
  list = platform::AnsiToUtf8(ReadHostFile(PrivateFile(0, "APPLIST.XML")));
  EXPECT_NE(list.find("<app softname=\"电子税务局\" sfbbkzapp=\"1\" lxapp=\"2\" cpbm=\"07040100030000\" appfile=\"\" "
                      "bbh=\"V1.2.000\""),
            std::string::npos)
      << list;
  EXPECT_EQ(list.find("lxapp=\"2\""), list.rfind("lxapp=\"2\"")) << list;
}

TEST_F(DeviceFaultTest, ADeviceThatDoesNotAnswerFailsTheUpgradeWithoutALocalInstall) {
  struct Case {
    const char* what;
    const char* call;
    std::string error;
  } cases[] = {
      {"initialising fails", "Init", "过滤漫钥盘安装包失败：初始化设备接口失败：设备无响应。"},
      {"its private area cannot be read", "GetFileList", "过滤漫钥盘安装包失败：漫钥盘设备无响应：读取目录[\\]失败。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlugDevice();
    SetFailure(0, c.call, "always");
    auto h = Handler();
    EXPECT_EQ(h->LoadPackages(), -1);
    EXPECT_EQ(h->GetErrorText(), c.error);
    EXPECT_FALSE(h->DeviceMode());
    // Pressed anyway: the processor does not take the local road either.
    h->GetPackages()->FindByCpid(kLinked)->SetSelected(true);
    EXPECT_EQ(h->DoProcess(), -1);
    EXPECT_FALSE(fs::exists(prefix_.Host("C:\\Program Files\\Norvane")));
    EXPECT_FALSE(fs::exists(prefix_.Host(Mirror() + "linked.txt")));
    SetFailure(0, c.call, "0");
  }
  // Without the device library the upgrade is local, as it is with no device.
  SetVoblLibraryPath("C:\\Setup\\Resource\\Missing.dll");
  TRkbInstallServiceImp service(info_, kProgramDir);
  EXPECT_FALSE(service.PrepareDevice());
  EXPECT_EQ(service.DeviceFaultText(), "");
  SetVoblLibraryPath("");
}

}  // namespace
}  // namespace install
