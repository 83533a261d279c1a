// Folder trees: copying an installer folder or a package's files, deleting an
// installation, finding files, sizes and a writability probe. Individual
// failures inside a tree are skipped, as the installer expects: one locked
// file must not stop the rest of an install or uninstall.
//
// Every walk stays inside the folder it is given: a link is an entry of its
// own and never walked through, and a folder reached a second time (mounted
// again inside the tree) is walked once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class InUseSnapshot;
}

namespace install {

// Copies source into destination, file by file through the kernel's copy path.
// A file or folder whose destination path matches "*\" + one of the masks is
// left out. Read-only copies in the destination are replaced. A link that
// leads inside the source is copied as a link; one that leads outside is left
// out with a log line. A destination inside the source is not copied into
// itself. True unless both paths are empty. A file or folder that cannot be
// made is skipped; the first such failure is named in firstFailure (when
// given), so that a caller that needs the whole tree (the record folder) can
// tell a full copy from a partial one.
bool CopyDirTree(std::string_view source, std::string_view destination,
                 const std::vector<std::string>* excludedFiles = nullptr,
                 const std::vector<std::string>* excludedFolders = nullptr, std::string* firstFailure = nullptr);

// Deletes every file below the folder, then the folders that became empty; a
// link goes as a link. A protected folder (platform::IsProtectedFolder: a
// drive's root, the system folders, Program Files, a profile, an empty or
// relative path) is refused with error 5 and a log line, and nothing is
// touched.
void DeleteDirTree(std::string_view folder);
// As DeleteDirTree, but keeps the listed files (full paths, ignoring case) and
// ends the programs that keep one of the folder's own ".exe" files from being
// deleted. firstFailure (when given) names the first file that stayed
// although it was to go, with the system's reason.
void DeleteDirExcept(std::string_view folder, const std::vector<std::string>& keptFiles,
                     std::string* firstFailure = nullptr);
// True when the file is gone: clears its attributes and deletes it. A walk
// that deletes many files passes its snapshot of what other programs hold.
bool ForceDeleteFile(std::string_view path, platform::InUseSnapshot* inUse = nullptr);

// Adds to list every entry below folder whose name matches mask, as folder +
// name (fullPath) or the bare name, descending depth levels (a negative depth
// has no limit); with onlyFirstLevel only the entries of the first level.
// A link is listed as an entry; what lies behind it is not searched.
void FindFiles(std::string_view folder, std::vector<std::string>& list, std::string_view mask, bool onlyFirstLevel,
               bool fullPath, int depth);
// Bytes in the folder (and, recursively, its sub-folders not starting with
// "."). Counted in 64 bits: a package folder of several gigabytes is summed
// in full, where a 32-bit count would stop at 2 GB. Links count nothing.
int64_t GetDirSize(std::string_view folder, bool recursive);
// Writes and deletes "IsDirWrite.txt" in the folder.
bool IsDirWritable(std::string_view folder);

}  // namespace install
