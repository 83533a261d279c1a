// Unattended runs, as Windows installers offer them (setup /S, msiexec
// /quiet): the same handlers as the wizard, driven from the command line's
// name=value items
//   Silent=1;Operation=install|repair|uninstall|upgrade[;InstallPath=<folder>][;Products=<code>,<code>]
// the suite's own cmd=nvUninstall;RemoveProduct=<code> of the registered
// uninstall command, and the upgrade tool's switch: "ZelUpdate Silent=1" is
// Operation=upgrade. A value holds ";" and "=" written as "&lim%" and "&eq%".
//
// An upgrade goes to the portable device when one is plugged in, else to the
// installation on the local disk; it first prints every product with its
// current and new version and the upgrade's verdict.
//
// Everything that can be known beforehand is checked before anything is
// touched: the parameters, the package set, the installation the operation
// needs, the products named, the destination folder and the free space. One
// line per step and package goes to standard output; a failure is one line on
// standard error that names what failed and the log file with the details.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace install {

// Exit codes of an unattended run.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitWrongUse = 2;   // unknown parameter, no Operation, ...
inline constexpr int kExitBusy = 3;       // another installer is running

struct UnattendedOptions {
  std::string operation;              // install, repair, uninstall, upgrade
  std::string installPath;            // optional
  std::vector<std::string> products;  // optional product codes
  std::string setFolder;              // the package set's folder; "" for the program's own
};

// The command line asks for an unattended run: Silent=1, or a name of the
// unattended set (Silent, Operation, InstallPath, Products), even misspelt, so
// that a typo is reported instead of opening the window.
bool IsSilentRun();

// Reads and checks the parameters of an unattended run; upgradeTool: the
// program was started as the upgrade tool (first argument ZelUpdate), which
// makes the operation an upgrade. On wrong use returns false with the text
// that says what is wrong.
bool ReadUnattendedOptions(UnattendedOptions& options, std::string& wrongUse, bool upgradeTool = false);

// The usage line printed after a wrong use.
std::string UnattendedUsage();

// Prints a setup session: what it is about to do, each product as it goes,
// or the one line that says why it refused or failed.
int RunUnattended(const UnattendedOptions& options, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace install
