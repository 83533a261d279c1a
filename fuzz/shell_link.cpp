// Shell links (.lnk) in the published Shell Link format: read, and written
// again from what was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/shell_link.h"

namespace {
// Compares the fields that must survive a write and a read: target, arguments, working folder,
// description, icon location and index, and show command.
bool Same(const platform::ShellLink& a, const platform::ShellLink& b) {
  return a.target == b.target && a.arguments == b.arguments && a.workingDir == b.workingDir &&
         a.description == b.description && a.iconLocation == b.iconLocation && a.iconIndex == b.iconIndex &&
         a.showCommand == b.showCommand;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto link = platform::DecodeShellLink(fuzz::AsText(data, size));
  // Input that does not read as a link is not a finding; only links that read are written again.
  if (!link) return 0;
  const std::string bytes = platform::EncodeShellLink(*link);
  const auto again = platform::DecodeShellLink(bytes);
  // A link written from one that read must read again and give back the same fields; a difference
  // reports the target of the first reading.
  fuzz::Check(again.has_value(), "a link written from a read one does not read");
  fuzz::Check(Same(*again, *link), "a link written from a read one reads differently", link->target);
  return 0;
}
