// Registry files in the text format of "Windows Registry Editor Version 5.00"
// (.reg), so that registry contents can be exchanged with Windows and edited
// by hand:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Norvane]
//   @="default value"
//   "Path"="C:\\Program Files\\Norvane"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,ff
//   "Home"=hex(2):25,00,...,00,00       (REG_EXPAND_SZ as UTF-16LE)
//   "List"=hex(7):61,00,00,00,00,00     (REG_MULTI_SZ: UTF-16LE texts, NUL after each and at the end)
//   "Big"=hex(b):01,00,00,00,00,00,00,00  (REG_QWORD, little-endian)
//   "Old"=-                             (deletes the value)
//   [-HKEY_CURRENT_USER\Software\Gone]  (deletes the key and all below it)
//
// Keys under HKEY_CLASSES_ROOT (HKCR) are read as Windows merges them: the
// key under HKCU\Software\Classes where it exists, else under
// HKLM\Software\Classes.
//
// Written as UTF-16LE with its byte-order mark (the form Windows' registry
// editor writes, and the only one in which it reads more than the ANSI code
// page) or as UTF-8 (for pipes and text tools); read as UTF-8 (with or
// without byte-order mark), as UTF-16LE with its byte-order mark, or in the
// ANSI code page (older "REGEDIT4" files, and files saved as ANSI), which is
// tried when the bytes are not UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform {

struct RegFileValue {
  RegValue value;       // value.name empty for the default value ("@")
  bool remove = false;  // "name"=-
};

struct RegFileKey {
  RegRoot root = RegRoot::kCurrentUser;
  std::string path;     // below the root, '\' between names
  bool remove = false;  // [-KEY]
  std::vector<RegFileValue> values;
  // Named below HKEY_CLASSES_ROOT: root and path say HKLM\Software\Classes,
  // and ApplyRegFile writes to the user's classes where the key exists there.
  bool classesRoot = false;
};

struct RegFile {
  std::vector<RegFileKey> keys;
};

// Parses the bytes of a .reg file. On bad input returns false with a message
// that names the line.
bool ParseRegFile(std::string_view bytes, RegFile& out, std::string* error);
enum class RegFileEncoding {
  kUtf8,   // no byte-order mark
  kUtf16,  // little-endian after the byte-order mark FF FE
};
// The file's bytes, lines ending in "\r\n" as the registry editor writes.
std::string FormatRegFile(const RegFile& file, RegFileEncoding encoding = RegFileEncoding::kUtf8);

// Reads a key with its values and everything below it (keys in name order,
// each followed by its sub-keys). 0 or a Windows error code.
uint32_t ExportRegKey(RegRoot root, std::string_view path, RegFile& out);
// Applies a parsed file to the registry in its order: deletions of keys and
// values that do not exist are not errors. Stops at the first failure, whose
// text goes to error.
uint32_t ApplyRegFile(const RegFile& file, std::string* error);

}  // namespace platform
