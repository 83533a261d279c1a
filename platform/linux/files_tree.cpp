// Removing a whole folder tree with the rules of DeleteFile and
// RemoveDirectory, at the speed of the host's own tree removal: entries are
// named relative to their folder's descriptor (no long path walks per file),
// and the share locks and other programs' open files of the machine are read
// once rather than probed per file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/linux/files_internal.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/winpath.h"

namespace platform {
namespace fs = std::filesystem;
using namespace files_detail;

namespace {

struct TreeDelete {
  OpenFilesSnapshot& inUse;
  uint32_t firstRefusal = kErrorSuccess;
  // Folders gone into, by device and inode: a folder mounted again below
  // itself (or twice in the tree) is emptied once and its second place stays.
  std::set<std::pair<dev_t, ino_t>> entered{};

  void Refuse(uint32_t code) {
    if (firstRefusal == kErrorSuccess) firstRefusal = code;
  }

  // Whether the entry may go by DeleteFile's rules; sets the refusal if not.
  bool MayDelete(const fs::path& host, const struct stat& st) {
    if (CheckCanReplace(host, st, LockMarker::kDenyDelete, &inUse.Renewed())) return true;
    Refuse(GetLastError());
    return false;
  }

  // Empties the folder open as dirFd (host names it); true when it is empty.
  bool Empty(int dirFd, const fs::path& host) {
    std::vector<std::string> names;
    {
      const int listFd = ::dup(dirFd);
      DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
      if (!dir) {
        if (listFd >= 0) ::close(listFd);
        Refuse(ErrnoToWinError(errno));
        return false;
      }
      while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      ::closedir(dir);
    }
    bool empty = true;
    for (const std::string& name : names) {
      struct stat st {};
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
          Refuse(ErrnoToWinError(errno));
          empty = false;
        }
        continue;
      }
      const fs::path path = host / name;
      if (S_ISDIR(st.st_mode)) {
        if (!RemoveFolder(dirFd, name, path, st)) empty = false;
        continue;
      }
      if (!MayDelete(path, st)) {
        empty = false;
        continue;
      }
      if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
        Refuse(ErrnoToWinError(errno));
        empty = false;
      }
    }
    // The folder's listing in the path cache no longer holds.
    InvalidatePathCache(host);
    return empty;
  }

  bool RemoveFolder(int parentFd, const std::string& name, const fs::path& host, const struct stat& st) {
    if (!entered.emplace(st.st_dev, st.st_ino).second) return false;
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      Refuse(ErrnoToWinError(errno));
      return false;
    }
    const bool empty = Empty(fd, host);
    ::close(fd);
    if (!empty) return false;
    if (IsReadOnlyMode(st.st_mode)) {
      Refuse(kErrorAccessDenied);
      return false;
    }
    if (inUse.Renewed().IsCurrentFolder(st)) {
      Refuse(kErrorSharingViolation);
      return false;
    }
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      Refuse(errno == ENOTEMPTY || errno == EEXIST ? kErrorDirNotEmpty : ErrnoToWinError(errno));
      return false;
    }
    return true;
  }
};

}  // namespace

bool DeleteFolderTree(std::string_view path) {
  auto host = Resolve(path);
  if (!host) return false;
  // A drive's root, a system folder or a profile is no folder to remove,
  // under any of its names.
  if (IsProtectedFolder(path)) return FailWith(kErrorAccessDenied);
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) return FailErrnoOn(*host, errno);
  if (!S_ISDIR(st.st_mode)) return FailWith(kErrorDirectory);
  const fs::path parent = host->parent_path();
  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return FailErrnoOn(parent, errno);
  OpenFilesSnapshot inUse;
  TreeDelete tree{.inUse = inUse};
  const bool removed = tree.RemoveFolder(parentFd, host->filename().string(), *host, st);
  ::close(parentFd);
  if (removed) {
    NotePathRemoved(*host);
    SetLastError(kErrorSuccess);
    return true;
  }
  return FailWith(tree.firstRefusal == kErrorSuccess ? kErrorDirNotEmpty : tree.firstRefusal);
}

}  // namespace platform
