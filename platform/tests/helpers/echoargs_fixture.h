// Test-side helpers for the echoargs program: putting a copy of it into a
// prefix, steering it through its environment, and reading what it wrote.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_prefix.h"

namespace platform::testing {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::filesystem::path EchoArgsProgram() { return BinDir() / "nv_echoargs"; }

// Copies the echoargs program to a host path, executable.
inline void InstallEchoArgs(const std::filesystem::path& host) {
  namespace fs = std::filesystem;
  fs::create_directories(host.parent_path());
  fs::copy_file(EchoArgsProgram(), host, fs::copy_options::overwrite_existing);
  fs::permissions(host, fs::perms::owner_all, fs::perm_options::replace);
}

struct EchoedRun {
  std::string cwd;
  std::string prefix;
  std::string inheritedFds;  // "5 7 " for descriptors 5 and 7
  std::vector<std::string> args;
};

inline std::optional<EchoedRun> ParseEcho(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (fields.size() < 3) return std::nullopt;
  EchoedRun run{fields[0], fields[1], fields[2], {fields.begin() + 3, fields.end()}};
  return run;
}

// Waits up to timeout for the echo file (for children nobody waits for).
inline std::optional<EchoedRun> AwaitEcho(const std::filesystem::path& file,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ParseEcho(ReadHostFile(file));
}

}  // namespace platform::testing
