/*
 * Answers the engine's time check: latches expired once the steady clock reaches the ScriptClock's
 * deadline.
 */
#include "install/services/duktape/time_limit.h"

extern "C" int nv_script_time_is_up(void* udata) {
  auto* clock = static_cast<install::ScriptClock*>(udata);
  if (!clock) return 0;
  if (!clock->expired && std::chrono::steady_clock::now() >= clock->deadline) clock->expired = true;
  return clock->expired ? 1 : 0;
}
