// INI operations with readable error texts: each opens the named file, acts
// and closes it. Section and key names are used unchanged.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace install {

// True only when the value was read; a missing key reads as the empty text.
bool ReadIniValue(std::string_view file, std::string_view section, std::string_view key,
                  std::string& errorText, std::string& value);
bool WriteIniValue(std::string_view file, std::string_view section, std::string_view key,
                   std::string& errorText, std::string_view value);
// False with the default when the file does not exist; otherwise true with the
// value (the default when the key is absent).
bool ReadIniString(std::string_view file, std::string_view section, std::string_view key,
                   std::string& value, std::string_view defaultValue);
bool WriteIniString(std::string_view file, std::string_view section, std::string_view key,
                    std::string& errorText, std::string_view value);
// Several keys of one section in one write of the file: a reader never finds
// some of them without the others.
bool WriteIniStrings(std::string_view file, std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& values, std::string& errorText);

}  // namespace install
