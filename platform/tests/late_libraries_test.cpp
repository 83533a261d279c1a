#include "platform/delay_load.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {

struct ProbeRun {
  int exitCode = -1;
  std::string output;
};

ProbeRun RunProbe(const std::string& libraryPath, const std::string& library) {
  const std::string probe = (testing::BinDir() / "nv_test_late_probe").string();
  ProbeRun r;
  const std::string argument = library.empty() ? "" : " '" + library + "'";
  FILE* pipe = ::popen(("env LD_LIBRARY_PATH='" + libraryPath + "' '" + probe + "'" + argument + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.output.append(buffer, n);
  const int status = ::pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A missing late library is a clear error when the program loads its late
// libraries, before any operation; found, its functions are called as usual.
// Loading one library by name leaves the others (here one that is missing
// everywhere) for later.
TEST(LateLibrariesTest, LoadedTogetherBeforeTheFirstCall) {
  struct Case {
    bool libraryFound;
    std::string library;  // empty: all of them
    int exitCode;
    const char* output;
  };
  const std::string found = (testing::BinDir().parent_path() / "late-library").string();
  const Case cases[] = {
      {true, "libnv_test_late", 0, "answer 42\n"},
      {false, "libnv_test_late", 1, "a library the program needs cannot be loaded: libnv_test_late.so: "},
      {true, "", 1, "a library the program needs cannot be loaded: libnv_test_absent.so: "},
      {false, "", 1, "a library the program needs cannot be loaded: libnv_test_late.so: "},
  };
  for (const auto& c : cases) {
    const ProbeRun r = RunProbe(c.libraryFound ? found : "", c.library);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.library << "\n" << r.output;
    EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << c.library << "\n" << r.output;
  }
}

}  // namespace
}  // namespace platform
