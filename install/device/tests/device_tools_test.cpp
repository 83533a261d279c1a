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
#include "standins/uniqudisk/emulated_device.h"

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

// Letters as Windows gives them: a stick gets its letter back while it is
// free, else the next free one; a letter asked for that another drive has is
// refused, and nothing is mapped over it.
TEST_F(DeviceToolsTest, PlugGivesAFreeLetterAndRefusesATakenOne) {
  const auto other = prefix_.root() / "stick";
  std::filesystem::create_directories(other);
  platform::DriveConfig cfg;
  cfg.type = platform::DriveType::kRemovable;
  ASSERT_TRUE(platform::Machine::Current().MapDrive('F', other, cfg));  // another stick at F:
  ASSERT_TRUE(platform::Machine::Current().MapDrive('D', other, cfg));  // and at D:
  AddDevice({0, "F:", {}, {}, {}}, /*mapDrive=*/false);
  AddDevice({1, "G:", {}, {}, {}}, /*mapDrive=*/false);
  auto driveOf = [&](int number) {
    auto device = uniqudisk::FindDevice(prefix_.root(), number);
    return device ? uniqudisk::ReadDeviceSetting(*device, "Device", "PublicDrive") : std::string();
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    int device;
    const char* drive;  // the device's drive afterwards
  } cases[] = {
      {"its letter is taken: the next free one", {"plug", "0"}, 0, 0, "E:"},
      {"a taken letter asked for", {"plug", "1", "D"}, 1, 1, "G:"},
      {"a free letter asked for", {"plug", "1", "h"}, 0, 1, "H:"},
      {"plugged again: its own letter", {"plug", "1"}, 0, 1, "H:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run("nvmachine", c.args), c.exitCode);
    EXPECT_EQ(driveOf(c.device), c.drive);
  }
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::read_symlink(prefix_.root() / "dosdevices" / "d:"), other));
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::read_symlink(prefix_.root() / "dosdevices" / "e:"),
                                          DeviceFolder(0) / "public"));
  std::string msg;
  EXPECT_EQ(Vobl_RW_InitDevice(msg), kDeviceChoiceNone);
  std::string drive;
  ASSERT_TRUE(Vobl_RW_GetPublicBF(1, drive, msg)) << msg;
  EXPECT_EQ(drive, "H:");  // the library reports the letter the device got
}

}  // namespace
}  // namespace install
