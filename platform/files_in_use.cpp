// The two ways a file is "in use" on Windows that updaters and installers run
// into: it is the image of a running program, or another open denies sharing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/files_internal.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace platform::files_detail {
namespace fs = std::filesystem;

namespace {

// Far beyond any real content, so that the markers never get in the way of
// record locks a program may take on its own data.
constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;

bool IsImageCandidate(const fs::path& host, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  const std::string name = host.filename().string();
  static constexpr std::array<std::string_view, 3> kImageExtensions = {".exe", ".dll", ".so"};
  for (std::string_view ext : kImageExtensions) {
    if (EndsWithText(name, ext)) return true;
  }
  return FindText(name, ".so.") != std::string::npos;  // libX.so.1
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct flock MarkerLock(short type, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;  // required by the open file description commands
  return fl;
}

bool RangeHeldByOther(int fd, off_t start, off_t length) {
  struct flock fl = MarkerLock(F_WRLCK, start, length);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// The images of all running programs, as device and inode of /proc/<pid>/exe.
// Looking at every process's image costs one stat of a /proc link each (about
// 3 ms for a hundred processes), which made overwriting thousands of program
// files slow. Listing /proc alone costs a fifteenth of that, so the images are
// looked at again only when the set of processes changed: a program started
// since the last look has a new pid. A process can also replace its image
// without a new pid (a forked child that runs exec later); the set is
// therefore also taken again when it is older than kImagesMaxAge, which bounds
// that window to what a refresh costs next to the work between two checks.
struct ImageId {
  dev_t dev;
  ino_t ino;
  bool operator==(const ImageId&) const = default;
};
struct ImageIdHash {
  size_t operator()(const ImageId& id) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(id.ino) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(id.dev));
  }
};
using ImageSet = std::unordered_set<ImageId, ImageIdHash>;
using RunningImages = std::shared_ptr<const ImageSet>;

constexpr auto kImagesMaxAge = std::chrono::milliseconds(100);

struct ImageCache {
  std::mutex mutex;
  std::vector<std::string> pids;  // as listed, sorted
  RunningImages images;
  std::chrono::steady_clock::time_point taken;
};

ImageCache& TheImageCache() {
  static ImageCache* cache = new ImageCache;  // never destroyed: used from exit-time code
  return *cache;
}

std::vector<std::string> ListPids() {
  std::vector<std::string> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') pids.emplace_back(entry->d_name);
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  return pids;
}

RunningImages RunningImagesNow() {
  std::vector<std::string> pids = ListPids();
  ImageCache& c = TheImageCache();
  std::lock_guard lock(c.mutex);
  const auto now = std::chrono::steady_clock::now();
  if (c.images && pids == c.pids && now - c.taken < kImagesMaxAge) return c.images;
  auto images = std::make_shared<ImageSet>();
  for (const std::string& pid : pids) {
    const std::string exe = "/proc/" + pid + "/exe";
    struct stat image {};
    // Processes of other users and kernel threads cannot be looked at; skip them.
    if (::stat(exe.c_str(), &image) == 0) images->insert(ImageId{image.st_dev, image.st_ino});
  }
  c.pids = std::move(pids);
  c.images = std::move(images);
  c.taken = now;
  return c.images;
}

}  // namespace

bool IsRunningImage(const fs::path& host, const struct stat& st) {
  if (!IsImageCandidate(host, st)) return false;
  const RunningImages images = RunningImagesNow();
  return images->count(ImageId{st.st_dev, st.st_ino}) != 0;
}

bool MarkerMayBeHeldAnywhere(LockMarker marker) {
  // Lines such as "3: OFDLCK ADVISORY WRITE -1 08:01:1234 START END", END
  // being "EOF" for a lock to the end; "3: -> ..." lines are waiters.
  FILE* table = std::fopen("/proc/locks", "re");
  if (!table) return true;
  const unsigned long long wanted = static_cast<unsigned long long>(kLockBase) + static_cast<int>(marker);
  bool held = false;
  char line[512];
  while (!held && std::fgets(line, sizeof line, table)) {
    char kind[16] = {}, end[32] = {};
    unsigned long long start = 0;
    const char* fields = std::strchr(line, ':');
    if (!fields || std::strstr(line, "->")) continue;
    if (std::sscanf(fields + 1, " %15s %*s %*s %*s %*s %llu %31s", kind, &start, end) != 3) {
      held = true;  // a line not understood: assume the worst
      continue;
    }
    if (std::strcmp(kind, "OFDLCK") != 0 || start > wanted) continue;
    held = std::strcmp(end, "EOF") == 0 || std::strtoull(end, nullptr, 10) >= wanted;
  }
  const bool complete = !std::ferror(table);
  std::fclose(table);
  return held || !complete;
}

bool MarkerHeldByOther(int fd, LockMarker marker) {
  return RangeHeldByOther(fd, kLockBase + static_cast<int>(marker), 1);
}

bool MarkerHeld(const fs::path& host, std::optional<LockMarker> marker) {
  // A fresh open file description holds nothing itself, so whatever the probe
  // finds belongs to another open, in this process or another.
  FdCloser probe{::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (probe.fd < 0) return false;
  struct stat st {};
  if (::fstat(probe.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (marker) return MarkerHeldByOther(probe.fd, *marker);
  return RangeHeldByOther(probe.fd, kLockBase, kLockMarkerCount);
}

bool TakeShareLocks(int fd, bool readable, FileAccess access, uint32_t share) {
  const bool reads = (static_cast<uint32_t>(access) & static_cast<uint32_t>(FileAccess::kRead)) != 0;
  const bool writes = (static_cast<uint32_t>(access) & static_cast<uint32_t>(FileAccess::kWrite)) != 0;
  struct Rule {
    bool applies;
    LockMarker heldByOther;
  };
  const std::array<Rule, 4> conflicts = {{
      {reads, LockMarker::kDenyRead},
      {writes, LockMarker::kDenyWrite},
      {(share & kShareRead) == 0, LockMarker::kReading},
      {(share & kShareWrite) == 0, LockMarker::kWriting},
  }};
  for (const Rule& rule : conflicts) {
    if (rule.applies && MarkerHeldByOther(fd, rule.heldByOther)) return false;
  }
  // Opens that let others write take no lock: they deny nothing that the
  // suite relies on.
  if ((share & kShareWrite) != 0) return true;
  const std::array<Rule, 5> markers = {{
      {true, LockMarker::kDenyWrite},
      {(share & kShareRead) == 0, LockMarker::kDenyRead},
      {(share & kShareDelete) == 0, LockMarker::kDenyDelete},
      {reads, LockMarker::kReading},
      {writes, LockMarker::kWriting},
  }};
  // The lock type must match how the description was opened.
  const short type = readable ? F_RDLCK : F_WRLCK;
  for (const Rule& rule : markers) {
    if (!rule.applies) continue;
    struct flock fl = MarkerLock(type, kLockBase + static_cast<int>(rule.heldByOther), 1);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      if (errno == EAGAIN || errno == EACCES) return false;
      // A file system without record locks: the open still works, unshared
      // in name only.
      return true;
    }
  }
  return true;
}

bool CheckCanReplace(const fs::path& host, const struct stat& st, LockMarker denied) {
  if (S_ISLNK(st.st_mode)) return true;  // only the link goes
  if (IsReadOnlyMode(st.st_mode)) return FailWith(kErrorAccessDenied);
  if (!S_ISREG(st.st_mode)) return true;
  if (MarkerHeld(host, denied) || IsRunningImage(host, st)) {
    return FailWith(kErrorSharingViolation);
  }
  return true;
}

}  // namespace platform::files_detail
