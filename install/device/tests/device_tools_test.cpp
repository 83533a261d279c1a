// The tools that make and plug devices, run as their users run them, and the
// installer reading what they made through the stand-in library.
#include <filesystem>

#include <gtest/gtest.h>

#include "install/device/rkb_install_info.h"
#include "install/device/tests/device_fixture.h"
#include "install/device/vobl_rw.h"
#include "platform/drives.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/processes.h"

namespace install {
namespace {

using platform::testing::BinDir;
using platform::testing::WriteHostFile;

class DeviceToolsTest : public testing::DeviceTest {
 protected:
  int Run(const char* tool, const std::vector<std::string>& args) {
    platform::StartOptions options;
    options.inheritOutput = false;
    auto child = platform::StartProgram(platform::ToWindowsPath(BinDir() / tool), args, options);
    if (!child || child->Wait(60000) != platform::WaitResult::kSignaled) return -1;
    // The tool changed machine.ini: read it again.
    std::string error;
    EXPECT_TRUE(platform::UsePrefix(prefix_.root(), &error)) << error;
    return static_cast<int>(child->exitCode().value_or(1));
  }
};

TEST_F(DeviceToolsTest, ImageMadeByNvpackIsFoundAndReadAfterPlugging) {
  const auto description = prefix_.root() / "device.ini";
  WriteHostFile(description,
                "[Device]\nNumber=3\nPublicDrive=H:\nCpbm=07040100050000\nZoneCode=13000000\n"
                "[Product 07040100030000]\nSoftName=电子税务局\nVersion=V2.1.005\nRevertFileName=soft_main.zip\n"
                "UpgradeBase=V2.1.005\nUpgradeTarget=V2.1.006\n"
                "[Product 10100001]\nSoftName=增值税申报\nForm=xml\nSfbbkzapp=0\n");
  ASSERT_EQ(Run("nvpack", {"device", description.string()}), 0);
  EXPECT_FALSE(platform::IsDriveReady("H:\\"));  // made, not plugged in

  ASSERT_EQ(Run("nvmachine", {"plug", "3"}), 0);
  EXPECT_EQ(platform::GetDriveType("H:\\"), platform::DriveType::kRemovable);
  EXPECT_TRUE(platform::IsUsbBus("H:\\"));
  TRkbInstallInfoImp info("C:\\Prog\\");
  ASSERT_TRUE(info.Refresh()) << info.ErrorText();
  EXPECT_EQ(info.GetPublicDrive(), "H:");
  EXPECT_EQ(info.GetRKXVersion(), "RKX5");
  ASSERT_EQ(info.GetAppCount(), 1);
  auto rec = info.GetAppByCode("07040100030000");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Version, "V2.1.006");
  EXPECT_TRUE(rec->UpgradeAllowed);
  EXPECT_EQ(rec->SoftCfg.AppVersion, "V2.1.005");
  EXPECT_EQ(rec->SoftCfg.RevertFileName, "soft_main.zip");

  ASSERT_EQ(Run("nvmachine", {"unplug", "3"}), 0);
  EXPECT_EQ(platform::GetDriveType("H:\\"), platform::DriveType::kNoRootDir);
  std::string msg;
  EXPECT_EQ(Vobl_RW_InitDevice(msg), kDeviceChoiceNone);

  EXPECT_NE(Run("nvmachine", {"plug", "7"}), 0);  // no such device
  WriteHostFile(description, "[Device]\nNumber=x\n");
  EXPECT_NE(Run("nvpack", {"device", description.string()}), 0);
}

}  // namespace
}  // namespace install
