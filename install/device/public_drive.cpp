#include "install/device/public_drive.h"

#include <algorithm>
#include <exception>

#include "install/device/vobl_rw.h"
#include "install/services/system_utils.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace install {

namespace {

constexpr char kLineBreak[] = "\r\n";

struct KernelVersion {
  uint32_t major;
  uint32_t minor;  // 0xFFFFFFFF: any
  int code;
};
// Only the systems that the version information no longer reports truly.
constexpr KernelVersion kKernelVersions[] = {{6, 2, 13}, {6, 3, 14}, {10, 0xFFFFFFFF, 15}};

std::string RootOf(const std::string& drive) { return drive + "\\"; }

}  // namespace

int KernelVersionCodeOf(const platform::WindowsVersionInfo& info) {
  if (int code = WindowsVersionCodeOf(info); code != 0) return code;
  if (info.platformId != 2) return 0;
  for (const auto& k : kKernelVersions)
    if (k.major == info.major && (k.minor == 0xFFFFFFFF || k.minor == info.minor)) return k.code;
  return 0;
}

int GetFullWindowsVersionCode() {
  const int code = GetWindowsVersionCode();
  if (code != 0) return code;
  // The kernel's own numbers, which no compatibility setting changes.
  try {
    return KernelVersionCodeOf(platform::GetVersionInfo());
  } catch (...) {
    return 0;
  }
}

std::string NormalizePublicDrive(std::string_view drive) {
  std::string d = platform::UpperCase(platform::Trim(drive));
  if (!d.empty() && d.back() == '\\') d.pop_back();
  if (!d.empty() && d.back() != ':') d += ':';
  return d;
}

void TGetPublicBF::Note(const std::string& text) { diagnostics_ += text + kLineBreak; }

bool TGetPublicBF::FoundAndPresent() const {
  return !drive_.empty() && platform::DirectoryExists(RootOf(NormalizePublicDrive(drive_)));
}

bool TGetPublicBF::FromLibrary() {
  if (FoundAndPresent()) return true;
  if (versionCode_ <= 4) {
    Note("当前操作系统版本[win98]为不支持系统，不能使用U盘厂家接口进行获取开放区盘符。");
    return false;
  }
  try {
    std::string drive, msg;
    // The public area belongs to the device whose private area is read: with
    // a second stick plugged in, device 0 may be another one.
    if (!Vobl_RW_GetPublicBF(std::max(Vobl_RW_SelectedDevice(), 0), drive, msg)) {
      drive_.clear();
      Note("Vobl_RW_GetPublicBF获取失败:" + msg);
      return false;
    }
    const std::string answer = platform::Trim(drive);
    // Some library versions answer "error" or a bare ":" instead of failing.
    if (!answer.empty() && answer != ":" && !platform::SameText(answer, "error") &&
        platform::DirectoryExists(RootOf(NormalizePublicDrive(answer))))
      drive_ = answer;
    else
      drive_.clear();
    return true;
  } catch (const std::exception& e) {
    Note(std::string("Vobl_RW_GetPublicBF获取开放区盘符出现异常：") + e.what());
    return false;
  }
}

bool TGetPublicBF::FromRegistry() {
  if (FoundAndPresent()) return true;
  // The lookup would go from the device's CD-ROM drive to its removable
  // sibling; the installer never knows that drive, so it ends here.
  Note("[GetPublicBFFromRegedit]传入参数[CDROMBF=" + cdromDrive_ + " USBCPINFO=" + usbProduct_ +
       " SCSICPINFO=" + scsiProduct_ + "]不正确，无法获取开放区盘符。");
  return false;
}

bool TGetPublicBF::FromBrowse() {
  if (FoundAndPresent()) return true;
  if (launcherPath_.empty()) {
    Note("[GetPublicBFFromBrowse]传入参数PublicAppExe为空，无法获取开放区盘符。");
    return false;
  }
  try {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      const std::string drive = std::string(1, letter) + ":";
      // A card reader without a card is not ready; asking it must not bring
      // up a system dialog, which the layer never shows.
      if (!platform::IsDriveReady(RootOf(drive))) continue;
      if (platform::GetDriveType(RootOf(drive)) != platform::DriveType::kRemovable) continue;
      if (platform::FileExists(drive + launcherPath_)) {
        drive_ = drive;
        break;
      }
    }
    return true;
  } catch (const std::exception& e) {
    Note(std::string("[GetPublicBFFromBrowse]出现异常:") + e.what());
    return false;
  }
}

bool TGetPublicBF::GetPublicBF(std::string_view launcherPath, std::string_view cdromDrive, std::string& publicDrive,
                               std::string& diagnostics, std::string_view usbProduct, std::string_view scsiProduct) {
  drive_.clear();
  diagnostics_.clear();
  launcherPath_ = platform::Trim(launcherPath);
  if (!launcherPath_.empty() && launcherPath_.front() != '\\') launcherPath_.insert(0, "\\");
  cdromDrive_ = platform::Trim(cdromDrive);
  usbProduct_ = platform::Trim(usbProduct);
  scsiProduct_ = platform::Trim(scsiProduct);
  versionCode_ = GetFullWindowsVersionCode();
  if (versionCode_ != 0) {
    FromLibrary();
    FromRegistry();
    FromBrowse();
  } else {
    Note("获取操作系统版本号失败，正在使用遍历磁盘的方式获取。");
    FromBrowse();
    FromLibrary();
  }
  publicDrive = NormalizePublicDrive(drive_);
  diagnostics = diagnostics_;
  return !publicDrive.empty();
}

bool FindPublicDrive(std::string& publicDrive, std::string& diagnostics) {
  TGetPublicBF discovery;
  return discovery.GetPublicBF("\\RoamKey\\RKXLauncher.exe", "", publicDrive, diagnostics, "Mass Storage",
                               "Flash Disk");
}

bool CheckPublicDriveOfSelectedDevice(const std::string& publicDrive, std::string& errorText) {
  errorText.clear();
  const int selected = Vobl_RW_SelectedDevice();
  if (publicDrive.empty()) {
    errorText = "未找到漫钥盘开放区盘符，无法写入升级包。";
    return false;
  }
  std::string drive, msg;
  const bool answered = selected >= 0 && Vobl_RW_GetPublicBF(selected, drive, msg);
  const std::string own = answered ? NormalizePublicDrive(drive) : std::string();
  if (!own.empty() && own != ":" && platform::DirectoryExists(own + "\\")) {
    if (platform::SameText(own, NormalizePublicDrive(publicDrive))) return true;
    errorText = "开放区[" + publicDrive + "]不是所选漫钥盘的开放区[" + own + "]，未写入任何文件。";
    return false;
  }
  // The library cannot name the device's drive: the drive found by its
  // launcher is the device's only when no other device is plugged in.
  int count = 0;
  std::string countMsg;
  if (Vobl_RW_GetDeviceCount(count, countMsg) && count == 1) return true;
  errorText = "无法确认开放区[" + publicDrive + "]属于所选漫钥盘" + (msg.empty() ? std::string() : "（" + msg + "）") +
              "，未写入任何文件。";
  return false;
}

}  // namespace install
