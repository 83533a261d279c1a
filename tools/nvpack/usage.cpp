/*
 * Reports wrong use of an nvpack command on standard error, with the usage's first line and a
 * pointer to --help, and returns exit code 2.
 */
#include <cstdio>
#include <string>

#include "tools/nvpack/command.h"

namespace nvpack {

int UsageError(const std::string& command, const std::string& what, const std::string& usage) {
  const std::string firstLine = usage.substr(0, usage.find('\n'));
  std::fprintf(stderr, "nvpack %s: %s\n%s\n'nvpack %s --help' says more.\n", command.c_str(), what.c_str(),
               firstLine.c_str(), command.c_str());
  return 2;
}

}  // namespace nvpack
