// nvrun: starts a Windows command line inside the machine prefix the way the
// suite's programs start one (CreateProcess's rules: a quoted program, or an
// unquoted path with blanks found by trying its prefixes; the arguments split
// as CommandLineToArgvW does), waits for it and passes on its exit code.
//
// Exit codes: the program's own, 0 to 255. nvrun's own failures use the
// codes that shells use for the same cases, so scripts can tell them apart
// from ordinary program failures:
//   125  nvrun itself failed: bad options, the prefix cannot be used
//   126  the program was found but cannot be started (Windows error 5 or
//        193: a folder, or a file without execute permission)
//   127  the program was not found or could not be started otherwise
//   255  the program ended with a status above 255 (a crash such as
//        0xC0000005); the status is printed on standard error
// A failure to start prints the Windows error code on standard error.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "install/services/log.h"
#include "tools/common/cli_errors.h"
#include "tools/common/prefix_use.h"

namespace {

constexpr int kExitOwnFailure = 125;
constexpr int kExitCannotStart = 126;
constexpr int kExitNotFound = 127;
constexpr int kExitLargeStatus = 255;

int ExitCodeForStartError(uint32_t error) {
  switch (error) {
    case platform::kErrorAccessDenied:
    case platform::kErrorBadExeFormat:
      return kExitCannotStart;
    default:
      return kExitNotFound;
  }
}

constexpr const char* kShortUsage = "usage: nvrun [--prefix DIR] [--cwd DIR] \"<command line>\"";

// The Windows text of an error code, from the table beside the programs
// (ErrorTexts.txt); the number alone says little to an operator.
std::string WindowsErrorText(uint32_t code) {
  std::string text = platform::TrimRight(install::GetLastErrorText(code));
  return text.empty() ? "no text for this code" : text;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  CLI::App app{
      "Starts a Windows command line in the machine prefix, waits for it and returns its exit code.\n"
      "Exit codes: the program's own; 125 nvrun failed; 126 found but not startable;\n"
      "127 not found; 255 the program ended with a status above 255.",
      "nvrun"};
  std::string commandLine;
  std::string prefix;
  std::string workingDir;
  app.add_option("command-line", commandLine,
                 "the command line, one argument: \"C:\\Program Files\\X Y\\prog a b\"")
      ->required();
  app.add_option("--prefix", prefix, "machine prefix folder (host path); default NORVANE_PREFIX");
  app.add_option("--cwd", workingDir, "working folder of the program, a Windows path (C:\\work, Z:\\tmp)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Wrong use is nvrun's own failure: 2 could be the program's own code.
    return tools::CliExit(app, e, "nvrun", kShortUsage) == 0 ? 0 : kExitOwnFailure;
  }

  // The started program may write: a new prefix is made, and said so.
  if (!tools::OpenPrefix("nvrun", prefix, tools::PrefixUse::kWrite)) return kExitOwnFailure;

  platform::StartOptions options;
  options.workingDir = workingDir;
  auto child = platform::StartCommandLine(commandLine, options);
  if (!child) {
    const uint32_t code = platform::GetLastError();
    std::fprintf(stderr, "nvrun: cannot start '%s': Windows error %u: %s\n", commandLine.c_str(), code,
                 WindowsErrorText(code).c_str());
    return ExitCodeForStartError(code);
  }
  if (child->Wait(-1) != platform::WaitResult::kSignaled || !child->exitCode()) {
    std::fprintf(stderr, "nvrun: lost track of process %u: Windows error %u\n", child->pid(),
                 platform::GetLastError());
    return kExitOwnFailure;
  }
  const uint32_t status = *child->exitCode();
  if (status > 255) {
    std::fprintf(stderr, "nvrun: the program ended with status 0x%08X\n", status);
    return kExitLargeStatus;
  }
  return static_cast<int>(status);
}
