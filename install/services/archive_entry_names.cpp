/*
 * Checks archive entry names and link targets so that they resolve below the unpack folder, turns
 * zip names into UTF-8, and switches a thread's locale for the lifetime of a scope. Components
 * splits a path into its parts, and both SafeEntryPath and LinkStaysInside judge that split list
 * rather than the raw text.
 */
#include "install/services/archive_entry_names.h"

#include <locale.h>

#include <vector>

#include "platform/codepage.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {
namespace {

// Either delimiter ends a part. Empty parts from doubled or trailing separators are dropped, as
// are "." parts, so "a//./b/" gives {"a","b"}. The loop runs one step past the end so that the
// last part is pushed.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || platform::IsPathDelimiter(path[i])) {
      if (!cur.empty() && cur != ".") parts.push_back(cur);
      cur.clear();
    } else {
      cur += path[i];
    }
  }
  return parts;
}

}  // namespace

std::optional<std::string> SafeEntryPath(std::string_view entryName) {
  // An embedded NUL would end the name early for any call taking a C string.
  if (entryName.empty() || entryName.find('\0') != std::string_view::npos) return std::nullopt;
  // A leading delimiter makes the name absolute; any colon is refused, which covers drive letters.
  if (platform::IsPathDelimiter(entryName.front()) || entryName.find(':') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> parts = Components(entryName);
  // A name of separators and "." alone, such as "./", leaves no parts and is refused.
  if (parts.empty()) return std::nullopt;
  for (const auto& p : parts)
    if (p == "..") return std::nullopt;
  return platform::Join(parts, "\\");
}

bool LinkStaysInside(std::string_view entryPath, std::string_view linkTarget) {
  if (linkTarget.empty() || platform::IsPathDelimiter(linkTarget.front()) ||
      linkTarget.find(':') != std::string_view::npos)
    return false;
  // Resolve the target against the link's own folder, part by part; climbing
  // above the destination at any point leaves it.
  std::vector<std::string> where = Components(entryPath);
  // Dropping the link's own name starts resolution at its folder. For entry "a\l", target "../x"
  // pops "a" and ends at {"x"}, but "../../x" finds nothing left to pop.
  if (!where.empty()) where.pop_back();
  for (const auto& part : Components(linkTarget)) {
    if (part == "..") {
      if (where.empty()) return false;
      where.pop_back();
    } else {
      where.push_back(part);
    }
  }
  return true;
}

std::string ZipNameToUtf8(std::string_view raw, bool utf8Flagged) {
  // A flagged name that is not valid UTF-8 is converted like an unflagged one.
  if (utf8Flagged && platform::IsValidUtf8(raw)) return std::string(raw);
  std::string out;
  if (platform::TryConvertCodePage(raw, 936, 65001, out)) return out;
  return platform::AnsiToUtf8(raw);
}

Utf8LocaleScope::Utf8LocaleScope() {
  locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // When C.UTF-8 cannot be made, the thread keeps its locale and the destructor does nothing.
  if (loc) {
    locale_ = loc;
    previous_ = uselocale(loc);
  }
}

Utf8LocaleScope::~Utf8LocaleScope() {
  if (locale_) {
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(locale_));
  }
}

}  // namespace install
