/*
 * Reads and writes keys of INI-style files. FindIniValue scans text line by line for a key in a
 * section, and the readers convert the file's ANSI bytes to UTF-8 before searching. WriteIniString
 * changes or adds one entry, then writes the whole file back as ANSI with CR LF line ends through
 * a temporary file.
 */
#include "emergency/ini_lib.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/text.h"

namespace emergency {
namespace {

// A value written as "text" or 'text' is read without its quotes, as the
// profile functions do.
std::string Unquote(std::string value) {
  // Only a matching pair is removed: 'a' gives a, while 'a" and a lone quote stay as they are.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

bool ParseInteger(std::string_view text, long long& out) {
  std::string t = platform::Trim(text);
  if (t.empty()) return false;
  bool negative = false;
  size_t pos = 0;
  if (t[0] == '-' || t[0] == '+') {
    negative = t[0] == '-';
    pos = 1;
  }
  int base = 10;
  // An optional sign, then "$" or "0x" for hex: "$1F" gives 31 and "-0x10" gives -16.
  if (t.compare(pos, 1, "$") == 0) {
    base = 16;
    pos += 1;
  } else if (t.size() > pos + 1 && t[pos] == '0' && (t[pos + 1] == 'x' || t[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= t.size()) return false;
  const char* begin = t.c_str() + pos;
  char* end = nullptr;
  long long v = std::strtoll(begin, &end, base);
  // Trailing text fails the whole value: "12a" gives false, not 12.
  if (end == begin || *end != '\0') return false;
  out = negative ? -v : v;
  return true;
}

}  // namespace

bool FindIniValue(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
  bool inSection = false;
  for (const std::string& raw : platform::Split(text, '\n')) {
    std::string line = platform::Trim(raw);
    if (line.empty()) continue;
    // Each header sets whether the following lines belong to the section, so a second header of
    // the same name is searched too. A header without ']' takes the rest of its line as the name.
    if (line.front() == '[') {
      size_t close = line.find(']');
      std::string name = platform::Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = platform::SameText(name, section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!platform::SameText(platform::Trim(line.substr(0, eq)), key)) continue;
    // The first matching key wins; its value is trimmed and unquoted.
    value = Unquote(platform::Trim(line.substr(eq + 1)));
    return true;
  }
  return false;
}

std::string ReadIniString(std::string_view fileName, std::string_view section, std::string_view key,
                          std::string_view defaultValue) {
  // A missing file gives an empty text, not the default; an unreadable one gives the default.
  if (!platform::FileExists(fileName)) return {};
  std::optional<std::string> bytes = platform::ReadFileToString(fileName);
  if (!bytes) return std::string(defaultValue);
  std::string value;
  if (FindIniValue(platform::AnsiToUtf8(*bytes), section, key, value)) return value;
  return std::string(defaultValue);
}

long long ReadIniInteger(std::string_view fileName, std::string_view section, std::string_view key,
                         long long defaultValue) {
  // Likewise, a missing file gives 0 rather than the default.
  if (!platform::FileExists(fileName)) return 0;
  std::optional<std::string> bytes = platform::ReadFileToString(fileName);
  if (!bytes) return defaultValue;
  std::string value;
  long long number = 0;
  if (FindIniValue(platform::AnsiToUtf8(*bytes), section, key, value) && ParseInteger(value, number)) return number;
  return defaultValue;
}

bool WriteIniString(std::string_view fileName, std::string_view section, std::string_view key,
                    std::string_view value) {
  std::optional<std::string> bytes = platform::ReadFileToString(fileName);
  // Nothing is written when the file cannot be read.
  if (!bytes) return false;
  std::vector<std::string> lines = platform::Split(platform::AnsiToUtf8(*bytes), '\n');
  // Drops the empty piece after a final line break, so each rewrite adds no blank line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  const std::string entry = std::string(key) + "=" + std::string(value);
  bool inSection = false;
  std::optional<size_t> insertAt;  // after the section's last non-empty line
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string line = platform::Trim(lines[i]);
    if (!line.empty() && line.front() == '[') {
      const size_t close = line.find(']');
      inSection = platform::SameText(
          platform::Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), section);
      if (inSection && !insertAt) insertAt = i + 1;
      continue;
    }
    if (!inSection) continue;
    // Moves past each non-empty line of the section, so a new entry goes before the blank lines
    // that separate it from the next section.
    if (!line.empty()) insertAt = i + 1;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && platform::SameText(platform::Trim(line.substr(0, eq)), key)) {
      // Only the first match is replaced, written as key=value with the given value as is, losing
      // the old spacing.
      lines[i] = entry;
      done = true;
    }
  }
  if (!done && insertAt) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), entry);
  } else if (!done) {
    // When no such section exists, the header and the entry are appended at the end.
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(entry);
  }
  std::string text;
  for (std::string& line : lines) {
    // Strips the CR of CR LF lines, so every line ends with exactly one CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line + "\r\n";
  }
  // Writing to "<name>.new" and moving it over leaves the old file whole if either step fails.
  const std::string fresh = std::string(fileName) + ".new";
  if (!platform::WriteStringToFile(fresh, platform::Utf8ToAnsi(text)) ||
      !platform::MoveFile(fresh, fileName, platform::kMoveFileReplaceExisting)) {
    platform::DeleteFile(fresh);
    return false;
  }
  return true;
}

}  // namespace emergency
