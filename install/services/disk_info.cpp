#include "install/services/disk_info.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/winpath.h"

namespace install {
namespace {

std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }

}  // namespace

double BytesToGB(uint64_t bytes) {
  const double gb = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
  // nearbyint follows the default rounding mode, ties to even.
  return std::nearbyint(gb * 100.0) / 100.0;
}

void GetDiskInfo(char driveLetter, DiskInfo& info, std::string& errorText) {
  info = DiskInfo{};
  errorText.clear();
  const std::string root = RootOf(driveLetter);
  platform::VolumeInfo volume;
  if (platform::GetVolumeInformation(root, volume)) {
    info.volumeName = volume.volumeName;
    info.serial = platform::FormatVolumeSerial(volume.serial);
    info.fileSystem = volume.fileSystem;
  } else {
    errorText = "您选择的安装路径无效，磁盘信息不能完全返回。";
  }
  platform::DiskSpace space;
  if (platform::GetDiskFreeSpace(root, space)) {
    info.totalGB = BytesToGB(space.totalBytes);
    info.freeGB = BytesToGB(space.totalFreeBytes);
  } else {
    errorText += "获取磁盘空间大小失败。";
  }
}

double GetDiskFreeGB(std::string_view path) {
  if (path.empty()) return 0;
  DiskInfo info;
  std::string error;
  GetDiskInfo(path.front(), info, error);
  return info.freeGB;
}

bool IsUsbDrive(char driveLetter) {
  const std::string root = RootOf(driveLetter);
  return platform::IsDriveReady(root) && platform::IsUsbBus(root);
}

std::string GetBestLocalDisk() {
  std::string best;
  uint64_t bestFree = 0;
  for (char letter : platform::GetLogicalDrives()) {
    const std::string root = RootOf(letter);
    if (platform::GetDriveType(root) != platform::DriveType::kFixed || IsUsbDrive(letter)) continue;
    platform::DiskSpace space;
    if (!platform::GetDiskFreeSpace(root, space)) continue;
    if (best.empty() || space.freeBytesAvailable > bestFree) {
      best = root;
      bestFree = space.freeBytesAvailable;
    }
  }
  return best;
}

std::string NewGuidText() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  uint64_t hi = engine(), lo = engine();
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
  return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFFFFFFFFFFull);
}

std::string GetTempWorkDir() {
  std::string base = GetBestLocalDisk();
  // No fixed local disk: the user's temp folder still gives a private place.
  base = base.empty() ? platform::IncludeTrailingBackslash(platform::GetTempPath()) : base + "temp\\";
  const std::string folder = base + NewGuidText();
  platform::ForceDirectories(folder);
  return folder + "\\";
}

}  // namespace install
