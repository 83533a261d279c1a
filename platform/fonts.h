// Installed fonts (fontconfig).
#pragma once

#include <string_view>

namespace platform {

bool IsFontFamilyInstalled(std::string_view family);

}  // namespace platform
