// The plug-in's one export. Hosts call it with a zero-terminated request in the
// machine's ANSI code page and a zeroed buffer that they made large enough for
// the reply: its size is not passed, and the export keeps that shape because
// the suite's hosts call it so. The reply is copied without a terminating zero;
// on failure the buffer is not touched.
#include <cstdint>
#include <cstring>
#include <exception>

#include "taxshift/request_convert.h"

extern "C" __attribute__((visibility("default"))) bool RequestConvert(const char* request, char* reply,
                                                                    int32_t /*reserved*/) {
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
