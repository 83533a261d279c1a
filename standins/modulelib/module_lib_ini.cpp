#include "standins/modulelib/module_lib_ini.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace modulelib {
namespace {

// Folds only A to Z; bytes of multibyte ANSI characters pass through unchanged and so never match
// a different letter.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns a view into s, so the result must not outlive the text it came from; an all-blank string
// gives an empty view.
std::string_view TrimView(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Any value but "0", "false" or "no" (in any case) counts as true, an empty value included, so
// "ByPath=" keeps the default of true.
bool ParseFlag(std::string_view value) {
  return !(value == "0" || SameCode(value, "false") || SameCode(value, "no"));
}

}  // namespace

// Lengths must match before letters are compared: "code" and "Code" match, "Code " and "Code" do
// not, so callers trim first.
bool SameCode(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

ServedConfig ParseServedConfig(std::string_view text) {
  ServedConfig cfg;
  std::string section;
  size_t pos = 0;
  // The "<=" lets a last line without a trailing newline be read: with no '\n' found, end becomes
  // text.size(), and pos then passes the end and stops the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimView(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A header without ']' takes the rest of the line as its name, so "[Params" still names
      // Params.
      section = std::string(TrimView(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
      // Set by the header alone, so an empty [Params] section still counts as present.
      if (SameCode(section, "Params")) cfg.hasParams = true;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimView(line.substr(0, eq));
    std::string_view value = TrimView(line.substr(eq + 1));
    if (SameCode(section, "SubApp")) {
      // A repeated key overwrites, so the last Code, Path or ByPath of [SubApp] wins.
      if (SameCode(key, "Code")) cfg.code = value;
      else if (SameCode(key, "Path")) cfg.path = value;
      else if (SameCode(key, "ByPath")) cfg.byPath = ParseFlag(value);
    } else if (SameCode(section, "Params")) {
      // Parameters keep duplicates and file order; keys outside these two sections, or before any
      // header, are dropped.
      cfg.params.emplace_back(std::string(key), std::string(value));
    }
  }
  return cfg;
}

namespace {

#ifdef _WIN32
constexpr char kFolderSeparators[] = "\\/";
#else
constexpr char kFolderSeparators[] = "/";
#endif

// The library's own file: the settings lie beside it. The stand-in stands on
// nothing of the suite, so it asks the system loader itself.
std::string OwnFile() {
#ifdef _WIN32
  HMODULE self = nullptr;
  // Passing the address of this function finds the module this code is linked into rather than the
  // host executable, and the count flag adds no load reference.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&OwnFile), &self)) {
    return {};
  }
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  // A result equal to MAX_PATH means the name was cut short, so it is treated as failure.
  return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&OwnFile), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
#endif
}

}  // namespace

std::string ConfigFilePath() {
  // A non-empty value wins outright, even when the file it names does not exist; an empty value
  // counts as unset.
  if (const char* env = std::getenv("NORVANE_MODULELIB_INI"); env && *env) return env;
  std::string self = OwnFile();
  if (self.empty()) return {};
  size_t slash = self.find_last_of(kFolderSeparators);
  // Keeps the trailing separator so that the file name can be appended directly.
  std::string dir = slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
  return dir + "ModuleLib.ini";
}

ServedConfig LoadServedConfig() {
  std::string file = ConfigFilePath();
  if (file.empty()) return {};
  // Binary mode keeps the bytes as they are; the "\r" of CRLF lines is removed later by TrimView.
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ParseServedConfig(ss.str());
}

}  // namespace modulelib
