/*
 * Gives the checker a throwaway machine: the constructor makes a unique folder under the system
 * temporary directory and points the platform layer at its prefix subfolder, NewFolder hands out
 * numbered folders inside it, and the destructor deletes the whole tree.
 */
#include "tools/nvpack/scratch_prefix.h"

#include <stdlib.h>

#include <stdexcept>

#include "install/services/log.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/sysinfo.h"

namespace nvpack {

namespace fs = std::filesystem;

ScratchPrefix::ScratchPrefix() {
  std::string templ = (fs::temp_directory_path() / "nvpack-XXXXXX").string();
  if (!mkdtemp(templ.data()))
    throw std::runtime_error("cannot make a scratch folder in " + fs::temp_directory_path().string());
  root_ = templ;
  std::string error;
  // The folder is removed before throwing, because the destructor does not run for a constructor
  // that throws.
  if (!platform::UsePrefix(root_ / "prefix", &error)) {
    std::error_code ec;
    fs::remove_all(root_, ec);
    throw std::runtime_error("scratch prefix: " + error);
  }
  // The installer's routines log; their lines stay in the scratch prefix.
  install::SetLogProgramPath("C:\\nvpack\\nvpack");
}

ScratchPrefix::~ScratchPrefix() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string ScratchPrefix::NewFolder() {
  // The counter makes each folder distinct within one object.
  const std::string folder = platform::GetTempPath() + "nvpack\\" + std::to_string(++folders_) + "\\";
  platform::ForceDirectories(folder);
  return folder;
}

}  // namespace nvpack
