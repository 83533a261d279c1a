// The volume serial as Windows shows it ("1A2B3C4D").
#include <cstdio>

#include "platform/drives.h"

namespace platform {

std::string FormatVolumeSerial(uint32_t serial) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

}  // namespace platform
