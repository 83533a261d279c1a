// How the tools meet the machine prefix. A tool that only reads refuses a
// prefix that does not exist, naming the folder it looked for: a mistyped
// NORVANE_PREFIX must not answer "nothing there" from a new, empty machine. A
// tool that writes creates a new prefix as the programs do, and says so on
// standard error.
#pragma once

#include <string>

namespace tools {

enum class PrefixUse { kRead, kWrite };

// prefixOption: the tool's --prefix value, empty when not given (then
// NORVANE_PREFIX, else the default). False after printing why on standard
// error ("<tool>: ...").
bool OpenPrefix(const char* tool, const std::string& prefixOption, PrefixUse use);

}  // namespace tools
