// The software descriptors of device products ("softconfig_*.app"): either
// JSON with an object "softconfig", or XML enciphered with the device
// passphrase whose document element holds the element SoftWare.
#pragma once

#include <string>
#include <string_view>

#include "install/core/rkb_interfaces.h"

namespace install {

// The software name a descriptor file stands for ("" when it cannot be read).
std::string SoftwareNameOf(std::string_view descriptorFile);

// Upper-cases the value and puts in "%SOFTPATH%", "%YWXTPATH%" and
// "%APPLOAD%" from what the descriptor has read so far.
std::string ExpandSoftPath(std::string_view value, const TAppSoftCfgInfo& cfg);

// Fills cfg from the descriptor (cfg.AppLoad and cfg.RKXYwxtPathBase are set
// by the caller). A missing descriptor file parses as empty. False with
// errorText when the file cannot be deciphered or read.
bool ParseAppSoftConfig(std::string_view descriptorFile, std::string_view appFile, TAppSoftCfgInfo& cfg,
                        std::string& errorText);

// The version in a product's application descriptor (framed, configuration
// passphrase); "" with a log line when it cannot be read.
std::string ReadAppDescriptorVersion(std::string_view appFile);

}  // namespace install
