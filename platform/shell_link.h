// Shortcut files (.lnk) in the published Shell Link binary format, so that
// they are the files Windows' own shell would write and read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct ShellLink {
  std::string target;  // Windows path
  std::string arguments;
  std::string workingDir;
  std::string description;
  std::string iconLocation;
  int32_t iconIndex = 0;
  uint32_t showCommand = 1;  // SW_SHOWNORMAL
};

bool WriteShellLink(std::string_view linkPath, const ShellLink& link);
std::optional<ShellLink> ReadShellLink(std::string_view linkPath);

// The byte forms, for tests and tools.
std::string EncodeShellLink(const ShellLink& link);
std::optional<ShellLink> DecodeShellLink(std::string_view bytes);

}  // namespace platform
