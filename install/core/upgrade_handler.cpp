#include "install/core/upgrade_handler.h"

#include <charconv>
#include <map>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "install/services/dir_tree.h"
#include "install/services/factories.h"
#include "install/services/log.h"
#include "install/services/path_vars.h"
#include "install/services/process_utils.h"
#include "platform/files.h"
#include "platform/text.h"

namespace install {

namespace {

constexpr char kDeviceListFailed[] = "获取漫钥盘当前安装产品版本列表信息失败。";
constexpr char kDeviceCheckFailed[] = "过滤漫钥盘安装包失败：";

std::shared_ptr<IRkbAppsInstallInfoInt> DeviceInfo() { return SysService().Query<IRkbAppsInstallInfoInt>(); }

// Normalised version texts compare byte by byte: "V9.0.000" is above
// "V10.0.000", and the empty text is below everything.
bool NotAbove(const std::string& a, const std::string& b) { return a.compare(b) <= 0; }

// The verdict for a product that has no installed version: a full package
// (no MinVer) that may be installed by the upgrade, or nothing.
void NoInstalledVersion(IPackage& p) {
  p.SetSelected(false);
  p.SetUpgradeStatus(kUpgradeStatusNoVersion);
  if (!p.CanUpdate()) return;
  if (!p.MinVer().empty()) {
    p.SetUpgradeStatus(kUpgradeStatusIncomplete);
  } else {
    p.SetSelected(true);
    p.SetUpgradeStatus(kUpgradeStatusInstallable);
  }
}

}  // namespace

int64_t VersionNumber(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == 'V' || rest.front() == 'v')) rest.remove_prefix(1);
  int64_t parts[3] = {0, 0, 0};
  if (!rest.empty()) {
    const std::vector<std::string> pieces = platform::Split(rest, '.');
    for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
      const std::string& piece = pieces[i];
      // Digits only (no sign, no blank), and few enough that the sum cannot
      // overflow.
      const bool digits = !piece.empty() && piece.size() <= 9 &&
                          piece.find_first_not_of("0123456789") == std::string::npos;
      int64_t value = 0;
      if (digits) std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (!digits) {
        throw std::invalid_argument(fmt::format("版本号[{}]中的[{}]不是有效的数字", text, piece));
      }
      parts[i] = value;
    }
  }
  return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

TUpgradeHander::TUpgradeHander() : deviceService_(SysService().Query<IRkbServ>()) {}

bool TUpgradeHander::DeviceMode() { return deviceService_ && deviceService_->PrepareDevice(); }

std::string TUpgradeHander::DeviceFault() {
  return deviceService_ && !deviceService_->PrepareDevice() ? deviceService_->DeviceFaultText() : std::string();
}

int TUpgradeHander::doAfterProcess() {
  TInstallHander::doAfterProcess();
  return 0;
}

// The products of a device upgrade live on the device and in its local
// mirror: registering them as installed in the local folder would leave
// shortcuts, product keys and uninstall entries that point at files which
// were never put there.
int TUpgradeHander::ApplyRegistration() {
  if (DeviceMode()) return 0;
  return TInstallHander::ApplyRegistration();
}

int TUpgradeHander::FilterPackage() {
  MethodLog log("TUpgradeHander", "FilterPackage");
  try {
    if (!DeviceMode()) {
      // A plugged device that does not answer is no reason to upgrade the
      // local installation instead.
      if (const std::string fault = DeviceFault(); !fault.empty()) {
        WriteLog(kDeviceCheckFailed + fault);
        errorText_ = kDeviceCheckFailed + fault;
        return -1;
      }
      LocalCheck();
      return 0;
    }
    std::string message;
    if (!DeviceCheck(message)) {
      WriteLog(kDeviceCheckFailed + message);
      errorText_ = kDeviceCheckFailed + message;
      return -1;
    }
    return 0;
  } catch (const std::exception& e) {
    log.Error(e.what());
    errorText_ = kDeviceCheckFailed + std::string(e.what());
    return -1;
  }
}

void TUpgradeHander::LocalCheck() {
  for (int i = 0; i < packages_->Count(); ++i) {
    auto p = packages_->Items(i);
    p->SetUpgradeStatus(kUpgradeStatusUpgradable);
    const std::string installed = p->InstalledVer();
    if (installed.empty()) {
      NoInstalledVersion(*p);
      continue;
    }
    const std::string minVer = p->MinVer();
    const bool reachesMin = NotAbove(minVer, installed);
    if (reachesMin && installed.compare(p->Version()) < 0) continue;
    p->SetSelected(false);
    p->SetUpgradeStatus(reachesMin ? std::string(kUpgradeStatusLatest) : fmt::sprintf(kUpgradeStatusBelowMinVer, minVer));
  }
}

bool TUpgradeHander::DeviceCheck(std::string& message) {
  auto info = DeviceInfo();
  if (!info || !info->Refresh()) {
    message = kDeviceListFailed;
    return false;
  }
  // Product code -> the version on the device: a device main product, or a
  // product whose descriptor names no version, goes by the version its
  // record carries.
  std::map<std::string, std::string> onDevice;
  for (int i = 0; i < info->GetAppCount(); ++i) {
    auto rec = info->GetAppByIndex(i);
    if (!rec || rec->Cpbm.empty()) continue;
    const bool ownVersion = IsDeviceMainProduct(rec->Cpbm) || rec->SoftCfg.AppVersion.empty();
    onDevice.emplace(rec->Cpbm, ownVersion ? rec->Version : rec->SoftCfg.AppVersion);
  }
  for (int i = 0; i < packages_->Count(); ++i) {
    auto p = packages_->Items(i);
    const auto found = onDevice.find(p->SysCpid());
    const std::string dv = found == onDevice.end() ? std::string() : found->second;
    if (dv.empty()) {
      NoInstalledVersion(*p);
    } else {
      p->SetInstalledVer(dv);
      auto rec = info->GetAppByCode(p->SysCpid());
      if (rec && !rec->UpgradeAllowed) {
        p->SetSelected(false);
        continue;
      }
      const int64_t deviceNumber = VersionNumber(dv);
      if (deviceNumber >= VersionNumber(p->Version())) {
        p->SetSelected(false);
        p->SetUpgradeStatus(kUpgradeStatusLatest);
        continue;
      }
      if (deviceNumber < VersionNumber(p->MinVer())) {
        p->SetSelected(false);
        p->SetUpgradeStatus(fmt::sprintf(kUpgradeStatusBelowMinVer, p->MinVer()));
        continue;
      }
      p->SetSelected(true);
      p->SetUpgradeStatus(kUpgradeStatusUpgradable);
      if (rec && rec->Linked && !platform::DirectoryExists(info->GetLocalMirror())) {
        p->SetSelected(false);
        p->SetUpgradeStatus(kUpgradeStatusMirrorMissing);
        continue;
      }
    }
    WriteLog(p->DisplayName() + (p->Selected() ? "-1" : "0"));
  }
  return true;
}

TUpgradeProcessor::TUpgradeProcessor() : deviceService_(SysService().Query<IRkbServ>()) {}

int TUpgradeProcessor::DoExcute(PackagePtr package, std::string_view destination, int reserved) {
  return LoggedStep("TUpgradeProcessor", "DoExcute", [&](const MethodLog& log) {
    if (!deviceService_ || !deviceService_->PrepareDevice()) {
      if (deviceService_ && !deviceService_->DeviceFaultText().empty()) {
        log.Error(deviceService_->DeviceFaultText());
        return -1;
      }
      // The programs running from the installation hold their files.
      CloseCompanionProcesses(destination);
      return TInstallProcessor::DoExcute(std::move(package), destination, reserved);
    }
    return DoDeviceExcute(package, reserved);
  });
}

// The product's local folder first, the device last: the device records the
// product's new version, which it may only show once the local files are in
// place too. A failure before leaves the device as it was, and the upgrade
// can be run again.
int TUpgradeProcessor::DoDeviceExcute(const PackagePtr& package, int reserved) {
  package_ = package;
  auto info = DeviceInfo();
  auto rec = info ? info->GetAppByCode(package->SysCpid()) : nullptr;
  if (!rec) {
    WriteLogFmt("漫钥盘上没有产品[%s]的安装信息", package->SysCpid());
    return -1;
  }
  std::string path;
  deviceService_->GetAppPath("aProductCode=" + EncodeParamText(package->SysCpid()), path);
  CloseCompanionProcesses(path);
  if (!path.empty() && platform::DirectoryExists(path)) {
    // Unpacked into the product's local folder.
    if (TInstallProcessor::DoExcute(package, path, reserved) != 0) return -1;
  }
  // The device's own products get the package on the device as well.
  package_ = package;
  if (DoBeforeExcute() != 0 || ReleaseDat() != 0) return -1;
  if (IsDeviceMainProduct(rec->Cpbm) && deviceService_->InstallToDevice(workDir_, package) != 0) return -1;
  DeleteDirTree(workDir_);
  if (DoAfterExcute() != 0) return -1;
  DeleteDirTree(workDir_);
  return 0;
}

}  // namespace install
