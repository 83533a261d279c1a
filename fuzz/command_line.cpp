// Windows command lines (uninstall commands from the registry, run entries):
// the splitting CommandLineToArgvW does and the quoting that undoes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/processes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line = fuzz::AsText(data, size);
  const std::vector<std::string> argv = platform::CommandLineToArgv(line);
  fuzz::Check(!argv.empty(), "a command line gives no program name");

  // Quoting each argument after the first and splitting again gives them back
  // unchanged (the program name follows rules of its own).
  if (argv.size() > 1) {
    std::string rebuilt = "prog.exe";
    for (size_t i = 1; i < argv.size(); ++i) {
      // A NUL ends a Windows command line; such an argument cannot be passed on.
      if (argv[i].find('\0') != std::string::npos) return 0;
      rebuilt += ' ';
      rebuilt += platform::QuoteArgument(argv[i]);
    }
    const std::vector<std::string> again = platform::CommandLineToArgv(rebuilt);
    fuzz::Check(again.size() == argv.size(), "quoted arguments split into another count", rebuilt);
    for (size_t i = 1; i < argv.size(); ++i)
      fuzz::Check(again[i] == argv[i], "a quoted argument comes back changed", argv[i]);
  }
  return 0;
}
