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
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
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
