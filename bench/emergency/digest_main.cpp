// Digests files the way the updater's file check does (GetFileMd5 through the
// host layer) and prints them in md5sum's form, so that the two can be timed
// over the same files and their output compared.
#include <clocale>
#include <cstdio>
#include <string>

#include "emergency/file_digest.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  std::string error;
  if (!platform::InitMachine(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    std::string digest = emergency::GetFileMd5(platform::ToWindowsPath(argv[i]));
    if (digest.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      ++failures;
      continue;
    }
    std::printf("%s  %s\n", platform::LowerCase(digest).c_str(), argv[i]);
  }
  return failures == 0 ? 0 : 1;
}
