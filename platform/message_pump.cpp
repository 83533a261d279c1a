/*
 * Holds one process-wide pump under a mutex; PumpMessages copies it before calling, so a pump can
 * call SetMessagePump without deadlock.
 */
#include "platform/message_pump.h"

#include <mutex>

namespace platform {
namespace {
std::mutex g_pumpMutex;
std::function<void()>& Pump() {
  static std::function<void()> pump;
  return pump;
}
}  // namespace

void PumpMessages() {
  std::function<void()> pump;
  {
    std::lock_guard lock(g_pumpMutex);
    pump = Pump();
  }
  if (pump) pump();
}

void SetMessagePump(std::function<void()> pump) {
  std::lock_guard lock(g_pumpMutex);
  Pump() = std::move(pump);
}

}  // namespace platform
