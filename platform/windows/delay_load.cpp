#include "platform/delay_load.h"

namespace platform {

// The Windows programs link their libraries statically: nothing is loaded late.
bool LoadLateLibraries(std::string*) { return true; }

}  // namespace platform
