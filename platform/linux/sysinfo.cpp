/*
 * Answers Windows system queries on the host. The version, user and computer names come from the
 * current machine's configuration, the Windows folders are fixed texts, and tick counts read the
 * steady clock. Temporary file names are claimed by exclusively creating the mapped host file.
 */
#include "platform/sysinfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/winpath.h"

namespace platform {

WindowsVersionInfo GetVersionInfo() { return Machine::Current().config().version; }

std::string GetWindowsDirectory() { return "C:\\Windows"; }
std::string GetSystemDirectory() { return "C:\\Windows\\System32"; }

std::string GetTempPath() { return "C:\\users\\" + Machine::Current().config().userName + "\\Temp\\"; }

std::string GetUserName() { return Machine::Current().config().userName; }
std::string GetComputerName() { return Machine::Current().config().computerName; }

uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Keeps the low 32 bits, so the count wraps to zero every 2^32 ms, about 49.7 days.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::string GetTempFileName(std::string_view dir, std::string_view prefix) {
  // One generator per thread, seeded once, so threads never share its state.
  static thread_local std::mt19937 rng(std::random_device{}());
  const std::string folder = IncludeTrailingBackslash(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char hex[8];
    // At most four hex digits: 0x1A2B with prefix "tmpfile" gives "tmp1A2B.tmp".
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(rng() & 0xFFFF));
    const std::string name = folder + std::string(prefix.substr(0, 3)) + hex + ".tmp";
    auto host = ToHostPath(name);
    if (!host) return {};
    // O_EXCL fails with EEXIST when the name is taken, which leads to another of the 100 tries.
    const int fd = ::open(host->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      NotePathAdded(*host);
      SetLastError(kErrorSuccess);
      return name;
    }
    if (errno != EEXIST) {
      FailWithErrno(errno);
      return {};
    }
  }
  FailWith(kErrorFileExists);
  return {};
}

}  // namespace platform
