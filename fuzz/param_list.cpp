// Name=value lists: the program's parameters ("Silent=1;Operation=install",
// joined over all arguments), the escaped lists that packages and the
// conversion plug-in carry ("&eq%" for "=", "&lim%" for ";").
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "install/services/parse_param_service.h"
#include "install/services/path_vars.h"
#include "taxshift/param_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  // A NUL separates the program's arguments.
  std::vector<std::string> args;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  const install::TParseParamService service(args);
  for (const auto& [name, value] : service.Params().Items()) {
    fuzz::Check(service.HasParam(name), "a parameter read is not found", name);
    fuzz::Check(service.GetParamValue(name) == value, "a parameter's value changes", name);
    install::GetListValue(text, name);
    taxshift::ParamValue(text, name);
  }

  install::DecodeParamText(text);
  taxshift::DecodeParamText(text);
  // A value that a writer encodes decodes to itself (a value holding "&"
  // may already read as an escape).
  if (text.find('&') == std::string_view::npos)
    fuzz::Check(install::DecodeParamText(install::EncodeParamText(text)) == text, "an encoded value decodes to another");
  return 0;
}
