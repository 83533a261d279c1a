#include "platform/text_host.h"
#include "platform/windows/win32.h"

namespace platform::text_detail {

char32_t HostUpper(char32_t c) {
  // Windows folds names by the upper case of UTF-16 units; characters beyond
  // them have no case of their own.
  if (c > 0xFFFF || (c >= 0xD800 && c < 0xE000)) return c;
  wchar_t unit = static_cast<wchar_t>(c);
  ::CharUpperBuffW(&unit, 1);
  return static_cast<char32_t>(unit);
}

}  // namespace platform::text_detail
