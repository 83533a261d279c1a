// Named mutexes shared by all processes of one machine prefix. Like a Windows
// mutex, one exists while any process holds a handle to it, it is owned by a
// thread (which may acquire it again through any handle; other threads wait,
// whichever handle they use), and its owner's death releases it. "Local\X"
// names the same mutex as "X". Implemented with open-file-description locks on a file
// per name below the prefix, so the kernel drops them when a process dies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class NamedMutex {
 public:
  NamedMutex();
  ~NamedMutex();  // closes the handle (and releases ownership)
  NamedMutex(NamedMutex&&) noexcept;
  NamedMutex& operator=(NamedMutex&&) noexcept;

  // CreateMutex: opens or creates. alreadyExisted reports that another handle
  // was open (ERROR_ALREADY_EXISTS). With initialOwner the caller owns it
  // unless another process already does.
  static std::unique_ptr<NamedMutex> Create(std::string_view name, bool initialOwner, bool& alreadyExisted);

  // Whether the calling thread owns the mutex.
  bool owned() const;
  // Waits for ownership; timeoutMs < 0 waits forever.
  bool Acquire(int64_t timeoutMs);
  // Only the owning thread releases (else 288).
  bool Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
