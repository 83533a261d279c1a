// A program that delay-loads the test's late library: it loads its late
// libraries as an operation's start does, then calls into the library.
// Prints the answer (exit 0) or the loading error (exit 1).
#include <cstdio>
#include <string>

#include "platform/delay_load.h"

extern "C" int nv_test_late_answer(int x);

int main() {
  std::string error;
  if (!platform::LoadLateLibraries(&error)) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::printf("answer %d\n", nv_test_late_answer(1));
  return 0;
}
