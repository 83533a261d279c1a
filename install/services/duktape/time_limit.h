// The time limit of our Duktape build: the engine asks nv_script_time_is_up,
// with the heap's user data, every few hundred thousand instructions; a heap
// made with a ScriptClock as its user data is stopped at the clock's
// deadline. Once the answer is yes it stays yes, and the engine keeps
// throwing until the script has left every try, catch and finally: a script
// cannot catch its way past the limit. Built into the engine's own library so
// that every program that links the engine has the check.
#pragma once

#include <chrono>

namespace install {

struct ScriptClock {
  std::chrono::steady_clock::time_point deadline;
  bool expired = false;
};

}  // namespace install

// 1 once the clock behind udata has passed its deadline; 0 for a heap
// without one (nvpack's compile check).
extern "C" int nv_script_time_is_up(void* udata);
