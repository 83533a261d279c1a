// One run of the installer's own unpacking or tree copy on host folders, for
// hyperfine to time beside bsdtar and cp (see run.sh):
//   bench_archives extract ARCHIVE DESTDIR
//   bench_archives copytree SRCDIR DESTDIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "install/services/archive_extract.h"
#include "install/services/dir_tree.h"
#include "platform/machine.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_archives extract ARCHIVE DESTDIR | copytree SRCDIR DESTDIR\n");
    return 2;
  }
  std::string error;
  if (!platform::InitMachine(&error)) {
    std::fprintf(stderr, "bench_archives: %s\n", error.c_str());
    return 1;
  }
  const std::string mode = argv[1];
  const std::string from = platform::ToWindowsPath(std::filesystem::absolute(argv[2]));
  const std::string to = platform::ToWindowsPath(std::filesystem::absolute(argv[3]));
  if (mode == "extract") {
    if (!install::ExtractCompressFile(from, to, error, "*.*")) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (mode == "copytree") return install::CopyDirTree(from, to) ? 0 : 1;
  std::fprintf(stderr, "bench_archives: unknown mode '%s'\n", mode.c_str());
  return 2;
}
