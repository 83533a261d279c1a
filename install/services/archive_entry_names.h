// Entry names of archives as they meet the disk. Archives come from packages
// and devices, that is from outside: an entry must never reach a file outside
// the folder it is unpacked into, whatever its name or link says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace install {

// The entry name as a relative Windows path ('/' turned into '\', "." parts
// and trailing separators dropped), or nullopt when it is absolute, carries a
// drive, a ".." part, or is empty.
std::optional<std::string> SafeEntryPath(std::string_view entryName);

// Whether a symbolic link stored at entryPath (a safe relative path) with the
// given target stays inside the destination folder.
bool LinkStaysInside(std::string_view entryPath, std::string_view linkTarget);

// Zip names: without the UTF-8 flag they are in the OEM code page of the
// machine that wrote them (936 for the suite). raw is the stored byte string;
// utf8Flagged whether the entry says it is UTF-8.
std::string ZipNameToUtf8(std::string_view raw, bool utf8Flagged);

// The thread's locale switched to C.UTF-8 for the lifetime of the object, so
// that libarchive hands out entry names in UTF-8 whatever the process locale
// is (per thread: workers unpack while the user-interface thread runs).
class Utf8LocaleScope {
 public:
  Utf8LocaleScope();
  ~Utf8LocaleScope();
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
  void* locale_ = nullptr;
  void* previous_ = nullptr;
};

}  // namespace install
