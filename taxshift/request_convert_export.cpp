// The plug-in's one export. Hosts call it with a zero-terminated request in the
// machine's ANSI code page and a zeroed buffer that they made large enough for
// the reply: its size is not passed, and the export keeps that shape because
// the suite's hosts call it so. The reply is copied without a terminating zero;
// on failure the buffer is not touched.
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>

#include "taxshift/request_convert.h"
#include "taxshift/request_convert_abi.h"

#if defined(_WIN32)
// TaxShift.def names the export, undecorated on 32-bit Windows too.
#define NV_PLUGIN_EXPORT extern "C"
#else
#define NV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

NV_PLUGIN_EXPORT bool NV_PLUGIN_CALL RequestConvert(const char* request, char* reply, int32_t /*reserved*/) {
  if (!request || !reply) return false;
  try {
    std::optional<std::string> answer = taxshift::RequestConvert(request);
    if (!answer) return false;
    std::memcpy(reply, answer->data(), answer->size());
    return true;
  } catch (...) {
    // Nothing may unwind into the host.
    return false;
  }
}

// The host's type and the export must agree.
static_assert(std::is_same_v<decltype(&RequestConvert), taxshift::RequestConvertFn>);
