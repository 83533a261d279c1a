#include "install/core/device_upgrade_check.h"

#include <fmt/printf.h>

#include "install/services/process_utils.h"
#include "platform/files.h"

namespace install {

DeviceUpgradeBlock CheckDeviceUpgrade(IRkbAppsInstallInfoInt& info) {
  const int count = info.GetAppCount();
  for (int i = 0; i < count; ++i) {
    auto rec = info.GetAppByIndex(i);
    if (rec && !rec->Linked && !platform::DirectoryExists(rec->SoftCfg.YwxtPath)) {
      return {DeviceUpgradeBlock::kNeverStarted, kDeviceNeverStartedText, rec->SoftCfg.YwxtPath};
    }
  }
  for (int i = 0; i < count; ++i) {
    auto rec = info.GetAppByIndex(i);
    if (!rec || rec->SoftCfg.SoftExeFile.empty()) continue;
    if (FindProcessByPath(rec->SoftCfg.SoftExeFile) != 0) {
      return {DeviceUpgradeBlock::kProductRunning, fmt::sprintf(kDeviceProductRunningText, rec->SoftCfg.SoftMC),
              rec->SoftCfg.SoftExeFile};
    }
  }
  return {};
}

}  // namespace install
