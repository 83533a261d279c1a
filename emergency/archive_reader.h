// Reading the updater's packages (7z, or zip as fallback) with the 7-Zip
// library "7z.dll" that lies beside the updater. The package comes from the
// network, so every entry is checked before anything is written: no absolute
// path, drive letter, ".." or link may lead out of the destination folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emergency {

enum class ArchiveFormat { k7z, kZip };

// True for a relative entry name that stays inside its folder: not empty, no
// leading separator, no drive letter or other ':', no "." or ".." component.
bool IsSafeEntryName(std::string_view name);

// Paths (with '\' separators) of every entry that is not a folder, in archive
// order. Reading with the reader of one format, so that a zip file fails
// cleanly as 7z; a missing or foreign library fails both. False with an error
// text on any failure, also when an entry's name is unsafe or the entry is a
// link; `refused` then tells that the archive was read but an entry was
// refused. An encrypted entry fails without `refused`: no password is given.
bool ListArchive(std::string_view archivePath, ArchiveFormat format, std::vector<std::string>& files,
                 std::string& error, bool* refused = nullptr);

// Extracts every entry below destDir (a Windows folder that exists). Unsafe
// entries fail the extraction before anything is written.
bool ExtractArchive(std::string_view archivePath, ArchiveFormat format, std::string_view destDir,
                    std::string& error);

}  // namespace emergency
