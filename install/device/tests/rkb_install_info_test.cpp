/*
 * Tests TRkbInstallInfoImp, which reads a plugged device image through its lists and descriptors
 * and answers per product: paths, versions, whether an upgrade is allowed, the device generation
 * and the local mirror folder. RkbInstallInfoTest builds a DeviceImageDesc with three products,
 * and each test plugs a variant, constructs the info object on kProgramDir and calls Refresh
 * before querying. Also covered are the upgrade package name and CRC text helpers, the search for
 * the mirror across fixed disks, and what a damaged or missing list does to products already read.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "install/device/rkb_install_info.h"
#include "install/device/tests/device_image_fixture.h"
#include "install/device/upgrade_package.h"
#include "platform/files.h"
#include "platform/winpath.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using testing::DeviceImageTest;

class RkbInstallInfoTest : public DeviceImageTest {
 protected:
  // There are three products on purpose. The second has an XML descriptor and a second soft name,
  // so both descriptor forms are read. The third is listed but must be skipped.
  DeviceImageDesc Image() {
    DeviceImageDesc desc;
    desc.products = {Product("07040100030000", "电子税务局"), Product("10100001", "增值税申报")};
    desc.products[1].xmlDescriptor = true;
    desc.products[1].softName2 = "增值税";
    auto ignored = Product("10100002", "不计入");
    // Set after Product() so that only this entry is excluded.
    ignored.sfbbkzapp = "0";
    desc.products.push_back(ignored);
    return desc;
  }
};

TEST_F(RkbInstallInfoTest, ReadsTheListedProductsWithTheirDescriptorsInBothForms) {
  const DeviceImageDesc desc = Image();
  Plug(desc);
  TRkbInstallInfoImp info(kProgramDir);
  ASSERT_TRUE(info.Refresh()) << info.ErrorText();
  const std::string mirror = DeviceImageMirror(desc);
  // The fixture derives the mirror folder for this image on its own, and the info object must
  // reach the same path.
  EXPECT_EQ(info.GetLocalMirror(), mirror);
  EXPECT_EQ(info.GetRKXVersion(), "RKX4");
  ASSERT_EQ(info.GetAppCount(), 2);  // sfbbkzapp="0" is not tax software of the device
  // A skipped product cannot be found by code either; it is not only missing from the count.
  EXPECT_EQ(info.GetAppByCode("10100002"), nullptr);
  for (const char* code : {"07040100030000", "10100001"}) {
    SCOPED_TRACE(code);
    auto rec = info.GetAppByCode(code);
    ASSERT_TRUE(rec);
    // Every local path field is the mirror, which ends in a backslash, plus a fixed suffix, e.g.
    // mirror + "APPS\\MAIN.EXE".
    EXPECT_EQ(rec->SoftCfg.SoftPath, mirror + "APPS\\");
    EXPECT_EQ(rec->SoftCfg.YwxtPath, mirror + "APPS\\DATA\\");
    EXPECT_EQ(rec->SoftCfg.SoftExeFile, mirror + "APPS\\MAIN.EXE");
    // RKXYwxtPath and PublicProductDir point into the public drive F:, not into the mirror.
    EXPECT_EQ(rec->SoftCfg.RKXYwxtPath, "F:\\RoamKey\\DATA\\");
    EXPECT_EQ(rec->SoftCfg.RevertFileName, std::string("soft_") + code + ".zip");
    EXPECT_EQ(rec->SoftCfg.AppVersion, "V1.0.000");
    EXPECT_EQ(rec->Version, "V1.0.000");
    EXPECT_TRUE(rec->UpgradeAllowed);
    EXPECT_EQ(rec->PublicProductDir, "F:\\RoamKey\\");
  }
  // Indexes follow list order over the kept products, so 0 is the first listed product and 2 is
  // past the two kept.
  EXPECT_EQ(info.GetAppByIndex(0)->Cpbm, "07040100030000");
  EXPECT_EQ(info.GetAppByIndex(2), nullptr);
}

TEST_F(RkbInstallInfoTest, GenerationFollowsTheDeviceProductCode) {
  struct Case {
    const char* cpbm;
    const char* generation;
  } cases[] = {{"07040100050000", "RKX5"}, {"07040100030000", "RKX4"}, {"07040100050001", "RKX4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpbm);
    DeviceImageDesc desc = Image();
    desc.cpbm = c.cpbm;
    Plug(desc);
    TRkbInstallInfoImp info(kProgramDir);
    ASSERT_TRUE(info.Refresh()) << info.ErrorText();
    EXPECT_EQ(info.GetRKXVersion(), c.generation);
    // GetRKBCpbm hands back the device code unchanged in each case.
    EXPECT_EQ(info.GetRKBCpbm(), c.cpbm);
    // Either generation finds its descriptors.
    EXPECT_EQ(info.GetAppByCode("10100001")->SoftCfg.RevertFileName, "soft_10100001.zip");
  }
}

TEST_F(RkbInstallInfoTest, LinkedMainProductOfTheFifthGenerationTakesItsVersionFromItsDescriptorPath) {
  DeviceImageDesc desc = Image();
  desc.cpbm = "07040100050000";
  auto main = Product("07040100050000", "漫钥");
  main.lxapp = "1";
  main.appFile = "%APPLOAD%AppConfig\\AppInfo\\main.app";
  desc.products.push_back(main);
  Plug(desc);
  TRkbInstallInfoImp info(kProgramDir);
  ASSERT_TRUE(info.Refresh()) << info.ErrorText();
  auto rec = info.GetAppByCode("07040100050000");
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->Linked);
  // The linked main product is reported as not upgradable.
  EXPECT_FALSE(rec->UpgradeAllowed);
  // For this product, Version holds the resolved descriptor path: %APPLOAD% becomes mirror +
  // "RoamKey\\" and the rest is upper-cased, so AppConfig\\AppInfo\\main.app becomes
  // APPCONFIG\\APPINFO\\MAIN.APP.
  EXPECT_EQ(rec->Version, DeviceImageMirror(desc) + "RoamKey\\APPCONFIG\\APPINFO\\MAIN.APP");
}

TEST_F(RkbInstallInfoTest, CodesFallBackToTheProgramFilesAndThenToTheDevicesOwnCopy) {
  struct Case {
    const char* name;
    bool publicCfg;
    bool programFiles;
    const char* cpbm;
    const char* zone;
    const char* mainApp;
  } cases[] = {
      {"public file", true, true, "07040100030000", "13000000", "07040100030001"},
      {"program's descriptor and configuration", false, true, "07040400030000", "21000000", ""},
      // Without the program's codes the device's RKXSTAR.zip gives all three.
      {"the device's RKXSTAR.zip", false, false, "07040100030000", "13000000", "07040100030001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts without the program folder, so a case without program files cannot see
    // files written by the case before.
    fs::remove_all(prefix_.Host(std::string(kProgramDir)), ec);
    // The program's codes (07040400030000, 21000000) differ from the device's, which shows which
    // source won in each case.
    if (c.programFiles) WriteProgramFiles("07040400030000", "21000000");
    DeviceImageDesc desc = Image();
    desc.mainAppCpbm = "07040100030001";
    desc.publicStaticCfg = c.publicCfg;
    Plug(desc);
    TRkbInstallInfoImp info(kProgramDir);
    ASSERT_TRUE(info.Refresh()) << info.ErrorText();
    // The mirror is named after the program's codes only when the public file is absent; otherwise
    // it is the fixture's mirror for the image.
    EXPECT_EQ(info.GetLocalMirror(),
              c.programFiles && !c.publicCfg ? "C:\\" + MirrorFolderName(c.cpbm, c.zone, c.mainApp)
                                             : DeviceImageMirror(desc));
    // In the last case only the mirror is compared; its codes are not queried.
    if (c.publicCfg || c.programFiles) {
      EXPECT_EQ(info.GetRKBCpbm(), c.cpbm);
      EXPECT_EQ(info.GetZoneCode(), c.zone);
      EXPECT_EQ(info.GetMainAppCpbm(), c.mainApp);
    }
  }
  // The deciphered program descriptor is not left behind.
  std::vector<platform::FindData> left;
  // Every folder under C:\\Norvane is checked for the deciphered descriptor, whichever case
  // created it.
  platform::FindFiles("C:\\Norvane\\*", left);
  for (const auto& f : left) EXPECT_FALSE(platform::FileExists("C:\\Norvane\\" + f.name + "\\AppConfig\\AppInfo\\RKBAPPINFO.app")) << f.name;
}

TEST_F(RkbInstallInfoTest, UpgradePackageCrcDecidesWhetherTheProductMayBeUpgraded) {
  DeviceImageDesc desc = Image();
  desc.products[0].upgradeBase = "V1.0.000";
  desc.products[0].upgradeTarget = "V1.0.002";
  desc.products[1].upgradeBase = "V1.0.000";
  desc.products[1].upgradeTarget = "V1.0.003";
  // This product's package is written with a damaged CRC, so it must not be offered for upgrade,
  // although its version still reads as the package target.
  desc.products[1].damagedUpgradePackage = true;
  // A product without any upgrade package keeps its own version and stays upgradable.
  desc.products.push_back(Product("10100003", "无升级包"));
  Plug(desc);
  TRkbInstallInfoImp info(kProgramDir);
  ASSERT_TRUE(info.Refresh()) << info.ErrorText();
  struct Case {
    const char* code;
    bool allowed;
    const char* version;
  } cases[] = {{"07040100030000", true, "V1.0.002"}, {"10100001", false, "V1.0.003"}, {"10100003", true, "V1.0.000"}};
  for (const auto& c : cases) {
    auto rec = info.GetAppByCode(c.code);
    ASSERT_TRUE(rec) << c.code;
    EXPECT_EQ(rec->UpgradeAllowed, c.allowed) << c.code;
    EXPECT_EQ(rec->Version, c.version) << c.code;
  }
  EXPECT_EQ(info.GetUpgradePackageVersion("07040100030000"), "V1.0.002");
}

TEST(UpgradePackageName, CrcTextAndNameParts) {
  // Zero gives empty text. Other values are upper-case hex padded to six digits, so 0xABC gives
  // 000ABC, and eight-digit values are kept whole.
  EXPECT_EQ(CrcText(0), "");
  EXPECT_EQ(CrcText(0xABC), "000ABC");
  EXPECT_EQ(CrcText(0xDEADBEEF), "DEADBEEF");
  // The name layout is code "_" base "~" target "&" CRC ".zip"; a name without the "~target&CRC"
  // part does not parse.
  auto name = ParseUpgradePackageName("10100001_V1.0.000~V1.0.002&00C0FFEE.zip");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->productCode, "10100001");
  EXPECT_EQ(name->baseVersion, "V1.0.000");
  EXPECT_EQ(name->targetVersion, "V1.0.002");
  EXPECT_EQ(name->crc, "00C0FFEE");
  EXPECT_FALSE(ParseUpgradePackageName("10100001_V1.0.000.zip"));
}

TEST_F(RkbInstallInfoTest, MirrorIsFoundOnAnyFixedDiskThatIsNotOnUsb) {
  MapDrive('D', platform::DriveType::kFixed, false);
  // D is a plain local disk. E is fixed but on USB, so a mirror placed there is not found.
  MapDrive('E', platform::DriveType::kFixed, true);  // a USB hard disk
  struct Case {
    const char* mirrorDrive;
    bool found;
  } cases[] = {{"D:", true}, {"C:", true}, {"E:", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirrorDrive);
    DeviceImageDesc desc = Image();
    std::error_code ec;
    // All three candidate mirror roots are cleared, so only the drive chosen by the case holds a
    // mirror.
    for (const char* d : {"C:\\RKXLocalMirror", "D:\\RKXLocalMirror", "E:\\RKXLocalMirror"}) fs::remove_all(prefix_.Host(d), ec);
    desc.mirrorDrive = c.mirrorDrive;
    Plug(desc);
    TRkbInstallInfoImp info(kProgramDir);
    // Refresh is not called here; the mirror is already looked up once the object is constructed.
    const std::string mirror = info.GetLocalMirror();
    if (c.found) {
      EXPECT_EQ(mirror, DeviceImageMirror(desc));
    } else {
      // Not found: the folder it would be made in on the best local disk.
      EXPECT_NE(mirror, DeviceImageMirror(desc));
      EXPECT_EQ(platform::ExtractFileName(platform::ExcludeTrailingBackslash(mirror)),
                platform::ExtractFileName(platform::ExcludeTrailingBackslash(DeviceImageMirror(desc))));
      // Asking for the mirror path does not create the folder.
      EXPECT_FALSE(platform::DirectoryExists(mirror));
    }
  }
}

TEST_F(RkbInstallInfoTest, MirrorByDeviceIdentityAndAfterTheGenerationUpgrade) {
  MapDrive('D', platform::DriveType::kFixed, false);
  {
    DeviceImageDesc desc = Image();
    desc.guid = "{5B0E5E4C-0000-4000-8000-000000000001}";
    desc.mirrorDrive = "D:";
    Plug(desc);
    TRkbInstallInfoImp info(kProgramDir);
    // With a GUID on the device, the mirror folder is named by that GUID under RKXLocalMirror on
    // D:, and no RKXID.DAT is written to the program folder.
    EXPECT_EQ(info.GetLocalMirror(), "D:\\RKXLocalMirror\\{5B0E5E4C-0000-4000-8000-000000000001}\\");
    EXPECT_FALSE(platform::FileExists(std::string(kProgramDir) + "RKXID.DAT"));
  }
  {
    // A name from the device never leads out of the mirror folders.
    DeviceImageDesc desc = Image();
    desc.mirrorDrive = "";
    Plug(desc);
    // RKXID.DAT in the private area carries a GUID with parent-directory parts. The mirror falls
    // back to the folder named from code and zone, and only the part after the drive letter is
    // compared.
    platform::testing::WriteHostFile(PrivateFile(0, "RKXID.DAT"), "[RKX]\r\nGUID=..\\..\\Windows\r\n");
    TRkbInstallInfoImp info(kProgramDir);
    const std::string mirror = info.GetLocalMirror();
    EXPECT_EQ(mirror.substr(2), "\\" + MirrorFolderName(desc.cpbm, desc.zoneCode, "")) << mirror;
  }
  {
    // Upgraded from generation 4: the mirror of the old main product.
    DeviceImageDesc old = Image();
    old.cpbm = "07040100030000";
    // The old and new images differ in code and zone, so reaching the old mirror shows that up4t5
    // leads back to the earlier generation's folder.
    old.zoneCode = "130013";
    old.mirrorDrive = "D:";
    Plug(old);
    DeviceImageDesc desc = Image();
    desc.cpbm = "07040100050000";
    desc.zoneCode = "13000000";
    desc.up4t5 = true;
    desc.mirrorDrive = "";
    Plug(desc);
    TRkbInstallInfoImp info(kProgramDir);
    EXPECT_EQ(info.GetLocalMirror(), DeviceImageMirror(old) + "Apps\\ZELPORTAL1.2_USB\\");
  }
}

TEST_F(RkbInstallInfoTest, DamagedListKeepsTheProductsReadBefore) {
  Plug(Image());
  TRkbInstallInfoImp info(kProgramDir);
  ASSERT_TRUE(info.Refresh()) << info.ErrorText();
  // The first good read fixes the count at two, and the failed refreshes are measured against it.
  ASSERT_EQ(info.GetAppCount(), 2);
  struct Case {
    const char* name;
    std::string applist;  // "" removes it
    const char* error;
    int countAfter;
  } cases[] = {
      {"damaged", "<?xml version=\"1.0\"?><applist><app sfbbkzapp=\"1\"", "解析APPLIST.XML文件失败：", 2},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]>"
       "<applist><app sfbbkzapp=\"1\" cpbm=\"&x;\" softname=\"电子税务局\"/></applist>",
       "解析APPLIST.XML文件失败：", 2},
      {"missing", "", "AppList.xml文件丢失，无法获取漫钥盘安装信息。", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list text means deleting the file, which gives the missing-list case.
    if (c.applist.empty()) fs::remove(PrivateFile(0, "APPLIST.XML"));
    else platform::testing::WriteHostFile(PrivateFile(0, "APPLIST.XML"), c.applist);
    // Each refresh fails with an error starting with the case's prefix. A damaged list, or one
    // with an external entity, keeps the two products read before; a missing list leaves none.
    EXPECT_FALSE(info.Refresh());
    EXPECT_EQ(info.ErrorText().rfind(c.error, 0), 0u) << info.ErrorText();
    EXPECT_EQ(info.GetAppCount(), c.countAfter);
  }
  // The temporary copy of the list in the program folder is gone after the failed refreshes.
  EXPECT_FALSE(platform::FileExists(std::string(kProgramDir) + "tempAppList.xml"));
}

}  // namespace
}  // namespace install
