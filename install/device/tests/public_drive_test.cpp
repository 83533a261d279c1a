/*
 * Exercises the search for the device's public drive, where FindPublicDrive and TGetPublicBF
 * combine the device library's answer, a scan of drive letters for the launcher and a registry
 * lookup. Each strategy that fails leaves its reason in a diagnostics string. PublicDriveTest maps
 * host folders as drive letters with a chosen type, USB flag and readiness. It also rewrites the
 * Windows version in the machine configuration, which decides the order the strategies run in. The
 * expectations check the drive returned and the start or content of the diagnostics.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "install/device/public_drive.h"
#include "install/device/tests/device_fixture.h"
#include "platform/machine.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using testing::DeviceSetup;

// The file MapDrive places under a drive's root, so that the scan by launcher path has something
// to find there.
constexpr char kLauncher[] = "RoamKey/RKXLauncher.exe";
// Diagnostics start with this line when the configured version maps to no known code, as 2 with
// 11.0 does, and the scan then runs first.
constexpr char kVersionUnknownText[] = "获取操作系统版本号失败，正在使用遍历磁盘的方式获取。\r\n";

class PublicDriveTest : public testing::DeviceTest {
 protected:
  // A drive that is not a device of the library: a stick or disk of its own.
  void MapDrive(char letter, platform::DriveType type, bool withLauncher, bool ready = true) {
    // Each letter gets its own host folder under the prefix root, which then becomes that drive's
    // root on the machine.
    const fs::path folder = prefix_.root() / "drives" / std::string(1, letter);
    fs::create_directories(folder);
    if (withLauncher) platform::testing::WriteHostFile(folder / kLauncher, "launcher");
    platform::DriveConfig cfg;
    cfg.type = type;
    // Only removable drives are marked as USB, so a fixed drive never looks like a stick here.
    cfg.usb = type == platform::DriveType::kRemovable;
    cfg.ready = ready;
    ASSERT_TRUE(platform::Machine::Current().MapDrive(letter, folder, cfg));
  }
  // The version is saved into the machine configuration so that the code under test reads it back.
  // The build is fixed at 1000 because only platform id, major, minor and service text vary
  // between cases.
  void SetWindows(uint32_t platformId, uint32_t major, uint32_t minor, const char* service = "") {
    auto cfg = platform::Machine::Current().config();
    cfg.version = {platformId, major, minor, 1000, service};
    ASSERT_TRUE(platform::Machine::Current().SaveConfig(cfg));
  }
  // Also checks that the result agrees with the output: true exactly when a non-empty drive was
  // written.
  std::string Find(std::string& diagnostics) {
    std::string drive;
    const bool found = FindPublicDrive(drive, diagnostics);
    EXPECT_EQ(found, !drive.empty());
    return drive;
  }
};

TEST_F(PublicDriveTest, TwoSticksGiveTheFirstInLetterOrder) {
  MapDrive('G', platform::DriveType::kRemovable, true);
  MapDrive('F', platform::DriveType::kRemovable, true);
  MapDrive('D', platform::DriveType::kFixed, true);                 // not removable
  MapDrive('E', platform::DriveType::kRemovable, true, false);      // a card reader without a card
  std::string diagnostics;
  // F is chosen over G although G was mapped first, because letters are taken in order. D (fixed)
  // and E (not ready) come earlier but are passed over.
  EXPECT_EQ(Find(diagnostics), "F:");
  // No device answered the library, which says so; the registry lookup always
  // gives up.
  EXPECT_NE(diagnostics.find("Vobl_RW_GetPublicBF获取失败:"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("[GetPublicBFFromRegedit]传入参数[CDROMBF= USBCPINFO=Mass Storage SCSICPINFO=Flash "
                             "Disk]不正确，无法获取开放区盘符。\r\n"),
            std::string::npos)
      << diagnostics;
}

TEST_F(PublicDriveTest, UnusableLibraryAnswersAreIgnoredAndTheScanStillRuns) {
  for (const char* answer : {"error", ":", "Q:\\", "  "}) {
    SCOPED_TRACE(answer);
    std::error_code ec;
    // Clearing the devices folder on each pass leaves only the device added for this answer.
    fs::remove_all(prefix_.root() / "devices", ec);
    AddDevice(DeviceSetup{0, answer, {}, {}, {}}, false);
    MapDrive('H', platform::DriveType::kRemovable, true);
    std::string diagnostics;
    EXPECT_EQ(Find(diagnostics), "H:");
    // An answer that is no usable drive letter is dropped without any library failure line, and
    // the scan still finds H.
    EXPECT_EQ(diagnostics.find("Vobl_RW_GetPublicBF"), std::string::npos) << diagnostics;
  }
}

TEST_F(PublicDriveTest, LibraryAnswerIsNormalised) {
  AddDevice(DeviceSetup{0, "e:\\", {}, {}, {}});  // its public area holds no launcher yet
  std::string diagnostics;
  // E comes from the library's lowercase answer with a trailing backslash, even though no launcher
  // is on it.
  EXPECT_EQ(Find(diagnostics), "E:");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"e:\\", "E:"}, {" f ", "F:"}, {"G:", "G:"}, {"", ""}};
  // For example " f " is trimmed, upper-cased and given a colon to make "F:"; "e:\\" loses its
  // backslash; an empty answer stays empty.
  for (const auto& c : cases) EXPECT_EQ(NormalizePublicDrive(c.in), c.out) << c.in;
}

TEST_F(PublicDriveTest, WindowsVersionDecidesTheOrderOfTheStrategies) {
  AddDevice(DeviceSetup{0, "E:", {}, {}, {}});  // the library's answer, without a launcher
  MapDrive('F', platform::DriveType::kRemovable, true);  // the scan's answer
  struct Case {
    const char* name;
    uint32_t platformId, major, minor;
    const char* service;
    const char* drive;
    const char* diagnosticsStart;
    bool libraryRefused;
  } cases[] = {
      // Once the library found a present drive, the other strategies return at once.
      {"Windows 10: library first", 2, 10, 0, "", "E:", "", false},
      {"Windows 7", 2, 6, 1, "", "E:", "", false},
      {"unknown: scan first", 2, 11, 0, "", "F:", kVersionUnknownText, false},
      {"Windows 98 SE: no library", 1, 4, 10, "A", "F:", "当前操作系统版本[win98]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetWindows(c.platformId, c.major, c.minor, c.service);
    std::string diagnostics;
    EXPECT_EQ(Find(diagnostics), c.drive);
    // rfind at position 0 only tests whether the diagnostics start with the expected text, and an
    // empty start always matches, so the next check demands fully empty diagnostics instead.
    EXPECT_EQ(diagnostics.rfind(c.diagnosticsStart, 0), 0u) << diagnostics;
    if (!*c.diagnosticsStart) {
      EXPECT_EQ(diagnostics, "");
    }
    // Only the 98 SE case (platform 1, 4.10, service "A") produces the library refusal text.
    EXPECT_EQ(diagnostics.find("不能使用U盘厂家接口") != std::string::npos, c.libraryRefused) << diagnostics;
  }
}

TEST_F(PublicDriveTest, EmptyLauncherPathCannotBeScannedFor) {
  // An unrecognised system scans first, and the library is not for it either.
  SetWindows(2, 11, 0);
  TGetPublicBF discovery;
  std::string drive, diagnostics;
  // A launcher path of blanks counts as empty, so the scan cannot run. Under the unrecognised
  // version the library is refused as well, and both reasons follow the version line in order.
  EXPECT_FALSE(discovery.GetPublicBF("  ", "", drive, diagnostics, "Mass Storage", "Flash Disk"));
  EXPECT_EQ(drive, "");
  EXPECT_EQ(diagnostics, std::string(kVersionUnknownText) +
                             "[GetPublicBFFromBrowse]传入参数PublicAppExe为空，无法获取开放区盘符。\r\n"
                             "当前操作系统版本[win98]为不支持系统，不能使用U盘厂家接口进行获取开放区盘符。\r\n");
  // Under Windows 10 the library is tried, but with no device added it reports device 0 as not
  // found.
  SetWindows(2, 10, 0);
  EXPECT_FALSE(discovery.GetPublicBF("", "", drive, diagnostics, "Mass Storage", "Flash Disk"));
  EXPECT_NE(diagnostics.find("Vobl_RW_GetPublicBF获取失败:未找到设备[0]。\r\n"), std::string::npos) << diagnostics;
}

TEST(WindowsVersionCode, BothSources) {
  struct Case {
    platform::WindowsVersionInfo info;
    int code;
  } cases[] = {
      {{1, 4, 0, 950, "B"}, 2},   {{1, 4, 10, 2222, "A"}, 4}, {{1, 4, 90, 3000, ""}, 8},
      {{2, 5, 1, 2600, ""}, 9},   {{2, 6, 1, 7601, ""}, 12},  {{2, 6, 2, 9200, ""}, 13},
      {{2, 6, 3, 9600, ""}, 14},  {{2, 10, 0, 19045, ""}, 15}, {{2, 11, 0, 1, ""}, 0},
      {{2, 6, 4, 1, ""}, 0},
  };
  // The cases map (platform, major, minor) to codes, e.g. 2 with 6.1 gives 12 and 10.0 gives 15,
  // while 6.4 and 11.0 give 0. Platform 1 gives 2 for 4.0, 4 for 4.10 and 8 for 4.90.
  for (const auto& c : cases)
    EXPECT_EQ(KernelVersionCodeOf(c.info), c.code) << c.info.major << "." << c.info.minor;
}

}  // namespace
}  // namespace install
