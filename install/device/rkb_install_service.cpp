/*
 * Carries a package to the device and answers questions about device products. PrepareDevice
 * chooses exactly one device and checks that the public drive belongs to it. InstallToDevice
 * stages the public-area package and either commits it directly or hands the private-area work to
 * a worker thread, which commits the public part at its own step and undoes it on failure. The
 * installation info is taken from the constructor or queried lazily from the service registry, and
 * GetAppPath and GetAppVersion read its records.
 */
#include "install/device/rkb_install_service.h"

#include "install/device/device_services.h"
#include "install/device/public_drive.h"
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

// Items are split on ";" before the escapes are replaced, so a ";" inside a value must be written
// "&lim%". Every match overwrites the value, so the last one wins: in "a=1;b=x&eq%y;b=2", "b"
// gives "2". A missing name gives "".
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

// Queries the registry only while no info is held; the result may still be null.
IRkbAppsInstallInfoInt* TRkbInstallServiceImp::Info() {
  if (!info_) info_ = SysService().Query<IRkbAppsInstallInfoInt>();
  return info_.get();
}

// Success is remembered, and later calls return true at once. A failure is not remembered, so the
// next call tries again.
bool TRkbInstallServiceImp::PrepareDevice() {
  if (prepared_) return true;
  MethodLog log(kClass, "PrepareDevice");
  fault_.clear();
  std::string msg;
  // The first call only detects several devices and reports them to the user. The second call's
  // choice is the one acted on.
  if (Vobl_RW_InitDevice(msg) == kDeviceChoiceSeveral) {
    ShowMsgBox(kMsgInfo, "电脑上存在多个设备，请拔出多余的设备。");
    DeviceExitProgram();
  }
  const int choice = Vobl_RW_InitDevice(msg);
  if (choice != kDeviceChoiceOne) {
    if (!msg.empty()) log.Error(msg);
    // A library that is there but cannot reach the device: the device's
    // products must not be taken for a local installation.
    std::string why;
    // The fault text is set only for a library error while the library itself is usable. "No
    // device" leaves it empty.
    if (choice == kDeviceChoiceError && VoblLibraryUsable(why)) fault_ = msg;
    return false;
  }
  SetDeviceInitialised(true);
  // Nothing may go to a public area that is another stick's: such a device
  // is not prepared, and the upgrade fails before it touches anything.
  if (IRkbAppsInstallInfoInt* info = Info()) {
    const std::string drive = info->GetPublicDrive();
    std::string error;
    // An empty public drive skips this check, so a device without a found public area can still be
    // prepared.
    if (!drive.empty() && !CheckPublicDriveOfSelectedDevice(drive, error)) {
      log.Error(error);
      fault_ = error;
      return false;
    }
  }
  prepared_ = true;
  present_ = true;
  return true;
}

// Returns 0 on success and -1 for a null package or any failed step. Nothing is written when the
// drive check or Stage fails.
int TRkbInstallServiceImp::InstallToDevice(std::string_view sourceDir, const PackagePtr& package) {
  MethodLog log(kClass, "InstallToDevice");
  if (!package) return -1;
  IRkbAppsInstallInfoInt* info = Info();
  const std::string publicDrive = info ? info->GetPublicDrive() : std::string();
  std::string error;
  // The drive check is made only for selected packages.
  if (package->Selected() && !CheckPublicDriveOfSelectedDevice(publicDrive, error)) {
    log.Error(error);
    return -1;
  }
  TRKXPublicUpgrade publicUpgrade(publicDrive, std::string(sourceDir), package, programDir_);
  if (!publicUpgrade.Stage(package->SysCpid())) {
    log.Error(publicUpgrade.ErrorText());
    return -1;
  }
  // Any install type other than "1" touches only the public area, with no worker and no
  // private-area change.
  if (package->installType() != "1") {
    if (!publicUpgrade.Commit()) {
      log.Error(publicUpgrade.ErrorText());
      return -1;
    }
    publicUpgrade.Finish();
    return 0;
  }
  TRKXAddSubAppThread worker(publicDrive, std::string(sourceDir), package,
                             info ? info->GetAppByCode(package->SysCpid()) : nullptr,
                             info ? info->GetLocalMirror() : std::string(), programDir_);
  // The worker calls the commit between its private-area steps, and calls the undo if a later step
  // fails. Both closures hold publicUpgrade by reference, which holds because worker is declared
  // later and is destroyed, joining its thread, first.
  worker.SetPublicStep(
      [&publicUpgrade](std::string& message) {
        if (publicUpgrade.Commit()) return true;
        message = publicUpgrade.ErrorText();
        return false;
      },
      [&publicUpgrade] { publicUpgrade.Undo(); });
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
  // Finish runs only after every step succeeded; a failed run leaves the staged state to the
  // upgrade object.
  publicUpgrade.Finish();
  return 0;
}

// The path is cleared first, so every early return yields "". A linked product answers with its
// local mirror, and any other with its descriptor's YwxtPath.
void TRkbInstallServiceImp::GetAppPath(std::string_view paramText, std::string& path) {
  path.clear();
  IRkbAppsInstallInfoInt* info = Info();
  if (!info) return;
  const auto rec = info->GetAppByCode(ParamListValue(paramText, "aProductCode"));
  if (!rec) return;
  path = rec->Linked ? rec->LocalMirror : rec->SoftCfg.YwxtPath;
}

// Returns 0 with the record's version, which for a linked RKX5 product is a path. It returns -1
// with "" for an empty code, no info or an unknown product.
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
