// A package's archive through the installer's reader (zip, rar or 7z by its
// first bytes), extracted into a folder of the fuzz prefix: whatever the
// archive holds, nothing lands beside that folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/services/archive_extract.h"
#include "install/services/log.h"

namespace {
constexpr char kArchive[] = "C:\\Fuzz\\In\\package.dat";
constexpr char kBox[] = "C:\\Fuzz\\Out";
constexpr char kDest[] = "C:\\Fuzz\\Out\\Dest";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseFuzzPrefix();
  install::SetLogProgramPath(fuzz::kLogProgram);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteWindowsFile(kArchive, fuzz::AsText(data, size));
  fuzz::ResetWindowsFolder(kBox);
  fuzz::ResetWindowsFolder(kDest);
  std::string error;
  if (!install::ExtractCompressFile(kArchive, kDest, error, "*.*"))
    fuzz::Check(!error.empty(), "a failed extraction has no reason");
  for (const std::string& path : fuzz::HostTree(kBox))
    fuzz::Check(path == "Dest" || path.starts_with("Dest/"), "an entry landed outside its folder", path);
  return 0;
}
