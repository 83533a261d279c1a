#include "platform/seven_zip_host.h"
#include "platform/windows/win32.h"

#include <propidl.h>

namespace platform::seven_zip::host {

LoadScope::LoadScope() = default;
LoadScope::~LoadScope() = default;

com::VariantClearFn VariantClear(const Module&) {
  // The library's PROPVARIANT is laid out as the system's, and its strings
  // come from the system's BSTR allocator.
  return reinterpret_cast<com::VariantClearFn>(&::PropVariantClear);
}

}  // namespace platform::seven_zip::host
