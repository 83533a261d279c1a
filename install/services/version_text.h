// Version texts: installed and package versions are compared in the form
// "V" + a.b.ccc, byte by byte.
#pragma once

#include <string>
#include <string_view>

namespace install {

// "1.2.3" and "v1.2.3" give "V1.2.003"; anything but three whole numbers below
// 1000 gives the empty text.
std::string NormalizeVersion(std::string_view text);
// "V" in front unless the text is empty or already starts with "V" or "v".
std::string AddVersionPrefix(std::string_view text);

}  // namespace install
