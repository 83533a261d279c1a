/*
 * Runs a test's child program with posix_spawn, with three pipes as its standard input, output and
 * error, and sets this process's environment with setenv and unsetenv so that children inherit it.
 * RunProgram writes all the input and closes the write end, drains standard output and then
 * standard error, and only then waits for the child.
 */
#include "platform/testing/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace platform::testing {

RunResult RunProgram(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // All six pipe ends are closed in the child after the dup2 steps, so it keeps only descriptors
  // 0, 1 and 2; a write end left open there would keep the reads below from seeing end of file.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp, so args[0] is taken as a path with no PATH search.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the child's ends closed here, the reads end once the child exits; if the spawn failed
  // they end at once, leaving out and err empty and exitCode -1.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult result;
  if (rc == 0) {
    // Inputs here are small; the programs read all of standard input before they write.
    (void)!write(in[1], input.data(), input.size());
  }
  close(in[1]);
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  // What the programs say on standard error is short: read after standard output.
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) result.err.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  // A child killed by a signal leaves exitCode at -1.
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void RemoveEnvironmentVariable(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace platform::testing
