// On Windows the machine is the one the program runs on: there is no prefix
// to open, and nothing of the machine's settings is read from a file.
#include "platform/machine.h"

namespace platform {

bool InitMachine(std::string*, RegistryOpening) { return true; }

bool UsePrefix(const std::filesystem::path&, std::string*, RegistryOpening) { return true; }

std::filesystem::path DefaultPrefixPath() { return {}; }

// The C run-time reads the system's time zone itself.
void ReadTimeZoneOnce() {}

}  // namespace platform
