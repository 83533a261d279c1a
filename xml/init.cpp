/*
 * Runs libxml2's process set-up once, however many threads call it, adding the code page encodings
 * on Windows.
 */
#include "xml/init.h"

#include <libxml/parser.h>

#include <mutex>

#include "xml/code_page_encodings.h"

namespace nvxml {

void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
#ifdef _WIN32
    RegisterCodePageEncodings();
#endif
  });
}

}  // namespace nvxml
