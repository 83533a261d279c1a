// Per-thread Windows error codes. Every host-layer call that can fail sets the
// calling thread's last error, as the Windows API does, so that callers written
// in Windows terms ("GetLastErr %d") keep working unchanged.
#pragma once

#include <cstdint>

namespace platform {

// The Windows codes the layer produces.
enum WinError : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorNoMoreFiles = 18,
  kErrorNotReady = 21,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorNotSameDevice = 17,
  kErrorBadNetPath = 53,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorWaitNoChildren = 128,
  kErrorOpenFailed = 110,
  kErrorBufferOverflow = 111,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorModNotFound = 126,
  kErrorProcNotFound = 127,
  kErrorDirNotEmpty = 145,
  kErrorBadPathname = 161,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorBadExeFormat = 193,
  kErrorFilenameExcedRange = 206,
  kErrorNoData = 232,
  kErrorWaitTimeout = 258,
  kErrorNoMoreItems = 259,
  kErrorDirectory = 267,
  kErrorNotOwner = 288,
  kErrorPartialCopy = 299,
  kErrorInvalidAddress = 487,
  kErrorOperationAborted = 995,
  kErrorIoPending = 997,
  kErrorNoToken = 1008,
  kErrorBadDevice = 1200,
  kErrorCancelled = 1223,
  kErrorNotFound = 1168,
  kErrorTimeout = 1460,
  kErrorCantResolveFilename = 1921,
  kErrorDiskCorrupt = 1393,
  kErrorRegCorrupt = 1015,
  kErrorKeyDeleted = 1018,
  kErrorKeyHasChildren = 1020,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);

// Maps an errno value to the Windows code a Windows program would have seen.
uint32_t ErrnoToWinError(int err);

// Sets the last error from errno and returns false, for the common failure path.
bool FailWithErrno(int err);
bool FailWith(uint32_t code);

}  // namespace platform
