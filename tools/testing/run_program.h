// Running the built programs from tests as an operator runs them: through
// the shell, standard error joined to standard output, the exit code kept.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tools::testing {

struct ProgramResult {
  int exitCode = -1;   // -1 when the program did not end by itself
  std::string output;  // standard output and error
};

// 'text', safe for the shell whatever it holds.
inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// commandLine is a shell command line with its words already quoted.
inline ProgramResult RunShell(const std::string& commandLine) {
  ProgramResult r;
  FILE* pipe = ::popen((commandLine + " </dev/null 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.output.append(buffer, n);
  const int status = ::pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace tools::testing
