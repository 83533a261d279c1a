// Named mutexes are the system's own (CreateMutexW): recursive per thread,
// released when their owner ends, seen by every process of the session.
#include "platform/named_mutex.h"

#include <mutex>
#include <thread>

#include "platform/last_error.h"
#include "platform/windows/win32.h"

namespace platform {

struct NamedMutex::Impl {
  HANDLE handle = nullptr;
  // Which thread owns it and how often, for owned() and for closing: the
  // system keeps the count too but does not say it.
  std::mutex lock;
  std::thread::id owner;
  int ownCount = 0;
  ~Impl() {
    while (ownCount-- > 0) ::ReleaseMutex(handle);
    if (handle) ::CloseHandle(handle);
  }
};

NamedMutex::NamedMutex() = default;
NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool initialOwner, bool& alreadyExisted) {
  alreadyExisted = false;
  HANDLE h = ::CreateMutexW(nullptr, initialOwner, win::Wide(name).c_str());
  if (!h) {
    win::FailFromSystem();
    return nullptr;
  }
  alreadyExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
  auto mutex = std::make_unique<NamedMutex>();
  mutex->impl_ = std::make_unique<Impl>();
  mutex->impl_->handle = h;
  // The system makes the caller the owner only of a mutex that it created.
  if (initialOwner && !alreadyExisted) {
    mutex->impl_->owner = std::this_thread::get_id();
    mutex->impl_->ownCount = 1;
  }
  SetLastError(alreadyExisted ? kErrorAlreadyExists : kErrorSuccess);
  return mutex;
}

bool NamedMutex::owned() const {
  if (!impl_) return false;
  std::lock_guard guard(impl_->lock);
  return impl_->ownCount > 0 && impl_->owner == std::this_thread::get_id();
}

bool NamedMutex::Acquire(int64_t timeoutMs) {
  if (!impl_) return FailWith(kErrorInvalidHandle);
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(std::min<int64_t>(timeoutMs, INFINITE - 1));
  const DWORD r = ::WaitForSingleObject(impl_->handle, wait);
  if (r == WAIT_TIMEOUT) return FailWith(kErrorWaitTimeout);
  // An owner that ended without releasing leaves the mutex abandoned: it is
  // then the caller's, as with a plain release.
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return win::FailFromSystem();
  std::lock_guard guard(impl_->lock);
  impl_->owner = std::this_thread::get_id();
  ++impl_->ownCount;
  SetLastError(kErrorSuccess);
  return true;
}

bool NamedMutex::Release() {
  if (!impl_) return FailWith(kErrorInvalidHandle);
  std::lock_guard guard(impl_->lock);
  if (impl_->ownCount == 0 || impl_->owner != std::this_thread::get_id()) return FailWith(kErrorNotOwner);
  if (!::ReleaseMutex(impl_->handle)) return win::FailFromSystem();
  if (--impl_->ownCount == 0) impl_->owner = std::thread::id();
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
