/* A library with the registration exports that leaves a trace beside itself
 * (the caller makes the library's folder the current folder). */
#include <stdio.h>

static int Trace(const char* what) {
  FILE* f = fopen("com.trace", "a");
  if (!f) return (int)0x80004005;
  fprintf(f, "%s\n", what);
  fclose(f);
  return 0;
}

__attribute__((visibility("default"))) int DllRegisterServer(void) { return Trace("registered"); }
__attribute__((visibility("default"))) int DllUnregisterServer(void) { return Trace("unregistered"); }
