/*
 * TMemoryStream holds its bytes and a cursor that may stand past the end. Read there returns 0,
 * and Write there first grows the string, zero-filling the gap.
 */
#include "emergency/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace emergency {

bool TMemoryStream::SetSize(int64_t size) {
  if (size < 0) return false;
  bytes_.resize(static_cast<size_t>(size));
  // Shrinking pulls the cursor back to the new end; growing leaves it where it is.
  position_ = std::min(position_, size);
  return true;
}

bool TMemoryStream::Seek(int64_t position) {
  if (position < 0) return false;
  position_ = position;
  return true;
}

int64_t TMemoryStream::Read(void* buffer, size_t size) {
  const auto length = static_cast<int64_t>(bytes_.size());
  if (position_ >= length) return 0;
  const size_t n = std::min(size, static_cast<size_t>(length - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

bool TMemoryStream::Write(const void* data, size_t size) {
  const auto end = static_cast<size_t>(position_) + size;
  // For example, with 10 bytes and the cursor at 20, writing 3 grows the string to 23 bytes, with
  // bytes 10 to 19 zero.
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, data, size);
  position_ = static_cast<int64_t>(end);
  return true;
}

}  // namespace emergency
