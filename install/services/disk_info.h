// Drives as the installer chooses them: volume facts for the path page, the
// best local disk for work folders and device data.
#pragma once

#include <string>
#include <string_view>

namespace install {

struct DiskInfo {
  std::string volumeName;
  std::string serial;  // 8 hexadecimal digits
  std::string fileSystem;
  double totalGB = 0;  // 1024^3 bytes, two decimals, halves to even
  double freeGB = 0;   // the volume's total free bytes
};

// Volume facts of a drive letter; errorText is empty when all were read.
void GetDiskInfo(char driveLetter, DiskInfo& info, std::string& errorText);
// Free space of the path's drive (its first character) in GB; 0 for "".
double GetDiskFreeGB(std::string_view path);
// Gigabytes with two decimals, halves going to the even neighbour.
double BytesToGB(uint64_t bytes);

// Whether the drive sits on the USB bus.
bool IsUsbDrive(char driveLetter);
// The fixed, non-USB drive with the most free space for the user ("D:\"), the
// first in drive order on a tie; "" when there is none.
std::string GetBestLocalDisk();
// A new, empty folder "<best disk>temp\<GUID>\" (the system temp folder when
// no local disk qualifies), held as this run's work folder. The first call
// for a temp folder removes the work folders that ended runs left there
// (a run killed while it unpacked).
std::string GetTempWorkDir();
// Makes the work folder (again, after it was emptied and removed) and holds it
// as this run's.
void MakeWorkDir(std::string_view folder);
// A GUID in its usual text form without braces (36 characters).
std::string NewGuidText();

}  // namespace install
