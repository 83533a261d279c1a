/*
 * Applies the destination-folder, space and uninstall-selection rules that the setup session and
 * the custom page decide with. Each path rule trims its input first. CheckDestination goes from
 * the chosen path up to the nearest folder that exists and tests whether that folder can be
 * written. The space rules turn each package row into rounded megabytes, add up the rows that need
 * installing and compare the sum with the drive's free gigabytes × 1024.
 */
#include "install/core/setup_rules.h"

#include <cmath>

#include <fmt/format.h>

#include "install/services/dir_tree.h"
#include "install/services/disk_info.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

// "D:" already qualifies because only the second character is tested, while " C" trims to "C" and
// does not.
bool IsDestinationText(std::string_view text) {
  const std::string t = platform::Trim(text);
  return t.size() >= 2 && t[1] == ':';
}

FolderFacts HostFolderFacts() {
  return {
      [](std::string_view folder) { return platform::GetDriveType(folder) == platform::DriveType::kFixed; },
      [](std::string_view folder) { return IsDirWritable(folder); },
  };
}

ChosenFolder CheckChosenFolder(std::string_view folder, const FolderFacts& facts) {
  const std::string f = platform::Trim(folder);
  // A fixed drive passes without a write test; any other drive must take a test file.
  if (f.empty() || (!facts.isFixedDrive(f) && !facts.isWritable(f))) return ChosenFolder::kInvalid;
  if (f.find(' ') != std::string::npos) return ChosenFolder::kHasBlank;
  return ChosenFolder::kAccepted;
}

DestinationCheck CheckDestination(std::string_view folder) {
  const std::string path = platform::Trim(folder);
  const char letter = platform::DriveLetterOf(path);
  // Refuses "D:", "D:foo" and any path without a drive letter, since a separator is required right
  // after the colon.
  if (!letter || path.size() < 3 || !platform::IsPathDelimiter(path[2])) {
    return {DestinationFault::kNotAbsolute, path};
  }
  const std::string drive = std::string(1, letter) + ":";
  const platform::DriveType type = platform::GetDriveType(drive + "\\");
  if (type == platform::DriveType::kNoRootDir || type == platform::DriveType::kUnknown) {
    return {DestinationFault::kNoDrive, drive};
  }
  if (!platform::IsDriveReady(drive + "\\")) return {DestinationFault::kDriveNotReady, drive};
  // When path-not-found is the reason, the drive is blamed; any other failure blames the name in
  // the whole path.
  if (!platform::ToHostPath(path)) {
    return {platform::GetLastError() == platform::kErrorPathNotFound ? DestinationFault::kNoDrive
                                                                      : DestinationFault::kBadName,
            platform::GetLastError() == platform::kErrorPathNotFound ? drive : path};
  }
  // Up to the nearest folder that exists: that one must take the new folders.
  std::string existing = platform::ExcludeTrailingBackslash(platform::NormalizeWindowsPath(path));
  // For "D:\a\b" where only "D:\a" exists, the loop stops at "D:\a"; if "D:\a" were a file, it
  // gives kPartIsFile for "D:\a". If nothing exists, it stops at "D:", which becomes "D:\".
  while (existing.size() > 2 && !platform::DirectoryExists(existing)) {
    if (platform::PathExists(existing)) return {DestinationFault::kPartIsFile, existing};
    existing = platform::ExcludeTrailingBackslash(platform::ExtractFilePath(existing));
  }
  existing = platform::IncludeTrailingBackslash(existing);
  if (!IsDirWritable(existing)) return {DestinationFault::kNotWritable, existing};
  return {};
}

double ProductMegabytes(int64_t bytes) {
  return 4 * std::nearbyint(static_cast<double>(bytes) / 1048576.0);
}

double RequiredMegabytes(const std::vector<SpaceRow>& rows) {
  double total = 0;
  for (const auto& row : rows) {
    // An installed row never counts, even when it is mandatory.
    if ((row.counted || row.mandatory) && !row.installed) total += ProductMegabytes(row.size);
  }
  return total;
}

SpaceRow SpaceRowOf(const IPackage& package, bool counted) {
  return {package.PackSize(), package.Installed(), package.MustSelected(), counted};
}

double FreeGigabytes(std::string_view path) { return GetDiskFreeGB(platform::Trim(path)); }

// 48 MB against 0.04 GB (40.96 MB) is short.
bool SpaceIsShort(double requiredMB, double freeGB) { return requiredMB > freeGB * 1024; }

std::string ShortestDecimal(double value) { return fmt::format("{}", value); }

std::string SpaceText(double requiredMB, double freeGB) {
  return "所需空间：" + ShortestDecimal(requiredMB) + "M (可用空间：" + ShortestDecimal(freeGB) + "G)";
}

// i must be a valid index. Other base rows are ignored. With a base row, an installed row A that
// is ticked and an installed row B that is not, the base row may not be ticked until B is.
bool MayTickForUninstall(const std::vector<UninstallTick>& rows, size_t i) {
  if (!rows[i].installed) return false;
  if (!rows[i].base) return true;
  for (size_t j = 0; j < rows.size(); ++j)
    if (j != i && rows[j].installed && !rows[j].base && !rows[j].ticked) return false;
  return true;
}

}  // namespace install
