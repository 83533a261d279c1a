// Removing a folder with everything in it, entry by entry, so that what the
// system refuses (read-only, running, open without delete sharing) stays and
// the rest goes.
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/winpath.h"

namespace platform {

namespace {

// Empties and removes folder; the first refusal's error is kept in firstError.
void RemoveTree(const std::string& folder, FolderWalk& walk, uint32_t& firstError) {
  auto keep = [&firstError] {
    if (firstError == kErrorSuccess) firstError = GetLastError();
  };
  std::vector<FindData> entries;
  if (!FindFiles(IncludeTrailingBackslash(folder) + "*", entries) && GetLastError() != kErrorFileNotFound) {
    keep();
    return;
  }
  for (const FindData& e : entries) {
    const std::string path = IncludeTrailingBackslash(folder) + e.name;
    if (walk.Enter(e)) {
      RemoveTree(path, walk, firstError);
    } else if (e.isDirectory()) {
      // A link to a folder: the link goes, what it leads to stays.
      if (!RemoveDirectory(path)) keep();
    } else if (!DeleteFile(path)) {
      keep();
    }
  }
  if (!RemoveDirectory(folder)) keep();
}

}  // namespace

bool DeleteFolderTree(std::string_view path) {
  const std::string folder = ExcludeTrailingBackslash(std::string(path));
  if (IsProtectedFolder(folder)) return FailWith(kErrorAccessDenied);
  FolderWalk walk;
  if (!walk.Start(folder)) return false;
  uint32_t firstError = kErrorSuccess;
  RemoveTree(folder, walk, firstError);
  if (!DirectoryExists(folder)) {
    SetLastError(kErrorSuccess);
    return true;
  }
  return FailWith(firstError == kErrorSuccess ? kErrorDirNotEmpty : firstError);
}

}  // namespace platform
