// The device library's listing of a private-area folder (CR LF lines of
// name=value fields with "&eq%" and "&lim%" in values), and the names of the
// upgrade packages that the public area's listing gives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/device/upgrade_package.h"
#include "install/device/vobl_rw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  const auto entries = install::ParseFileListText(text);
  fuzz::Check(entries.size() <= lines, "more entries than lines");
  for (const install::TfileInfor& entry : entries) {
    fuzz::Check(entry.Size >= 0 && entry.Size <= 0xFFFFFFFFLL, "a size outside the library's 32 bits");
    auto name = install::ParseUpgradePackageName(entry.File);
    if (!name) continue;
    // The installer writes names with the same routine; what it reads back
    // from a name it wrote must be what it put in.
    const std::string again = install::MakeUpgradePackageName(name->productCode, name->baseVersion,
                                                               name->targetVersion, name->crc);
    auto reread = install::ParseUpgradePackageName(again);
    fuzz::Check(reread && reread->productCode == name->productCode && reread->baseVersion == name->baseVersion &&
                    reread->targetVersion == name->targetVersion && reread->crc == name->crc,
                "an upgrade package name does not read back", again);
  }
  // A whole input as one file name, as a folder scan hands it over.
  install::ParseUpgradePackageName(text);
  return 0;
}
