// Text helpers with the Windows run-time's rules: names and paths compare by
// folding ASCII letters only, never by locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

char AsciiUpper(char c);
char AsciiLower(char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// A name as Windows compares names ignoring case (file names, registry key
// names): every letter upper-cased by its simple Unicode mapping, not only
// ASCII ("Été" and "été", full-width "ＡＢＣ" and "ａｂｃ" fold alike). Bytes
// that are not UTF-8 stay as they are.
std::string FoldName(std::string_view utf8);
char32_t FoldChar(char32_t c);
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 as CompareText does (ASCII folding).
int CompareText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view s, std::string_view prefix);
bool EndsWithText(std::string_view s, std::string_view suffix);
// Position of needle in s ignoring ASCII case, or npos.
size_t FindText(std::string_view s, std::string_view needle);
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// Whole decimal number, optionally signed; nothing else.
bool TryParseInt(std::string_view s, long long& out);

}  // namespace platform
