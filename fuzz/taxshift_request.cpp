// Requests a host program hands the conversion plug-in (XML in the ANSI code
// page, a package of files to convert): read, and served as RequestConvert
// serves them, in the fuzz prefix.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "taxshift/package_request.h"
#include "taxshift/reply_limit.h"
#include "taxshift/request_convert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseFuzzPrefix();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view request = fuzz::AsText(data, size);
  const auto parsed = taxshift::ParsePackage(platform::AnsiToUtf8(request));
  const auto reply = taxshift::RequestConvert(request);
  // A reply is only given to a request that names files, and never outgrows
  // the buffer that hosts make from the request.
  if (reply) {
    fuzz::Check(parsed && !parsed->files.empty(), "a reply to a request without files");
    fuzz::Check(reply->size() <= taxshift::ReplyLimit(request.size()), "a reply longer than its limit");
  }
  return 0;
}
