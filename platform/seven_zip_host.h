// What the 7-Zip binding takes from each back end.
#pragma once

#include "platform/module.h"
#include "platform/seven_zip_com.h"

namespace platform::seven_zip::host {

// Held while the library loads. On Linux the library turns names that are
// not stored as Unicode (zip names without the UTF-8 flag) into text as
// UTF-8 when the locale of the thread that loads it is a UTF-8 one, else
// through the C library's current locale. It is loaded under a UTF-8
// locale, so that every such name comes through the same way: as UTF-8 where
// the bytes are UTF-8, each other byte b as the character U+EF00 + b. The
// Windows library needs nothing.
class LoadScope {
 public:
  LoadScope();
  ~LoadScope();
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  void* previous_ = nullptr;
  void* own_ = nullptr;
};

// What frees a PROPVARIANT that the library filled: the library's own
// export on Linux, the system's PropVariantClear on Windows. Null when the
// library has none.
com::VariantClearFn VariantClear(const Module& library);

}  // namespace platform::seven_zip::host
