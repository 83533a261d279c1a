#include "emergency/ini_lib.h"

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/text.h"

namespace emergency {
namespace {

// A value written as "text" or 'text' is read without its quotes, as the
// profile functions do.
std::string Unquote(std::string value) {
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
    value = Unquote(platform::Trim(line.substr(eq + 1)));
    return true;
  }
  return false;
}

std::string ReadIniString(std::string_view fileName, std::string_view section, std::string_view key,
                          std::string_view defaultValue) {
  if (!platform::FileExists(fileName)) return {};
  std::optional<std::string> bytes = platform::ReadFileToString(fileName);
  if (!bytes) return std::string(defaultValue);
  std::string value;
  if (FindIniValue(platform::AnsiToUtf8(*bytes), section, key, value)) return value;
  return std::string(defaultValue);
}

long long ReadIniInteger(std::string_view fileName, std::string_view section, std::string_view key,
                         long long defaultValue) {
  if (!platform::FileExists(fileName)) return 0;
  std::optional<std::string> bytes = platform::ReadFileToString(fileName);
  if (!bytes) return defaultValue;
  std::string value;
  long long number = 0;
  if (FindIniValue(platform::AnsiToUtf8(*bytes), section, key, value) && ParseInteger(value, number)) return number;
  return defaultValue;
}

}  // namespace emergency
