/*
 * Text substitutions for package data. The path variables and the root-registry placeholder
 * replace only their first occurrence, found case-insensitively by platform::FindText. The escapes
 * for "=" and ";" are replaced everywhere, so values can sit inside the name=value lists that
 * GetListValue reads.
 */
#include "install/services/path_vars.h"

#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {
// Copies the text up to each match, then the replacement, and continues after the match, so
// inserted text is never searched again; "a&EQ%b" with "&eq%" to "=" gives "a=b".
std::string ReplaceAllText(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  while (true) {
    size_t pos = platform::FindText(text, from);
    if (pos == std::string_view::npos) break;
    out.append(text.substr(0, pos));
    out.append(to);
    text.remove_prefix(pos + from.size());
  }
  out.append(text);
  return out;
}
}  // namespace

PathVarValues PathVarValues::FromSystem() {
  PathVarValues v;
  v.winSysDir = platform::ExcludeTrailingBackslash(platform::GetSystemDirectory());
  v.winDir = platform::ExcludeTrailingBackslash(platform::GetWindowsDirectory());
  // Takes the drive from the system folder, so "C:\Windows\System32" gives "C:\Program Files".
  v.programFiles = v.winSysDir.substr(0, 2) + "\\Program Files";
  return v;
}

std::string ReplaceFirstText(std::string_view text, std::string_view from, std::string_view to) {
  // An empty placeholder leaves the text unchanged instead of inserting at the start.
  if (from.empty()) return std::string(text);
  size_t pos = platform::FindText(text, from);
  if (pos == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, pos));
  out.append(to);
  out.append(text.substr(pos + from.size()));
  return out;
}

std::string ExpandPathVars(std::string_view text, const PathVarValues& values) {
  std::string out = ReplaceFirstText(text, "%WINSYSDIR%", values.winSysDir);
  out = ReplaceFirstText(out, "%WINDIR%", values.winDir);
  return ReplaceFirstText(out, "%PROGRAMFILES%", values.programFiles);
}

std::string ExpandRootReg(std::string_view key, std::string_view rootRegPath) {
  return ReplaceFirstText(key, "&RootReg&", rootRegPath);
}

std::string DecodeParamText(std::string_view text) {
  // EncodeParamText writes each character on its own, so decoding in either order restores "=" and
  // ";".
  return ReplaceAllText(ReplaceAllText(text, "&eq%", "="), "&lim%", ";");
}

std::string EncodeParamText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '=')
      out += "&eq%";
    else if (c == ';')
      out += "&lim%";
    else
      out += c;
  }
  return out;
}

std::string GetListValue(std::string_view list, std::string_view name) {
  while (true) {
    size_t semi = list.find(';');
    std::string_view item = list.substr(0, semi);
    size_t eq = item.find('=');
    std::string_view itemName = item.substr(0, eq);
    // An item without "=" is compared by its whole text and yields an empty value. In
    // "a=1;b;c=x&lim%y", name "c" gives "x;y" and name "b" gives "".
    if (itemName == name) {
      return eq == std::string_view::npos ? std::string() : DecodeParamText(item.substr(eq + 1));
    }
    // The last item has no ";" after it, so when no item has matched by then the result is empty.
    if (semi == std::string_view::npos) return {};
    list.remove_prefix(semi + 1);
  }
}

}  // namespace install
