// Fake product / companion program for the updater's tests.
//
// On start it appends "started <pid>" to "<its own path>.trace", followed by
// " marked" when its environment carries the updater's restart mark. It then stays
// running for up to 60 seconds when started with "--stay" or when the file
// "<its own path>.stay" exists, so that tests can see a running image being
// moved aside or a running product being ended and restarted.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 2;
  {
    std::ofstream trace(self.string() + ".trace", std::ios::app);
    trace << "started " << ::getpid() << (std::getenv("ZELEMERGENCY_RESTARTED") ? " marked" : "") << "\n";
  }
  bool stay = (argc > 1 && std::strcmp(argv[1], "--stay") == 0) ||
              std::filesystem::exists(self.string() + ".stay", ec);
  if (stay) std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
