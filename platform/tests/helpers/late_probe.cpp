// A program that delay-loads the test's late library and one that is never
// built: it loads its late libraries as an operation's start does (all of
// them, or with an argument the one whose name begins with it), then calls
// into the test's library. Prints the answer (exit 0) or the loading error
// (exit 1).
#include <cstdio>
#include <string>

#include "platform/delay_load.h"

extern "C" int nv_test_late_answer(int x);

int main(int argc, char** argv) {
  std::string error;
  const bool loaded = argc > 1 ? platform::LoadLateLibrary(argv[1], &error) : platform::LoadLateLibraries(&error);
  if (!loaded) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::printf("answer %d\n", nv_test_late_answer(1));
  return 0;
}
