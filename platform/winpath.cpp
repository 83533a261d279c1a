/*
 * Splits, joins and normalises Windows path texts without touching the disk. The name-splitting
 * functions and ChangeFileExt rely on NameStart, the index where the last name begins, and a drive
 * colon counts as a separator there: C:b.txt splits into C: and b.txt.
 */
#include "platform/winpath.h"

#include <vector>

#include "platform/text.h"

namespace platform {

bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

std::string IncludeTrailingBackslash(std::string_view path) {
  std::string r(path);
  if (r.empty() || !IsPathDelimiter(r.back())) r += '\\';
  return r;
}

std::string ExcludeTrailingBackslash(std::string_view path) {
  std::string r(path);
  while (!r.empty() && IsPathDelimiter(r.back())) r.pop_back();
  return r;
}

namespace {
// Index just after the last separator or drive colon; 0 when none.
size_t NameStart(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (IsPathDelimiter(c) || c == ':') return i;
  }
  return 0;
}
}  // namespace

std::string ExtractFilePath(std::string_view path) { return std::string(path.substr(0, NameStart(path))); }

std::string ExtractFileDir(std::string_view path) {
  size_t i = NameStart(path);
  // Keep the separator of a drive root ("C:\").
  if (i > 1 && IsPathDelimiter(path[i - 1]) && !IsPathDelimiter(path[i - 2]) && path[i - 2] != ':') --i;
  return std::string(path.substr(0, i));
}

std::string ExtractFileName(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::string ExtractFileExt(std::string_view path) {
  const std::string_view name = path.substr(NameStart(path));
  // rfind searches the name only, so a dot in a folder name is ignored; a.tar.gz gives .gz.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot));
}

std::string ExtractFileDrive(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  if (path.size() >= 2 && IsPathDelimiter(path[0]) && IsPathDelimiter(path[1])) {
    // \\server\share
    size_t i = 2;
    int parts = 0;
    while (i < path.size()) {
      // Stops at the second separator after the leading pair, e.g. at index 14 of
      // \\server\share\x, or at the end when there is none.
      if (IsPathDelimiter(path[i]) && ++parts == 2) break;
      ++i;
    }
    return std::string(path.substr(0, i));
  }
  return {};
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  const size_t start = NameStart(path);
  const size_t dot = path.rfind('.');
  std::string r;
  // dot >= start keeps a dot in a folder from counting: in C:\a.d\b the dot is at 4 and the name
  // starts at 7, so ext is just appended.
  if (dot != std::string_view::npos && dot >= start) {
    r = std::string(path.substr(0, dot));
  } else {
    r = std::string(path);
  }
  r += ext;
  return r;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  size_t b = 0;
  while (b < name.size() && IsPathDelimiter(name[b])) ++b;
  return IncludeTrailingBackslash(dir) + std::string(name.substr(b));
}

char DriveLetterOf(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    const char c = AsciiUpper(path[0]);
    if (c >= 'A' && c <= 'Z') return c;
  }
  return 0;
}

bool IsAbsoluteWindowsPath(std::string_view path) {
  if (DriveLetterOf(path) && path.size() >= 3 && IsPathDelimiter(path[2])) return true;
  return path.size() >= 2 && IsPathDelimiter(path[0]) && IsPathDelimiter(path[1]);
}

std::string NormalizeWindowsPath(std::string_view path) {
  std::string head;
  std::string_view rest = path;
  if (DriveLetterOf(path)) {
    head = std::string(path.substr(0, 2));
    rest = path.substr(2);
  }
  // Rootedness is judged after the drive, so C:\x is rooted and C:x is not.
  const bool rooted = !rest.empty() && IsPathDelimiter(rest[0]);
  std::vector<std::string> parts;
  std::string cur;
  auto flush = [&] {
    if (cur.empty() || cur == ".") {
    } else if (cur == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(cur);
      }
    } else {
      parts.push_back(cur);
    }
    cur.clear();
  };
  for (char c : rest) {
    if (IsPathDelimiter(c)) {
      flush();
    } else {
      cur += c;
    }
  }
  flush();
  std::string r = head;
  if (rooted) r += '\\';
  r += Join(parts, "\\");
  if (!path.empty() && IsPathDelimiter(path.back()) && !parts.empty()) r += '\\';
  return r;
}

bool IsSafeRelativePath(std::string_view name) {
  if (name.empty()) return false;
  if (IsPathDelimiter(name[0])) return false;
  if (name.find(':') != std::string_view::npos) return false;
  std::string cur;
  // Running to i == size also handles the last component; any .. component is refused, even in
  // a\..\b.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsPathDelimiter(name[i])) {
      if (cur == "..") return false;
      cur.clear();
    } else {
      cur += name[i];
    }
  }
  return true;
}

}  // namespace platform
