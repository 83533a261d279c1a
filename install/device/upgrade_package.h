// Upgrade packages in the device's public "\RoamKey\Upgrade\" folder, one per
// product, named code + "_" + base version + "~" + target version + "&" +
// CRC-32 of the file + ".zip", so that the launcher can tell a package that
// arrived whole from one cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace install {

// CRC-32 of the zip format over a whole file; nullopt when it cannot be read.
std::optional<uint32_t> FileCrc32(std::string_view path);
// Upper-case hexadecimal, at least 6 digits; a zero CRC gives "".
std::string CrcText(uint32_t crc);

struct UpgradePackageName {
  std::string productCode;
  std::string baseVersion;
  std::string targetVersion;
  std::string crc;
};
// Parses a file name (no folder); nullopt when it lacks "_", "~" or "&".
std::optional<UpgradePackageName> ParseUpgradePackageName(std::string_view fileName);
std::string MakeUpgradePackageName(std::string_view productCode, std::string_view baseVersion,
                                   std::string_view targetVersion, std::string_view crc);

// Whether the CRC part of the name matches the file.
bool IsUpgradePackageIntact(std::string_view packagePath);

// The first "<code>_*.zip" in the folder (full path), or "" when none; a
// failing search sets errorText.
std::string FindUpgradePackage(std::string_view upgradeDir, std::string_view productCode, std::string& errorText);

}  // namespace install
