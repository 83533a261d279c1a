// Unpacking product packages: 7z, zip and rar archives, recognised by their
// first two bytes and written below the destination folder with their
// relative paths, overwriting what is there. 7z and zip are read with the
// 7-Zip library that ships with the set, so that every archive 7-Zip makes
// unpacks; RAR with libarchive, whose decoders Debian's 7-Zip library lacks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace install {

// The shape shared by the extract routines (ExtractCompressFile,
// ForgeUnZipFiles): archive, destination folder, error text out, file mask.
using ExtractRoutine = bool (*)(std::string_view archive, std::string_view destDir, std::string& errorText,
                                std::string_view fileMask);

enum class ArchiveKind { kUnknown, kZip, kRar, k7z };

// The format named by the first two bytes of a file ("PK", "Ra", "7z").
ArchiveKind ArchiveKindOfSignature(std::string_view firstBytes);

// Where the 7-Zip library is loaded from: "Resource\7z.dll" below the
// program's folder, or "7z.dll" in that folder when the former is missing.
std::string SevenZipLibraryPath(std::string_view programDir);

// Every entry is unpacked; the mask is accepted for the routine's shape and
// not used. An entry whose name or link would leave destDir stops the run
// with an error that names it; nothing is written outside destDir.
bool ExtractCompressFile(std::string_view archive, std::string_view destDir, std::string& errorText,
                         std::string_view fileMask);

// One entry that unpacking an archive makes: its relative path below the
// destination (Windows form) and whether it is a folder.
struct ArchiveListEntry {
  std::string path;
  bool isDirectory = false;
};

// Lists what ExtractCompressFile would make of the archive, in archive order,
// from the entries' headers alone: nothing is unpacked. The same checks and
// error texts as unpacking (destDir only goes into the texts); on failure
// nothing is added to entries.
bool ListCompressFile(std::string_view archive, std::string_view destDir, std::string& errorText,
                      std::vector<ArchiveListEntry>& entries);

}  // namespace install
