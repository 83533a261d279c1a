// Name-and-value list texts as the suite's parameters carry them:
// "key=value;key=value", with "&eq%" standing for "=" and "&lim%" for ";"
// inside values.
#pragma once

#include <string>
#include <string_view>

namespace taxshift {

// Every "&eq%" back to "=", every "&lim%" back to ";" (exact case).
std::string DecodeParamText(std::string_view text);

// The decoded value of the first item whose key equals key ignoring case and
// whose value is not empty; empty when none.
std::string ParamValue(std::string_view text, std::string_view key);

}  // namespace taxshift
