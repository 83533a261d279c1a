/*
 * Tests writing packages to a plugged device. TRKXPublicUpgrade stages a public upgrade package,
 * and TRkbInstallServiceImp installs a package into the device's archives, mirror, database folder
 * and lists, answers product paths and versions, and prepares and releases the device library.
 * InstallServiceTest plugs an image with a main product and a linked product, writes two files
 * under kSource, and builds an info object and then a service that shares it. Snapshot and
 * ZipContents turn folders and archives into maps from name to content, so whole areas can be
 * compared before and after, a failing step included. The last test fetches the same objects
 * through the service registry.
 */
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "install/core/package.h"
#include "install/device/device_services.h"
#include "install/device/rkb_install_info.h"
#include "install/device/rkb_install_service.h"
#include "install/device/rkx_public_upgrade.h"
#include "install/device/tests/device_image_fixture.h"
#include "install/device/upgrade_package.h"
#include "install/services/factories.h"
#include "install/services/message_box.h"
#include "install/services/tests/main_log.h"
#include "install/services/zip_forge.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/winpath.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::WriteHostFile;
using testing::DeviceImageTest;

// The device's main product code; every package is built for it, and it is the image's first
// product.
constexpr char kMain[] = "07040100030000";
// The folder packages are installed from; SetUp writes its two files.
constexpr char kSource[] = "C:\\work\\unpacked\\";

// Every file below a host folder with its contents.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder, so two snapshots are equal exactly when no regular file
  // was added, removed or changed; empty folders do not show up.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadHostFile(e.path());
  return files;
}

class InstallServiceTest : public DeviceImageTest {
 protected:
  void SetUp() override {
    DeviceImageTest::SetUp();
    // The main product's rkxYwxtPath uses a placeholder and the second product is linked; the path
    // test relies on the linked one resolving to the mirror itself.
    desc_.products = {Product(kMain, "电子税务局")};
    desc_.products[0].rkxYwxtPath = "%RKXYWXTPATH%Data\\";
    auto vat = Product("10100001", "增值税申报");
    vat.lxapp = "1";
    desc_.products.push_back(vat);
    WriteHostFile(prefix_.Host(std::string(kSource) + "bin\\new.dll"), "the new library");
    WriteHostFile(prefix_.Host(std::string(kSource) + "readme.txt"), "what is new");
  }
  void PlugImage() {
    Plug(desc_);
    MakeService();
  }
  void MakeService() {
    // The info object is shared, so the service holds the same instance the test queries for the
    // mirror.
    info_ = std::make_shared<TRkbInstallInfoImp>(kProgramDir);
    // It is refreshed before the service is built, so it already holds the plugged image's
    // products.
    ASSERT_TRUE(info_->Refresh()) << info_->ErrorText();
    service_ = std::make_unique<TRkbInstallServiceImp>(info_, kProgramDir);
  }
  // Every package targets kMain with apps code A01, a descriptor, temporary and renamed databases
  // and an install path under F:\\RoamKey\\Apps\\A01\\. Install type "1" takes the sub-application
  // path, while other types only stage a public upgrade.
  PackagePtr Package(const std::string& installType, const std::string& minVer = "V1.0.001",
                     const std::string& version = "V1.0.002") {
    auto p = std::make_shared<TPackage>("");
    p->SetSysCpid(kMain);
    p->SetMinVer(minVer);
    p->SetVersion(version);
    p->SetSelected(true);
    p->SetinstallType(installType);
    p->SetAppsCode("A01");
    p->SetVerControlFile("%APPLOAD%AppConfig\\AppInfo\\a01.app");
    p->SetTempDataBase("new.db");
    p->SetReNameDataBase("tax.db");
    p->SetInstalledPath("F:\\RoamKey\\Apps\\A01\\");
    return p;
  }
  std::vector<std::string> UpgradeFiles() {
    std::vector<std::string> names;
    // Lists only the file names directly inside the public RoamKey/Upgrade folder.
    for (const auto& e : fs::directory_iterator(PublicFile(0, "RoamKey/Upgrade"))) names.push_back(e.path().filename().string());
    return names;
  }
  // The entries of a zip archive on the host, unpacked.
  std::map<std::string, std::string> ZipContents(const fs::path& zip) {
    const std::string dir = "C:\\unzip" + std::to_string(unzipCount_++) + "\\";
    std::string error;
    EXPECT_TRUE(ForgeUnZipFiles(platform::ToWindowsPath(zip), dir, error, "*.*")) << error;
    return Snapshot(prefix_.Host(dir));
  }

  DeviceImageDesc desc_;
  std::shared_ptr<TRkbInstallInfoImp> info_;
  std::unique_ptr<TRkbInstallServiceImp> service_;
  int unzipCount_ = 0;
};

TEST_F(InstallServiceTest, PublicUpgradeMakesANewPackageOrMergesIntoTheWaitingOne) {
  struct Case {
    const char* name;
    const char* oldBase;  // "" = no waiting package
    const char* minVer;
    const char* expectedBase;
    bool selected;
  } cases[] = {
      {"new package", "", "V1.0.001", "V1.0.001", true},
      {"merge keeps the lower waiting base", "V1.0.000", "V1.0.001", "V1.0.000", true},
      {"merge takes the lower new base", "V1.0.005", "V1.0.001", "V1.0.001", true},
      {"unselected package writes nothing", "", "V1.0.001", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desc_.products[0].upgradeBase = c.oldBase;
    // A waiting package exists only when an old base is given, and it targets V1.0.001.
    desc_.products[0].upgradeTarget = *c.oldBase ? "V1.0.001" : "";
    Plug(desc_);
    auto package = Package("0", c.minVer);
    package->SetSelected(c.selected);
    // Takes the public drive, the source folder, the package and the program folder; no service
    // object is involved.
    TRKXPublicUpgrade upgrade("F:", kSource, package, kProgramDir);
    ASSERT_TRUE(upgrade.UpgradePubUpdateFiles(kMain)) << upgrade.ErrorText();
    const auto files = UpgradeFiles();
    if (!c.expectedBase) {
      EXPECT_TRUE(files.empty());
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    auto name = ParseUpgradePackageName(files[0]);
    ASSERT_TRUE(name) << files[0];
    // The merged package takes the lower base. Waiting V1.0.000 against new V1.0.001 keeps
    // V1.0.000; waiting V1.0.005 against new V1.0.001 takes V1.0.001.
    EXPECT_EQ(name->baseVersion, c.expectedBase);
    EXPECT_EQ(name->targetVersion, "V1.0.002");
    const fs::path zip = PublicFile(0, "RoamKey/Upgrade/" + files[0]);
    // The package written, new or merged, passes the integrity check on its CRC.
    EXPECT_TRUE(IsUpgradePackageIntact(platform::ToWindowsPath(zip))) << files[0];
    const auto entries = ZipContents(zip);
    EXPECT_EQ(entries.at("bin/new.dll"), "the new library");
    EXPECT_EQ(entries.count("Upgrade.txt"), *c.oldBase ? 1u : 0u);  // the waiting package's own file stays
    // A temp folder under the program folder may remain, but only if it is empty.
    EXPECT_FALSE(platform::DirectoryExists(std::string(kProgramDir) + "temp\\") &&
                 !fs::is_empty(prefix_.Host(std::string(kProgramDir) + "temp")));
  }
}

TEST_F(InstallServiceTest, InstallTypeOtherThanOneNeverTouchesThePrivateArea) {
  PlugImage();
  const auto before = Snapshot(DeviceFolder(0) / "private");
  EXPECT_EQ(service_->InstallToDevice(kSource, Package("0")), 0);
  // Install type "0" leaves the private area identical file by file and only puts one package in
  // the public Upgrade folder.
  EXPECT_EQ(Snapshot(DeviceFolder(0) / "private"), before);
  EXPECT_EQ(UpgradeFiles().size(), 1u);
}

TEST_F(InstallServiceTest, SubApplicationGoesIntoTheArchivesTheMirrorAndTheLists) {
  Plug(desc_);
  // A public list is written first, so the test can see it replaced by the same text as the
  // private list.
  WriteHostFile(PublicFile(0, "RoamKey/APPLIST.XML"), "<applist/>");
  // The temporary database in the public Data folder is what the install renames to tax.db.
  WriteHostFile(PublicFile(0, "RoamKey/Data/new.db"), "database");
  MakeService();
  ASSERT_EQ(service_->InstallToDevice(kSource, Package("1")), 0);

  // 1. The software archive holds the package's files.
  EXPECT_EQ(ZipContents(PrivateFile(0, "soft_07040100030000.zip")).at("bin/new.dll"), "the new library");
  // 2. The base archive: the difference files and the apps code; the mirror too.
  const auto base = ZipContents(PrivateFile(0, "RKXBASE.zip"));
  EXPECT_EQ(base.at("AppConfig/Difference/AppsLib/A01/bin/new.dll"), "the new library");
  EXPECT_NE(base.at("AppConfig/AppInfo/RKXStatic.cfg").find("AppsCode=A01"), std::string::npos);
  // The mirror gets the same difference files as the base archive, under the apps code's folder.
  EXPECT_TRUE(platform::FileExists(info_->GetLocalMirror() + "AppConfig\\Difference\\AppsLib\\A01\\bin\\new.dll"));
  // 3. The business database is renamed into place.
  EXPECT_TRUE(fs::exists(PublicFile(0, "RoamKey/Data/tax.db")));
  EXPECT_FALSE(fs::exists(PublicFile(0, "RoamKey/Data/new.db")));
  // 4. The lists, with the new entry's attributes in their order.
  // The entry names the product's own software, so that it reads back as
  // the product with its descriptor.
  const std::string list = ReadHostFile(PrivateFile(0, "APPLIST.XML"));
  // The private list is stored in the declared gb2312 encoding, so it is converted with AnsiToUtf8
  // before it is searched for the UTF-8 entry.
  EXPECT_NE(platform::AnsiToUtf8(list).find(
                "<app softname=\"电子税务局\" sfbbkzapp=\"1\" lxapp=\"2\" cpbm=\"07040100030000\" "
                "appfile=\"%APPLOAD%AppConfig\\AppInfo\\a01.app\" bbh=\"V1.0.002\" uppath=\"%YWXTPATH%\"/>"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("encoding=\"gb2312\""), std::string::npos);
  // APPDEF.XML and the public list are byte-for-byte copies of the private APPLIST.XML.
  EXPECT_EQ(ReadHostFile(PrivateFile(0, "APPDEF.XML")), list);
  EXPECT_EQ(ReadHostFile(PublicFile(0, "RoamKey/APPLIST.XML")), list);
  EXPECT_NE(ReadHostFile(PrivateFile(0, "APPINFO.XML")).find("<app cpbm=\"07040100030000\" apppath=\"F:\\RoamKey\\Apps\\A01\\\"/>"),
            std::string::npos);
  // No Addsubapptemp working folder remains in the program folder.
  EXPECT_FALSE(platform::DirectoryExists(std::string(kProgramDir) + "Addsubapptemp"));

  // The same sub-application once more (an upgrade run again): its code and
  // its entries are there once, the entry with the new version.
  ASSERT_EQ(service_->InstallToDevice(kSource, Package("1", "V1.0.002", "V1.0.003")), 0);
  const auto base2 = ZipContents(PrivateFile(0, "RKXBASE.zip"));
  EXPECT_NE(base2.at("AppConfig/AppInfo/RKXStatic.cfg").find("AppsCode=A01\r\n"), std::string::npos)
      << base2.at("AppConfig/AppInfo/RKXStatic.cfg");
  const std::string list2 = ReadHostFile(PrivateFile(0, "APPLIST.XML"));
  // find and rfind agree exactly when the text occurs at most once, so the second install left one
  // lxapp="2" entry.
  EXPECT_EQ(list2.find("lxapp=\"2\""), list2.rfind("lxapp=\"2\"")) << list2;
  EXPECT_NE(list2.find("bbh=\"V1.0.003\""), std::string::npos) << list2;
  const std::string info2 = ReadHostFile(PrivateFile(0, "APPINFO.XML"));
  // The same check keeps APPINFO.XML at a single entry for the main product code.
  EXPECT_EQ(info2.find("cpbm=\"07040100030000\""), info2.rfind("cpbm=\"07040100030000\"")) << info2;
}

TEST_F(InstallServiceTest, AFailingStepStopsTheLaterOnes) {
  PlugImage();
  const auto before = Snapshot(DeviceFolder(0) / "private");
  // The write of the software archive (step 1) fails half way: the archive
  // is put back, nothing later runs, no package waits in the public area.
  SetFailure(0, "WriteFile", "1");
  EXPECT_EQ(service_->InstallToDevice(kSource, Package("1")), -1);
  EXPECT_EQ(Snapshot(DeviceFolder(0) / "private"), before);
  EXPECT_TRUE(UpgradeFiles().empty());
  // The reason is logged in the installer's main log, prefixed with the class and method name.
  const std::string log = testing::ReadMainLogUtf8("C:\\Setup\\Install.exe");
  EXPECT_NE(log.find("TRkbInstallServiceImp.InstallToDevice err :办税软件包写入私密区失败。"),
            std::string::npos) << log;
}

TEST_F(InstallServiceTest, AppPathAndVersionOfDeviceProducts) {
  PlugImage();
  struct Case {
    std::string params;
    const char* code;
    std::string path;
    int versionResult;
  } cases[] = {
      {"aProductCode=07040100030000", kMain, info_->GetLocalMirror() + "APPS\\DATA\\", 0},
      {"x=1;aProductCode=10100001", "10100001", info_->GetLocalMirror(), 0},  // linked: the mirror itself
      {"aProductCode=999", "999", "", -1},
      {"", "", "", -1},
  };
  for (const auto& c : cases) {
    // Both outputs start as "stale", so the test sees that a failed lookup empties them.
    std::string path = "stale", version = "stale";
    service_->GetAppPath(c.params, path);
    EXPECT_EQ(path, c.path) << c.params;
    // 0 with the product's version for a known code; -1 with an empty version for an unknown or
    // empty code.
    EXPECT_EQ(service_->GetAppVersion(c.code, version), c.versionResult) << c.code;
    EXPECT_EQ(version, c.versionResult == 0 ? "V1.0.000" : "") << c.code;
  }
  // ParamListValue picks the named key from a ";"-separated list and turns &eq% into "=" and &lim%
  // into ";", so "x&eq%y&lim%z" gives "x=y;z".
  EXPECT_EQ(ParamListValue("a=1;aProductCode=x&eq%y&lim%z", "aProductCode"), "x=y;z");
}

TEST_F(InstallServiceTest, PrepareDeviceSetsTheFlagThatExitReleases) {
  TRkbInstallServiceImp service(nullptr, kProgramDir);
  // With no device plugged, PrepareDevice fails and leaves the flag clear, so a later call asks
  // again.
  EXPECT_FALSE(service.PrepareDevice());  // nothing plugged in: asked again later
  EXPECT_FALSE(DeviceInitialised());
  Plug(desc_);
  EXPECT_TRUE(service.PrepareDevice());
  EXPECT_TRUE(DeviceInitialised());
  // ReleaseDeviceOnExit clears the flag and frees the library, so file list calls fail afterwards.
  ReleaseDeviceOnExit();
  EXPECT_FALSE(DeviceInitialised());
  // Freed: the library answers nothing until initialised again.
  std::vector<TfileInfor> list;
  std::string msg;
  EXPECT_FALSE(Vobl_RW_GetFileList("\\", list, msg));
  // Once prepared, the service answers true again without initialising the library anew, so the
  // library stays freed.
  EXPECT_TRUE(service.PrepareDevice());  // prepared once: no second question
  EXPECT_FALSE(Vobl_RW_GetFileList("\\", list, msg));
}

TEST_F(InstallServiceTest, TwoDevicesEndTheProgramWithTheMessage) {
  // The threadsafe style re-runs the test binary for the child, so the death statement runs in a
  // fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Plug(desc_);
  DeviceImageDesc second = desc_;
  second.number = 1;
  // The second device has number 1 and public drive G:, so two devices are present.
  second.publicDrive = "G:";
  Plug(second);
  const auto before = Snapshot(prefix_.root() / "devices");
  EXPECT_EXIT(
      {
        SetMsgBoxHook([](int kind, std::string_view message, std::string_view, std::string_view, bool) {
          std::fprintf(stderr, "[%s] %.*s\n", MsgKindTitle(kind).c_str(), static_cast<int>(message.size()),
                       message.data());
          return kMsgResultLeft;
        });
        TRkbInstallServiceImp service(nullptr, kProgramDir);
        service.PrepareDevice();
        std::fprintf(stderr, "went on\n");
      },
      ::testing::ExitedWithCode(255), "\\[提示信息\\] 电脑上存在多个设备，请拔出多余的设备。");
  // The devices folder on the host is unchanged after the child ended.
  EXPECT_EQ(Snapshot(prefix_.root() / "devices"), before);
}

}  // namespace
}  // namespace install

namespace install {
namespace {

TEST_F(InstallServiceTest, RegistryHandsOutTheDeviceObjects) {
  Plug(desc_);
  RegisterDeviceServices();
  auto service = SysService().Query<IRkbServ>();
  ASSERT_TRUE(service);
  // Each query for the service makes a new object, while the info object is the same on every
  // query.
  EXPECT_NE(service, SysService().Query<IRkbServ>());  // a new service per request
  auto info = SysService().Query<IRkbAppsInstallInfoInt>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info, SysService().Query<IRkbAppsInstallInfoInt>());  // one info object per run
  ASSERT_TRUE(info->Refresh());
  std::string version;
  // The service answers the main product's version once the shared info object has been refreshed.
  EXPECT_EQ(service->GetAppVersion(kMain, version), 0);
  EXPECT_EQ(version, "V1.0.000");
}

}  // namespace
}  // namespace install
