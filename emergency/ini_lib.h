// The updater's INI readers (unit f_IniLib). INI files are ANSI text of the
// machine's code page; sections and keys are matched ignoring ASCII case, as
// the Windows profile functions do, and the first occurrence wins.
#pragma once

#include <string>
#include <string_view>

namespace emergency {

// The value of Key in Section, Default when the key is absent. A missing file
// gives the empty text whatever the default: callers rely on that to tell "no
// file" from "no key".
std::string ReadIniString(std::string_view fileName, std::string_view section, std::string_view key,
                          std::string_view defaultValue);
// The same for integers (decimal, or hexadecimal with "0x" or "$"); a value that
// is not a number gives Default; a missing file gives 0.
long long ReadIniInteger(std::string_view fileName, std::string_view section, std::string_view key,
                         long long defaultValue);

// Sets Key of Section to Value, keeping every other line as it is; the
// section is added at the end when missing. The file is replaced whole (a new
// file moved over it), so that a pass killed while writing leaves the old
// settings, never half of them. False when the file cannot be read or written.
bool WriteIniString(std::string_view fileName, std::string_view section, std::string_view key,
                    std::string_view value);

// Looks a key up in INI text that is already UTF-8; nothing when absent.
bool FindIniValue(std::string_view text, std::string_view section, std::string_view key, std::string& value);

}  // namespace emergency
