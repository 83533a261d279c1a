/*
 * Holds each thread's last error, starting at success; FailWith stores a code and returns false so
 * failure paths can return it directly.
 */
#include "platform/last_error.h"

namespace platform {
namespace {
thread_local uint32_t t_lastError = kErrorSuccess;
}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

bool FailWith(uint32_t code) {
  t_lastError = code;
  return false;
}

}  // namespace platform
