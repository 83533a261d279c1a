// Open files with CreateFile's dispositions and share modes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"
#include "platform/fault_hook.h"
#include "platform/linux/files_internal.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace platform {
using namespace files_detail;

File::File() = default;
File::~File() { Close(); }
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::optional<File> File::Open(std::string_view path, FileAccess access, uint32_t share,
                               FileDisposition disposition) {
  const uint32_t accessBits = static_cast<uint32_t>(access);
  const bool reads = (accessBits & static_cast<uint32_t>(FileAccess::kRead)) != 0;
  const bool writes = (accessBits & static_cast<uint32_t>(FileAccess::kWrite)) != 0;
  const bool truncates =
      disposition == FileDisposition::kCreateAlways || disposition == FileDisposition::kTruncateExisting;
  const bool knownDisposition = disposition >= FileDisposition::kCreateNew &&
                                disposition <= FileDisposition::kTruncateExisting;
  if ((!reads && !writes) || accessBits > 3 || !knownDisposition || (truncates && !writes)) {
    FailWith(kErrorInvalidParameter);
    return std::nullopt;
  }
  // NUL takes whatever is written and reads as empty.
  if (IsDeviceName(ExtractFileName(path)) && SameText(Trim(ExtractFileName(path)).substr(0, 3), "NUL")) {
    File file;
    file.fd_ = ::open("/dev/null", (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (file.fd_ < 0) {
      FailWithErrno(errno);
      return std::nullopt;
    }
    SetLastError(kErrorSuccess);
    return file;
  }
  // What the resolution saw of the entry is not looked at again: that nothing
  // is there (a new file, the common case of an install) or what is there.
  PathLook look;
  auto host = Resolve(path, &look);
  if (!host) return std::nullopt;

  struct stat st {};
  bool exists = false;
  if (look.found && !S_ISLNK(look.st.st_mode)) {
    st = look.st;  // a real file or folder: its lstat is its stat
    exists = true;
  } else if (!look.missing) {
    exists = ::stat(host->c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
      FailErrnoOn(*host, errno);
      return std::nullopt;
    }
  }
  if (exists) {
    if (disposition == FileDisposition::kCreateNew) {
      FailWith(kErrorFileExists);
      return std::nullopt;
    }
    if (S_ISDIR(st.st_mode) || (writes && IsReadOnlyMode(st.st_mode))) {
      FailWith(kErrorAccessDenied);
      return std::nullopt;
    }
    if (writes && IsRunningImage(*host, st)) {
      FailWith(kErrorSharingViolation);
      return std::nullopt;
    }
  } else if (disposition == FileDisposition::kOpenExisting || disposition == FileDisposition::kTruncateExisting) {
    FailMissing(*host);
    return std::nullopt;
  }

  // Never O_TRUNC here: the share check comes first, so that a file another
  // open protects keeps its contents.
  const int mode = reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
  int fd = -1;
  bool created = false;
  if (!exists) {
    fd = ::open(host->c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      // Someone else created it just now.
      if (disposition == FileDisposition::kCreateNew) {
        FailWith(kErrorFileExists);
        return std::nullopt;
      }
      exists = true;
    }
  }
  if (fd < 0 && exists) fd = ::open(host->c_str(), mode | O_CLOEXEC);
  if (fd < 0) {
    FailErrnoOn(*host, errno);
    return std::nullopt;
  }
  File file;
  file.fd_ = fd;
  file.path_ = std::string(path);
  // An exclusive create made a new regular file: nothing to look at.
  if (!created && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    FailWith(kErrorAccessDenied);
    return std::nullopt;
  }
  if (!TakeShareLocks(fd, reads, access, share)) {
    FailWith(kErrorSharingViolation);
    return std::nullopt;
  }
  // Another program's open stands against one that denies sharing.
  constexpr uint32_t kShareReadWrite = kShareRead | kShareWrite;
  if (!created && (share & kShareReadWrite) != kShareReadWrite && OtherProgramsForbidOpen(fd, st, share)) {
    FailWith(kErrorSharingViolation);
    return std::nullopt;
  }
  if (truncates && !created && ::ftruncate(fd, 0) != 0) {
    FailWithErrno(errno);
    return std::nullopt;
  }
  if (created) NotePathAdded(*host);
  // CreateFile reports an existing file that it opened or replaced this way.
  const bool reportsExisting =
      !created && (disposition == FileDisposition::kCreateAlways || disposition == FileDisposition::kOpenAlways);
  SetLastError(reportsExisting ? kErrorAlreadyExists : kErrorSuccess);
  return file;
}

bool File::SetExecutable() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return FailWithErrno(fd_ < 0 ? EBADF : errno);
  // Execute for everyone who may read it, as an installed program needs.
  mode_t mode = st.st_mode & 0777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  if (::fchmod(fd_, mode) != 0) return FailWithErrno(errno);
  SetLastError(kErrorSuccess);
  return true;
}

bool File::IsOpen() const { return fd_ >= 0; }

int64_t File::Read(std::span<std::byte> buffer) { return Read(buffer.data(), buffer.size()); }

namespace {

// One read of an open file, retried when a signal cuts it short: the bytes
// read, 0 at the end (the end-of-file code as the last error), or -1 with the
// system's error.
template <typename ReadCall>
int64_t ReadAnswer(int fd, ReadCall read) {
  if (fd < 0) {
    FailWith(kErrorInvalidHandle);
    return -1;
  }
  ssize_t n;
  do {
    n = read();
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    FailWithErrno(errno);
    return -1;
  }
  SetLastError(n == 0 ? kErrorHandleEof : kErrorSuccess);
  return n;
}

}  // namespace

int64_t File::Read(void* buffer, size_t size) {
  return ReadAnswer(fd_, [&] { return ::read(fd_, buffer, size); });
}

int64_t File::ReadAt(int64_t offset, void* buffer, size_t size) {
  return ReadAnswer(fd_, [&] { return ::pread(fd_, buffer, size, static_cast<off_t>(offset)); });
}

bool File::WriteAll(const void* data, size_t size) {
  if (fd_ < 0) return FailWith(kErrorInvalidHandle);
  if (FaultInjected(FaultOp::kWrite, path_)) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailWithErrno(errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool File::Seek(int64_t offset) {
  if (fd_ < 0) return FailWith(kErrorInvalidHandle);
  if (offset < 0) return FailWith(kErrorInvalidParameter);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return FailWithErrno(errno);
  SetLastError(kErrorSuccess);
  return true;
}

int64_t File::Size() const {
  if (fd_ < 0) {
    FailWith(kErrorInvalidHandle);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    FailWithErrno(errno);
    return -1;
  }
  SetLastError(kErrorSuccess);
  return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(int64_t size) {
  if (fd_ < 0) return FailWith(kErrorInvalidHandle);
  if (size < 0) return FailWith(kErrorInvalidParameter);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return FailWithErrno(errno);
  SetLastError(kErrorSuccess);
  return true;
}

bool File::Flush() {
  if (fd_ < 0) return FailWith(kErrorInvalidHandle);
  if (::fsync(fd_) != 0) return FailWithErrno(errno);
  SetLastError(kErrorSuccess);
  return true;
}

// Closing the description drops its share locks with it.
void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
