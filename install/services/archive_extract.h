// Unpacking product packages: 7z, zip and rar archives, recognised by their
// first two bytes, read with libarchive and written below the destination
// folder with their relative paths, overwriting what is there.
#pragma once

#include <string>
#include <string_view>

namespace install {

// The shape shared by the extract routines (ExtractCompressFile,
// ForgeUnZipFiles): archive, destination folder, error text out, file mask.
using ExtractRoutine = bool (*)(std::string_view archive, std::string_view destDir, std::string& errorText,
                                std::string_view fileMask);

enum class ArchiveKind { kUnknown, kZip, kRar, k7z };

// The format named by the first two bytes of a file ("PK", "Ra", "7z").
ArchiveKind ArchiveKindOfSignature(std::string_view firstBytes);

// Every entry is unpacked; the mask is accepted for the routine's shape and
// not used. An entry whose name or link would leave destDir stops the run
// with an error that names it; nothing is written outside destDir.
bool ExtractCompressFile(std::string_view archive, std::string_view destDir, std::string& errorText,
                         std::string_view fileMask);

}  // namespace install
