// Small files read whole through the layer's own open, on every back end.
#include "platform/files.h"
#include "platform/last_error.h"

namespace platform {

std::optional<std::string> ReadFileToString(std::string_view path) {
  auto file = File::Open(path, FileAccess::kRead, kShareRead | kShareWrite, FileDisposition::kOpenExisting);
  if (!file) return std::nullopt;
  std::string data;
  const int64_t size = file->Size();
  if (size > 0) data.reserve(static_cast<size_t>(size));
  char buffer[64 * 1024];
  for (;;) {
    const int64_t n = file->Read(buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  SetLastError(kErrorSuccess);
  return data;
}

}  // namespace platform
