/*
 * Checks the disk queries against drives configured on the test machine: gigabyte rounding, the
 * choice of a local disk for temporary work, the work folder itself, and per-drive information
 * with its error text. DrivesTest maps temporary folders as drive letters with a set type, USB
 * flag and free space, and changes C:'s free space through the machine's saved configuration.
 */
#include "install/services/disk_info.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::DriveConfig;
using platform::DriveType;
using platform::testing::TempDir;
using platform::testing::TempPrefix;

constexpr uint64_t kGB = 1024ull * 1024 * 1024;

TEST(DiskInfo, GigabytesRoundHalvesToEven) {
  // Rounding to two decimals sends an exact half to the even digit: 0.125 GB becomes 0.12, and
  // 0.375 GB becomes 0.38.
  EXPECT_EQ(BytesToGB(kGB / 8), 0.12);      // 0.125
  EXPECT_EQ(BytesToGB(3 * kGB / 8), 0.38);  // 0.375
  EXPECT_EQ(BytesToGB(10 * kGB), 10.0);
  EXPECT_EQ(BytesToGB(0), 0.0);
}

class DrivesTest : public ::testing::Test {
 protected:
  TempPrefix prefix;
  TempDir d, e, f, g;

  void Map(char letter, const fs::path& target, DriveType type, bool usb, uint64_t freeBytes) {
    DriveConfig cfg;
    cfg.type = type;
    cfg.usb = usb;
    cfg.freeBytes = freeBytes;
    cfg.totalBytes = 1000 * kGB;
    cfg.volumeName = std::string("VOL_") + letter;
    // The serial follows the letter: for E (0x45), 0x1234ABCD + 0x45 = 0x1234AC12, printed below
    // as eight upper-case hex digits.
    cfg.serial = 0x1234ABCDu + static_cast<uint32_t>(letter);
    ASSERT_TRUE(platform::Machine::Current().MapDrive(letter, target, cfg));
  }
  void SetDriveC(uint64_t freeBytes) {
    platform::MachineConfig cfg = platform::Machine::Current().config();
    cfg.drives['C'].freeBytes = freeBytes;
    ASSERT_TRUE(platform::Machine::Current().SaveConfig(cfg));
  }
};

TEST_F(DrivesTest, BestLocalDiskSkipsUsbAndRemovable) {
  // C has only 1 GB, D is largest but on USB and F is removable; E and G tie at 50 GB and the
  // earlier letter wins.
  SetDriveC(1 * kGB);
  Map('D', d.path(), DriveType::kFixed, /*usb=*/true, 900 * kGB);  // fixed but on USB
  Map('E', e.path(), DriveType::kFixed, false, 50 * kGB);
  Map('F', f.path(), DriveType::kRemovable, false, 800 * kGB);
  Map('G', g.path(), DriveType::kFixed, false, 50 * kGB);  // a tie: E comes first
  EXPECT_TRUE(IsUsbDrive('D'));
  EXPECT_FALSE(IsUsbDrive('E'));
  EXPECT_FALSE(IsUsbDrive('Q'));
  EXPECT_EQ(GetBestLocalDisk(), "E:\\");

  const std::string work = GetTempWorkDir();
  ASSERT_EQ(work.size(), std::string("E:\\temp\\").size() + 36 + 1) << work;
  EXPECT_EQ(work.rfind("E:\\temp\\", 0), 0u);
  EXPECT_EQ(work.back(), '\\');
  EXPECT_TRUE(platform::DirectoryExists(work));
  EXPECT_NE(GetTempWorkDir(), work);
}

TEST_F(DrivesTest, DiskInfoOfADriveAndOfNone) {
  Map('E', e.path(), DriveType::kFixed, false, 3 * kGB / 8);
  DiskInfo info;
  std::string error;
  GetDiskInfo('E', info, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(info.volumeName, "VOL_E");
  EXPECT_EQ(info.serial, "1234AC12");
  EXPECT_EQ(info.freeGB, 0.38);
  EXPECT_EQ(info.totalGB, 1000.0);
  EXPECT_EQ(GetDiskFreeGB("E:\\Program Files\\X"), 0.38);
  // An empty path gives 0.0 rather than an error.
  EXPECT_EQ(GetDiskFreeGB(""), 0.0);

  GetDiskInfo('Q', info, error);
  // An unmapped letter sets the error text.
  EXPECT_EQ(error, "您选择的安装路径无效，磁盘信息不能完全返回。获取磁盘空间大小失败。");
}

}  // namespace
}  // namespace install
