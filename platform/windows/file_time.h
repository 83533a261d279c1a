// FILETIME (100 ns since 1601) and the layer's FileTime.
#pragma once

#include "platform/files.h"
#include "platform/windows/win32.h"

namespace platform::win {

// 100 ns ticks from FILETIME's zero to the Unix epoch.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

// A FILETIME equal to kUnixEpochIn100ns gives the epoch itself.
inline FileTime FromFileTime(const FILETIME& ft) {
  const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - kUnixEpochIn100ns;
  return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::nanoseconds(ticks * 100)));
}

// Division by 100 drops any part finer than one tick.
inline FILETIME ToFileTime(FileTime t) {
  const int64_t ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100 + kUnixEpochIn100ns;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

}  // namespace platform::win
