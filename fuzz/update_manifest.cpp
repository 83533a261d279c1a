// The updater's manifest (ZelEmergency.json, in the ANSI code page): package
// address and digests, the files to check, the regions it is meant for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "emergency/archive_reader.h"
#include "emergency/setup_info.h"
#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = platform::AnsiToUtf8(fuzz::AsText(data, size));
  for (int netType : {0, 1}) {
    emergency::TSetupInfo info;
    info.NetType = netType;
    std::string error;
    if (!info.LoadFromText(text, error)) {
      fuzz::Check(!error.empty(), "a refused manifest has no reason");
      continue;
    }
    // Every file it names lies inside the updated folder.
    for (int i = 0; i < info.Files.Count(); ++i) {
      const std::string& name = info.Files.Items(i)->FileName;
      fuzz::Check(name.empty() || emergency::IsSafeEntryName(name), "a manifest file lies outside", name);
    }
    fuzz::Check(info.SetupFile.empty() || emergency::IsSafeEntryName(info.SetupFile),
                "the manifest's setup file lies outside", info.SetupFile);
  }
  return 0;
}
