// The resolver of delay-loaded libraries (cmake/DelayLoad.cmake makes the
// entries and tables): the first call of a function of such a library lands
// here, once per function; the library is loaded then, the slot of the
// function filled, and every later call goes straight through the slot.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Laid out by the generated tables.
struct DelayTable {
  const char* library;
  std::atomic<void*> handle;
  std::atomic<void*>* slots;
  const char* const* names;
};

// A library or function that the program was built with and that is missing
// now is an installation fault, reported as the system's loader reports one
// at a program's start.
[[noreturn]] void CannotLoad(const char* what) {
  const char* why = ::dlerror();
  std::fprintf(stderr, "%s: error while loading %s: %s\n", program_invocation_short_name, what, why ? why : "not found");
  std::fflush(stderr);
  std::_Exit(127);
}

}  // namespace

extern "C" void* nv_delay_resolve(DelayTable* table, unsigned index) {
  void* handle = table->handle.load(std::memory_order_acquire);
  if (!handle) {
    // Two threads may both get here; the loader counts the second load, and
    // both handles are the same.
    handle = ::dlopen(table->library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) CannotLoad(table->library);
    table->handle.store(handle, std::memory_order_release);
  }
  void* function = ::dlsym(handle, table->names[index]);
  if (!function) CannotLoad(table->names[index]);
  table->slots[index].store(function, std::memory_order_release);
  return function;
}
