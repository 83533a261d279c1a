/*
 * Checks the drive queries against a machine whose drives live below a temporary prefix. The
 * fixture maps each letter to a fresh host folder with a per-drive config through
 * Machine::Current(). Each test maps or saves its configs before it queries, so every query sees
 * the mapping as it stands at that moment. The queries cover the letter list and mask, type, bus,
 * readiness, free space and volume information. A failing query is checked both for its false or
 * sentinel result and for the Windows code it leaves in the last-error slot.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

// One gibibyte, so that free-space overrides such as 9 * kGiB read plainly and their order is easy
// to check.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

class DrivesTest : public ::testing::Test {
 protected:
  // Maps a letter to a fresh folder below the test prefix.
  fs::path Map(char letter, const DriveConfig& cfg) {
    // Each letter gets its own folder named after it, e.g. 'E' gives drive_E, so two mapped
    // letters never share a backing directory.
    const fs::path target = prefix_.root() / (std::string("drive_") + letter);
    fs::create_directories(target);
    // EXPECT rather than ASSERT: a failed mapping is reported, but the caller still gets the path
    // and the test goes on.
    EXPECT_TRUE(Machine::Current().MapDrive(letter, target, cfg));
    // The host path is returned so a test can stat the backing folder or remove it to simulate
    // missing media.
    return target;
  }

  // Holds the drive folders; every mapping made through Map points below it.
  testing::TempPrefix prefix_;
};

// Only the type, the bus flag and the optional free-space override are set. Every other field
// keeps its default, which the later tests rely on to see default volume names, serials, readiness
// and host-derived sizes.
DriveConfig Config(DriveType type, bool usb = false, std::optional<uint64_t> freeBytes = std::nullopt) {
  DriveConfig cfg;
  cfg.type = type;
  cfg.usb = usb;
  cfg.freeBytes = freeBytes;
  return cfg;
}

TEST_F(DrivesTest, LettersTypesAndBusComeFromThePrefix) {
  Map('E', Config(DriveType::kRemovable, /*usb=*/true));
  Map('D', Config(DriveType::kCdrom));
  // The prefix already provides C as fixed and Z as remote, so mapping E and then D still lists C,
  // D, E, Z in ascending order, whatever the order of mapping.
  EXPECT_EQ(GetLogicalDrives(), (std::vector<char>{'C', 'D', 'E', 'Z'}));
  // Bit n stands for the letter 'A' + n: C is bit 2, D bit 3, E bit 4 and Z bit 25, so the mask is
  // 0x1C + 0x2000000 = 0x200001C.
  EXPECT_EQ(GetLogicalDriveMask(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));

  struct Case {
    const char* root;
    DriveType type;
    bool usb;
  };
  // A root is accepted in several spellings: a full root, a bare letter, a letter with colon,
  // lower case, or a longer path whose first letter picks the drive. Here "e:\\RoamKey\\x.exe"
  // resolves to E.
  const Case cases[] = {
      {"C:\\", DriveType::kFixed, false},       {"c", DriveType::kFixed, false},
      {"D:", DriveType::kCdrom, false},         {"e:\\RoamKey\\x.exe", DriveType::kRemovable, true},
      {"Z:\\", DriveType::kRemote, false},
  };
  for (const Case& c : cases) {
    // The root is streamed into each failure message, so a failing row names its spelling.
    EXPECT_EQ(GetDriveType(c.root), c.type) << c.root;
    EXPECT_EQ(IsUsbBus(c.root), c.usb) << c.root;
    // Every mapped drive here has an existing backing folder and no ready override, so each counts
    // as ready.
    EXPECT_TRUE(IsDriveReady(c.root)) << c.root;
  }
}

TEST_F(DrivesTest, MissingDriveFailsWithPathNotFound) {
  DiskSpace space;
  VolumeInfo info;
  // Clearing the slot first proves the not-found code comes from GetDriveType and not from an
  // earlier call.
  SetLastError(0);
  // An unmapped letter reports kNoRootDir rather than kUnknown.
  EXPECT_EQ(GetDriveType("Q:\\"), DriveType::kNoRootDir);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  // Every call runs while the array is built, in order, and only its boolean result is kept. The
  // per-call error codes are not checked here; the last one is checked separately below.
  const struct {
    const char* what;
    bool result;
  } calls[] = {
      {"ready", IsDriveReady("Q:")},
      {"usb", IsUsbBus("Q:")},
      {"free space", GetDiskFreeSpace("Q:\\", space)},
      {"volume", GetVolumeInformation("q:\\", info)},
      {"not a drive", GetDiskFreeSpace("\\\\server\\share", space)},
  };
  // This also covers a UNC path, which GetDiskFreeSpace refuses because it names no drive letter.
  for (const auto& c : calls) EXPECT_FALSE(c.result) << c.what;
  // The slot is cleared again so the path-not-found code is known to come from
  // GetVolumeInformation alone.
  SetLastError(0);
  EXPECT_FALSE(GetVolumeInformation("Q:\\", info));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST_F(DrivesTest, FreeSpaceOverridesRankTheFixedDrives) {
  // Editing a copy of the machine config and saving it gives C, which the prefix provides, a
  // free-space override without remapping it.
  MachineConfig cfg = Machine::Current().config();
  cfg.drives['C'].freeBytes = 7 * kGiB;
  ASSERT_TRUE(Machine::Current().SaveConfig(cfg));
  Map('D', Config(DriveType::kFixed, false, 5 * kGiB));
  Map('E', Config(DriveType::kFixed, /*usb=*/true, 9 * kGiB));
  Map('F', Config(DriveType::kRemovable, false, 20 * kGiB));

  std::vector<std::pair<uint64_t, char>> fixed;
  // Only letters listed by GetLogicalDrives are ranked, and only the fixed ones among them.
  for (char letter : GetLogicalDrives()) {
    const std::string root = std::string(1, letter) + ":\\";
    // F is removable, so it is skipped despite its larger 20 GiB override.
    if (GetDriveType(root) != DriveType::kFixed) continue;
    DiskSpace space;
    ASSERT_TRUE(GetDiskFreeSpace(root, space)) << letter;
    // With an override, the free total and the amount available to the caller are equal, and
    // neither exceeds the drive's total size.
    EXPECT_EQ(space.totalFreeBytes, space.freeBytesAvailable);
    EXPECT_GE(space.totalBytes, space.freeBytesAvailable);
    fixed.emplace_back(space.freeBytesAvailable, letter);
  }
  // The sort is stable and descending by free bytes: E at 9 GiB, then C at 7, then D at 5. Ties
  // would keep letter order.
  std::stable_sort(fixed.begin(), fixed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Exactly C, D and E are fixed here, so exactly three rows are expected.
  ASSERT_EQ(fixed.size(), 3u);
  EXPECT_EQ(fixed[0], std::make_pair(9 * kGiB, 'E'));
  EXPECT_EQ(fixed[1], std::make_pair(7 * kGiB, 'C'));
  EXPECT_EQ(fixed[2], std::make_pair(5 * kGiB, 'D'));
  // The bus flag is set per drive independently of its type and free space, so a fixed drive can
  // still report USB.
  EXPECT_TRUE(IsUsbBus("E:"));
}

TEST_F(DrivesTest, SizesWithoutOverrideComeFromTheHost) {
  const fs::path target = Map('D', Config(DriveType::kFixed));
  struct statvfs vfs {};
  // The host's statvfs figures for the backing folder are what the layer reports when no override
  // is set.
  ASSERT_EQ(::statvfs(target.c_str(), &vfs), 0);
  DiskSpace space;
  ASSERT_TRUE(GetDiskFreeSpace("D:\\", space));
  // Total size is the block count times the fragment size, e.g. 1000 blocks of 4096 bytes gives
  // 4,096,000.
  EXPECT_EQ(space.totalBytes, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_GT(space.totalBytes, 0u);
  // The space available to the caller may be below the free total, because the host can reserve
  // blocks.
  EXPECT_LE(space.freeBytesAvailable, space.totalFreeBytes);

  DriveConfig capped = Config(DriveType::kFixed);
  // A totalBytes override caps the reported size. Free space is then kept within it, though the
  // host folder has more room.
  capped.totalBytes = 4096;
  Map('E', capped);
  ASSERT_TRUE(GetDiskFreeSpace("E:", space));
  EXPECT_EQ(space.totalBytes, 4096u);
  EXPECT_LE(space.totalFreeBytes, 4096u);
}

TEST_F(DrivesTest, VolumeInformationUsesOverridesElseStableDefaults) {
  DriveConfig stick = Config(DriveType::kRemovable, true);
  stick.volumeName = "ROAMKEY";
  stick.serial = 0x0A1B2C3D;
  stick.fileSystem = "FAT";
  Map('F', stick);
  Map('G', Config(DriveType::kRemovable));

  VolumeInfo info;
  ASSERT_TRUE(GetVolumeInformation("F:\\", info));
  EXPECT_EQ(info.volumeName, "ROAMKEY");
  // The serial is printed as eight upper-case hex digits.
  EXPECT_EQ(FormatVolumeSerial(info.serial), "0A1B2C3D");
  EXPECT_EQ(info.fileSystem, "FAT");

  VolumeInfo g1, g2, c;
  ASSERT_TRUE(GetVolumeInformation("G:\\", g1));
  ASSERT_TRUE(GetVolumeInformation("g:", g2));
  ASSERT_TRUE(GetVolumeInformation("C:\\", c));
  // The default serial is stable across spellings of the same root ("G:\\" and "g:") and differs
  // between drives.
  EXPECT_EQ(g1.serial, g2.serial);
  EXPECT_NE(g1.serial, c.serial);
  // The default file system follows the type: FAT32 for a removable drive, NTFS for the fixed C.
  EXPECT_EQ(g1.fileSystem, "FAT32");
  EXPECT_EQ(c.fileSystem, "NTFS");
  EXPECT_EQ(FormatVolumeSerial(0xFFFFFFFF), "FFFFFFFF");
  // Serials are zero-padded to eight digits.
  EXPECT_EQ(FormatVolumeSerial(0), "00000000");
}

TEST_F(DrivesTest, DriveWithoutMediaIsListedButNotReady) {
  const fs::path target = Map('H', Config(DriveType::kRemovable, true));
  // Removing the backing folder keeps the mapping, so the letter stays listed while it has no
  // media.
  fs::remove(target);  // a card reader without a card
  DriveConfig ejected = Config(DriveType::kCdrom);
  // ready = false marks the drive as not ready even though its folder exists.
  ejected.ready = false;
  Map('I', ejected);

  const std::vector<char> letters = GetLogicalDrives();
  for (const char* root : {"H:\\", "I:\\"}) {
    // A drive without media is still listed among the logical drives.
    EXPECT_NE(std::find(letters.begin(), letters.end(), root[0]), letters.end()) << root;
    EXPECT_FALSE(IsDriveReady(root)) << root;
    // IsDriveReady leaves kErrorNotReady rather than a not-found code.
    EXPECT_EQ(GetLastError(), kErrorNotReady) << root;
    VolumeInfo info;
    DiskSpace space;
    EXPECT_FALSE(GetVolumeInformation(root, info)) << root;
    EXPECT_FALSE(GetDiskFreeSpace(root, space)) << root;
    // Both the volume and the space query fail with the same not-ready code.
    EXPECT_EQ(GetLastError(), kErrorNotReady) << root;
  }
  // The type still comes from the config while the drive is not ready.
  EXPECT_EQ(GetDriveType("H:"), DriveType::kRemovable);
}

}  // namespace
}  // namespace platform
