// Names that the device, its lists and archives, or a package hand us for
// local files and folders (the mirror's GUID, a software archive, an apps
// code): each must stay one plain name inside the folder it is put in.
#pragma once

#include <string_view>

#include "install/services/archive_entry_names.h"

namespace install {

inline bool IsPlainName(std::string_view name) {
  auto safe = SafeEntryPath(name);
  return safe && *safe == name && name.find('\\') == std::string_view::npos;
}

}  // namespace install
