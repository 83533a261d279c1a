// Zip archives written and updated on the portable device: created from a
// folder, updated under an overwrite rule, unpacked with their stored times and
// attributes. Entry names are stored relative to the base folder, in the
// suite's code page when they fit it (as the suite's own archiver did), else in
// UTF-8 with the UTF-8 flag.
#pragma once

#include <string>
#include <string_view>

namespace install {

// Overwrite types of ForgeReplaceZipFiles: when an entry already in the
// archive is replaced by the incoming file.
enum ZipOverwriteType : int {
  kZipReplaceIfNewer = 1,  // also every value not listed
  kZipReplaceIfOlder = 2,
  kZipReplaceAlways = 3,
  kZipReplaceNever = 4,
  kZipReplaceConfirm = 5,  // no confirmation is installed: kept
};

// A new archive (an existing file is replaced) of every file below baseDir
// whose name matches fileMask, files of every attribute included.
bool ForgeZipFiles(std::string_view baseDir, std::string_view archive, std::string& errorText,
                   std::string_view fileMask);
// Adds the matching files below baseDir to an existing archive.
bool ForgeReplaceZipFiles(std::string_view archive, std::string_view baseDir, int overwriteType,
                          std::string_view fileMask, std::string& errorText);
// Unpacks the matching entries into destDir, replacing existing files (also
// read-only ones) and restoring stored times and the read-only attribute.
bool ForgeUnZipFiles(std::string_view archive, std::string_view destDir, std::string& errorText,
                     std::string_view fileMask);

}  // namespace install
