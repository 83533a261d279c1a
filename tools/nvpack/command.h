// nvpack is one program with sub-commands; each sub-command lives in its own
// file and registers itself here, so that packaging features can be added
// without touching the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nvpack {

struct Command {
  std::string name;
  std::string summary;  // one line for "nvpack --help"
  // Receives the arguments after the sub-command name; returns the exit code.
  std::function<int(const std::vector<std::string>& args)> run;
};

// A usage error of one command: names what is wrong, prints the first line of
// the command's usage text and where the rest is, on standard error; returns 2.
int UsageError(const std::string& command, const std::string& what, const std::string& usage);

// Called from a static object in each command file.
bool RegisterCommand(Command command);
const std::vector<Command>& Commands();

}  // namespace nvpack
