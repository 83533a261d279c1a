/* NvDemoCom.dll of the demo suite: a library with the registration exports
 * that the install descriptor asks to register. Each call appends one line to
 * "NvDemoCom.trace" beside the library, so that an install, repair or
 * uninstall shows afterwards which registrations ran. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#define S_OK 0
#define E_FAIL ((int)0x80004005)

static int Trace(const char* what) {
  Dl_info info;
  char path[4096];
  if (!dladdr((void*)&Trace, &info) || !info.dli_fname) return E_FAIL;
  const char* slash = strrchr(info.dli_fname, '/');
  size_t dir = slash ? (size_t)(slash - info.dli_fname) + 1 : 0;
  if (dir + sizeof "NvDemoCom.trace" > sizeof path) return E_FAIL;
  memcpy(path, info.dli_fname, dir);
  strcpy(path + dir, "NvDemoCom.trace");
  FILE* f = fopen(path, "a");
  if (!f) return E_FAIL;
  fprintf(f, "%s\n", what);
  return fclose(f) == 0 ? S_OK : E_FAIL;
}

__attribute__((visibility("default"))) int DllRegisterServer(void) { return Trace("DllRegisterServer"); }
__attribute__((visibility("default"))) int DllUnregisterServer(void) { return Trace("DllUnregisterServer"); }
