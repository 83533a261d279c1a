// Path resolution, error mapping and attributes shared by the files facility.
#include <sys/stat.h>

#include <cerrno>

#include "platform/files_internal.h"
#include "platform/last_error.h"
#include "platform/paths.h"

namespace platform::files_detail {
namespace fs = std::filesystem;

std::optional<fs::path> Resolve(std::string_view windowsPath) { return Resolve(windowsPath, nullptr); }

std::optional<fs::path> Resolve(std::string_view windowsPath, PathLook* look) {
  // Cleared first, so a caller sees a default look even when resolution fails.
  if (look) *look = PathLook{};
  // An empty path names nothing: error 3 (path not found) and nullopt, before any conversion.
  if (windowsPath.empty()) {
    FailWith(kErrorPathNotFound);
    return std::nullopt;
  }
  auto host = ToHostPath(windowsPath, look);
  // "C:\x\" names the folder x: drop the empty last component.
  if (host && !host->has_filename() && host->has_relative_path()) *host = host->parent_path();
  return host;
}

bool FailMissing(const fs::path& host) {
  struct stat st {};
  const fs::path parent = host.parent_path();
  // Windows reports 2 when only the last component is missing and 3 when a folder on the way is:
  // for a missing a.txt in an existing folder x, 2; with x missing, 3.
  if (!parent.empty() && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return FailWith(kErrorFileNotFound);
  }
  return FailWith(kErrorPathNotFound);
}

bool FailErrnoOn(const fs::path& host, int err) {
  // Any other errno value goes through the general errno mapping.
  if (err == ENOENT || err == ENOTDIR) return FailMissing(host);
  return FailWithErrno(err);
}

uint32_t AttributesFromStat(const struct stat& st) {
  // Only the directory, archive and read-only bits are ever set; every entry that is not a folder
  // counts as archive.
  uint32_t attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  if (IsReadOnlyMode(st.st_mode)) attributes |= kFileAttributeReadonly;
  return attributes;
}

FileTime FromTimespec(const struct timespec& ts) {
  using namespace std::chrono;
  return FileTime(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

}  // namespace platform::files_detail
