// Registry files (.reg, "Windows Registry Editor Version 5.00", UTF-16LE or
// UTF-8): parsed, written out again, and imported into the fuzz prefix's
// registry as nvreg import does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/reg_file.h"

namespace {
std::string Describe(const platform::RegFile& file) {
  std::string out;
  for (const auto& key : file.keys) {
    out += std::to_string(static_cast<int>(key.root)) + '[' + key.path + ']' + (key.remove ? "-" : "") + '\n';
    for (const auto& v : key.values) {
      out += v.value.name + '=' + std::to_string(static_cast<uint32_t>(v.value.type)) + ':' + v.value.text + ':' +
             std::to_string(v.value.dword) + (v.remove ? "-" : "") + '\n';
    }
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseFuzzPrefix();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::RegFile file;
  std::string error;
  if (!platform::ParseRegFile(fuzz::AsText(data, size), file, &error)) {
    fuzz::Check(!error.empty(), "a refused registry file has no reason");
    return 0;
  }
  // What the editor writes reads back as the same keys and values, in either encoding.
  for (auto encoding : {platform::RegFileEncoding::kUtf8, platform::RegFileEncoding::kUtf16}) {
    const std::string written = platform::FormatRegFile(file, encoding);
    platform::RegFile again;
    fuzz::Check(platform::ParseRegFile(written, again, &error), "a written registry file does not parse", error);
    fuzz::Check(Describe(again) == Describe(file), "a written registry file reads back differently", written);
  }

  platform::ApplyRegFile(file, &error);
  return 0;
}
