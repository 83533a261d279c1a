// Attributes, times, sizes, deletes and folders with Windows rules. Copy and
// move live in files_copy.cpp, masks and listings in files_find.cpp, open
// files in files_open.cpp.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fault_hook.h"
#include "platform/linux/files_internal.h"
#include "platform/last_error.h"
#include "platform/paths.h"

namespace platform {
namespace fs = std::filesystem;
using namespace files_detail;

namespace {

// stat of the entry a Windows path names; the last error is set on failure.
std::optional<fs::path> StatPath(std::string_view path, struct stat& st, bool followLinks = true) {
  PathLook look;
  auto host = Resolve(path, &look);
  if (!host) return std::nullopt;
  // The resolution's own look at the entry answers unless a link is to be followed.
  if (look.found && (!followLinks || !S_ISLNK(look.st.st_mode))) {
    st = look.st;
    return host;
  }
  if (look.missing) {
    if (look.parentIsDir) {
      FailWith(kErrorFileNotFound);
    } else {
      FailMissing(*host);
    }
    return std::nullopt;
  }
  const int rc = followLinks ? ::stat(host->c_str(), &st) : ::lstat(host->c_str(), &st);
  if (rc != 0) {
    FailErrnoOn(*host, errno);
    return std::nullopt;
  }
  return host;
}

struct timespec ToTimespec(FileTime t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long sec = ns / 1'000'000'000;
  long long rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --sec;
  }
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem);
  return ts;
}

}  // namespace

uint32_t GetFileAttributes(std::string_view path) {
  struct stat st {};
  if (!StatPath(path, st)) return kInvalidFileAttributes;
  SetLastError(kErrorSuccess);
  return AttributesFromStat(st);
}

bool SetFileAttributes(std::string_view path, uint32_t attributes) {
  struct stat st {};
  auto host = StatPath(path, st);
  if (!host) return false;
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kFileAttributeReadonly) != 0) {
    // As on Windows, a read-only folder still takes new entries, so folders
    // keep their write bits.
    if (!S_ISDIR(st.st_mode)) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (IsReadOnlyMode(mode)) {
    mode |= S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && ::chmod(host->c_str(), mode) != 0) return FailWithErrno(errno);
  SetLastError(kErrorSuccess);
  return true;
}

bool FileExists(std::string_view path) {
  const uint32_t attributes = GetFileAttributes(path);
  return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory) == 0;
}

bool DirectoryExists(std::string_view path) {
  const uint32_t attributes = GetFileAttributes(path);
  return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory) != 0;
}

bool PathExists(std::string_view path) { return GetFileAttributes(path) != kInvalidFileAttributes; }

int64_t GetFileSize(std::string_view path) {
  struct stat st {};
  if (!StatPath(path, st)) return -1;
  if (S_ISDIR(st.st_mode)) {
    FailWith(kErrorAccessDenied);
    return -1;
  }
  SetLastError(kErrorSuccess);
  return static_cast<int64_t>(st.st_size);
}

bool GetFileTimes(std::string_view path, FileTime* created, FileTime* accessed, FileTime* written) {
  auto host = Resolve(path);
  if (!host) return false;
  struct statx stx {};
  if (::statx(AT_FDCWD, host->c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return FailErrnoOn(*host, errno);
  }
  auto toTime = [](const struct statx_timestamp& t) {
    struct timespec ts {};
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    return FromTimespec(ts);
  };
  // Without a birth time the last write is the closest to a creation time.
  if (created) *created = toTime((stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime : stx.stx_mtime);
  if (accessed) *accessed = toTime(stx.stx_atime);
  if (written) *written = toTime(stx.stx_mtime);
  SetLastError(kErrorSuccess);
  return true;
}

bool SetFileWriteTime(std::string_view path, FileTime written) {
  auto host = Resolve(path);
  if (!host) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ToTimespec(written);
  if (::utimensat(AT_FDCWD, host->c_str(), times, 0) != 0) return FailErrnoOn(*host, errno);
  SetLastError(kErrorSuccess);
  return true;
}

bool File::SetWriteTime(FileTime written) {
  if (fd_ < 0) return FailWith(kErrorInvalidHandle);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ToTimespec(written);
  if (::futimens(fd_, times) != 0) return FailWithErrno(errno);
  SetLastError(kErrorSuccess);
  return true;
}

namespace {

bool DeleteFileWith(std::string_view path, const OpenFilesSnapshot* inUse) {
  if (FaultInjected(FaultOp::kDelete, path)) return false;
  struct stat st {};
  auto host = StatPath(path, st, /*followLinks=*/false);
  if (!host) return false;
  if (S_ISDIR(st.st_mode)) return FailWith(kErrorAccessDenied);
  if (!CheckCanReplace(*host, st, LockMarker::kDenyDelete, inUse)) return false;
  if (::unlink(host->c_str()) != 0) return FailErrnoOn(*host, errno);
  NotePathRemoved(*host);
  SetLastError(kErrorSuccess);
  return true;
}

// isCurrentFolder: whether st is some process's current folder.
template <typename IsCurrentFolder>
bool RemoveDirectoryWith(std::string_view path, IsCurrentFolder isCurrentFolder) {
  struct stat st {};
  auto host = StatPath(path, st, /*followLinks=*/false);
  if (!host) return false;
  if (!S_ISDIR(st.st_mode)) return FailWith(kErrorDirectory);
  if (IsReadOnlyMode(st.st_mode)) return FailWith(kErrorAccessDenied);
  if (isCurrentFolder(st)) return FailWith(kErrorSharingViolation);
  if (::rmdir(host->c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) return FailWith(kErrorDirNotEmpty);
    return FailErrnoOn(*host, errno);
  }
  NotePathRemoved(*host);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace

bool DeleteFile(std::string_view path) { return DeleteFileWith(path, nullptr); }

bool DeleteFile(std::string_view path, InUseSnapshot& inUse) { return DeleteFileWith(path, &inUse.Current()); }

// The look is taken when a call first needs it: a walk that finds nothing to
// check (an empty folder, files that are new) looks at no process.
InUseSnapshot::InUseSnapshot() = default;
InUseSnapshot::~InUseSnapshot() = default;
void InUseSnapshot::Renew() { snapshot_.reset(); }
OpenFilesSnapshot& InUseSnapshot::Current() {
  if (!snapshot_) snapshot_ = std::make_unique<OpenFilesSnapshot>();
  return snapshot_->Renewed();
}

bool CreateDirectory(std::string_view path) {
  if (FaultInjected(FaultOp::kCreateFolder, path)) return false;
  auto host = Resolve(path);
  if (!host) return false;
  if (::mkdir(host->c_str(), 0777) != 0) {
    if (errno == EEXIST) return FailWith(kErrorAlreadyExists);
    if (errno == ENOENT || errno == ENOTDIR) return FailWith(kErrorPathNotFound);
    return FailWithErrno(errno);
  }
  NotePathAdded(*host);
  SetLastError(kErrorSuccess);
  return true;
}

bool ForceDirectories(std::string_view path) {
  auto host = Resolve(path);
  if (!host) return false;
  // Walk up to the first folder that exists, then create downwards.
  std::vector<fs::path> missing;
  fs::path cur = *host;
  struct stat st {};
  while (::stat(cur.c_str(), &st) != 0) {
    if (errno != ENOENT) return FailErrnoOn(cur, errno);
    missing.push_back(cur);
    fs::path parent = cur.parent_path();
    if (parent == cur || parent.empty()) return FailWith(kErrorPathNotFound);
    cur = parent;
  }
  if (!S_ISDIR(st.st_mode)) {
    return FailWith(missing.empty() ? kErrorAlreadyExists : kErrorPathNotFound);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (FaultInjected(FaultOp::kCreateFolder, path)) return false;
    if (::mkdir(it->c_str(), 0777) != 0) {
      const int err = errno;
      // Another process may have made it in the meantime.
      const bool madeMeanwhile = err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (!madeMeanwhile) return err == EEXIST ? FailWith(kErrorAlreadyExists) : FailErrnoOn(*it, err);
    }
    NotePathAdded(*it);
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool RemoveDirectory(std::string_view path) { return RemoveDirectoryWith(path, IsCurrentFolderOfAProcess); }

bool RemoveDirectory(std::string_view path, InUseSnapshot& inUse) {
  return RemoveDirectoryWith(path, [&](const struct stat& st) { return inUse.Current().IsCurrentFolder(st); });
}

bool IsFileInUse(std::string_view path) {
  const uint32_t saved = GetLastError();
  bool inUse = false;
  struct stat st {};
  if (auto host = StatPath(path, st); host && S_ISREG(st.st_mode)) {
    inUse = IsRunningImage(*host, st) || HeldAgainst(*host, st, LockMarker::kDenyDelete) ||
            MarkerHeld(*host, LockMarker::kDenyWrite);
  }
  SetLastError(saved);
  return inUse;
}

bool WriteStringToFile(std::string_view path, std::string_view data) {
  auto writeDirect = [&](std::string_view target) {
    auto file = File::Open(target, FileAccess::kWrite, kShareRead, FileDisposition::kCreateAlways);
    if (!file) return false;
    if (!file->WriteAll(data.data(), data.size())) return false;
    file->Close();
    SetLastError(kErrorSuccess);
    return true;
  };
  // A file is written whole or not at all: the new contents go into a file
  // beside it, which then takes its name. A full disk or a killed process
  // leaves the old contents, or no file, instead of an empty or truncated
  // one that no later run can read (an uninstall record, a product's static
  // information).
  struct stat st {};
  auto host = StatPath(path, st, /*followLinks=*/false);
  const bool exists = host.has_value();
  if (!exists && GetLastError() != kErrorFileNotFound) return writeDirect(path);
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) return writeDirect(path);
  if (exists) {
    // The same refusals as writing it in place: read-only (5), in use (32).
    auto probe = File::Open(path, FileAccess::kWrite, kShareRead, FileDisposition::kOpenExisting);
    if (!probe) return false;
  }
  const std::string fresh = std::string(path) + ".tmp~";
  if (!writeDirect(fresh)) {
    const uint32_t error = GetLastError();
    DeleteFile(fresh);
    return FailWith(error);
  }
  if (auto freshHost = Resolve(fresh); freshHost && exists) ::chmod(freshHost->c_str(), st.st_mode & 07777);
  if (!MoveFile(fresh, path, kMoveFileReplaceExisting)) {
    const uint32_t error = GetLastError();
    DeleteFile(fresh);
    return FailWith(error);
  }
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
