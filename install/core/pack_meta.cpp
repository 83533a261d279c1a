#include "install/core/pack_meta.h"

#include "install/services/version_text.h"

namespace install {

std::string TSetUpInfo::MinVer() const { return AddVersionPrefix(GetValue("MinVer")); }
std::string TSetUpInfo::Version() const { return AddVersionPrefix(GetValue("Version")); }

TPackMeta::TPackMeta()
    : sytemInfo_(this), setUpInfo_(this), regInfo_(this), extraInfo_(this), shortCut_(this) {
  // Package authors write section headers in any letter case.
  SetSectionMatch(IniNameMatch::kIgnoreCase);
}

TPackMeta::~TPackMeta() { SaveOnce(); }

}  // namespace install
