/* A library with the registration exports. DllRegisterServer leaves a mark in
 * the current folder (the loader makes that the library's folder) and
 * succeeds; DllUnregisterServer fails with E_FAIL. */
#include <stdio.h>

__attribute__((visibility("default"))) int DllRegisterServer(void) {
  FILE* f = fopen("registered.mark", "w");
  if (!f) return (int)0x80004005;
  fputs("1", f);
  fclose(f);
  return 0;
}

__attribute__((visibility("default"))) int DllUnregisterServer(void) { return (int)0x80004005; }
