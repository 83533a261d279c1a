#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "platform/text_host.h"

namespace platform::text_detail {

char32_t HostUpper(char32_t c) {
  // The C.UTF-8 locale carries the Unicode case mappings whatever the
  // process's own locale is.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) return c;
  return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), utf8));
}

}  // namespace platform::text_detail
