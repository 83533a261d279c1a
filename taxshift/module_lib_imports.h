// The entries of the suite's module library that the plug-in imports. They are
// bound when the plug-in loads (libModuleLib.so, found beside the plug-in).
// Strings are in the machine's ANSI code page.
//
// Record layouts (native 8-byte pointers at unaligned offsets, read with memcpy):
//   module record      byte 507: sub-application code, length byte + characters
//   information record byte 2056: pointer to the parameter collection
//   collection         byte 4: pointer to the list
//   list               byte 0: pointer to the array of item pointers; byte 8: int32 count
//   parameter record   byte 0: name, length byte + characters;
//                      byte 260: pointer to the const char* variable with the value
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
const void* GetSubAppMoudleByPath(const char* path);
void GetCurSubAppCode(char* code, int32_t size);
void GetSubAppPath(const char* code, char* path, int32_t size);
const void* GetpSubAppInfo(const char* code);
}

namespace taxshift::modulelib_layout {
constexpr size_t kModuleCodeOffset = 507;
constexpr size_t kInfoParamsOffset = 2056;
constexpr size_t kCollectionListOffset = 4;
constexpr size_t kListItemsOffset = 0;
constexpr size_t kListCountOffset = 8;
constexpr size_t kParamValueOffset = 260;
}  // namespace taxshift::modulelib_layout
