// The upgrade operation (kind 3), which the manual upgrade tool runs. It is
// the install operation with two additions: the handler decides per package
// whether it may be upgraded and says why in the package's status text,
// against the installation on the local disk or against the products on the
// portable device; the processor installs a package locally or, with a
// device plugged in, onto the device and into the device product's local
// folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "install/core/operation_handlers.h"
#include "install/core/rkb_interfaces.h"

namespace install {

// The status texts of the upgrade list.
inline constexpr char kUpgradeStatusUpgradable[] = "可升级";
inline constexpr char kUpgradeStatusInstallable[] = "可安装";
inline constexpr char kUpgradeStatusNoVersion[] = "不可升级，版本信息不存在";
inline constexpr char kUpgradeStatusIncomplete[] = "不可升级，升级文件不完整";
inline constexpr char kUpgradeStatusBelowMinVer[] = "不可升级，版本不能低于%s";  // %s: MinVer
inline constexpr char kUpgradeStatusLatest[] = "已经是最新版本，不用升级";
inline constexpr char kUpgradeStatusMirrorMissing[] = "不可升级";

// The device's versions compare as numbers: "V1.2.3" and "1.2.3" give
// 1 * 1000000 + 2 * 1000 + 3; missing parts count 0, parts after the third
// are ignored, the empty text gives 0. A part that is not a whole number
// throws std::invalid_argument naming the version text.
int64_t VersionNumber(std::string_view text);

class TUpgradeHander : public TInstallHander {
 public:
  TUpgradeHander();

  int doAfterProcess() override;
  int FilterPackage() override;
  int ApplyRegistration() override;
  // A stopped upgrade keeps the registration of the versions it started from.
  int KeepCancelledRun(int) override { return 0; }
  std::string OperationName() const override { return "upgrade"; }
  bool WriteStaticInfo() override { return true; }
  bool ActsOnLocalFolder() override { return !DeviceMode(); }

  // A device is plugged in: the check and the upgrade go to the device.
  bool DeviceMode();
  // Why a plugged device does not answer ("" when it does, or when none is
  // plugged in): the upgrade then fails instead of going local.
  std::string DeviceFault();

 private:
  void LocalCheck();
  // False with the message when the device's product list cannot be read;
  // throws on a version that is not a number.
  bool DeviceCheck(std::string& message);

  std::shared_ptr<IRkbServ> deviceService_;
};

class TUpgradeProcessor : public TInstallProcessor {
 public:
  TUpgradeProcessor();

  int DoExcute(PackagePtr package, std::string_view destination, int reserved) override;
  std::string OperationName() const override { return "upgrade"; }

 private:
  int DoDeviceExcute(const PackagePtr& package, int reserved);

  std::shared_ptr<IRkbServ> deviceService_;
};

}  // namespace install
