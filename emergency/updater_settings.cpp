#include "emergency/updater_settings.h"

#include "emergency/ini_lib.h"
#include "platform/files.h"

namespace emergency {

TUpdaterSettings TUpdaterSettings::Load(std::string_view iniFile) {
  TUpdaterSettings s;
  if (!platform::FileExists(iniFile)) return s;
  constexpr const char* kSection = "settings";
  s.manifestUrl = ReadIniString(iniFile, kSection, "ManifestUrl", s.manifestUrl);
  s.altManifestUrl = ReadIniString(iniFile, kSection, "AltManifestUrl", s.altManifestUrl);
  s.packagePublicKey = ReadIniString(iniFile, kSection, "PackagePublicKey", "");
  s.caFile = ReadIniString(iniFile, kSection, "CaFile", "");
  long long count = ReadIniInteger(iniFile, kSection, "CopyRetryCount", s.copyRetry.attempts);
  long long wait = ReadIniInteger(iniFile, kSection, "CopyRetryWaitMs", s.copyRetry.waitMs);
  if (count >= 0 && count <= 10000) s.copyRetry.attempts = static_cast<int>(count);
  if (wait >= 0 && wait <= 600000) s.copyRetry.waitMs = static_cast<uint32_t>(wait);
  return s;
}

}  // namespace emergency
