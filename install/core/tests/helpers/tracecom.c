/* A library with the registration exports that leaves a trace beside itself
 * (the caller makes the library's folder the current folder), or in the file
 * NV_COM_TRACE names, which outlives an uninstall. */
#include <stdio.h>
#include <stdlib.h>

static int Trace(const char* what) {
  const char* named = getenv("NV_COM_TRACE");
  FILE* f = fopen(named && *named ? named : "com.trace", "a");
  if (!f) return (int)0x80004005;
  fprintf(f, "%s\n", what);
  fclose(f);
  return 0;
}

__attribute__((visibility("default"))) int DllRegisterServer(void) { return Trace("registered"); }
__attribute__((visibility("default"))) int DllUnregisterServer(void) { return Trace("unregistered"); }
