// nvpack works on the build machine's files, given as host paths. Where it
// reads them with the suite's own routines (which speak Windows paths), it
// does so inside a machine prefix of its own in a temporary folder: the
// user's prefix is neither used nor created, and nothing is left behind.
#pragma once

#include <filesystem>
#include <string>

namespace nvpack {

class ScratchPrefix {
 public:
  ScratchPrefix();  // throws std::runtime_error when it cannot be made
  ~ScratchPrefix();
  ScratchPrefix(const ScratchPrefix&) = delete;
  ScratchPrefix& operator=(const ScratchPrefix&) = delete;

  // A new empty folder inside the prefix, as a Windows path with a trailing
  // backslash.
  std::string NewFolder();

 private:
  std::filesystem::path root_;
  int folders_ = 0;
};

}  // namespace nvpack
