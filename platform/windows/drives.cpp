/*
 * Answers drive questions straight from the Win32 calls: the drive bitmask becomes letters, the
 * system's drive type is cast into DriveType, a drive is ready when its volume information can be
 * read, and free space and volume details are copied into the layer's structures with the last
 * error set to success.
 */
#include "platform/drives.h"

#include <cstdio>

#include "platform/last_error.h"
#include "platform/windows/win32.h"

namespace platform {

uint32_t GetLogicalDriveMask() { return ::GetLogicalDrives(); }

std::vector<char> GetLogicalDrives() {
  std::vector<char> out;
  const uint32_t mask = GetLogicalDriveMask();
  // Bit 0 is A, so a mask of 0b101 gives A and C.
  for (int i = 0; i < 26; ++i) {
    if (mask & (1u << i)) out.push_back(static_cast<char>('A' + i));
  }
  return out;
}

DriveType GetDriveType(std::string_view root) {
  return static_cast<DriveType>(::GetDriveTypeW(win::Wide(root).c_str()));
}

// Every removable drive counts, whatever its bus.
bool IsUsbBus(std::string_view root) { return GetDriveType(root) == DriveType::kRemovable; }

bool IsDriveReady(std::string_view root) {
  DWORD serial = 0;
  return ::GetVolumeInformationW(win::Wide(root).c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
}

bool GetDiskFreeSpace(std::string_view root, DiskSpace& out) {
  ULARGE_INTEGER available, total, free;
  if (!::GetDiskFreeSpaceExW(win::Wide(root).c_str(), &available, &total, &free)) return win::FailFromSystem();
  out.freeBytesAvailable = available.QuadPart;
  out.totalBytes = total.QuadPart;
  out.totalFreeBytes = free.QuadPart;
  SetLastError(kErrorSuccess);
  return true;
}

bool GetVolumeInformation(std::string_view root, VolumeInfo& out) {
  wchar_t name[MAX_PATH + 1];
  wchar_t fileSystem[MAX_PATH + 1];
  DWORD serial = 0;
  if (!::GetVolumeInformationW(win::Wide(root).c_str(), name, MAX_PATH + 1, &serial, nullptr, nullptr, fileSystem,
                               MAX_PATH + 1)) {
    return win::FailFromSystem();
  }
  out.volumeName = win::Narrow(name);
  out.serial = serial;
  out.fileSystem = win::Narrow(fileSystem);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
