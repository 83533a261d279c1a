// The rules of the destination folder and of the space a selection needs.
// The setup session decides with them for both front ends; the custom page
// uses the folder dialog's rule and the space text directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "install/core/package.h"

namespace install {

// Texts of the set-up pages.
inline constexpr char kPathInvalidText[] = "您选择的安装路径无效，请重新选择。";
inline constexpr char kPathBlankText[] = "您选择的安装路径不能存在空格，请重新选择。";
inline constexpr char kSpaceShortText[] = "可用空间不足，请重新选择。";

// --- Destination folder ---

// The path box takes its text as the destination when, trimmed, the text has
// ":" as its second character.
bool IsDestinationText(std::string_view text);

struct FolderFacts {
  std::function<bool(std::string_view folder)> isFixedDrive;
  std::function<bool(std::string_view folder)> isWritable;
};
// The host layer's drive type and its write test (IsDirWritable).
FolderFacts HostFolderFacts();

enum class ChosenFolder { kAccepted, kInvalid, kHasBlank };
// A folder picked with "更改" (trimmed): not empty, and on a drive that is not
// a fixed disk it must take a test file (else kInvalid, kPathInvalidText); it
// must not contain a blank (kHasBlank, kPathBlankText).
ChosenFolder CheckChosenFolder(std::string_view folder, const FolderFacts& facts = HostFolderFacts());

enum class DestinationFault {
  kNone,
  kNotAbsolute,    // not "X:\..." (relative, rooted without a drive, a network path)
  kNoDrive,        // the drive letter does not exist
  kDriveNotReady,  // no medium
  kBadName,        // a name Windows does not allow (<>:"/|?* and control characters)
  kPartIsFile,     // a part of the path is a file
  kNotWritable,    // the nearest existing folder takes no file
};
struct DestinationCheck {
  DestinationFault fault = DestinationFault::kNone;
  std::string where;  // the drive ("D:") or the folder or file concerned
};
// Whether folder can be made and written, decided before anything is made:
// an absolute path on an existing, ready drive, valid names, every existing
// part a folder, and the nearest existing folder writable.
DestinationCheck CheckDestination(std::string_view folder);

// --- Space ---

// Megabytes that a product of the given size counts for:
// 4 × (bytes / 1 048 576, rounded to a whole number, halves to even).
double ProductMegabytes(int64_t bytes);

struct SpaceRow {
  int64_t size = 0;  // the package's PackSize
  bool installed = false;
  bool mandatory = false;  // MustSelected
  bool counted = false;    // chosen on the page (or by the run)
};
// Required megabytes of a selection (the page passes every row when nothing is
// selected): the rows that are counted or mandatory and not installed.
double RequiredMegabytes(const std::vector<SpaceRow>& rows);
SpaceRow SpaceRowOf(const IPackage& package, bool counted);

// Free space of the path's drive in gigabytes, two decimals.
double FreeGigabytes(std::string_view path);
// The page refuses to start when the required megabytes exceed the free
// gigabytes × 1024.
bool SpaceIsShort(double requiredMB, double freeGB);
// "所需空间：48M (可用空间：12.5G)"
std::string SpaceText(double requiredMB, double freeGB);
// The shortest decimal text that reads back as the same number ("48", "12.5").
std::string ShortestDecimal(double value);

// --- Selection ---

// One row of a custom uninstall: its product installed, a base product
// (SysCpType "1"), ticked for removal.
struct UninstallTick {
  bool installed = false;
  bool base = false;
  bool ticked = false;
};
// Whether row i may be ticked for removal: only an installed product goes,
// and the base product only with every other installed product, which would
// not run without it.
bool MayTickForUninstall(const std::vector<UninstallTick>& rows, size_t i);

}  // namespace install
