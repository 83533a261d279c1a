// What the plug-in learns about the sub-application it serves, through the
// module library. All texts here are UTF-8; the module library's ANSI strings
// are converted at this boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace taxshift {

// The code from the module record of this plug-in's own file, else the module
// library's current code. Empty when none is known.
std::string GetCurrentSubAppCode();

// The sub-application's folder with a trailing backslash; empty when there is
// no code (stylesheet paths are then relative to the current folder).
std::string GetSubAppFolder(std::string_view code);

// The value text of the first parameter whose name equals name ignoring case,
// else defaultValue. Nothing when no code is known or the module library has no
// information record for it: the caller cannot tell the parameters apart from
// an empty set then.
std::optional<std::string> ReadSubAppParam(std::string_view name, std::string_view defaultValue);

// This plug-in's own file as a Windows path, as the module library knows it.
std::string OwnLibraryPath();

}  // namespace taxshift
