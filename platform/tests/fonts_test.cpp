#include "platform/fonts.h"

#include <gtest/gtest.h>

// fontconfig keeps part of its parsed configuration unreachable for the
// life of the process (inside its own XML loader); that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace platform {
namespace {

TEST(Fonts, FamiliesAreFoundByNameIgnoringAsciiCase) {
  // fonts-wqy-microhei is a dependency of the suite's UI.
  struct Case {
    const char* family;
    bool installed;
  } cases[] = {
      {"WenQuanYi Micro Hei", true},
      {"wenquanyi MICRO hei", true},
      {"文泉驿微米黑", true},  // the same font under its Chinese name
      // fontconfig would match this ignoring blanks; Windows names do not.
      {"WenQuanYiMicroHei", false},
      {"Norvane No Such Family 7f3a", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFontFamilyInstalled(c.family), c.installed) << c.family;
}

}  // namespace
}  // namespace platform
