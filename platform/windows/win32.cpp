/*
 * Converts between the layer's UTF-8 texts and the API's UTF-16 texts, and copies the thread's
 * Windows error into the layer's last error.
 */
#include "platform/windows/win32.h"

#include "platform/codepage.h"
#include "platform/last_error.h"

namespace platform::win {

std::wstring Wide(std::string_view utf8) {
  const std::u16string u = Utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(std::wstring_view wide) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

bool FailFromSystem() { return FailWith(::GetLastError()); }

}  // namespace platform::win
