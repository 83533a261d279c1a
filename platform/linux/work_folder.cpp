#include "platform/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/linux/files_internal.h"
#include "platform/paths.h"
#include "platform/winpath.h"

namespace platform {
namespace {

using files_detail::FailErrnoOn;

constexpr char kWorkMark[] = "user.norvane.work-folder";

// The descriptors that hold this process's work folders, by host path. A
// folder's lock lasts as long as its descriptor, so the kernel lets go of
// them when the process ends, however it ends.
std::mutex g_mutex;
std::map<std::string, int> g_held;

void Keep(const std::string& host, int fd) {
  std::lock_guard lock(g_mutex);
  // Folders removed since they were held need their descriptors no more.
  for (auto it = g_held.begin(); it != g_held.end();) {
    struct stat st {};
    if (::fstat(it->second, &st) == 0 && st.st_nlink == 0) {
      ::close(it->second);
      it = g_held.erase(it);
    } else {
      ++it;
    }
  }
  if (auto [it, added] = g_held.emplace(host, fd); !added) {
    ::close(it->second);
    it->second = fd;
  }
}

bool Marked(int fd) {
  char value[8];
  return ::fgetxattr(fd, kWorkMark, value, sizeof value) > 0;
}

}  // namespace

bool HoldWorkFolder(std::string_view folder) {
  auto host = ToHostPath(ExcludeTrailingBackslash(folder));
  if (!host) return false;
  const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FailErrnoOn(*host, errno);
  // The lock comes before the mark: a marked folder is always held while
  // its run lives.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fsetxattr(fd, kWorkMark, "1", 1, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return FailErrnoOn(*host, err);
  }
  Keep(host->string(), fd);
  return true;
}

void ReleaseWorkFolder(std::string_view folder) {
  auto host = ToHostPath(ExcludeTrailingBackslash(folder));
  if (!host) return;
  std::lock_guard lock(g_mutex);
  if (auto it = g_held.find(host->string()); it != g_held.end()) {
    ::close(it->second);
    g_held.erase(it);
  }
}

std::vector<std::string> ClaimLeftWorkFolders(std::string_view parent) {
  std::vector<std::string> left;
  auto host = ToHostPath(ExcludeTrailingBackslash(parent));
  if (!host) return left;
  DIR* dir = ::opendir(host->c_str());
  if (!dir) return left;
  const std::string windowsParent = IncludeTrailingBackslash(parent);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // a file, a link, or gone
    struct stat held {}, now {};
    // Unmarked, held by its run, or taken away by another run between our
    // open and our lock: not ours to take.
    if (!Marked(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 ||
        ::fstatat(::dirfd(dir), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || held.st_ino != now.st_ino ||
        held.st_dev != now.st_dev) {
      ::close(fd);
      continue;
    }
    Keep((*host / name).string(), fd);
    left.push_back(windowsParent + name + "\\");
  }
  ::closedir(dir);
  return left;
}

}  // namespace platform
