// Running a program as a child for a test, with its standard streams, and
// the environment that children inherit; each host does it its own way.
#pragma once

#include <string>
#include <vector>

namespace platform::testing {

struct RunResult {
  int exitCode = -1;  // -1: it could not be started or did not exit normally
  std::string out;
  std::string err;
};

// Runs args[0] (a host path; on Windows ".exe" may be left off) with the
// other arguments, hands it input on standard input and collects standard
// output and standard error.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& input);

// Sets or removes a variable of this process's environment, which the
// programs it starts inherit.
void SetEnvironmentVariable(const std::string& name, const std::string& value);
void RemoveEnvironmentVariable(const std::string& name);

}  // namespace platform::testing
