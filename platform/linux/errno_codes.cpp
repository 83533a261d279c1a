// The Windows code a Windows program sees for the failure that errno names.
#include <cerrno>

#include "platform/last_error.h"

namespace platform {
namespace {

// Pairs one errno value with the Windows error code reported for it; several errno values may
// share the same code.
struct ErrnoMapping {
  int err;
  uint32_t code;
};

// errno values and the code a Windows program sees for the same failure.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EAGAIN, kErrorSharingViolation},
    {EEXIST, kErrorAlreadyExists},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {EFBIG, kErrorDiskFull},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EBADF, kErrorInvalidHandle},
    {EINVAL, kErrorInvalidParameter},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ELOOP, kErrorCantResolveFilename},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {EIO, kErrorReadFault},
    {ESRCH, kErrorInvalidParameter},
    {ECHILD, kErrorWaitNoChildren},
    {ENOEXEC, kErrorBadExeFormat},
    {EPIPE, kErrorBrokenPipe},
    {ETIMEDOUT, kErrorTimeout},
    {ENOTSUP, kErrorNotSupported},
    {ENODEV, kErrorBadDevice},
    {ENXIO, kErrorNotReady},
    {ECANCELED, kErrorOperationAborted},
    {EINTR, kErrorOperationAborted},
};
}  // namespace

// Scans the table in order and returns the first match, so 0 gives success, ENOENT gives
// file-not-found and ENOTDIR gives path-not-found. Any errno not listed, including negative
// values, falls back to kErrorInvalidFunction.
uint32_t ErrnoToWinError(int err) {
  for (const auto& m : kErrnoTable) {
    if (m.err == err) return m.code;
  }
  return kErrorInvalidFunction;
}

// Always returns false, so a failing caller can write `return FailWithErrno(errno);` and set the
// last error in the same statement.
bool FailWithErrno(int err) {
  SetLastError(ErrnoToWinError(err));
  return false;
}

}  // namespace platform
