#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

#include "platform/machine.h"

namespace platform {

uint32_t GetACP() { return Machine::Current().config().ansiCodePage; }

namespace {

// Bytes of the UTF-8 character at text (at least one): a lead byte and the
// continuation bytes it announces, as far as they are there.
size_t Utf8CharacterLength(const char* text, size_t left) {
  const auto lead = static_cast<unsigned char>(text[0]);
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
  if (from == to) {
    out.assign(text);
    return true;
  }
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  std::string buffer(text.size() * 4 + 16, '\0');
  const std::string replacement = to == "UTF-16LE" ? std::string("?\0", 2) : std::string("?");
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (strict) {
      ok = false;
      break;
    }
    // EILSEQ or EINVAL (truncated sequence at the end): skip the character.
    out += replacement;
    const size_t skip = from == "UTF-8" ? Utf8CharacterLength(in, inLeft) : 1;
    in += skip;
    inLeft -= skip;
  }
  if (ok) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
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

}  // namespace platform
