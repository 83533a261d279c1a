/*
 * Loads the updater's settings from one ini file, starting from the struct's defaults and
 * replacing only keys that are present and valid. String keys are taken as written. Each numeric
 * key goes through ReadBounded, which keeps the earlier value when the number is out of range. The
 * manifest size bound is read after the download bound and then clamped to it, so the order of
 * those reads matters.
 */
#include "emergency/updater_settings.h"

#include <algorithm>

#include "emergency/ini_lib.h"
#include "platform/files.h"

namespace emergency {
namespace {

constexpr const char* kSection = "settings";

// A number outside [low, high] keeps the default: a typing error must not
// switch a bound off.
template <typename T>
void ReadBounded(std::string_view iniFile, const char* key, T& value, long long low, long long high) {
  // The current value is passed as the default, so a missing key returns it unchanged and the
  // range test below passes it through.
  const long long read = ReadIniInteger(iniFile, kSection, key, static_cast<long long>(value));
  if (read >= low && read <= high) value = static_cast<T>(read);
}

}  // namespace

#ifndef NV_UPDATE_PUBLIC_KEY
#define NV_UPDATE_PUBLIC_KEY ""
#endif

std::string BuiltInPublicKey() { return NV_UPDATE_PUBLIC_KEY; }

TUpdaterSettings TUpdaterSettings::Load(std::string_view iniFile) {
  TUpdaterSettings s;
  s.file = std::string(iniFile);
  // A missing file still sets file, so the defaults come back with a place to write
  // ManifestSequence.
  if (!platform::FileExists(iniFile)) return s;
  s.manifestUrl = ReadIniString(iniFile, kSection, "ManifestUrl", s.manifestUrl);
  s.altManifestUrl = ReadIniString(iniFile, kSection, "AltManifestUrl", s.altManifestUrl);
  s.packagePublicKey = ReadIniString(iniFile, kSection, "PackagePublicKey", s.packagePublicKey);
  s.product = ReadIniString(iniFile, kSection, "Product", "");
  // Only an explicit 0 turns the signature check off.
  s.requireSignature = ReadIniString(iniFile, kSection, "RequireSignature", "1") != "0";
  ReadBounded(iniFile, "ManifestSequence", s.manifestSequence, 0, 999999999999999999LL);
  ReadBounded(iniFile, "MaxDownloadSize", s.maxDownloadSize, 1, 1LL << 40);
  ReadBounded(iniFile, "MaxManifestSize", s.maxManifestSize, 1, s.maxDownloadSize);
  // This clamp also covers the default. For example, with MaxDownloadSize=500000 and no
  // MaxManifestSize, 1048576 is kept by ReadBounded and then cut to 500000 here.
  s.maxManifestSize = std::min(s.maxManifestSize, s.maxDownloadSize);
  ReadBounded(iniFile, "DownloadTimeoutSec", s.downloadTimeoutSec, 1, 7 * 24 * 3600);
  ReadBounded(iniFile, "MinSpeedBytesPerSec", s.minSpeedBytesPerSec, 1, 1 << 30);
  ReadBounded(iniFile, "MinSpeedWindowSec", s.minSpeedWindowSec, 1, 3600);
  s.caFile = ReadIniString(iniFile, kSection, "CaFile", "");
  ReadBounded(iniFile, "CopyRetryCount", s.copyRetry.attempts, 0, 10000);
  ReadBounded(iniFile, "CopyRetryWaitMs", s.copyRetry.waitMs, 0, 600000);
  return s;
}

}  // namespace emergency
