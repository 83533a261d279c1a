/*
 * Reads the sub-application's code, folder and named parameters from the module library,
 * converting UTF-8 to the machine's ANSI code page on the way in and back on the way out. The code
 * comes first, and the folder and parameter lookups both depend on it. The code is taken from the
 * module record found by this library's own path, else from the library's current code. Parameters
 * are found by walking raw records at the fixed offsets of modulelib_layout, copying each field
 * out byte by byte.
 */
#include "taxshift/sub_app.h"


#include <array>
#include <cstdint>
#include <cstring>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "taxshift/module_lib_imports.h"

namespace taxshift {
namespace {

namespace layout = modulelib_layout;

// Copies sizeof(T) bytes from base+offset into a value-initialised T; memcpy reads any address
// whatever its alignment, where dereferencing a cast pointer need not.
template <typename T>
T ReadAt(const void* base, size_t offset) {
  T value{};
  std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
  return value;
}

// A length byte followed by that many characters.
std::string ReadShortString(const void* at) {
  const auto* bytes = static_cast<const unsigned char*>(at);
  // The first byte is the length, 0 to 255, and no terminating zero is read; bytes 3,'a','b','c'
  // give "abc".
  return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
}

}  // namespace

std::string OwnLibraryPath() {
  // Passes the address of this very function, so the lookup is tied to the module whose code holds
  // it.
  return platform::GetModuleFileNameOf(reinterpret_cast<const void*>(&OwnLibraryPath));
}

std::string GetCurrentSubAppCode() {
  // The module library is looked up with the ANSI form of the path.
  std::string ownPath = platform::Utf8ToAnsi(OwnLibraryPath());
  if (const void* module = GetSubAppMoudleByPath(ownPath.c_str())) {
    return platform::AnsiToUtf8(ReadShortString(static_cast<const unsigned char*>(module) + layout::kModuleCodeOffset));
  }
  std::array<char, 256> code{};
  GetCurSubAppCode(code.data(), static_cast<int32_t>(code.size()));
  // Forces a terminator, so a reply that fills all 256 bytes still reads as at most 255
  // characters.
  code.back() = '\0';
  return platform::AnsiToUtf8(code.data());
}

std::string GetSubAppFolder(std::string_view code) {
  if (code.empty()) return {};
  std::string ansiCode = platform::Utf8ToAnsi(code);
  std::array<char, 4096> path{};
  GetSubAppPath(ansiCode.c_str(), path.data(), static_cast<int32_t>(path.size()));
  // Same guard for the 4096-byte folder buffer.
  path.back() = '\0';
  return platform::AnsiToUtf8(path.data());
}

std::optional<std::string> ReadSubAppParam(std::string_view name, std::string_view defaultValue) {
  std::string code = GetCurrentSubAppCode();
  if (code.empty()) return std::nullopt;
  std::string ansiCode = platform::Utf8ToAnsi(code);
  const void* info = GetpSubAppInfo(ansiCode.c_str());
  if (!info) return std::nullopt;

  std::string result(defaultValue);
  // From here a null link in the info → collection → list chain gives the default, not nothing.
  const void* collection = ReadAt<const void*>(info, layout::kInfoParamsOffset);
  if (!collection) return result;
  const void* list = ReadAt<const void*>(collection, layout::kCollectionListOffset);
  if (!list) return result;
  const void* const* items = ReadAt<const void* const*>(list, layout::kListItemsOffset);
  // A count of zero or less leaves the loop empty and the default stands.
  int32_t count = ReadAt<int32_t>(list, layout::kListCountOffset);
  if (!items) return result;

  std::string ansiName = platform::Utf8ToAnsi(name);
  for (int32_t i = 0; i < count; ++i) {
    const void* item = items[i];
    if (!item || !platform::SameText(ReadShortString(item), ansiName)) continue;
    // A parameter whose value cannot be read leaves the default.
    const char* const* var = ReadAt<const char* const*>(item, layout::kParamValueOffset);
    if (var && *var) result = platform::AnsiToUtf8(*var);
    // The first name match ends the search, so a later parameter of the same name is never
    // consulted.
    break;
  }
  return result;
}

}  // namespace taxshift
