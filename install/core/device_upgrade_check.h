// Before an upgrade onto the portable device touches anything: the device
// must have been started on this PC once (its products' business data
// folders exist only then), and none of its products may be running, since
// a running product holds the files the upgrade replaces. The upgrade window
// and the unattended upgrade ask the same question here.
#pragma once

#include <string>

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

// The device's product records in order: first every product that is not
// linked must have its business data folder (YwxtPath), then no product's
// program (SoftExeFile) may be running.
DeviceUpgradeBlock CheckDeviceUpgrade(IRkbAppsInstallInfoInt& info);

}  // namespace install
