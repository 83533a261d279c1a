// Waits for the number of milliseconds given as its argument (default one
// minute), so that tests have a real process to find and end.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  long ms = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60000;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
