#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <filesystem>
#include <string>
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

// What a process knows of one named mutex while it has handles to it. As on
// Windows, a thread owns the mutex, not a handle: the owning thread acquires
// it again through any handle, other threads wait whichever handle they use.
// The owner lock towards other processes is held on a description of the
// process's own, so that closing one handle never drops it.
struct MutexState {
  std::string file;
  std::mutex lock;
  std::condition_variable released;
  int ownerFd = -1;
  std::thread::id owner;
  int ownCount = 0;  // recursive acquisitions by the owning thread
  int handles = 0;
};

struct MutexTable {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<MutexState>> states;
};

MutexTable& TheMutexTable() {
  static MutexTable* table = new MutexTable;  // never destroyed: used from exit-time code
  return *table;
}

// The process's state for the lock file, opened for a new handle.
std::shared_ptr<MutexState> JoinState(const std::string& file) {
  MutexTable& table = TheMutexTable();
  std::lock_guard guard(table.lock);
  auto& state = table.states[file];
  if (!state) {
    auto fresh = std::make_shared<MutexState>();
    fresh->file = file;
    fresh->ownerFd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fresh->ownerFd < 0) {
      table.states.erase(file);
      return nullptr;
    }
    state = std::move(fresh);
  }
  ++state->handles;
  return state;
}

void LeaveState(const std::shared_ptr<MutexState>& state) {
  MutexTable& table = TheMutexTable();
  std::lock_guard guard(table.lock);
  if (--state->handles > 0) return;
  table.states.erase(state->file);
  ::close(state->ownerFd);  // drops the owner lock with the last handle
  state->ownerFd = -1;
}

// Takes ownership for the calling thread once no thread of this process owns
// the mutex, polling the owner lock of other processes in short slices (no
// timed form of the lock call exists). timeoutMs < 0 waits forever.
bool TakeOwnership(MutexState& state, int64_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
  std::unique_lock guard(state.lock);
  for (;;) {
    if (state.ownCount == 0) {
      if (LockByte(state.ownerFd, F_WRLCK, kOwnerByte, false)) break;
      if (errno != EAGAIN && errno != EACCES) return FailWithErrno(errno);
    }
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return FailWith(kErrorWaitTimeout);
    // Another thread here is released with a notification; another process
    // is polled.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    if (timeoutMs >= 0) until = std::min(until, deadline);
    state.released.wait_until(guard, until);
  }
  state.owner = std::this_thread::get_id();
  state.ownCount = 1;
  return true;
}

// "Local\X" names the same mutex as "X": both live in the session's own
// namespace. "Global\X" stays a name of its own.
std::string_view SessionName(std::string_view name) {
  constexpr std::string_view kLocal = "Local\\";
  return name.substr(0, kLocal.size()) == kLocal ? name.substr(kLocal.size()) : name;
}

}  // namespace

struct NamedMutex::Impl {
  int fd = -1;  // this handle's description: its handle lock
  std::shared_ptr<MutexState> state;
  ~Impl() {
    if (fd >= 0) ::close(fd);  // drops the handle lock
    if (state) LeaveState(state);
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

  const std::string file = (dir / FileNameFor(SessionName(name))).string();
  auto impl = std::make_unique<Impl>();
  impl->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (impl->fd < 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  impl->state = JoinState(file);
  if (!impl->state) {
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
  if (joined && initialOwner && !alreadyExisted) TakeOwnership(*impl->state, 0);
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

bool NamedMutex::owned() const {
  if (!impl_) return false;
  std::lock_guard guard(impl_->state->lock);
  return impl_->state->ownCount > 0 && impl_->state->owner == std::this_thread::get_id();
}

bool NamedMutex::Acquire(int64_t timeoutMs) {
  if (!impl_) return FailWith(kErrorInvalidHandle);
  MutexState& state = *impl_->state;
  {
    std::lock_guard guard(state.lock);
    if (state.ownCount > 0 && state.owner == std::this_thread::get_id()) {
      ++state.ownCount;
      SetLastError(kErrorSuccess);
      return true;
    }
  }
  if (!TakeOwnership(state, timeoutMs)) return false;
  SetLastError(kErrorSuccess);
  return true;
}

bool NamedMutex::Release() {
  if (!impl_) return FailWith(kErrorInvalidHandle);
  MutexState& state = *impl_->state;
  std::lock_guard guard(state.lock);
  if (state.ownCount == 0 || state.owner != std::this_thread::get_id()) return FailWith(kErrorNotOwner);
  if (--state.ownCount == 0) {
    LockByte(state.ownerFd, F_UNLCK, kOwnerByte, false);
    state.owner = std::thread::id();
    state.released.notify_all();
  }
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
