/*
 * Sets the calling thread's character locale to C.UTF-8 while a LoadScope lives, restores the
 * previous one when it ends, and looks up VariantClear in a loaded module.
 */
#include <clocale>
#include <locale.h>

#include "platform/seven_zip_host.h"

namespace platform::seven_zip::host {

LoadScope::LoadScope() {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // If C.UTF-8 cannot be created, nothing is switched, and the destructor, seeing own_ unset,
  // restores nothing.
  if (utf8) {
    own_ = utf8;
    previous_ = uselocale(utf8);
  }
}

LoadScope::~LoadScope() {
  if (own_) {
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(own_));
  }
}

com::VariantClearFn VariantClear(const Module& library) {
  return library.Get<com::VariantClearFn>("VariantClear");
}

}  // namespace platform::seven_zip::host
