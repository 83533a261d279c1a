// Code pages through the system's own tables (MultiByteToWideChar and
// WideCharToMultiByte), UTF-16 in between.
#include "platform/codepage.h"

#include "platform/windows/win32.h"

namespace platform {

uint32_t GetACP() { return ::GetACP(); }

namespace {

constexpr uint32_t kUtf16 = 1200;

// Measures with a first call, then fills; the UTF-16 code page is taken as raw little-endian
// bytes, and in non-strict mode an odd last byte is dropped.
bool ToUtf16(std::string_view text, uint32_t codePage, bool strict, std::wstring& out) {
  if (codePage == kUtf16) {
    if (text.size() % 2 != 0 && strict) return false;
    out.assign(reinterpret_cast<const wchar_t*>(text.data()), text.size() / 2);
    return true;
  }
  // MB_ERR_INVALID_CHARS makes invalid input fail instead of being replaced.
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int n = ::MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return ::MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n) == n;
}

bool FromUtf16(std::wstring_view text, uint32_t codePage, bool strict, std::string& out) {
  if (codePage == kUtf16) {
    out.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return true;
  }
  // UTF-8 takes no default character; a lone surrogate is its only failure.
  const bool utf8 = codePage == CP_UTF8;
  // Other targets get WC_NO_BEST_FIT_CHARS and "?" for characters they lack, never a look-alike;
  // usedDefault reports that, which fails strict mode only.
  const DWORD flags = utf8 ? (strict ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  const char* fallback = utf8 ? nullptr : "?";
  const int n = ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      fallback, used);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  if (::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n, fallback,
                            used) != n) {
    return false;
  }
  return !(strict && usedDefault);
}

// Empty text succeeds with empty output, and equal code pages copy the bytes unchecked even in
// strict mode; everything else goes through UTF-16.
bool Convert(std::string_view text, uint32_t from, uint32_t to, bool strict, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  if (from == to) {
    out.assign(text);
    return true;
  }
  std::wstring wide;
  return ToUtf16(text, from, strict, wide) && FromUtf16(wide, to, strict, out);
}

}  // namespace

// The success flag is dropped: the caller gets whatever output Convert left.
std::string ConvertCodePage(std::string_view text, uint32_t fromCodePage, uint32_t toCodePage) {
  std::string out;
  Convert(text, fromCodePage, toCodePage, false, out);
  return out;
}

// Strict: invalid input or a character the target lacks returns false.
bool TryConvertCodePage(std::string_view text, uint32_t fromCodePage, uint32_t toCodePage, std::string& out) {
  return Convert(text, fromCodePage, toCodePage, true, out);
}

}  // namespace platform
