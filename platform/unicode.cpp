// The code-page conversions that need no host tables: UTF-8 and UTF-16 and
// the names of the code pages, the same on every back end.
#include "platform/codepage.h"

namespace platform {

std::string CodePageName(uint32_t codePage) {
  switch (codePage) {
    case 65001:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 936:
      // GBK as Windows defines it (CP936 includes the euro sign at 0x80).
      return "CP936";
    default:
      // Any other code page is named by its number, so 1252 gives "CP1252".
      return "CP" + std::to_string(codePage);
  }
}

// Both directions use the machine's current ANSI code page and the non-strict conversion, so a
// failure is not reported to the caller.
std::string AnsiToUtf8(std::string_view ansi) { return ConvertCodePage(ansi, GetACP(), 65001); }
std::string Utf8ToAnsi(std::string_view utf8) { return ConvertCodePage(utf8, 65001, GetACP()); }

// Each lead byte picks a sequence length only when enough bytes follow it; the following bytes are
// taken by their low six bits without checking their form. A byte that starts no complete sequence
// becomes U+FFFD and consumes one byte.
std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string r;
  r.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < utf8.size()) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      len = 2;
    } else if ((c >> 4) == 0xE && i + 2 < utf8.size()) {
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      len = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < utf8.size()) {
      cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
      len = 4;
    }
    i += len;
    // Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (cp >> 10));
      r += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      r += static_cast<char16_t>(cp);
    }
  }
  return r;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string r;
  // Three bytes per unit covers the worst case; a surrogate pair is two units and four bytes.
  r.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t cp = utf16[i];
    // Only a high surrogate followed by a low one forms a pair; any other surrogate becomes
    // U+FFFD, written as EF BF BD.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      r += static_cast<char>(cp);
    } else if (cp < 0x800) {
      r += static_cast<char>(0xC0 | (cp >> 6));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      r += static_cast<char>(0xE0 | (cp >> 12));
      r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (cp >> 18));
      r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return r;
}

// Leads C0, C1 and above F4 are refused, as are stray continuation bytes, truncated sequences and
// following bytes outside 0x80 to 0xBF.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    if (c < 0x80) len = 1;
    else if ((c >> 5) == 0x6 && c >= 0xC2) len = 2;
    else if ((c >> 4) == 0xE) len = 3;
    else if ((c >> 3) == 0x1E && c <= 0xF4) len = 4;
    else return false;
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace platform
