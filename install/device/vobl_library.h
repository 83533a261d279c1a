// The device library's entry points as loaded from the module (internal to
// the device routines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace install::vobl {

inline constexpr size_t kMessageBufferSize = 5120;
inline constexpr size_t kListingBufferSize = 1232896;

using InitFn = int32_t (*)(const char* text, char* msg);
using FreeFn = int32_t (*)(char* msg);
using GetDeviceCountFn = int32_t (*)(int32_t* count, char* msg);
using SelectDeviceFn = int32_t (*)(int32_t index, char* msg);
using GetFileListFn = int32_t (*)(const char* dir, char* listing, char* msg);
using FileIsExistFn = int32_t (*)(const char* file, uint8_t* exists, char* msg);
using CreateDirectoryFn = int32_t (*)(const char* dir, char* msg);
using WriteFileFn = int32_t (*)(const char* localSource, const char* deviceDest, char* msg);
using ReadFileFn = int32_t (*)(const char* deviceSource, const char* localDest, char* msg);
using GetPublicBFOfSingleFn = int32_t (*)(char* drive, int32_t index, char* msg);

// The entry points of the loaded library; a missing one stays null.
struct Entries {
  InitFn Init = nullptr;
  FreeFn Free = nullptr;
  GetDeviceCountFn GetDeviceCount = nullptr;
  SelectDeviceFn SelectDevice = nullptr;
  GetFileListFn GetFileList = nullptr;
  FileIsExistFn FileIsExist = nullptr;
  CreateDirectoryFn CreateDirectory = nullptr;
  WriteFileFn WriteFile = nullptr;
  ReadFileFn ReadFile = nullptr;
  GetPublicBFOfSingleFn GetPublicBFOfSingle = nullptr;
};

// Loads the library when it is not loaded yet (a failed load is tried again
// on the next call). Null with msg = the load-failure text when it cannot be
// loaded.
const Entries* Library(std::string& msg);

// A zero-filled message buffer and its text after the call (converted from
// the ANSI code page).
class MessageBuffer {
 public:
  MessageBuffer();
  char* data() { return buffer_.data(); }
  std::string Text() const;

 private:
  std::string buffer_;
};

// The text for a routine whose entry point the library lacks.
std::string MissingEntryText(const char* entryName);

// The entry point a routine calls, loading the library first; null with msg
// set to the load-failure text or the missing entry's text.
template <typename Fn>
Fn Entry(Fn Entries::*member, const char* entryName, std::string& msg) {
  msg.clear();
  const Entries* lib = Library(msg);
  if (!lib) return nullptr;
  Fn fn = lib->*member;
  if (!fn) msg = MissingEntryText(entryName);
  return fn;
}

// Texts go to the library in the machine's code page.
std::string Ansi(std::string_view utf8);

}  // namespace install::vobl
