// Drives and volumes as Windows reports them. Types, bus and the optional
// free-space, name and serial overrides come from machine.ini; sizes otherwise
// from the host file system behind the drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace platform {

// Existing drive letters in order ('C', 'D', ..., 'Z').
std::vector<char> GetLogicalDrives();
// Bit mask as GetLogicalDrives: bit 0 = A.
uint32_t GetLogicalDriveMask();
// Accepts "C", "C:", "C:\" or any path on the drive; kNoRootDir when missing.
DriveType GetDriveType(std::string_view root);
bool IsUsbBus(std::string_view root);
bool IsDriveReady(std::string_view root);

struct DiskSpace {
  uint64_t freeBytesAvailable = 0;
  uint64_t totalBytes = 0;
  uint64_t totalFreeBytes = 0;
};
bool GetDiskFreeSpace(std::string_view root, DiskSpace& out);

struct VolumeInfo {
  std::string volumeName;
  uint32_t serial = 0;
  std::string fileSystem;  // "NTFS", "FAT32", ...
};
bool GetVolumeInformation(std::string_view root, VolumeInfo& out);
// The serial as 8 upper-case hexadecimal digits.
std::string FormatVolumeSerial(uint32_t serial);

}  // namespace platform
