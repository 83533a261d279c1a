// The two ways a file is "in use" on Windows that updaters and installers run
// into: it is the image of a running program, or another open denies sharing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/linux/files_internal.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace platform::files_detail {
namespace fs = std::filesystem;

namespace {

// Far beyond any real content, so that the markers never get in the way of
// record locks a program may take on its own data. Each marker is a range of
// kMarkerSpan bytes; every open takes its own byte in it (its slot), so that
// opens that may coexist never conflict over a byte, whatever the lock type
// their access allows, and a probe of the whole range finds any holder.
constexpr off_t kLockBase = 0x7F00000000000000LL;
constexpr off_t kMarkerSpan = off_t{1} << 40;

off_t MarkerStart(LockMarker marker) { return kLockBase + kMarkerSpan * static_cast<int>(marker); }

// A slot no other open description holds: the process id and a counter.
off_t NewSlot() {
  static std::atomic<uint32_t> counter{0};
  const auto pid = static_cast<uint64_t>(::getpid()) & 0x3FFFFF;
  return static_cast<off_t>((pid << 18) | (counter.fetch_add(1, std::memory_order_relaxed) & 0x3FFFF));
}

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

// Only the layer's markers count: another program's lock over the whole file
// (which covers them too) is looked at with that program's other opens.
bool RangeHeldByOther(int fd, off_t start, off_t length) {
  struct flock fl = MarkerLock(F_WRLCK, start, length);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK && fl.l_start >= kLockBase;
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

// Other programs' opens, found in /proc/<pid>/fd, with what /proc/<pid>/fdinfo
// tells of each: its access and the locks it holds. A descriptor holding one
// of the layer's markers is the layer's own open, whose markers say what it
// denies; any other is taken as the C run-time opens files on Windows: it
// shares reading and writing but not deletion.
struct FdFacts {
  int access = O_RDONLY;
  bool layerOpen = false;
  bool wholeFileLock = false;
};

FdFacts ReadFdFacts(const std::string& infoPath) {
  FdFacts facts;
  FILE* info = std::fopen(infoPath.c_str(), "re");
  if (!info) return facts;
  const auto markersEnd = static_cast<unsigned long long>(kLockBase + kMarkerSpan * kLockMarkerCount);
  char line[512];
  while (std::fgets(line, sizeof line, info)) {
    unsigned flags = 0;
    if (std::sscanf(line, "flags: %o", &flags) == 1) {
      facts.access = static_cast<int>(flags) & O_ACCMODE;
      continue;
    }
    // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    char kind[16] = {}, end[32] = {};
    unsigned long long start = 0;
    if (std::sscanf(line, "lock: %*d: %15s %*s %*s %*s %*s %llu %31s", kind, &start, end) != 3) continue;
    const bool ofd = std::strcmp(kind, "OFDLCK") == 0;
    if (ofd && start >= static_cast<unsigned long long>(kLockBase) && start < markersEnd) {
      facts.layerOpen = true;
    } else if (std::strcmp(kind, "FLOCK") == 0 || ((ofd || std::strcmp(kind, "POSIX") == 0) && start == 0 &&
                                                   std::strcmp(end, "EOF") == 0)) {
      facts.wholeFileLock = true;
    }
  }
  std::fclose(info);
  return facts;
}

std::vector<std::string> OtherPids() {
  std::vector<std::string> pids = ListPids();
  const std::string self = std::to_string(::getpid());
  std::erase(pids, self);
  return pids;
}

// Calls fn(pid, fd name, stat of the open file) for every descriptor of every
// other process that can be looked at.
template <class Fn>
void ForEachOtherDescriptor(Fn fn) {
  for (const std::string& pid : OtherPids()) {
    const std::string dirPath = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) continue;  // gone, or another user's
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      struct stat st {};
      if (::stat((dirPath + "/" + e->d_name).c_str(), &st) == 0) fn(pid, e->d_name, st);
    }
    ::closedir(dir);
  }
}

// Calls fn(inode, first byte, last byte) for every open file description
// lock in the kernel's lock table. Lines such as
// "3: OFDLCK ADVISORY WRITE -1 08:01:1234 START END", END being "EOF" for a
// lock to the end; "3: -> ..." lines are waiters. False when the table cannot
// be read or holds a line not understood: the caller assumes the worst.
template <class Fn>
bool ForEachOfdLock(Fn fn) {
  FILE* table = std::fopen("/proc/locks", "re");
  if (!table) return false;
  bool understood = true;
  char line[512];
  while (std::fgets(line, sizeof line, table)) {
    char kind[16] = {}, end[32] = {};
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    unsigned long long start = 0;
    const char* fields = std::strchr(line, ':');
    if (!fields || std::strstr(line, "->")) continue;
    if (std::sscanf(fields + 1, " %15s %*s %*s %*s %x:%x:%lu %llu %31s", kind, &major, &minor, &inode, &start,
                    end) != 6) {
      understood = false;
      continue;
    }
    if (std::strcmp(kind, "OFDLCK") != 0) continue;
    const unsigned long long last =
        std::strcmp(end, "EOF") == 0 ? static_cast<unsigned long long>(kLockBase + kMarkerSpan * kLockMarkerCount)
                                     : std::strtoull(end, nullptr, 10);
    fn(static_cast<ino_t>(inode), static_cast<off_t>(std::min<unsigned long long>(start, INT64_MAX)),
       static_cast<off_t>(std::min<unsigned long long>(last, INT64_MAX)));
  }
  const bool complete = !std::ferror(table);
  std::fclose(table);
  return understood && complete;
}

// Whether no open description but fd's own has the file open anywhere on the
// machine: the kernel grants a write lease only then. The lease is given
// back at once; a break in between is signalled with SIGURG, which is
// ignored unless a program asks for it, rather than with SIGIO, which ends
// the process.
bool NoOtherOpen(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

}  // namespace

OtherOpens FindOtherOpens(const struct stat& file) {
  OtherOpens found;
  ForEachOtherDescriptor([&](const std::string& pid, const char* fd, const struct stat& st) {
    if (st.st_dev != file.st_dev || st.st_ino != file.st_ino) return;
    const FdFacts facts = ReadFdFacts("/proc/" + pid + "/fdinfo/" + fd);
    if (facts.layerOpen) return;
    found.any = true;
    found.reading |= facts.access != O_WRONLY;
    found.writing |= facts.access != O_RDONLY;
    found.locked |= facts.wholeFileLock;
  });
  return found;
}

bool OpenedByOtherPrograms(int fd, const struct stat& st) {
  if (fd >= 0 && NoOtherOpen(fd)) return false;
  return FindOtherOpens(st).any;
}

bool OtherProgramsForbidOpen(int fd, const struct stat& st, uint32_t share) {
  if (NoOtherOpen(fd)) return false;
  const OtherOpens others = FindOtherOpens(st);
  return others.locked || (others.reading && (share & kShareRead) == 0) ||
         (others.writing && (share & kShareWrite) == 0);
}

namespace {

// The current folders of all processes, this one included.
std::set<std::pair<dev_t, ino_t>> CurrentFolders() {
  std::set<std::pair<dev_t, ino_t>> folders;
  for (const std::string& pid : ListPids()) {
    struct stat st {};
    if (::stat(("/proc/" + pid + "/cwd").c_str(), &st) == 0) folders.emplace(st.st_dev, st.st_ino);
  }
  return folders;
}

bool IsInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string LinkTarget(const std::string& link) {
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

OpenFilesSnapshot::OpenFilesSnapshot() { Take(); }

void OpenFilesSnapshot::Take() {
  files_.clear();
  folders_ = CurrentFolders();
  ForEachOtherDescriptor([&](const std::string&, const char*, const struct stat& st) {
    if (S_ISREG(st.st_mode)) files_.emplace(st.st_dev, st.st_ino);
  });
  marked_.clear();
  const off_t first = MarkerStart(LockMarker::kDenyWrite);
  const off_t last = first + kMarkerSpan * kLockMarkerCount - 1;
  markedUnknown_ = !ForEachOfdLock([&](ino_t inode, off_t start, off_t end) {
    if (start <= last && end >= first) marked_.insert(inode);
  });
  heldPlaces_.clear();
  heldPlacesRead_ = false;
  taken_ = std::chrono::steady_clock::now();
}

OpenFilesSnapshot& OpenFilesSnapshot::Renewed() {
  if (std::chrono::steady_clock::now() - taken_ >= InUseSnapshot::kMaxAge) Take();
  return *this;
}

bool OpenFilesSnapshot::MayBeOpen(const struct stat& st) const {
  return files_.count({st.st_dev, st.st_ino}) != 0;
}

bool OpenFilesSnapshot::MayHoldMarker(const struct stat& st) const {
  return markedUnknown_ || marked_.count(st.st_ino) != 0;
}

bool OpenFilesSnapshot::IsCurrentFolder(const struct stat& st) const {
  return folders_.count({st.st_dev, st.st_ino}) != 0;
}

bool IsCurrentFolderOfAProcess(const struct stat& st) {
  return CurrentFolders().count({st.st_dev, st.st_ino}) != 0;
}

namespace {

// The real path of a folder, without a trailing slash; empty when it cannot
// be resolved.
std::string RealFolder(const fs::path& host) {
  char* real = ::realpath(host.c_str(), nullptr);
  if (!real) return {};
  std::string folder = real;
  std::free(real);
  return folder;
}

// Calls fn with each place that a process holds: every process's current
// folder (this one's too), and other processes' programs and open files. fn
// returns true to stop.
template <class Fn>
void ForEachHeldPlace(Fn fn) {
  const std::string self = std::to_string(::getpid());
  for (const std::string& pid : ListPids()) {
    const std::string proc = "/proc/" + pid;
    if (fn(LinkTarget(proc + "/cwd"))) return;
    if (pid == self) continue;  // this process's own opens follow the layer's rules
    if (fn(LinkTarget(proc + "/exe"))) return;
    DIR* dir = ::opendir((proc + "/fd").c_str());
    if (!dir) continue;
    bool stop = false;
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && fn(LinkTarget(proc + "/fd/" + e->d_name))) {
        stop = true;
        break;
      }
    }
    ::closedir(dir);
    if (stop) return;
  }
}

}  // namespace

bool FolderHoldsWhatIsInUse(const fs::path& host) {
  const std::string folder = RealFolder(host);
  if (folder.empty()) return false;
  bool inside = false;
  ForEachHeldPlace([&](const std::string& place) { return inside = IsInside(place, folder); });
  return inside;
}

bool OpenFilesSnapshot::FolderHoldsWhatIsInUse(const fs::path& host) {
  const std::string folder = RealFolder(host);
  if (folder.empty()) return false;
  if (!heldPlacesRead_) {
    ForEachHeldPlace([&](const std::string& place) {
      if (!place.empty()) heldPlaces_.push_back(place);
      return false;
    });
    std::sort(heldPlaces_.begin(), heldPlaces_.end());
    heldPlacesRead_ = true;
  }
  // The places inside the folder sort right after "folder/".
  const auto first = std::lower_bound(heldPlaces_.begin(), heldPlaces_.end(), folder + "/");
  return first != heldPlaces_.end() && IsInside(*first, folder);
}

bool IsRunningImage(const fs::path& host, const struct stat& st) {
  if (!IsImageCandidate(host, st)) return false;
  const RunningImages images = RunningImagesNow();
  return images->count(ImageId{st.st_dev, st.st_ino}) != 0;
}

bool MarkerHeldByOther(int fd, LockMarker marker) {
  return RangeHeldByOther(fd, MarkerStart(marker), kMarkerSpan);
}

bool MarkerHeld(const fs::path& host, std::optional<LockMarker> marker) {
  // A fresh open file description holds nothing itself, so whatever the probe
  // finds belongs to another open, in this process or another.
  FdCloser probe{::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (probe.fd < 0) return false;
  struct stat st {};
  if (::fstat(probe.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (marker) return MarkerHeldByOther(probe.fd, *marker);
  return RangeHeldByOther(probe.fd, kLockBase, kMarkerSpan * kLockMarkerCount);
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
  // Every open holds at least the marker of its access, which is also how a
  // look at another process's descriptors tells the layer's opens (whose
  // markers say what they deny) from other programs' opens.
  const std::array<Rule, 5> markers = {{
      {(share & kShareWrite) == 0, LockMarker::kDenyWrite},
      {(share & kShareRead) == 0, LockMarker::kDenyRead},
      {(share & kShareDelete) == 0, LockMarker::kDenyDelete},
      {reads, LockMarker::kReading},
      {writes, LockMarker::kWriting},
  }};
  // The lock type must match how the description was opened.
  const short type = readable ? F_RDLCK : F_WRLCK;
  const off_t slot = NewSlot();
  for (const Rule& rule : markers) {
    if (!rule.applies) continue;
    struct flock fl = MarkerLock(type, MarkerStart(rule.heldByOther) + slot, 1);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      if (errno == EAGAIN || errno == EACCES) {
        // Another program's lock over the whole file covers the markers too;
        // that one is no open of the layer, and leaves this marker out.
        struct flock other = MarkerLock(F_WRLCK, fl.l_start, 1);
        if (::fcntl(fd, F_OFD_GETLK, &other) == 0 && other.l_type != F_UNLCK && other.l_start < kLockBase) continue;
        return false;
      }
      // A file system without record locks: the open still works, unshared
      // in name only.
      return true;
    }
  }
  return true;
}

bool HeldAgainst(const fs::path& host, const struct stat& st, LockMarker denied, const OpenFilesSnapshot* snapshot) {
  // Nobody has the file open that the snapshot could name: no probe needed.
  if (snapshot && !snapshot->MayHoldMarker(st) && !snapshot->MayBeOpen(st)) return false;
  FdCloser probe{::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (probe.fd >= 0 && MarkerHeldByOther(probe.fd, denied)) return true;
  // A copy over a file replaces it as a whole: an open that denies deletion
  // refuses that too.
  if (probe.fd >= 0 && denied == LockMarker::kDenyWrite && MarkerHeldByOther(probe.fd, LockMarker::kDenyDelete)) {
    return true;
  }
  if (snapshot && !snapshot->MayBeOpen(st)) return false;
  return OpenedByOtherPrograms(probe.fd, st);
}

bool CheckCanReplace(const fs::path& host, const struct stat& st, LockMarker denied,
                     const OpenFilesSnapshot* snapshot) {
  if (S_ISLNK(st.st_mode)) return true;  // only the link goes
  if (IsReadOnlyMode(st.st_mode)) return FailWith(kErrorAccessDenied);
  if (!S_ISREG(st.st_mode)) return true;
  // A running program's file may be written to by nobody; deleting it (or
  // renaming another file onto it) is refused as access denied.
  if (IsRunningImage(host, st)) {
    return FailWith(denied == LockMarker::kDenyDelete ? kErrorAccessDenied : kErrorSharingViolation);
  }
  if (HeldAgainst(host, st, denied, snapshot)) return FailWith(kErrorSharingViolation);
  return true;
}

}  // namespace platform::files_detail
