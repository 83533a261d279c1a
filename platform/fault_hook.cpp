/*
 * Keeps one process-wide fault handler that operations consult through FaultInjected. An atomic
 * flag set alongside it keeps the unarmed check to one load.
 */
#include "platform/fault_hook.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/last_error.h"

namespace platform {
namespace {

std::atomic<bool> g_armed{false};
std::mutex g_mutex;

FaultHandler& Handler() {
  // Never freed, so calls made during static destruction still find it.
  static FaultHandler* handler = new FaultHandler;  // outlives static destruction
  return *handler;
}

}  // namespace

void SetFaultHandler(FaultHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Handler() = std::move(handler);
  g_armed.store(static_cast<bool>(Handler()));
}

void FailNthOperation(FaultOp op, int n, uint32_t error) {
  auto seen = std::make_shared<int>(0);
  // The counter is shared by every copy. With n = 2, the first matching call returns 0, the second
  // the error, and later ones 0 again.
  SetFaultHandler([op, n, error, seen](FaultOp current, std::string_view) -> uint32_t {
    if (current != op) return 0;
    return ++*seen == n ? error : 0;
  });
}

bool FaultInjected(FaultOp op, std::string_view path) {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  FaultHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copied under the lock and run outside it, so the handler may itself call SetFaultHandler
    // without deadlocking.
    handler = Handler();
  }
  if (!handler) return false;
  const uint32_t error = handler(op, path);
  if (error == 0) return false;
  SetLastError(error);
  return true;
}

}  // namespace platform
