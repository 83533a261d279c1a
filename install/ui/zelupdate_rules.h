// Rules of the manual upgrade window that need no widget: the rows of the
// product list, the status dots, and the checks made before an upgrade
// touches anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/core/package.h"
#include "install/core/rkb_interfaces.h"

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

// The device as the checks before an upgrade see it.
struct UpgradeCheckFacts {
  bool deviceMode = false;
  std::vector<RKXApplistRecPtr> records;  // the device's product records, in order
  std::function<bool(const std::string& folder)> folderExists;
  std::function<bool(const std::string& program)> programRunning;
};
// The message that stops an upgrade before any file is touched, with its
// kind: the device not started yet (a confirmation) or a product program
// that is running (information). None when the upgrade may go on.
struct UpgradeStop {
  int kind = 0;
  std::string message;
};
std::optional<UpgradeStop> CheckBeforeUpgrade(const UpgradeCheckFacts& facts);

}  // namespace install::ui
