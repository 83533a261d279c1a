// Open files: CreateFileW with the caller's share mode, which the system
// itself enforces against every other open.
#include <utility>

#include "platform/fault_hook.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/windows/file_time.h"
#include "platform/windows/win32.h"

namespace platform {

namespace {
HANDLE H(void* h) { return static_cast<HANDLE>(h); }
}  // namespace

File::File() = default;
File::~File() { Close(); }
// The source is left with a null handle, so its destructor closes nothing.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}
// This object's own handle is closed first; assigning an object to itself changes nothing.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Arguments are checked before the system is called: at least one of read and write, no access
// bits above 3, a known disposition, write access for a disposition that truncates, and no share
// bits beyond the three. For example kTruncateExisting with kRead alone fails with
// kErrorInvalidParameter.
std::optional<File> File::Open(std::string_view path, FileAccess access, uint32_t share,
                               FileDisposition disposition) {
  const auto accessBits = static_cast<uint32_t>(access);
  const bool reads = (accessBits & static_cast<uint32_t>(FileAccess::kRead)) != 0;
  const bool writes = (accessBits & static_cast<uint32_t>(FileAccess::kWrite)) != 0;
  const bool truncates =
      disposition == FileDisposition::kCreateAlways || disposition == FileDisposition::kTruncateExisting;
  const bool knownDisposition =
      disposition >= FileDisposition::kCreateNew && disposition <= FileDisposition::kTruncateExisting;
  if ((!reads && !writes) || accessBits > 3 || !knownDisposition || (truncates && !writes) ||
      share > (kShareRead | kShareWrite | kShareDelete)) {
    FailWith(kErrorInvalidParameter);
    return std::nullopt;
  }
  // The layer's share bits and dispositions are the system's own values.
  const DWORD desired = (reads ? GENERIC_READ : 0) | (writes ? GENERIC_WRITE : 0);
  HANDLE h = ::CreateFileW(win::Wide(path).c_str(), desired, share, nullptr, static_cast<DWORD>(disposition),
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    win::FailFromSystem();
    return std::nullopt;
  }
  // The handle is stored only after success, and the path is kept for the fault hook in WriteAll.
  File file;
  file.handle_ = h;
  file.path_ = std::string(path);
  SetLastError(kErrorSuccess);
  return file;
}

// Succeeds on any open file without changing it.
bool File::SetExecutable() {
  // Windows needs no mark to start a program.
  if (!handle_) return FailWith(kErrorInvalidHandle);
  SetLastError(kErrorSuccess);
  return true;
}

bool File::SetWriteTime(FileTime written) {
  if (!handle_) return FailWith(kErrorInvalidHandle);
  const FILETIME ft = win::ToFileTime(written);
  if (!::SetFileTime(H(handle_), nullptr, nullptr, &ft)) return win::FailFromSystem();
  SetLastError(kErrorSuccess);
  return true;
}

bool File::IsOpen() const { return handle_ != nullptr; }

int64_t File::Read(std::span<std::byte> buffer) { return Read(buffer.data(), buffer.size()); }

// Returns the bytes read, 0 at end of file with kErrorHandleEof set, or -1 on failure; a request
// above 0x7FFFFFFF bytes returns at most that many, so callers loop.
int64_t File::Read(void* buffer, size_t size) {
  if (!handle_) {
    FailWith(kErrorInvalidHandle);
    return -1;
  }
  // One call reads at most what a DWORD counts.
  const DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buffer, want, &got, nullptr)) {
    win::FailFromSystem();
    return -1;
  }
  SetLastError(got == 0 ? kErrorHandleEof : kErrorSuccess);
  return got;
}

// The 64-bit offset is split in two: 0x100000010 gives OffsetHigh 1 and Offset 0x10. A read that
// starts at or past the end fails in the system with ERROR_HANDLE_EOF, which becomes 0 here like
// an empty read.
int64_t File::ReadAt(int64_t offset, void* buffer, size_t size) {
  if (!handle_) {
    FailWith(kErrorInvalidHandle);
    return -1;
  }
  // A synchronous read at an offset given in OVERLAPPED moves the file
  // position too; the layer's other reads set it before they read.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  const DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buffer, want, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) {
      SetLastError(kErrorHandleEof);
      return 0;
    }
    win::FailFromSystem();
    return -1;
  }
  SetLastError(got == 0 ? kErrorHandleEof : kErrorSuccess);
  return got;
}

// The fault hook runs before any byte is written, so an injected failure leaves the file
// unchanged. WriteFile may write less than asked, so the loop continues from where it stopped
// until every byte is out.
bool File::WriteAll(const void* data, size_t size) {
  if (!handle_) return FailWith(kErrorInvalidHandle);
  if (FaultInjected(FaultOp::kWrite, path_)) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!::WriteFile(H(handle_), p, want, &done, nullptr)) return win::FailFromSystem();
    p += done;
    size -= done;
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool File::Seek(int64_t offset) {
  if (!handle_) return FailWith(kErrorInvalidHandle);
  // Positions are absolute from the start; a negative one is refused before the system sees it.
  if (offset < 0) return FailWith(kErrorInvalidParameter);
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (!::SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN)) return win::FailFromSystem();
  SetLastError(kErrorSuccess);
  return true;
}

int64_t File::Size() const {
  if (!handle_) {
    FailWith(kErrorInvalidHandle);
    return -1;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(H(handle_), &size)) {
    win::FailFromSystem();
    return -1;
  }
  SetLastError(kErrorSuccess);
  return size.QuadPart;
}

// Sets the end of file to exactly size, so it can lengthen the file as well as shorten it.
bool File::Truncate(int64_t size) {
  if (!handle_) return FailWith(kErrorInvalidHandle);
  if (size < 0) return FailWith(kErrorInvalidParameter);
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(H(handle_), FileEndOfFileInfo, &info, sizeof info)) {
    return win::FailFromSystem();
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool File::Flush() {
  if (!handle_) return FailWith(kErrorInvalidHandle);
  if (!::FlushFileBuffers(H(handle_))) return win::FailFromSystem();
  SetLastError(kErrorSuccess);
  return true;
}

// A second call does nothing; the last error is not touched and path_ is kept.
void File::Close() {
  if (handle_) {
    ::CloseHandle(H(handle_));
    handle_ = nullptr;
  }
}

}  // namespace platform
