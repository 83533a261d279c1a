// The string hash the installer's tables share: rotate the 32-bit value left by
// 2 bits and exclusive-or each byte in. Byte order matters ("ab" != "ba").
#pragma once

#include <cstdint>
#include <string_view>

namespace install {

constexpr uint32_t RotateXorHash(std::string_view key) {
  uint32_t h = 0;
  for (unsigned char c : key) h = ((h << 2) | (h >> 30)) ^ c;
  return h;
}

}  // namespace install
