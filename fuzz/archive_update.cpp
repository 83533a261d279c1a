// An update package through the updater's reader, as 7z and as zip: listed,
// then extracted into a folder of the fuzz prefix. What the listing lets
// through is inside the folder, and nothing lands beside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emergency/archive_reader.h"
#include "fuzz/fuzz_support.h"

namespace {
constexpr char kArchive[] = "C:\\Fuzz\\In\\update.pkg";
constexpr char kBox[] = "C:\\Fuzz\\Out";
constexpr char kDest[] = "C:\\Fuzz\\Out\\Dest";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseFuzzPrefix();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteWindowsFile(kArchive, fuzz::AsText(data, size));
  for (emergency::ArchiveFormat format : {emergency::ArchiveFormat::k7z, emergency::ArchiveFormat::kZip}) {
    std::vector<std::string> files;
    std::string error;
    bool refused = false;
    if (emergency::ListArchive(kArchive, format, files, error, &refused)) {
      for (const std::string& name : files)
        fuzz::Check(emergency::IsSafeEntryName(name), "a listed entry is not safe", name);
    } else {
      fuzz::Check(!error.empty(), "a failed listing has no reason");
      fuzz::Check(files.empty(), "a failed listing leaves names behind");
    }
    fuzz::ResetWindowsFolder(kBox);
    fuzz::ResetWindowsFolder(kDest);
    if (!emergency::ExtractArchive(kArchive, format, kDest, error)) fuzz::Check(!error.empty(), "a failed extraction has no reason");
    for (const std::string& path : fuzz::HostTree(kBox))
      fuzz::Check(path == "Dest" || path.starts_with("Dest/"), "an entry landed outside its folder", path);
  }
  return 0;
}
