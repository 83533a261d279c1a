// The machine's ANSI code page (936, GBK, unless machine.ini says otherwise)
// at the boundaries where the suite's files and callers use it. Inside, every
// text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

uint32_t GetACP();
// iconv name for a Windows code page ("CP936" for 936, "UTF-8" for 65001).
std::string CodePageName(uint32_t codePage);

// Conversions that never fail: a character that does not convert becomes one
// '?' (from UTF-8 a character of several bytes too).
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
std::string ConvertCodePage(std::string_view text, uint32_t fromCodePage, uint32_t toCodePage);
// Strict form: false when a byte does not convert.
bool TryConvertCodePage(std::string_view text, uint32_t fromCodePage, uint32_t toCodePage,
                        std::string& out);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
bool IsValidUtf8(std::string_view text);

}  // namespace platform
