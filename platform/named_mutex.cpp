#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/last_error.h"
#include "platform/machine.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Bytes of the lock file: every open handle holds a read lock on kHandleByte,
// so a write-lock probe there tells whether another handle exists; the owner
// holds a write lock on kOwnerByte; kGuardByte serialises the probe-and-join
// step of Create so that two creators at once cannot both see a new mutex.
// Open-file-description locks belong to the handle (not the process) and the
// kernel drops them when the last descriptor of the handle closes, also when
// its process is killed.
constexpr off_t kHandleByte = 0;
constexpr off_t kOwnerByte = 1;
constexpr off_t kGuardByte = 2;

constexpr size_t kMaxFileNameBytes = 200;

bool LockByte(int fd, short type, off_t byte, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool OtherHolds(int fd, off_t byte) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Mutex names are case-sensitive and may hold any character ('\' in
// "Global\x", a whole path); letters, digits, '-', '_' and '.' stay readable,
// every other byte becomes %XX. An overlong name keeps its start and gets a
// digest of the whole name.
std::string FileNameFor(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "m_";
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                 b == '_' || b == '.';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0xF]);
    }
  }
  if (out.size() <= kMaxFileNameBytes) return out;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  std::string digest;
  for (int i = 60; i >= 0; i -= 4) digest.push_back(kDigits[(hash >> i) & 0xF]);
  out.resize(kMaxFileNameBytes - 40);
  return out + "~" + std::to_string(name.size()) + "~" + digest;
}

}  // namespace

struct NamedMutex::Impl {
  int fd = -1;
  // Windows mutexes count recursive acquisitions by their owner.
  int ownCount = 0;
  ~Impl() {
    if (fd >= 0) ::close(fd);  // drops the handle and owner locks
  }
};

NamedMutex::NamedMutex() = default;
NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool initialOwner, bool& alreadyExisted) {
  alreadyExisted = false;
  fs::path dir;
  try {
    dir = Machine::Current().root() / ".mutex";
  } catch (const std::exception&) {
    SetLastError(kErrorPathNotFound);
    return nullptr;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    FailWithErrno(ec.value());
    return nullptr;
  }

  auto impl = std::make_unique<Impl>();
  impl->fd = ::open((dir / FileNameFor(name)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (impl->fd < 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  if (!LockByte(impl->fd, F_WRLCK, kGuardByte, true)) {
    FailWithErrno(errno);
    return nullptr;
  }
  alreadyExisted = OtherHolds(impl->fd, kHandleByte);
  bool joined = LockByte(impl->fd, F_RDLCK, kHandleByte, true);
  int joinErrno = errno;
  // As CreateMutex does, the initial ownership is only granted to the handle
  // that creates the mutex; an existing one is merely opened.
  if (joined && initialOwner && !alreadyExisted && LockByte(impl->fd, F_WRLCK, kOwnerByte, false)) {
    impl->ownCount = 1;
  }
  LockByte(impl->fd, F_UNLCK, kGuardByte, false);
  if (!joined) {
    alreadyExisted = false;
    FailWithErrno(joinErrno);
    return nullptr;
  }

  auto mutex = std::make_unique<NamedMutex>();
  mutex->impl_ = std::move(impl);
  SetLastError(alreadyExisted ? kErrorAlreadyExists : kErrorSuccess);
  return mutex;
}

bool NamedMutex::owned() const { return impl_ && impl_->ownCount > 0; }

bool NamedMutex::Acquire(int64_t timeoutMs) {
  if (!impl_) return FailWith(kErrorInvalidHandle);
  if (impl_->ownCount > 0) {
    ++impl_->ownCount;
    SetLastError(kErrorSuccess);
    return true;
  }
  if (timeoutMs < 0) {
    if (!LockByte(impl_->fd, F_WRLCK, kOwnerByte, true)) return FailWithErrno(errno);
  } else {
    // No timed form of the lock call exists: poll in short slices.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!LockByte(impl_->fd, F_WRLCK, kOwnerByte, false)) {
      if (errno != EAGAIN && errno != EACCES) return FailWithErrno(errno);
      if (std::chrono::steady_clock::now() >= deadline) return FailWith(kErrorWaitTimeout);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  impl_->ownCount = 1;
  SetLastError(kErrorSuccess);
  return true;
}

bool NamedMutex::Release() {
  if (!impl_) return FailWith(kErrorInvalidHandle);
  if (impl_->ownCount == 0) return FailWith(kErrorNotOwner);
  if (--impl_->ownCount == 0) LockByte(impl_->fd, F_UNLCK, kOwnerByte, false);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
