// nvpack check: what a packager runs before shipping a package set. Prints
// one line per problem ("file: reason") and exits 1 when there is any, 0 when
// the set is sound.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/nvpack/command.h"
#include "tools/nvpack/package_check.h"

namespace nvpack {
namespace {

constexpr const char* kUsage =
    "usage: nvpack check PACKAGE-SET\n"
    "Checks a package set as Install reads it: Files/Syscfg.ini, every package's ZelSetup.ini\n"
    "(sections, keys, versions, archives, shortcuts), install.xml against what the archives\n"
    "hold, the encrypted product descriptors and the Script.js hooks. Prints one line per\n"
    "problem; exit 0 when the set is sound, 1 when it has problems, 2 on wrong use.\n";

// Exactly one positional argument is taken. Any other argument starting with "-", other than help,
// ends with status 2.
int RunCheck(const std::vector<std::string>& args) {
  std::vector<std::string> folders;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (a.rfind("-", 0) == 0) {
      std::fprintf(stderr, "nvpack check: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
    folders.push_back(a);
  }
  if (folders.size() != 1) {
    std::fprintf(stderr, "nvpack check: %s\n%s", folders.empty() ? "no package set given" : "one package set at a time",
                 kUsage);
    return 2;
  }
  // The progress line is shown only when standard error is a terminal, so redirected output never
  // fills with carriage-return lines.
  const bool terminal = isatty(STDERR_FILENO);
  std::vector<Problem> problems;
  try {
    // The callback receives a zero-based index, so the third of five packages prints "3 of 5".
    // "\033[K" clears the rest of the line, so a shorter name leaves no tail from the previous
    // one.
    problems = CheckPackageSet(folders[0], [&](const std::string& package, size_t i, size_t n) {
      if (terminal) std::fprintf(stderr, "\rchecking package %zu of %zu: %s\033[K", i + 1, n, package.c_str());
    });
  } catch (const std::exception& e) {
    if (terminal) std::fprintf(stderr, "\r\033[K");
    std::fprintf(stderr, "nvpack check: %s\n", e.what());
    return 1;
  }
  // The progress line is cleared first, so the problem list on standard output does not land after
  // stray progress text.
  if (terminal) std::fprintf(stderr, "\r\033[K");
  std::printf("%s", FormatProblems(problems).c_str());
  if (!problems.empty()) {
    // The problems themselves go to standard output; only this count goes to standard error.
    std::fprintf(stderr, "nvpack check: %zu problem(s) in %s\n", problems.size(), folders[0].c_str());
    return 1;
  }
  std::printf("%s: sound\n", folders[0].c_str());
  return 0;
}

const bool kRegistered = RegisterCommand({"check", "check a package set as Install will read it", RunCheck});

}  // namespace
}  // namespace nvpack
