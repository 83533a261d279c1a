// The region filter of the update manifest: which machines, by the region
// code of their tax authority, take an update.
#pragma once

#include <string>

#include "emergency/setup_info.h"

namespace emergency {

// The machine's region code from "\Norvane\Common\NVCommon.ini" on the Windows
// drive (creating the folder when missing): characters 2 to 5 of [QYXX] SWJGDM
// when it has 6 or more, else [Common] Areacode. False when there is none.
bool GetAreaCode(std::string& code);

// Whether the filter lets a machine with this code update. The empty code
// always passes; "4403" is only ever matched by name.
bool AreaEnabled(const std::string& code, const TCodeList& enable);
bool AreaExcepted(const std::string& code, const TCodeList& except);

}  // namespace emergency
