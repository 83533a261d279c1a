// Finding the drive letter of the device's public area, and the Windows
// version code that decides whether the device library may be asked.
#pragma once

#include <string>
#include <string_view>

#include "platform/machine.h"

namespace install {

// The Windows version code from the version information (codes 0 to 12) and,
// when that does not recognise the system, from the kernel's own version
// numbers, which also know 8 (13), 8.1 (14) and 10 (15).
int GetFullWindowsVersionCode();
int KernelVersionCodeOf(const platform::WindowsVersionInfo& info);

// One discovery of the public drive.
class TGetPublicBF {
 public:
  // True with the drive as "X:" when a public area was found.
  bool GetPublicBF(std::string_view launcherPath, std::string_view cdromDrive, std::string& publicDrive,
                   std::string& diagnostics, std::string_view usbProduct, std::string_view scsiProduct);

 private:
  bool FoundAndPresent() const;
  bool FromLibrary();
  bool FromRegistry();
  bool FromBrowse();
  void Note(const std::string& text);

  std::string drive_;
  std::string launcherPath_;
  std::string cdromDrive_;
  std::string usbProduct_;
  std::string scsiProduct_;
  int versionCode_ = 0;
  std::string diagnostics_;
};

// "e:\" -> "E:"; trims, upper-cases, drops one trailing backslash, adds ":".
std::string NormalizePublicDrive(std::string_view drive);

// The installer's call: launcher "\RoamKey\RKXLauncher.exe", no CD-ROM drive,
// "Mass Storage" and "Flash Disk". The diagnostics are only logged.
bool FindPublicDrive(std::string& publicDrive, std::string& diagnostics);

// Whether a public drive is the one of the device chosen by
// Vobl_RW_InitDevice, as the library names it; a drive found only by its
// launcher counts while no other device is plugged in. Nothing may be
// written to a public area that is another stick's: false with the text.
bool CheckPublicDriveOfSelectedDevice(const std::string& publicDrive, std::string& errorText);

}  // namespace install
