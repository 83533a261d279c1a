// CopyFile and MoveFile with Windows rules on top of the kernel's copy path.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/fault_hook.h"
#include "platform/linux/files_internal.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/winpath.h"

namespace platform {
namespace fs = std::filesystem;
using namespace files_detail;

namespace files_detail {

bool CopyContents(int from, int to, int64_t size) {
  constexpr size_t kChunk = size_t{1} << 30;
  // Both calls move the file offsets, so each way picks up where the last
  // one stopped.
  int64_t copied = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0);
    if (n == 0) return true;
    if (n > 0) {
      // A short file is done once its known size is across: no call just to
      // see the end.
      copied += n;
      if (size > 0 && copied == size && size < static_cast<int64_t>(kChunk)) return true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
    return false;
  }
  for (;;) {
    const ssize_t n = ::sendfile(to, from, nullptr, kChunk);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == ENOSYS) break;
    return false;
  }
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

}  // namespace files_detail

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The copy once both paths are resolved: contents, then write time and mode,
// so that a read-only source gives a read-only copy.
// dstMissing: the resolution of dst found nothing there, so it is not looked
// at again (a racing creator still makes the exclusive open fail).
bool CopyHostFile(const fs::path& src, const fs::path& dst, bool failIfExists, bool dstMissing = false) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return FailErrnoOn(src, errno);
  struct stat srcSt {};
  if (::fstat(in.fd, &srcSt) != 0) return FailWithErrno(errno);
  if (S_ISDIR(srcSt.st_mode)) return FailWith(kErrorAccessDenied);
  if (MarkerHeldByOther(in.fd, LockMarker::kDenyRead)) return FailWith(kErrorSharingViolation);

  struct stat dstSt {};
  const bool exists = !dstMissing && ::stat(dst.c_str(), &dstSt) == 0;
  if (exists) {
    if (failIfExists) return FailWith(kErrorFileExists);
    // Copying a file onto itself would truncate the source first.
    if (SameFile(srcSt, dstSt)) return FailWith(kErrorSharingViolation);
    if (S_ISDIR(dstSt.st_mode)) return FailWith(kErrorAccessDenied);
    if (!CheckCanReplace(dst, dstSt, LockMarker::kDenyWrite)) return false;
  }
  const int flags = exists ? O_WRONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  Fd out(::open(dst.c_str(), flags, 0600));
  if (out.fd < 0) {
    // Created by someone else since the resolution looked: decide as if it
    // had been there.
    if (errno == EEXIST && dstMissing && !failIfExists) return CopyHostFile(src, dst, failIfExists);
    if (errno == EEXIST) return FailWith(kErrorFileExists);
    if (errno == ENOENT || errno == ENOTDIR) return FailWith(kErrorPathNotFound);
    return FailWithErrno(errno);
  }
  const struct timespec times[2] = {srcSt.st_atim, srcSt.st_mtim};
  bool ok = (!exists || ::ftruncate(out.fd, 0) == 0) && CopyContents(in.fd, out.fd, srcSt.st_size) &&
            ::futimens(out.fd, times) == 0 && ::fchmod(out.fd, srcSt.st_mode & 0777) == 0;
  int err = errno;
  if (ok && ::close(out.release()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // As on Windows, a failed copy leaves no half-written target behind.
    ::unlink(dst.c_str());
    NotePathRemoved(dst);
    return FailWithErrno(err);
  }
  if (!exists) NotePathAdded(dst);
  SetLastError(kErrorSuccess);
  return true;
}

bool RenameNoReplace(const fs::path& src, const fs::path& dst) {
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without the flag: the caller has checked that dst is free.
  return ::rename(src.c_str(), dst.c_str()) == 0;
}

// A move across file systems: copy, then remove the source.
bool MoveAcrossFileSystems(const fs::path& src, const struct stat& srcSt, const fs::path& dst, bool replace) {
  if (!S_ISREG(srcSt.st_mode)) return FailWith(kErrorNotSameDevice);
  if (IsRunningImage(src, srcSt)) return FailWith(kErrorSharingViolation);
  if (!CopyHostFile(src, dst, !replace)) return false;
  if (::unlink(src.c_str()) != 0) {
    const int err = errno;
    ::unlink(dst.c_str());
    NotePathRemoved(dst);
    return FailWithErrno(err);
  }
  NotePathRemoved(src);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  if (FaultInjected(FaultOp::kWrite, to)) return false;
  auto src = Resolve(from);
  if (!src) return false;
  PathLook dstLook;
  auto dst = Resolve(to, &dstLook);
  if (!dst) return false;
  return CopyHostFile(*src, *dst, failIfExists, dstLook.missing);
}

namespace {

bool MoveFileWith(std::string_view from, std::string_view to, uint32_t flags, OpenFilesSnapshot* inUse) {
  if (FaultInjected(FaultOp::kRename, from)) return false;
  PathLook srcLook, dstLook;
  auto src = Resolve(from, &srcLook);
  if (!src) return false;
  struct stat srcSt {};
  if (srcLook.found) {
    srcSt = srcLook.st;
  } else if (::lstat(src->c_str(), &srcSt) != 0) {
    return FailErrnoOn(*src, errno);
  }
  auto dst = Resolve(to, &dstLook);
  if (!dst) return false;
  // A running image may be renamed (that is how updaters move it aside); an
  // open that denies deletion forbids it.
  if (S_ISREG(srcSt.st_mode) && HeldAgainst(*src, srcSt, LockMarker::kDenyDelete, inUse)) {
    return FailWith(kErrorSharingViolation);
  }
  // A folder in use: some process's current folder, or one that holds
  // another process's current folder, running program or open file.
  if (S_ISDIR(srcSt.st_mode)) {
    if (inUse ? inUse->IsCurrentFolder(srcSt) : IsCurrentFolderOfAProcess(srcSt))
      return FailWith(kErrorSharingViolation);
    if (inUse ? inUse->FolderHoldsWhatIsInUse(*src) : FolderHoldsWhatIsInUse(*src))
      return FailWith(kErrorAccessDenied);
  }
  const bool replace = (flags & kMoveFileReplaceExisting) != 0;
  struct stat dstSt {};
  bool exists = dstLook.found;
  if (exists) {
    dstSt = dstLook.st;
  } else if (!dstLook.missing) {
    exists = ::lstat(dst->c_str(), &dstSt) == 0;
  }
  if (exists && SameFile(srcSt, dstSt)) {
    // The target resolved to the source itself, ignoring case: a rename that
    // only changes the letter case of the name.
    *dst = dst->parent_path() / ExtractFileName(ExcludeTrailingBackslash(to));
    if (*dst == *src) {
      SetLastError(kErrorSuccess);
      return true;
    }
    exists = false;
  }
  if (exists) {
    if (!replace) return FailWith(kErrorAlreadyExists);
    if (S_ISDIR(dstSt.st_mode) || S_ISDIR(srcSt.st_mode)) return FailWith(kErrorAccessDenied);
    if (!CheckCanReplace(*dst, dstSt, LockMarker::kDenyDelete, inUse)) return false;
  }
  const bool renamed = exists ? ::rename(src->c_str(), dst->c_str()) == 0 : RenameNoReplace(*src, *dst);
  if (!renamed) {
    const int err = errno;
    if (err == EXDEV && (flags & kMoveFileCopyAllowed) != 0) {
      return MoveAcrossFileSystems(*src, srcSt, *dst, replace);
    }
    if (err == EEXIST) return FailWith(kErrorAlreadyExists);
    if (err == ENOENT || err == ENOTDIR) return FailWith(kErrorPathNotFound);
    return FailWithErrno(err);
  }
  if (S_ISDIR(srcSt.st_mode)) {
    // The cache also knows the folders below the old name.
    ClearPathCache();
  } else {
    NotePathRemoved(*src);
    NotePathAdded(*dst);
  }
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace

bool MoveFile(std::string_view from, std::string_view to, uint32_t flags) {
  return MoveFileWith(from, to, flags, nullptr);
}

bool MoveFile(std::string_view from, std::string_view to, uint32_t flags, InUseSnapshot& inUse) {
  return MoveFileWith(from, to, flags, &inUse.Current());
}

bool CopySymbolicLink(std::string_view from, std::string_view to, std::string_view tree) {
  PathLook look;
  const auto src = Resolve(from, &look);
  if (!src) return false;
  if (!look.found || !S_ISLNK(look.st.st_mode)) return FailWith(look.missing ? kErrorFileNotFound : kErrorInvalidParameter);
  const auto root = Resolve(tree);
  if (!root) return false;
  std::error_code ec;
  const fs::path text = fs::read_symlink(*src, ec);
  if (ec) return FailWithErrno(ec.value());
  // Where the link leads as the host resolves it, also when nothing is there.
  const fs::path folder = fs::canonical(src->parent_path(), ec);
  if (ec) return FailWithErrno(ec.value());
  const fs::path target = fs::weakly_canonical(text.is_absolute() ? text : folder / text, ec);
  if (ec) return FailWithErrno(ec.value());
  const fs::path rootReal = fs::canonical(*root, ec);
  if (ec) return FailWithErrno(ec.value());
  const fs::path inside = target.lexically_relative(rootReal);
  if (inside.empty() || *inside.begin() == "..") return FailWith(kErrorAccessDenied);
  fs::path relative = target.lexically_relative(folder);
  if (relative.empty()) relative = ".";

  PathLook dstLook;
  const auto dst = Resolve(to, &dstLook);
  if (!dst) return false;
  if (dstLook.found) {
    if (S_ISDIR(dstLook.st.st_mode)) return FailWith(kErrorAlreadyExists);
    if (!CheckCanReplace(*dst, dstLook.st, LockMarker::kDenyDelete)) return false;
    if (::unlink(dst->c_str()) != 0) return FailErrnoOn(*dst, errno);
  }
  if (::symlink(relative.c_str(), dst->c_str()) != 0) return FailErrnoOn(*dst, errno);
  if (!dstLook.found) NotePathAdded(*dst);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
