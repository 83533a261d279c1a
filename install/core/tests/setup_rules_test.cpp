// The destination folder's and the space's rules without a window.
#include <gtest/gtest.h>

#include "install/core/setup_rules.h"
#include "platform/machine.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {
using platform::testing::TempDir;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

// One megabyte as 2^20 bytes.
constexpr int64_t kMB = 1048576;

TEST(SetupRulesTest, RequiredSpaceCountsChosenOrMandatoryRowsNotInstalled) {
  struct Case {
    const char* what;
    // Each row gives bytes, installed, mandatory and chosen, in that order.
    std::vector<SpaceRow> rows;
    double megabytes;
  };
  // Rows that are not installed and are chosen or mandatory are rounded to whole megabytes, half
  // to even, and counted four times: 10, 0.4 and 1.6 give 4 × 12 = 48; 2.5 and 3.5 give 4 × (2 +
  // 4) = 24.
  const Case cases[] = {
      {"10 MB, 0.4 MB and 1.6 MB chosen: 4 x (10 + 0 + 2)",
       {{10 * kMB, false, false, true}, {4 * kMB / 10, false, false, true}, {16 * kMB / 10, false, false, true}},
       48},
      {"installed rows count nothing", {{10 * kMB, true, true, true}, {kMB, false, false, true}}, 4},
      {"a mandatory row counts unchosen, a plain one does not",
       {{2 * kMB, false, true, false}, {7 * kMB, false, false, false}},
       8},
      {"halves go to the even neighbour", {{5 * kMB / 2, false, false, true}, {7 * kMB / 2, false, false, true}}, 24},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RequiredMegabytes(c.rows), c.megabytes) << c.what;
}

TEST(SetupRulesTest, SpaceTextAndShortage) {
  // Required megabytes and free gigabytes are both printed in their shortest form.
  EXPECT_EQ(SpaceText(48, 12.5), "所需空间：48M (可用空间：12.5G)");
  EXPECT_EQ(SpaceText(0, 0), "所需空间：0M (可用空间：0G)");
  // Free gigabytes x 1024 against required megabytes.
  EXPECT_TRUE(SpaceIsShort(48, 0.04));   // 40.96 M free
  EXPECT_FALSE(SpaceIsShort(40, 0.04));
  EXPECT_FALSE(SpaceIsShort(1024, 1));
  EXPECT_TRUE(SpaceIsShort(4, 0));
  EXPECT_FALSE(SpaceIsShort(1024, 1.0));
  EXPECT_TRUE(SpaceIsShort(1025, 1.0));
  // Prints the plain decimal, with no extra digits from binary rounding.
  EXPECT_EQ(ShortestDecimal(0.35), "0.35");
  EXPECT_EQ(ShortestDecimal(229.15), "229.15");
}

TEST(SetupRulesTest, ChosenFolderByItsDriveAndWriteTest) {
  struct Case {
    const char* chosen;
    bool fixed, writable;
    ChosenFolder expected;
  } cases[] = {
      {"D:\\Tax", true, false, ChosenFolder::kAccepted},
      {"  D:\\Tax\\  ", true, false, ChosenFolder::kAccepted},
      {"E:\\Tax", false, true, ChosenFolder::kAccepted},  // removable, but a test file can be written
      {"E:\\Tax", false, false, ChosenFolder::kInvalid},
      {"Q:\\Missing", false, false, ChosenFolder::kInvalid},
      {"   ", true, true, ChosenFolder::kInvalid},
      {"D:\\My Tax", true, true, ChosenFolder::kHasBlank},
  };
  for (const auto& c : cases) {
    // Replaces the machine with two answers: whether the drive is fixed, and whether a test file
    // can be written.
    FolderFacts facts{[&](std::string_view) { return c.fixed; }, [&](std::string_view) { return c.writable; }};
    EXPECT_EQ(CheckChosenFolder(c.chosen, facts), c.expected) << c.chosen;
  }
}

TEST(SetupRulesTest, PathBoxTakesTextsWithADriveColon) {
  // True only when a drive letter and colon open the text after leading spaces; a bare letter, a
  // UNC path, a later colon and a colon without a letter all fail.
  for (const char* yes : {"C:\\Apps", "  D:", "e:\\x y "}) EXPECT_TRUE(IsDestinationText(yes)) << yes;
  for (const char* no : {"", "C", "\\\\server\\share", "Apps\\C:", " :"}) EXPECT_FALSE(IsDestinationText(no)) << no;
}

class DestinationTest : public ::testing::Test {
 protected:
  TempPrefix prefix;
  TempDir stick;
};

TEST_F(DestinationTest, FaultsAreFoundBeforeAnythingIsMade) {
  // Makes a file named Install, so a path through it meets a file where a folder should be.
  WriteHostFile(prefix.driveC() / "Setup" / "Install", "program");
  platform::DriveConfig absent;
  absent.type = platform::DriveType::kRemovable;
  absent.ready = false;
  // Maps E to an empty host folder as a removable drive that is not ready.
  ASSERT_TRUE(platform::Machine::Current().MapDrive('E', stick.path(), absent));
  struct Case {
    const char* path;
    DestinationFault fault;
    const char* where;
  };
  // where names the offending part: the drive for a missing or unready drive, the whole path for a
  // bad name or a relative one, and the file that blocks the path.
  const Case cases[] = {
      {"C:\\Program Files\\Norvane\\New Folder", DestinationFault::kNone, ""},
      {"C:\\", DestinationFault::kNone, ""},
      {"relative\\dir", DestinationFault::kNotAbsolute, "relative\\dir"},
      {"\\Apps", DestinationFault::kNotAbsolute, "\\Apps"},
      {"\\\\server\\share\\Apps", DestinationFault::kNotAbsolute, "\\\\server\\share\\Apps"},
      {"C:Apps", DestinationFault::kNotAbsolute, "C:Apps"},
      {"Q:\\Apps", DestinationFault::kNoDrive, "Q:"},
      {"E:\\Apps", DestinationFault::kDriveNotReady, "E:"},
      {"C:\\bad|name", DestinationFault::kBadName, "C:\\bad|name"},
      {"C:\\a\\b?c", DestinationFault::kBadName, "C:\\a\\b?c"},
      {"C:\\Setup\\Install\\Apps", DestinationFault::kPartIsFile, "C:\\Setup\\Install"},
  };
  for (const auto& c : cases) {
    const DestinationCheck check = CheckDestination(c.path);
    EXPECT_EQ(check.fault, c.fault) << c.path;
    EXPECT_EQ(check.where, c.where) << c.path;
  }
  // Nothing was made, and the write probes left nothing behind.
  EXPECT_FALSE(std::filesystem::exists(prefix.driveC() / "Program Files" / "Norvane"));
  for (const auto& e : std::filesystem::directory_iterator(prefix.driveC()))
    EXPECT_NE(e.path().filename().string(), "IsDirWrite.txt") << e.path();
}

TEST_F(DestinationTest, ChosenFolderNeedsAWritableNonFixedDriveAndNoBlank) {
  platform::DriveConfig removable;
  removable.type = platform::DriveType::kRemovable;
  // E is now a ready removable drive; without FolderFacts the machine itself is asked.
  ASSERT_TRUE(platform::Machine::Current().MapDrive('E', stick.path(), removable));
  EXPECT_EQ(CheckChosenFolder("C:\\Apps"), ChosenFolder::kAccepted);
  EXPECT_EQ(CheckChosenFolder("C:\\My Apps"), ChosenFolder::kHasBlank);
  EXPECT_EQ(CheckChosenFolder("E:\\"), ChosenFolder::kAccepted);  // a test file can be written there
  EXPECT_EQ(CheckChosenFolder("E:\\missing"), ChosenFolder::kInvalid);
  // The write test on E removed its probe file.
  EXPECT_TRUE(std::filesystem::is_empty(stick.path()));
}

}  // namespace
}  // namespace install
