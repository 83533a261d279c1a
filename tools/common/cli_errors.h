// Wrong use of a CLI11-based tool, reported the way every tool reports it:
// what is wrong (CLI11's message names the argument), the short usage, and
// exit code 2; --help prints the full text and exits 0.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace tools {

// CLI11 says only "A subcommand is required" for a mistyped one; name it.
// The first argument that is no option (nor the value of --prefix) is the
// subcommand.
inline int CheckSubcommand(const CLI::App& app, int argc, char** argv, const char* tool, const char* shortUsage) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--prefix") {
      ++i;
      continue;
    }
    if (a.rfind("-", 0) == 0) continue;
    for (const CLI::App* sub : app.get_subcommands({}))
      if (sub->get_name() == a) return -1;
    std::fprintf(stderr, "%s: unknown subcommand '%s'\n%s\n'%s --help' says more.\n", tool, a.c_str(), shortUsage,
                 tool);
    return 2;
  }
  return -1;
}

inline int CliExit(const CLI::App& app, const CLI::ParseError& e, const char* tool, const char* shortUsage) {
  if (dynamic_cast<const CLI::CallForHelp*>(&e) || dynamic_cast<const CLI::CallForAllHelp*>(&e)) {
    return app.exit(e);  // the help of the (sub)command asked for
  }
  std::fprintf(stderr, "%s: %s\n%s\n'%s --help' says more.\n", tool, e.what(), shortUsage, tool);
  return 2;
}

}  // namespace tools
