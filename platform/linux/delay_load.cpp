// The resolver of delay-loaded libraries (cmake/DelayLoad.cmake makes the
// entries and tables). LoadLateLibraries fills every slot before the first
// operation; a call that comes before it (the window's start reads the
// package set's ciphered files) lands in nv_delay_resolve at the first call
// of each function instead.
#include "platform/delay_load.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Laid out by the generated tables.
struct DelayTable {
  const char* library;
  std::atomic<void*> handle;
  std::atomic<void*>* slots;
  const char* const* names;
  size_t count;
};

}  // namespace

// Every table of the program, listed by the generated files in one section.
extern "C" DelayTable* const __start_nv_delay_tables[] __attribute__((weak, visibility("hidden")));
extern "C" DelayTable* const __stop_nv_delay_tables[] __attribute__((weak, visibility("hidden")));

namespace {

// Null with the loader's text in *why.
void* Resolve(DelayTable* table, size_t index, std::string* why) {
  void* handle = table->handle.load(std::memory_order_acquire);
  if (!handle) {
    // Two threads may both get here; the loader counts the second load, and
    // both handles are the same.
    handle = ::dlopen(table->library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
      const char* text = ::dlerror();
      // The loader's text names the library.
      *why = text ? text : std::string(table->library) + ": not found";
      return nullptr;
    }
    table->handle.store(handle, std::memory_order_release);
  }
  void* function = ::dlsym(handle, table->names[index]);
  if (!function) {
    *why = std::string(table->library) + ": no function " + table->names[index];
    return nullptr;
  }
  table->slots[index].store(function, std::memory_order_release);
  return function;
}

}  // namespace

// A library or function that the program was built with and that is missing
// now is an installation fault, reported as the system's loader reports one
// at a program's start.
extern "C" void* nv_delay_resolve(DelayTable* table, unsigned index) {
  std::string why;
  void* function = Resolve(table, index, &why);
  if (function) return function;
  std::fprintf(stderr, "%s: error while loading %s\n", program_invocation_short_name, why.c_str());
  std::fflush(stderr);
  std::_Exit(127);
}

namespace platform {

namespace {

// Resolves every function of the tables whose library begins with `prefix`
// (all of them for an empty one).
bool LoadTables(std::string_view prefix, std::string* error) {
  if (!__start_nv_delay_tables) return true;
  for (DelayTable* const* table = __start_nv_delay_tables; table != __stop_nv_delay_tables; ++table) {
    if (!std::string_view((*table)->library).starts_with(prefix)) continue;
    for (size_t i = 0; i < (*table)->count; ++i) {
      std::string why;
      if (!Resolve(*table, i, &why)) {
        if (error) *error = "a library the program needs cannot be loaded: " + why;
        return false;
      }
    }
  }
  return true;
}

std::mutex g_loading;

}  // namespace

bool LoadLateLibraries(std::string* error) {
  static bool loaded = false;
  std::lock_guard lock(g_loading);
  if (!loaded) loaded = LoadTables({}, error);
  return loaded;
}

bool LoadLateLibrary(std::string_view library, std::string* error) {
  std::lock_guard lock(g_loading);
  return LoadTables(library, error);
}

}  // namespace platform
