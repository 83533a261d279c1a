/*
 * Reports disk facts and creates work folders for each run. A drive letter becomes a root path
 * such as "C:\", and volume and space queries fill a DiskInfo with sizes rounded to hundredths of
 * a gigabyte. The fixed, non-USB drive with the most available space is the base for temporary
 * work folders. GetTempWorkDir first sweeps leftover work folders under a base, once per base per
 * process. It then creates a folder named by a random version-4 GUID and holds it as a work
 * folder.
 */
#include "install/services/disk_info.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>

#include "install/services/dir_tree.h"
#include "install/services/log.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/winpath.h"
#include "platform/work_folder.h"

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
  // The two query failures are appended to one text, so both messages can appear. Fields of a
  // failed query keep their DiskInfo defaults.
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
  // Only the first character is taken as the drive letter. The error text is dropped, so a failed
  // query returns the freeGB of a default DiskInfo.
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
    // The test is strictly greater, so on a tie the drive that comes earlier in GetLogicalDrives'
    // order is kept.
    if (best.empty() || space.freeBytesAvailable > bestFree) {
      best = root;
      bestFree = space.freeBytesAvailable;
    }
  }
  return best;
}

std::string NewGuidText() {
  // One engine per thread, seeded once from random_device, so threads share no generator state.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  uint64_t hi = engine(), lo = engine();
  // Sets bits 12 to 15 of hi to 4, which makes the first digit of the third group "4". The next
  // line sets lo's top two bits to 10, so the fourth group starts with 8, 9, A or B.
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
  return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFFFFFFFFFFull);
}

void MakeWorkDir(std::string_view folder) {
  platform::ForceDirectories(platform::ExcludeTrailingBackslash(folder));
  if (!platform::HoldWorkFolder(folder)) {
    // The folder still serves; only its removal after a kill is lost.
    WriteLogFmt("MakeWorkDir: [%s] is not held as a work folder (error %u)", folder, platform::GetLastError());
  }
}

std::string GetTempWorkDir() {
  std::string base = GetBestLocalDisk();
  // No fixed local disk: the user's temp folder still gives a private place.
  base = base.empty() ? platform::IncludeTrailingBackslash(platform::GetTempPath()) : base + "temp\\";
  // Work folders of runs that ended without removing theirs (killed ones):
  // looked for once per temp folder and run.
  static std::mutex sweptMutex;
  static std::set<std::string> swept;
  bool first = false;
  {
    std::lock_guard lock(sweptMutex);
    // The insert decides, under the lock, which caller does the sweep. The sweep itself runs
    // outside the lock so other threads are not held up.
    first = swept.insert(platform::HostPathOrEmpty(base).string()).second;
  }
  if (first) {
    for (const std::string& left : platform::ClaimLeftWorkFolders(base)) {
      WriteLogFmt("GetTempWorkDir: removing [%s], the work folder of a run that ended without removing it", left);
      DeleteDirTree(left);
      // The folder is released whether or not DeleteDirTree removed everything, because
      // DeleteDirTree reports no result.
      platform::ReleaseWorkFolder(left);
    }
  }
  const std::string folder = base + NewGuidText() + "\\";
  MakeWorkDir(folder);
  return folder;
}

}  // namespace install
