#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/delay_load.h"
#include "tools/nvpack/command.h"

namespace nvpack {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

bool RegisterCommand(Command command) {
  Registry().push_back(std::move(command));
  return true;
}

const std::vector<Command>& Commands() { return Registry(); }

}  // namespace nvpack

static void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: nvpack COMMAND [ARGS...]\n\nPackaging tool of Norvane Setup.\n\nCommands:\n");
  for (const auto& c : nvpack::Commands()) std::fprintf(out, "  %-16s %s\n", c.name.c_str(), c.summary.c_str());
  std::fprintf(out, "\n'nvpack COMMAND --help' describes one command.\n");
}

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  if (argc < 2) {
    std::fprintf(stderr, "nvpack: no command given\n");
    PrintUsage(stderr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const auto& c : nvpack::Commands()) {
    if (c.name != name) continue;
    // Most commands read or write archives and ciphers without the machine
    // (whose opening would load the late libraries): a missing library is
    // named here, before a set is half written.
    std::string error;
    if (!platform::LoadLateLibraries(&error)) {
      std::fprintf(stderr, "nvpack: %s\n", error.c_str());
      return 1;
    }
    return c.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "nvpack: unknown command '%s'\n", name.c_str());
  PrintUsage(stderr);
  return 2;
}
