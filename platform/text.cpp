/*
 * Locale-free text helpers: case changes and comparisons fold ASCII letters only, while FoldName
 * decodes UTF-8, folds each code point through FoldChar (ASCII here, everything else through the
 * host's HostUpper) and re-encodes it. SameText, StartsWithText, EndsWithText and FindText all
 * rest on CompareText's byte-wise ASCII folding. Trimming, splitting, joining, replacing and
 * integer parsing work on bytes and return new strings, leaving their input untouched.
 */
#include "platform/text.h"

#include <algorithm>
#include <charconv>

#include "platform/text_host.h"

namespace platform {

// Only 'a' to 'z' change; bytes at or above 0x80 pass through, so UTF-8 sequences are never
// altered.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

char32_t FoldChar(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(AsciiUpper(static_cast<char>(c)));
  return text_detail::HostUpper(c);
}

std::string FoldName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      out.push_back(AsciiUpper(s[i++]));
      continue;
    }
    // Sequence length from the lead byte; a continuation byte (0x80 to 0xBF) in lead position gets
    // 0 and counts as invalid, as does a sequence cut off by the end of the string.
    const size_t n = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    bool valid = n > 0 && i + n <= s.size();
    char32_t cp = n == 4 ? lead & 0x07 : n == 3 ? lead & 0x0F : lead & 0x1F;
    for (size_t k = 1; valid && k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // An invalid byte is copied unchanged and only it is skipped, so the bytes after it are
    // decoded afresh.
    if (!valid) {
      out.push_back(s[i++]);
      continue;
    }
    // For example "é" (C3 A9) decodes to U+00E9; if the host maps it to U+00C9, C3 89 is written.
    // A folded character may need a different number of bytes than its source, so the result's
    // length can differ from the input's.
    const char32_t f = FoldChar(cp);
    if (f < 0x80) {
      out.push_back(static_cast<char>(f));
    } else if (f < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (f >> 6)));
      out.push_back(static_cast<char>(0x80 | (f & 0x3F)));
    } else if (f < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (f >> 12)));
      out.push_back(static_cast<char>(0x80 | ((f >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (f & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (f >> 18)));
      out.push_back(static_cast<char>(0x80 | ((f >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((f >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (f & 0x3F)));
    }
    i += n;
  }
  return out;
}

// Compares byte by byte after ASCII upper-casing, as unsigned values, so bytes at or above 0x80
// sort after all ASCII; when one string is a prefix of the other the shorter sorts first: "abc"
// against "ABCD" gives -1.
int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(AsciiUpper(a[i]));
    const auto y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

bool StartsWithText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsWithText(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

size_t FindText(std::string_view s, std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > s.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    if (SameText(s.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

namespace {
// Delphi's Trim removes every control character and blank (<= ' ').
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsTrimmed(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsTrimmed(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// Empty fields are kept: "a,,b" gives "a", "" and "b", a trailing separator adds a final empty
// part, and an empty string gives one empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      break;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += sep;
    r += parts[i];
  }
  return r;
}

// Matches are replaced left to right without overlap and the replacement is not searched again:
// "aaa" with "aa" to "b" gives "ba". An empty pattern returns a copy, since it would match at
// every position.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string r;
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    r.append(s.substr(start, pos - start));
    r.append(to);
    start = pos + from.size();
  }
  r.append(s.substr(start));
  return r;
}

// The leading '+' is skipped here because std::from_chars does not take one; from_chars reads a
// '-' itself and reports values out of range. Requiring ptr == e rejects trailing text, so "12a"
// fails, and so does " 12" since from_chars skips no blanks.
bool TryParseInt(std::string_view s, long long& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (*b == '+') ++b;
  if (b == e) return false;
  auto [ptr, ec] = std::from_chars(b, e, out);
  return ec == std::errc() && ptr == e;
}

}  // namespace platform
