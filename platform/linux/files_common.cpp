// Path resolution, error mapping and attributes shared by the files facility.
#include <sys/stat.h>

#include <cerrno>

#include "platform/linux/files_internal.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace platform::files_detail {
namespace fs = std::filesystem;

std::optional<fs::path> Resolve(std::string_view windowsPath) { return Resolve(windowsPath, nullptr); }

// The look is cleared first, so no early failure leaves an earlier call's data in it. An empty
// path fails with path-not-found, and a device name fails with access-denied.
std::optional<fs::path> Resolve(std::string_view windowsPath, PathLook* look) {
  if (look) *look = PathLook{};
  if (windowsPath.empty()) {
    FailWith(kErrorPathNotFound);
    return std::nullopt;
  }
  // Only the last component is checked: "C:\x\CON." is refused, while "C:\CON\a" and "nul.txt"
  // pass on to ToHostPath.
  if (IsDeviceName(ExtractFileName(windowsPath))) {
    FailWith(kErrorAccessDenied);
    return std::nullopt;
  }
  auto host = ToHostPath(windowsPath, look);
  if (!host) return host;
  // "C:\x\" names the folder x: drop the empty last component. A file named
  // so is not found as a file: the name is invalid.
  if (!host->has_filename() && host->has_relative_path()) *host = host->parent_path();
  // The size check skips "C:\". For "C:\a.txt\" where a.txt is a file, the look is cleared again
  // so the caller never sees it as found.
  if (IsPathDelimiter(windowsPath.back()) && windowsPath.size() > 3) {
    struct stat st {};
    if (::stat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (look) *look = PathLook{};
      FailWith(kErrorInvalidName);
      return std::nullopt;
    }
  }
  return host;
}

// For example, "com3 " is trimmed to "com3" and matches, while "COM0" and "LPT10" do not, because
// only one digit from 1 to 9 counts.
bool IsDeviceName(std::string_view name) {
  // Trailing blanks and dots do not count, as Windows drops them.
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  if (name.size() == 3) {
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
      if (SameText(name, device)) return true;
    }
  }
  return name.size() == 4 && (SameText(name.substr(0, 3), "COM") || SameText(name.substr(0, 3), "LPT")) &&
         name[3] >= '1' && name[3] <= '9';
}

// If the parent is an existing folder, the error is file-not-found; otherwise it is
// path-not-found. An empty parent, as with a bare relative name, also gives path-not-found.
bool FailMissing(const fs::path& host) {
  struct stat st {};
  const fs::path parent = host.parent_path();
  if (!parent.empty() && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return FailWith(kErrorFileNotFound);
  }
  return FailWith(kErrorPathNotFound);
}

bool FailErrnoOn(const fs::path& host, int err) {
  if (err == ENOENT || err == ENOTDIR) return FailMissing(host);
  return FailWithErrno(err);
}

// Any entry that is not a folder gets the archive bit. Read-only is added according to
// IsReadOnlyMode.
uint32_t AttributesFromStat(const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  if (IsReadOnlyMode(st.st_mode)) attributes |= kFileAttributeReadonly;
  return attributes;
}

FileTime FromTimespec(const struct timespec& ts) {
  using namespace std::chrono;
  return FileTime(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

}  // namespace platform::files_detail
