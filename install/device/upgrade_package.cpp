/*
 * Names and checks upgrade packages whose file name carries product code, base version, target
 * version and the CRC-32 of the file. MakeUpgradePackageName builds "code_base~target&crc.zip" and
 * ParseUpgradePackageName splits such a name back. IsUpgradePackageIntact recomputes the CRC with
 * FileCrc32, formats it with CrcText and compares it with the name, and FindUpgradePackage locates
 * a product's package in a folder.
 */
#include "install/device/upgrade_package.h"

#include <zlib.h>

#include <fmt/format.h>

#include <vector>

#include "install/services/log.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

std::optional<uint32_t> FileCrc32(std::string_view path) {
  // Shared read and write access lets the CRC be taken of a file that another handle still has
  // open.
  auto file = platform::File::Open(path, platform::FileAccess::kRead, platform::kShareRead | platform::kShareWrite,
                                   platform::FileDisposition::kOpenExisting);
  if (!file) return std::nullopt;
  uLong crc = crc32(0L, Z_NULL, 0);
  // Reads 64 KiB at a time; a read error anywhere gives nullopt, not a partial CRC.
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    const int64_t got = file->Read(buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
  }
  return static_cast<uint32_t>(crc);
}

// Zero gives an empty string; otherwise uppercase hex padded to six digits, so 0xABC gives
// "000ABC" and 0x1234ABCD gives "1234ABCD".
std::string CrcText(uint32_t crc) { return crc == 0 ? std::string() : fmt::format("{:06X}", crc); }

std::optional<UpgradePackageName> ParseUpgradePackageName(std::string_view fileName) {
  std::string name(fileName);
  if (platform::EndsWithText(name, ".zip")) name.resize(name.size() - 4);
  const size_t underscore = name.find('_');
  // Each separator is searched after the previous one: "P_V1.0~V1.1&0A1B2C.zip" splits into "P",
  // "V1.0", "V1.1" and "0A1B2C".
  const size_t tilde = name.find('~', underscore == std::string::npos ? 0 : underscore);
  const size_t amp = name.find('&', tilde == std::string::npos ? 0 : tilde);
  if (underscore == std::string::npos || tilde == std::string::npos || amp == std::string::npos) return std::nullopt;
  return UpgradePackageName{name.substr(0, underscore), name.substr(underscore + 1, tilde - underscore - 1),
                            name.substr(tilde + 1, amp - tilde - 1), name.substr(amp + 1)};
}

std::string MakeUpgradePackageName(std::string_view productCode, std::string_view baseVersion,
                                   std::string_view targetVersion, std::string_view crc) {
  return fmt::format("{}_{}~{}&{}.zip", productCode, baseVersion, targetVersion, crc);
}

bool IsUpgradePackageIntact(std::string_view packagePath) {
  // The CRC part follows the first "&" of the name.
  const std::string name = platform::ExtractFileName(packagePath);
  const size_t amp = name.find('&');
  if (amp == std::string::npos) return false;
  std::string part = platform::UpperCase(name.substr(amp + 1));
  // Uppercasing first lets ".zip" in any case be removed.
  part = platform::ReplaceAll(part, ".ZIP", "");
  const auto crc = FileCrc32(packagePath);
  return crc && part == CrcText(*crc);
}

std::string FindUpgradePackage(std::string_view upgradeDir, std::string_view productCode, std::string& errorText) {
  errorText.clear();
  const std::string dir = platform::IncludeTrailingBackslash(upgradeDir);
  std::vector<platform::FindData> found;
  if (!platform::FindFiles(dir + std::string(productCode) + "_*.zip", found)) {
    const uint32_t error = platform::GetLastError();
    // No matching file is not an error: the result is empty and errorText stays empty.
    if (error != platform::kErrorFileNotFound) errorText = GetLastErrorText(error);
    return {};
  }
  for (const auto& f : found)
    if (!f.isDirectory()) return dir + f.name;
  return {};
}

}  // namespace install
