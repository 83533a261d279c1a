/* A product program of the demo suite (NvTax.exe, NvTools.exe, NvInvoice.exe):
 * it says which product it is and from where it runs, so that a person who
 * starts it from a shortcut or the finish page sees the right program.
 * "--wait N" keeps it running for N seconds, for trying the hooks that end
 * the suite's running programs before files are replaced. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef PRODUCT_NAME
#define PRODUCT_NAME "NvDemo"
#endif

int main(int argc, char** argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  printf("%s.exe (%s)", PRODUCT_NAME, self);
  for (int i = 1; i < argc; ++i) printf(" %s", argv[i]);
  printf("\n");
  fflush(stdout);
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--wait") == 0) sleep((unsigned)atoi(argv[i + 1]));
  }
  return 0;
}
