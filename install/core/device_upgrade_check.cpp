/*
 * Collects a device's product records together with probes of the host's folders and processes,
 * then checks them in two passes and returns the first block it finds. An empty result (kind
 * kNone) lets the upgrade go on. Because the probes are plain functions held in the facts, the
 * check itself can run on facts that are built by hand.
 */
#include "install/core/device_upgrade_check.h"

#include <fmt/printf.h>

#include "install/services/process_utils.h"
#include "platform/files.h"

namespace install {

DeviceUpgradeFacts HostDeviceFacts(IRkbAppsInstallInfoInt* info, bool deviceMode) {
  DeviceUpgradeFacts facts;
  facts.deviceMode = deviceMode;
  // A null info gives no records, and then both passes find nothing.
  for (int i = 0; info && i < info->GetAppCount(); ++i) facts.records.push_back(info->GetAppByIndex(i));
  facts.folderExists = [](const std::string& folder) { return platform::DirectoryExists(folder); };
  facts.programRunning = [](const std::string& program) { return FindProcessByPath(program) != 0; };
  return facts;
}

DeviceUpgradeBlock CheckDeviceUpgrade(const DeviceUpgradeFacts& facts) {
  if (facts.deviceMode) {
    for (const auto& rec : facts.records) {
      // When folderExists is not set, every unlinked record counts as having no business data
      // folder, so the first such record blocks.
      if (rec && !rec->Linked && !(facts.folderExists && facts.folderExists(rec->SoftCfg.YwxtPath))) {
        return {DeviceUpgradeBlock::kNeverStarted, kDeviceNeverStartedText, rec->SoftCfg.YwxtPath};
      }
    }
  }
  for (const auto& rec : facts.records) {
    // Null records, records without a program and an unset programRunning probe are all passed
    // over by the running check.
    if (!rec || rec->SoftCfg.SoftExeFile.empty() || !facts.programRunning) continue;
    if (facts.programRunning(rec->SoftCfg.SoftExeFile)) {
      // The product's name (SoftMC) fills the text's %s; where holds the program path.
      return {DeviceUpgradeBlock::kProductRunning, fmt::sprintf(kDeviceProductRunningText, rec->SoftCfg.SoftMC),
              rec->SoftCfg.SoftExeFile};
    }
  }
  return {};
}

DeviceUpgradeBlock CheckDeviceUpgrade(IRkbAppsInstallInfoInt& info) {
  return CheckDeviceUpgrade(HostDeviceFacts(&info, true));
}

}  // namespace install
