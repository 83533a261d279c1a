// Entry names and link targets of archives, as the installer's and the
// updater's readers judge them before anything is written: a name they let
// through must land inside the destination folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "emergency/archive_reader.h"
#include "fuzz/fuzz_support.h"
#include "install/services/archive_entry_names.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace {
constexpr char kDest[] = "C:\\Fuzz\\Dest";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseFuzzPrefix();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  // Entry name, then after a NUL the link target.
  const size_t nul = text.find('\0');
  const std::string_view name = text.substr(0, nul);
  const std::string_view link = nul == std::string_view::npos ? std::string_view{} : text.substr(nul + 1);
  const std::string dest = std::string(kDest) + "\\";

  if (const auto relative = install::SafeEntryPath(name)) {
    const std::string target = dest + *relative;
    // A name the host layer cannot map is refused there; one it maps stays inside.
    if (!platform::HostPathOrEmpty(target).empty())
      fuzz::Check(fuzz::ResolvesInside(target, kDest), "an accepted entry lands outside", *relative);
    if (!link.empty() && install::LinkStaysInside(*relative, link)) {
      std::string folder = dest + *relative;
      folder.erase(folder.find_last_of('\\') + 1);
      const std::string linked = folder + std::string(link);
      if (!platform::HostPathOrEmpty(linked).empty())
        fuzz::Check(fuzz::ResolvesInside(linked, kDest), "an accepted link leads outside", std::string(link));
    }
  }
  if (emergency::IsSafeEntryName(name)) {
    const std::string target = dest + std::string(name);
    if (!platform::HostPathOrEmpty(target).empty())
      fuzz::Check(fuzz::ResolvesInside(target, kDest), "an accepted update entry lands outside", name);
  }
  for (bool flagged : {false, true}) {
    const std::string utf8 = install::ZipNameToUtf8(name, flagged);
    fuzz::Check(platform::IsValidUtf8(utf8), "a zip name converts to broken UTF-8", utf8);
  }
  return 0;
}
