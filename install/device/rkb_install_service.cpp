#include "install/device/rkb_install_service.h"

#include "install/device/device_services.h"
#include "install/device/rkx_add_sub_app_thread.h"
#include "install/device/rkx_public_upgrade.h"
#include "install/device/vobl_rw.h"
#include "install/services/factories.h"
#include "install/services/log.h"
#include "install/services/message_box.h"
#include "install/services/system_utils.h"
#include "platform/message_pump.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {
constexpr char kClass[] = "TRkbInstallServiceImp";
}

std::string ParamListValue(std::string_view text, std::string_view name) {
  std::string value;
  for (const std::string& item : platform::Split(text, ';')) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos || item.substr(0, eq) != name) continue;
    value = platform::ReplaceAll(platform::ReplaceAll(item.substr(eq + 1), "&eq%", "="), "&lim%", ";");
  }
  return value;
}

TRkbInstallServiceImp::TRkbInstallServiceImp(std::shared_ptr<IRkbAppsInstallInfoInt> info, std::string programDir)
    : info_(std::move(info)),
      programDir_(programDir.empty() ? GetProgramDir() : platform::IncludeTrailingBackslash(programDir)) {}

IRkbAppsInstallInfoInt* TRkbInstallServiceImp::Info() {
  if (!info_) info_ = SysService().Query<IRkbAppsInstallInfoInt>();
  return info_.get();
}

bool TRkbInstallServiceImp::PrepareDevice() {
  if (prepared_) return true;
  MethodLog log(kClass, "PrepareDevice");
  std::string msg;
  if (Vobl_RW_InitDevice(msg) == kDeviceChoiceSeveral) {
    ShowMsgBox(kMsgInfo, "电脑上存在多个设备，请拔出多余的设备。");
    DeviceExitProgram();
  }
  if (Vobl_RW_InitDevice(msg) != kDeviceChoiceOne) {
    if (!msg.empty()) log.Error(msg);
    return false;
  }
  SetDeviceInitialised(true);
  prepared_ = true;
  present_ = true;
  return true;
}

int TRkbInstallServiceImp::InstallToDevice(std::string_view sourceDir, const PackagePtr& package) {
  MethodLog log(kClass, "InstallToDevice");
  if (!package) return -1;
  IRkbAppsInstallInfoInt* info = Info();
  const std::string publicDrive = info ? info->GetPublicDrive() : std::string();
  TRKXPublicUpgrade publicUpgrade(publicDrive, std::string(sourceDir), package, programDir_);
  if (!publicUpgrade.UpgradePubUpdateFiles(package->SysCpid())) {
    log.Error(publicUpgrade.ErrorText());
    return -1;
  }
  if (package->installType() != "1") return 0;
  TRKXAddSubAppThread worker(publicDrive, std::string(sourceDir), package,
                             info ? info->GetAppByCode(package->SysCpid()) : nullptr,
                             info ? info->GetLocalMirror() : std::string(), programDir_);
  worker.Resume();
  // The device library is only ever called from one thread at a time: this
  // one just keeps the window alive until the worker is done.
  while (!worker.Completed()) {
    platform::PumpMessages();
    platform::Sleep(1);
  }
  if (!worker.Success()) {
    log.Error(worker.Message());
    return -1;
  }
  return 0;
}

void TRkbInstallServiceImp::GetAppPath(std::string_view paramText, std::string& path) {
  path.clear();
  IRkbAppsInstallInfoInt* info = Info();
  if (!info) return;
  const auto rec = info->GetAppByCode(ParamListValue(paramText, "aProductCode"));
  if (!rec) return;
  path = rec->Linked ? rec->LocalMirror : rec->SoftCfg.YwxtPath;
}

int TRkbInstallServiceImp::GetAppVersion(std::string_view productCode, std::string& version) {
  version.clear();
  IRkbAppsInstallInfoInt* info = Info();
  if (productCode.empty() || !info) return -1;
  const auto rec = info->GetAppByCode(productCode);
  if (!rec) return -1;
  version = rec->Version;
  return 0;
}

}  // namespace install
