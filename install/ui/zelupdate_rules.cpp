/*
 * Turns a package list into product-list rows and computes the dot animation of the status text.
 */
#include "install/ui/zelupdate_rules.h"

#include "platform/text.h"

namespace install::ui {

std::vector<TZelUpdateDispInfoRec> UpgradeRowsOf(const IPackages& packages) {
  std::vector<TZelUpdateDispInfoRec> rows;
  for (int i = 0; i < packages.Count(); ++i) {
    const PackagePtr p = packages.Items(i);
    // Null items are skipped, so a row's index can differ from its package's index.
    if (!p) continue;
    rows.push_back({p->DisplayName(), p->InstalledVer(), p->Version(), p->UpgradeStatus()});
  }
  return rows;
}

bool AnyPackageSelected(const IPackages* packages) {
  // A null list counts as nothing selected.
  for (int i = 0; packages && i < packages->Count(); ++i)
    if (auto p = packages->Items(i); p && p->Selected()) return true;
  return false;
}

std::string NextDotText(std::string_view status, bool barFull) {
  std::string text = platform::Trim(status);
  constexpr std::string_view dot = kStatusDot;
  int n = 0;
  // Strips and counts every trailing dot: two dots give n=2 and three are added back; three give
  // n=3 and none, so the cycle runs one, two, three, none.
  while (text.size() >= dot.size() && std::string_view(text).substr(text.size() - dot.size()) == dot) {
    text.resize(text.size() - dot.size());
    ++n;
  }
  if (!barFull && n < 3)
    for (int i = 0; i <= n; ++i) text += dot;
  return text;
}

}  // namespace install::ui
