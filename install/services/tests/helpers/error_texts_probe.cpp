// Asks for error texts from several threads at once while ErrorTexts.txt is
// missing beside it, then puts a table there and asks once more. Writes to
// probe.out beside itself: how many answers were not empty, and the last one.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "install/services/log.h"
#include "platform/files.h"
#include "platform/paths.h"

int main() {
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&found] {
      for (int i = 0; i < 500; ++i) {
        if (!install::GetLastErrorText(2).empty()) ++found;
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string dir = platform::GetModuleDir();
  if (!platform::WriteStringToFile(dir + "ErrorTexts.txt", "2\tlate text\n")) return 2;
  const std::string after = install::GetLastErrorText(2);
  return platform::WriteStringToFile(dir + "probe.out", std::to_string(found.load()) + "\n" + after + "\n") ? 0 : 3;
}
