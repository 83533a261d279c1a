// Rules of the manual upgrade window that need no widget: the rows of the
// product list and the status dots. The checks made before an upgrade
// touches anything are the setup session's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/core/package.h"

namespace install::ui {

// One row of the product list.
struct TZelUpdateDispInfoRec {
  std::string DisplayName;
  std::string CurrentVersion;  // the installed version
  std::string NewVersion;      // the package's version
  std::string UpgradeStatus;   // the upgrade handler's verdict
};

// The rows of a package list, in its order. What the packages throw passes
// through, so that a failed refill leaves the old rows in place.
std::vector<TZelUpdateDispInfoRec> UpgradeRowsOf(const IPackages& packages);
// Whether at least one package is selected.
bool AnyPackageSelected(const IPackages* packages);

// The full-width full stop that the status text cycles through.
inline constexpr char kStatusDot[] = "\xEF\xBC\x8E";  // "．"
// One tick of the dot timer: the trimmed text without its trailing dots,
// then one, two, three, no dots in turn while the bar is not full; once it
// is full, no dots at all.
std::string NextDotText(std::string_view status, bool barFull);

}  // namespace install::ui
