// Before an upgrade onto the portable device touches anything: the device
// must have been started on this PC once (its products' business data
// folders exist only then), and none of its products may be running, since
// a running product holds the files the upgrade replaces. The upgrade window
// and the unattended upgrade ask the same question here, through the setup
// session.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "install/core/rkb_interfaces.h"

namespace install {

inline constexpr char kDeviceNeverStartedText[] = "您尚未启动过漫钥盘，请启动后再进行升级！";
inline constexpr char kDeviceProductRunningText[] = "%s软件正在运行，请关闭后再安装。";  // %s: SoftMC

struct DeviceUpgradeBlock {
  enum Kind { kNone, kNeverStarted, kProductRunning };
  Kind kind = kNone;
  std::string message;  // the user's text ("" for kNone)
  std::string where;    // the missing folder, or the running program
};

// The device's products as the check sees them.
struct DeviceUpgradeFacts {
  bool deviceMode = true;                 // the upgrade goes onto the device
  std::vector<RKXApplistRecPtr> records;  // the device's product records, in order
  std::function<bool(const std::string& folder)> folderExists;
  std::function<bool(const std::string& program)> programRunning;
};
// The records of info (none when null), with the host's folders and processes.
DeviceUpgradeFacts HostDeviceFacts(IRkbAppsInstallInfoInt* info, bool deviceMode);

// In the records' order: in device mode every product that is not linked
// must have its business data folder (YwxtPath); then no product's program
// (SoftExeFile) may be running.
DeviceUpgradeBlock CheckDeviceUpgrade(const DeviceUpgradeFacts& facts);
// The device mode check on the host.
DeviceUpgradeBlock CheckDeviceUpgrade(IRkbAppsInstallInfoInt& info);

}  // namespace install
