#include "install/ui/zelupdate_rules.h"

#include <fmt/printf.h>

#include "install/services/message_box.h"
#include "platform/text.h"

namespace install::ui {

std::vector<TZelUpdateDispInfoRec> UpgradeRowsOf(const IPackages& packages) {
  std::vector<TZelUpdateDispInfoRec> rows;
  for (int i = 0; i < packages.Count(); ++i) {
    const PackagePtr p = packages.Items(i);
    if (!p) continue;
    rows.push_back({p->DisplayName(), p->InstalledVer(), p->Version(), p->UpgradeStatus()});
  }
  return rows;
}

bool AnyPackageSelected(const IPackages* packages) {
  for (int i = 0; packages && i < packages->Count(); ++i)
    if (auto p = packages->Items(i); p && p->Selected()) return true;
  return false;
}

std::string NextDotText(std::string_view status, bool barFull) {
  std::string text = platform::Trim(status);
  constexpr std::string_view dot = kStatusDot;
  int n = 0;
  while (text.size() >= dot.size() && std::string_view(text).substr(text.size() - dot.size()) == dot) {
    text.resize(text.size() - dot.size());
    ++n;
  }
  if (!barFull && n < 3)
    for (int i = 0; i <= n; ++i) text += dot;
  return text;
}

std::optional<UpgradeStop> CheckBeforeUpgrade(const UpgradeCheckFacts& facts) {
  // A product's business data folder appears when the device's launcher
  // first starts it; before that the device product cannot take an upgrade.
  if (facts.deviceMode) {
    for (const auto& r : facts.records) {
      if (!r || r->Linked) continue;
      if (!facts.folderExists || !facts.folderExists(r->SoftCfg.YwxtPath))
        return UpgradeStop{kMsgConfirm, "您尚未启动过漫钥盘，请启动后再进行升级！"};
    }
  }
  for (const auto& r : facts.records) {
    if (!r || r->SoftCfg.SoftExeFile.empty() || !facts.programRunning) continue;
    if (facts.programRunning(r->SoftCfg.SoftExeFile))
      return UpgradeStop{kMsgInfo, fmt::sprintf("%s软件正在运行，请关闭后再安装。", r->SoftCfg.SoftMC)};
  }
  return std::nullopt;
}

}  // namespace install::ui
