/*
 * Checks the sub-application module against the INI that ConfigureSubApp writes: the current code
 * and its folder, the path of the library's own image, and parameters looked up without regard to
 * case.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/testing/temp_prefix.h"
#include "taxshift/sub_app.h"
#include "taxshift/tests/taxshift_fixture.h"

namespace taxshift::testing {
namespace {

using TaxShiftSubApp = TaxShiftTest;

TEST_F(TaxShiftSubApp, CodeAndFolderFromTheModuleLibrary) {
  ConfigureSubApp({.code = "SB_测试", .path = "C:\\软件\\子系统"});
  EXPECT_EQ(GetCurrentSubAppCode(), "SB_测试");
  // The configured path comes back with a trailing backslash; an empty code gives an empty folder.
  EXPECT_EQ(GetSubAppFolder("SB_测试"), "C:\\软件\\子系统\\");
  EXPECT_EQ(GetSubAppFolder(""), "");

  // Without a Code line in [SubApp], the current code reads as empty.
  ConfigureSubApp({.code = std::nullopt});
  EXPECT_EQ(GetCurrentSubAppCode(), "");
}

TEST_F(TaxShiftSubApp, OwnLibraryPathIsAWindowsPathOfThisImage) {
  std::string own = OwnLibraryPath();
  ASSERT_FALSE(own.empty());
  // The library is linked into the test program: its image is the program's.
#ifdef _WIN32
  // CTest starts the program in the build's folder of programs.
  EXPECT_TRUE(std::filesystem::equivalent(platform::HostPathOrEmpty(own),
                                          platform::testing::BinDir() / "taxshift_tests.exe"))
      << own;
#else
  // Elsewhere, the host path of the own image must be the running program itself.
  EXPECT_EQ(platform::HostPathOrEmpty(own), std::filesystem::canonical("/proc/self/exe"));
#endif
}

TEST_F(TaxShiftSubApp, ReadSubAppParamMatchesNamesIgnoringCase) {
  ConfigureSubApp({.hdwsxx = "k=中文值",
                   .extraParams = {{"Before", "1"}, {"HDWSXX", "first"}, {"emptyone", ""}}});
  // The fixture writes extraParams before its own hdwsxx line, so HDWSXX=first comes first and
  // wins.
  EXPECT_EQ(ReadSubAppParam("hdwsxx", "d"), "first");  // the first of two names that fold alike
  EXPECT_EQ(ReadSubAppParam("before", "d"), "1");
  EXPECT_EQ(ReadSubAppParam("EMPTYONE", "d"), "");
  EXPECT_EQ(ReadSubAppParam("missing", "默认"), "默认");

  ConfigureSubApp({.hdwsxx = "k=中文值"});
  EXPECT_EQ(ReadSubAppParam("hdwsxx", ""), "k=中文值");
}

TEST_F(TaxShiftSubApp, ReadSubAppParamWithoutCodeOrRecordGivesNothing) {
  // A missing code, or a missing [Params] section, gives no value at all rather than the default.
  ConfigureSubApp({.code = std::nullopt, .hdwsxx = "k=v"});
  EXPECT_FALSE(ReadSubAppParam("hdwsxx", "d"));
  ConfigureSubApp({.hdwsxx = std::nullopt});
  EXPECT_FALSE(ReadSubAppParam("hdwsxx", "d"));
}

}  // namespace
}  // namespace taxshift::testing
