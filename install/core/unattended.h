// Unattended runs, as Windows installers offer them (setup /S, msiexec
// /quiet): the same handlers as the wizard, driven from the command line's
// name=value items
//   Silent=1;Operation=install|repair|uninstall[;InstallPath=<folder>][;Products=<code>,<code>]
// One line per step and package on standard output; exit code 0 on success,
// 1 on failure with the error text on standard error. The registered uninstall
// command plus "Silent=1;Operation=uninstall" uninstalls without a window.
#pragma once

#include <cstdio>
#include <string>

namespace install {

struct UnattendedOptions {
  std::string operation;    // install, repair, uninstall
  std::string installPath;  // optional
  std::string products;     // optional comma-separated product codes
};

// Reads the options from the parameter service.
UnattendedOptions UnattendedOptionsFromParams();
bool IsSilentRun();

int RunUnattended(const UnattendedOptions& options, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace install
