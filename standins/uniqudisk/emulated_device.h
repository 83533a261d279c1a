// The emulated portable devices of a machine prefix, shared by the device
// library stand-in and the tools that plug, unplug and make devices.
//
//   <prefix>/devices/<n>/device.ini   what the device is and how it misbehaves
//   <prefix>/devices/<n>/private/     the private area, reached only through
//                                     the library's entry points
//   <prefix>/devices/<n>/public/      the public area, mapped to the drive
//                                     letter of device.ini while plugged
//
// device.ini:
//   [Device]
//   PublicDrive=F:      the text the library reports for the public drive
//   Plugged=1           0 while the device is pulled out
//   [Fail]
//   WriteFile=1         the next call of that entry fails (a count, or "always")
//
// Devices are numbered by their folder names and counted in that order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uniqudisk {

// The entry points whose calls device.ini can make fail.
inline constexpr std::string_view kFailableCalls[] = {
    "Init", "Free", "GetDeviceCount", "SelectDevice", "GetFileList", "FileIsExist",
    "CreateDirectory", "WriteFile", "ReadFile", "GetPublicBF"};

struct EmulatedDevice {
  int number = 0;
  std::filesystem::path folder;  // <prefix>/devices/<n>
  std::filesystem::path privateArea() const { return folder / "private"; }
  std::filesystem::path publicArea() const { return folder / "public"; }
  std::filesystem::path iniFile() const { return folder / "device.ini"; }
};

std::filesystem::path DevicesFolder(const std::filesystem::path& prefix);
// Every device folder of the prefix, plugged or not, in number order.
std::vector<EmulatedDevice> AllDevices(const std::filesystem::path& prefix);
// The plugged ones, in number order: what the library counts.
std::vector<EmulatedDevice> PluggedDevices(const std::filesystem::path& prefix);
std::optional<EmulatedDevice> FindDevice(const std::filesystem::path& prefix, int number);

// A small reader and writer of device.ini (plain ASCII keys, UTF-8 values).
std::string ReadDeviceSetting(const EmulatedDevice& device, std::string_view section, std::string_view key);
bool WriteDeviceSetting(const EmulatedDevice& device, std::string_view section, std::string_view key,
                        std::string_view value);

// device.ini [Fail] values: a count of calls that fail from now on, "always",
// or "quiet" (always, and without a message).
// Whether this call of the entry point fails. A count in [Fail] is used up
// call by call (written back, so a test sees one failure and then success).
bool TakeFailure(const EmulatedDevice& device, std::string_view call);
bool FailsQuietly(const EmulatedDevice& device, std::string_view call);

// The host path of a device path ("\a\b.txt", "a\b\"), matched exactly first
// and ignoring case second, as the device's FAT file system would. Nothing
// outside the private area can be named: "..", ".", drives and links inside
// the area are refused (nullopt).
std::optional<std::filesystem::path> ResolvePrivatePath(const EmulatedDevice& device, std::string_view devicePath);

// Plugging maps the public area to a drive letter as a removable drive on
// the USB bus and sets Plugged=1: the letter asked for, refused when another
// drive has it; else, as Windows does, the letter of device.ini while it is
// free, or the next free one from D: (written to device.ini, which the
// library reports). A device.ini without a letter gets none unless one is
// asked for. Unplugging takes the letter away and sets Plugged=0. False with
// a reason on error.
bool PlugDevice(const std::filesystem::path& prefix, int number, std::string& error, char askedLetter = 0);
bool UnplugDevice(const std::filesystem::path& prefix, int number, std::string& error);
// The letter named by PublicDrive ('F' for "f:\"), or 0 when it names none.
char PublicLetter(const EmulatedDevice& device);

}  // namespace uniqudisk
