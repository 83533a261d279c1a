// Drives are the letters in <prefix>/dosdevices; what Windows would ask the
// volume (type, bus, label, serial) comes from machine.ini, sizes from the host
// file system behind the link unless machine.ini overrides them.
#include "platform/drives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// "C", "C:", "C:\", "c:\x\y"; an empty root means the current folder's drive.
std::optional<char> LetterOf(std::string_view root) {
  if (root.empty()) {
    const std::string cwd = GetCurrentDirectory();
    if (const char c = DriveLetterOf(cwd)) return c;
    return std::nullopt;
  }
  if (root.size() == 1 && AsciiUpper(root[0]) >= 'A' && AsciiUpper(root[0]) <= 'Z') return AsciiUpper(root[0]);
  if (const char c = DriveLetterOf(root)) return c;
  return std::nullopt;
}

// The dosdevices entry of a letter, when the drive exists.
std::optional<fs::path> DriveLink(char letter) {
  const fs::path dosdevices = Machine::Current().dosdevices();
  for (char name : {AsciiLower(letter), AsciiUpper(letter)}) {
    fs::path link = dosdevices / (std::string(1, name) + ":");
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))) return link;
  }
  return std::nullopt;
}

DriveConfig SettingsOf(char letter) {
  DriveConfig cfg = Machine::Current().drive(letter);
  // Z: is the whole host, never a local disk to install on.
  if (letter == 'Z' && Machine::Current().config().drives.count('Z') == 0) cfg.type = DriveType::kRemote;
  return cfg;
}

// A drive whose link leads nowhere is like a card reader without a card.
bool TargetReady(const fs::path& link) {
  struct stat st {};
  return ::stat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Drive {
  fs::path link;
  DriveConfig cfg;
};

// The drive a root names, or nothing with last error 3 (no such drive) or 21
// (not ready) when requireReady is set.
std::optional<Drive> OpenDrive(std::string_view root, bool requireReady) {
  const auto letter = LetterOf(root);
  auto link = letter ? DriveLink(*letter) : std::nullopt;
  if (!link) {
    FailWith(kErrorPathNotFound);
    return std::nullopt;
  }
  Drive drive{*link, SettingsOf(*letter)};
  if (requireReady && (!drive.cfg.ready || !TargetReady(drive.link))) {
    FailWith(kErrorNotReady);
    return std::nullopt;
  }
  return drive;
}

struct FileSystemName {
  DriveType type;
  const char* name;
};
constexpr std::array<FileSystemName, 5> kFileSystemByType = {{
    {DriveType::kFixed, "NTFS"},
    {DriveType::kRemovable, "FAT32"},
    {DriveType::kCdrom, "CDFS"},
    {DriveType::kRemote, "NTFS"},
    {DriveType::kRamdisk, "FAT"},
}};

// A serial that stays the same for a drive as long as its target does.
uint32_t DerivedSerial(char letter, const fs::path& link) {
  struct stat st {};
  const uint64_t dev = ::stat(link.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
  uint32_t hash = 2166136261u;  // FNV-1a
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  mix(static_cast<uint8_t>(letter));
  for (int shift = 0; shift < 64; shift += 8) mix(static_cast<uint8_t>(dev >> shift));
  return hash;
}

}  // namespace

std::vector<char> GetLogicalDrives() {
  std::vector<char> letters;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (DriveLink(letter)) letters.push_back(letter);
  }
  SetLastError(kErrorSuccess);
  return letters;
}

uint32_t GetLogicalDriveMask() {
  uint32_t mask = 0;
  for (char letter : GetLogicalDrives()) mask |= 1u << (letter - 'A');
  return mask;
}

DriveType GetDriveType(std::string_view root) {
  const auto drive = OpenDrive(root, /*requireReady=*/false);
  if (!drive) return DriveType::kNoRootDir;
  SetLastError(kErrorSuccess);
  return drive->cfg.type;
}

bool IsUsbBus(std::string_view root) {
  const auto drive = OpenDrive(root, /*requireReady=*/false);
  if (!drive) return false;
  SetLastError(kErrorSuccess);
  return drive->cfg.usb;
}

bool IsDriveReady(std::string_view root) {
  const auto drive = OpenDrive(root, /*requireReady=*/true);
  if (!drive) return false;
  SetLastError(kErrorSuccess);
  return true;
}

bool GetDiskFreeSpace(std::string_view root, DiskSpace& out) {
  const auto drive = OpenDrive(root, /*requireReady=*/true);
  if (!drive) return false;
  struct statvfs vfs {};
  if (::statvfs(drive->link.c_str(), &vfs) != 0) return FailWithErrno(errno);
  const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  DiskSpace space;
  space.totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
  space.totalFreeBytes = static_cast<uint64_t>(vfs.f_bfree) * unit;
  space.freeBytesAvailable = static_cast<uint64_t>(vfs.f_bavail) * unit;
  if (drive->cfg.totalBytes) {
    space.totalBytes = *drive->cfg.totalBytes;
    space.totalFreeBytes = std::min(space.totalFreeBytes, space.totalBytes);
    space.freeBytesAvailable = std::min(space.freeBytesAvailable, space.totalBytes);
  }
  if (drive->cfg.freeBytes) {
    space.totalFreeBytes = space.freeBytesAvailable = *drive->cfg.freeBytes;
    space.totalBytes = std::max(space.totalBytes, *drive->cfg.freeBytes);
  }
  out = space;
  SetLastError(kErrorSuccess);
  return true;
}

bool GetVolumeInformation(std::string_view root, VolumeInfo& out) {
  const auto drive = OpenDrive(root, /*requireReady=*/true);
  if (!drive) return false;
  const char letter = *LetterOf(root);
  VolumeInfo info;
  info.volumeName = drive->cfg.volumeName.value_or("");
  info.serial = drive->cfg.serial ? *drive->cfg.serial : DerivedSerial(letter, drive->link);
  if (drive->cfg.fileSystem) {
    info.fileSystem = *drive->cfg.fileSystem;
  } else {
    info.fileSystem = "NTFS";
    for (const auto& entry : kFileSystemByType) {
      if (entry.type == drive->cfg.type) info.fileSystem = entry.name;
    }
  }
  out = std::move(info);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
