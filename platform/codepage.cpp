/*
 * Maps Windows code page numbers to iconv encoding names and converts text between them, alongside
 * hand-written UTF-8/UTF-16 transcoding and a UTF-8 check. ConvertCodePage and TryConvertCodePage
 * both go through Convert and differ only in whether a bad character stops the conversion or is
 * replaced; AnsiToUtf8 and Utf8ToAnsi take the ANSI side from GetACP.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

#include "platform/machine.h"

namespace platform {

uint32_t GetACP() { return Machine::Current().config().ansiCodePage; }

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
      // Any other page gets a CP prefix: 1252 gives "CP1252". Whether iconv knows that name only
      // shows when Convert opens it.
      return "CP" + std::to_string(codePage);
  }
}

namespace {

// Bytes of the UTF-8 character at text (at least one): a lead byte and the
// continuation bytes it announces, as far as they are there.
size_t Utf8CharacterLength(const char* text, size_t left) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // The wanted length comes from the lead byte alone, and a stray continuation byte counts as one.
  // Example: lead 0xE4 wants 3, but with only two bytes left, or a second byte not of the form
  // 10xxxxxx, the count stops early.
  const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  size_t n = 1;
  while (n < want && n < left && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Converts with iconv. strict: stop at the first character that does not
// convert; otherwise replace it with one '?' (in the target's encoding) and
// go on: one per character, as Windows does, not one per byte.
bool Convert(std::string_view text, const std::string& from, const std::string& to, bool strict,
             std::string& out) {
  out.clear();
  if (text.empty()) return true;
  // Equal names mean no conversion at all, so even invalid input passes through unchanged.
  if (from == to) {
    out.assign(text);
    return true;
  }
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  // This is only a chunk size. When it fills, iconv reports E2BIG, the converted part is appended,
  // and the loop resumes where iconv left `in`.
  std::string buffer(text.size() * 4 + 16, '\0');
  // The '?' must be in the target encoding, so UTF-16LE gets the two bytes '?' and 0.
  const std::string replacement = to == "UTF-16LE" ? std::string("?\0", 2) : std::string("?");
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // `out` keeps whatever converted before the bad character.
    if (strict) {
      ok = false;
      break;
    }
    // EILSEQ or EINVAL (truncated sequence at the end): skip the character.
    out += replacement;
    // Only UTF-8 input is skipped a whole character at a time; any other source advances one byte.
    const size_t skip = from == "UTF-8" ? Utf8CharacterLength(in, inLeft) : 1;
    in += skip;
    inLeft -= skip;
  }
  if (ok) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    // Flushes any shift state the converter holds into the output.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

std::string ConvertCodePage(std::string_view text, uint32_t fromCodePage, uint32_t toCodePage) {
  std::string out;
  Convert(text, CodePageName(fromCodePage), CodePageName(toCodePage), false, out);
  return out;
}

bool TryConvertCodePage(std::string_view text, uint32_t fromCodePage, uint32_t toCodePage, std::string& out) {
  return Convert(text, CodePageName(fromCodePage), CodePageName(toCodePage), true, out);
}

std::string AnsiToUtf8(std::string_view ansi) { return ConvertCodePage(ansi, GetACP(), 65001); }
std::string Utf8ToAnsi(std::string_view utf8) { return ConvertCodePage(utf8, 65001, GetACP()); }

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string r;
  r.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    // Continuation bytes are masked, not checked. A lead without enough bytes after it falls
    // through to U+FFFD and advances one byte. Example: E2 82 AC gives (0x2<<12)|(0x02<<6)|0x2C =
    // 0x20AC.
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
    // Above the BMP a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, which gives
    // 0xD83D and then 0xDE00.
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
  r.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t cp = utf16[i];
    // A high surrogate joins only a directly following low one; any other surrogate becomes
    // U+FFFD, encoded as EF BF BD.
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

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    // Leads 0xC0, 0xC1 and above 0xF4 are refused, as are truncated sequences and any following
    // byte outside 10xxxxxx.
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
