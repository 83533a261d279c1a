// A package's install descriptor (install.xml): files with their flags and
// target folders, and the outline of folders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/core/install_descriptor.h"

namespace {
std::string Walk(const install::IXMLINSTALLType& descriptor) {
  std::string seen;
  auto files = descriptor.FILES();
  for (int i = 0; i < files->Count(); ++i) {
    auto file = files->FILE(i);
    seen += file->Get_replace() + file->Get_register() + file->Get_Dir() + file->Get_Uninstall() +
            file->Get_targetdir() + file->Text() + '\n';
    fuzz::Check(install::FindFileEntry(descriptor, "X:\\Extract\\", "X:\\Extract\\" + file->Text()) >= 0 ||
                    file->Text().starts_with('\\'),
                "a listed file is not found by its own name", file->Text());
  }
  auto outline = descriptor.ROUTLINE();
  for (int i = 0; i < outline->Count(); ++i) seen += outline->PATH(i)->Get_dest() + '\n';
  return seen;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<install::IXMLINSTALLType> descriptor;
  try {
    descriptor = install::LoadINSTALLFromText(fuzz::AsText(data, size), "install.xml");
  } catch (const install::EXMLDocError&) {
    return 0;  // refused with its reason: what bad input should get
  }
  const std::string seen = Walk(*descriptor);

  // The document as the descriptor writes it reads again with the same content.
  std::shared_ptr<install::IXMLINSTALLType> again;
  try {
    again = install::LoadINSTALLFromText(descriptor->XML(), "install.xml (written)");
  } catch (const install::EXMLDocError& e) {
    fuzz::Fail("a loaded descriptor's own text does not load", e.what());
  }
  fuzz::Check(Walk(*again) == seen, "a descriptor's own text reads back differently");
  return 0;
}
