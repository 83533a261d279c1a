/*
 * ParamValue splits on ';' and decodes only the matched value, so an escaped '=' or ';' never
 * disturbs the split.
 */
#include "taxshift/param_text.h"

#include "platform/text.h"

namespace taxshift {

std::string DecodeParamText(std::string_view text) {
  std::string decoded = platform::ReplaceAll(text, "&eq%", "=");
  return platform::ReplaceAll(decoded, "&lim%", ";");
}

std::string ParamValue(std::string_view text, std::string_view key) {
  size_t start = 0;
  // For "a=1;" start reaches 4, scans an empty item, then passes the end and stops.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && eq + 1 < item.size() && platform::SameText(item.substr(0, eq), key)) {
      return DecodeParamText(item.substr(eq + 1));
    }
    start = end + 1;
  }
  return {};
}

}  // namespace taxshift
