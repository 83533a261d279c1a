// libxml2 encodings over the host layer's code page conversions, for a
// libxml2 without iconv (the Windows build). Each one converts the pieces
// that libxml2 hands it: a piece may end inside a character, which then waits
// for the next piece; a character that the code page lacks is written as a
// character reference, as with iconv.
#pragma once

#include <cstdint>

namespace nvxml {

// Registers "GBK", "GB2312", "CP936" (all code page 936, as the suite's
// files use the names) and the machine's ANSI code page under its iconv name.
void RegisterCodePageEncodings();

// The conversions themselves, for libxml2's xmlCharEncodingInputFunc and
// xmlCharEncodingOutputFunc contracts: *inlen bytes in, room for *outlen
// bytes out; on return what was taken and what was written. 0 on success,
// -2 when the bytes do not convert (output: at the first character the code
// page lacks, everything before it converted).
int CodePageToUtf8(uint32_t codePage, unsigned char* out, int* outlen, const unsigned char* in, int* inlen);
int Utf8ToCodePage(uint32_t codePage, unsigned char* out, int* outlen, const unsigned char* in, int* inlen);

}  // namespace nvxml
