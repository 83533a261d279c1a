// The four entries of the module library that the conversion plug-in imports.
// Strings in and out are in the machine's ANSI code page, zero-terminated.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "standins/modulelib/module_records.h"

#if defined(_WIN32)
#define MODULELIB_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULELIB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

void CopyOut(std::string_view text, char* out, int32_t size) {
  if (!out || size <= 0) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool Serves(const modulelib::ServedRecords& records, const char* code) {
  return code && !records.config().code.empty() && modulelib::SameCode(code, records.config().code);
}

}  // namespace

// The configured code is served whatever library asks, unless ByPath=0.
MODULELIB_EXPORT const void* GetSubAppMoudleByPath(const char* path) {
  const auto& records = modulelib::CurrentRecords();
  if (!path || records.config().code.empty() || !records.config().byPath) return nullptr;
  return records.moduleRecord();
}

MODULELIB_EXPORT void GetCurSubAppCode(char* code, int32_t size) {
  CopyOut(modulelib::CurrentRecords().config().code, code, size);
}

// Callers append file names directly, so the folder always ends with a backslash.
MODULELIB_EXPORT void GetSubAppPath(const char* code, char* path, int32_t size) {
  const auto& records = modulelib::CurrentRecords();
  std::string folder;
  if (Serves(records, code)) {
    folder = records.config().path;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  }
  CopyOut(folder, path, size);
}

// A sub-application without a [Params] section has no information record.
MODULELIB_EXPORT const void* GetpSubAppInfo(const char* code) {
  const auto& records = modulelib::CurrentRecords();
  if (!Serves(records, code) || !records.config().hasParams) return nullptr;
  return records.infoRecord();
}
