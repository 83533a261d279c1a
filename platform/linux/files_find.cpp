// Folder listings (FindFirstFile / FindNextFile in one call).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/linux/files_internal.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace platform {
using namespace files_detail;

// Lists the entries of the pattern's folder whose names match its file-name part, sorted by
// CompareText; it returns false with the last error set when the name part is empty, the folder is
// missing or nothing matches.
bool FindFiles(std::string_view pattern, std::vector<FindData>& out) {
  out.clear();
  const std::string mask = ExtractFileName(pattern);
  // An empty name part fails as file not found before any folder is opened.
  if (mask.empty()) return FailWith(kErrorFileNotFound);
  std::string folder = ExtractFilePath(pattern);
  // A bare mask such as "*.txt" searches the current directory.
  if (folder.empty()) folder = GetCurrentDirectory();
  auto host = Resolve(folder);
  if (!host) return false;
  DIR* dir = ::opendir(host->c_str());
  if (!dir) {
    // A missing or non-folder path becomes path not found, as opposed to the file-not-found result
    // when the folder exists but nothing matches.
    if (errno == ENOENT || errno == ENOTDIR) return FailWith(kErrorPathNotFound);
    return FailWithErrno(errno);
  }
  const int dfd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!MatchesMask(name, mask)) continue;
    struct stat st {};
    // The listing tells links apart on the common file systems; where it
    // does not, one more look at the entry itself does.
    bool link = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      // An entry that vanished between readdir and fstatat is skipped.
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      link = S_ISLNK(st.st_mode);
    }
    // A link that leads nowhere is still listed, as the link itself.
    if (::fstatat(dfd, name, &st, 0) != 0 && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FindData data;
    data.name = name;
    data.attributes = AttributesFromStat(st) | (link ? kFileAttributeReparsePoint : 0);
    data.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    // Folders report a size of 0.
    data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data.written = FromTimespec(st.st_mtim);
    out.push_back(std::move(data));
  }
  ::closedir(dir);
  if (out.empty()) return FailWith(kErrorFileNotFound);
  // NTFS lists names in order; do the same so that walks are repeatable.
  std::sort(out.begin(), out.end(), [](const FindData& a, const FindData& b) {
    const int c = CompareText(a.name, b.name);
    // Names that CompareText ranks equal are ordered bytewise, so the order is total and
    // repeatable.
    return c != 0 ? c < 0 : a.name < b.name;
  });
  SetLastError(kErrorSuccess);
  return true;
}

std::optional<FileId> GetFileId(std::string_view path) {
  auto host = Resolve(path);
  if (!host) return std::nullopt;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) {
    FailErrnoOn(*host, errno);
    return std::nullopt;
  }
  SetLastError(kErrorSuccess);
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool FolderWalk::Start(std::string_view folder) {
  const auto id = GetFileId(folder);
  if (!id) return false;
  // The root's device and inode are recorded, so that a later Enter reaching the root again
  // returns false.
  seen_.insert(*id);
  return true;
}

void FolderWalk::Exclude(std::string_view folder) {
  // A folder that cannot be identified is silently not excluded.
  if (const auto id = GetFileId(folder)) seen_.insert(*id);
}

bool FolderWalk::Enter(const FindData& entry) {
  // Only real folders, not links, are entered, each only once; insert reports false for an id
  // already seen, which ends cycles and repeat visits.
  return entry.isDirectory() && !entry.isLink() && seen_.insert(entry.id).second;
}

}  // namespace platform
