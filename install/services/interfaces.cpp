/*
 * Formats a Guid as upper-case registry text in braces, printing its 16 bytes in stored order as
 * hex groups of 4, 2, 2, 2 and 6 bytes.
 */
#include "install/services/interfaces.h"

#include <fmt/format.h>

namespace install {

std::string GuidToString(const Guid& g) {
  const auto& b = g.bytes;
  return fmt::format("{{{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
                     "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                     b[14], b[15]);
}

}  // namespace install
