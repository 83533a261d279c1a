/*
 * Brings version texts to the form "V" + a.b.ccc so they can be compared byte by byte. For
 * example, "v1.2.3" is uppercased, loses its V, splits into 1, 2 and 3, and comes out as
 * "V1.2.003".
 */
#include "install/services/version_text.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace install {

std::string NormalizeVersion(std::string_view text) {
  if (text.empty()) return {};
  std::string upper = platform::UpperCase(text);
  std::string_view rest(upper);
  if (rest.starts_with('V')) rest.remove_prefix(1);
  auto parts = platform::Split(rest, '.');
  if (parts.size() != 3) return {};
  long long n[3];
  for (int i = 0; i < 3; ++i) {
    // Each part must be a whole number from 0 to 999, so "1000.0.0" gives the empty text.
    if (!platform::TryParseInt(parts[static_cast<size_t>(i)], n[i]) || n[i] < 0 || n[i] >= 1000) return {};
  }
  return fmt::format("V{:01d}.{:01d}.{:03d}", n[0], n[1], n[2]);
}

std::string AddVersionPrefix(std::string_view text) {
  if (text.empty()) return {};
  if (text.front() == 'V' || text.front() == 'v') return std::string(text);
  return "V" + std::string(text);
}

}  // namespace install
