#include "xml/code_page_encodings.h"

#include <libxml/encoding.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace nvxml {
namespace {

constexpr uint32_t kUtf8 = 65001;
constexpr uint32_t kGbk = 936;

std::string_view Bytes(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// The length of the UTF-8 character that starts with b; 0 for a byte that
// starts none.
size_t Utf8Length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// The first n bytes less a character that the piece cuts short.
size_t WholeUtf8(const unsigned char* in, size_t n) {
  size_t start = n;
  while (start > 0 && n - start < 4 && (in[start - 1] & 0xC0) == 0x80) --start;
  if (start == 0) return n;
  const size_t length = Utf8Length(in[start - 1]);
  return length > n - start + 1 ? start - 1 : n;
}

void Put(const std::string& text, unsigned char* out, int* outlen) {
  std::memcpy(out, text.data(), text.size());
  *outlen = static_cast<int>(text.size());
}

std::atomic<uint32_t> ansiCodePage{kGbk};

int GbkIn(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return CodePageToUtf8(kGbk, out, outlen, in, inlen);
}
int GbkOut(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return Utf8ToCodePage(kGbk, out, outlen, in, inlen);
}
int AnsiIn(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return CodePageToUtf8(ansiCodePage, out, outlen, in, inlen);
}
int AnsiOut(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return Utf8ToCodePage(ansiCodePage, out, outlen, in, inlen);
}

}  // namespace

int CodePageToUtf8(uint32_t codePage, unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  // A character of a code page is at most three bytes of UTF-8.
  size_t take = std::min(static_cast<size_t>(*inlen), static_cast<size_t>(*outlen) / 3);
  std::string text;
  bool ok = platform::TryConvertCodePage(Bytes(in, take), codePage, kUtf8, text);
  // The piece may end with the first byte of a character of two.
  if (!ok && take > 0 && platform::TryConvertCodePage(Bytes(in, take - 1), codePage, kUtf8, text)) {
    ok = true;
    --take;
  }
  if (!ok) {
    *inlen = 0;
    *outlen = 0;
    return -2;
  }
  Put(text, out, outlen);
  *inlen = static_cast<int>(take);
  return 0;
}

int Utf8ToCodePage(uint32_t codePage, unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  // A character of a code page is at most two bytes, and at least one of UTF-8.
  const size_t take = WholeUtf8(in, std::min(static_cast<size_t>(*inlen), static_cast<size_t>(*outlen) / 2));
  std::string text;
  if (platform::TryConvertCodePage(Bytes(in, take), kUtf8, codePage, text)) {
    Put(text, out, outlen);
    *inlen = static_cast<int>(take);
    return 0;
  }
  // Up to the character that does not convert, which libxml2 then writes
  // as a character reference.
  std::string done, one;
  size_t at = 0;
  for (size_t n; at < take && (n = Utf8Length(in[at])) != 0 && at + n <= take; at += n) {
    if (!platform::TryConvertCodePage(Bytes(in + at, n), kUtf8, codePage, one)) break;
    done += one;
  }
  Put(done, out, outlen);
  *inlen = static_cast<int>(at);
  return -2;
}

void RegisterCodePageEncodings() {
  // xmlNewCharEncodingHandler registers what it makes, for the process.
  for (const char* name : {"GBK", "GB2312", "CP936"}) xmlNewCharEncodingHandler(name, GbkIn, GbkOut);
  const uint32_t acp = platform::GetACP();
  if (acp != kGbk && acp != kUtf8) {
    ansiCodePage = acp;
    xmlNewCharEncodingHandler(platform::CodePageName(acp).c_str(), AnsiIn, AnsiOut);
  }
}

}  // namespace nvxml
