// The updater's own settings: what the original program had built in (the
// update service's manifest addresses, the copy retry times), the key that
// manifests and packages must be signed with, and the bounds of every
// download. Read from section "settings" of ZelEmergency.ini beside the
// program; every key is optional.
//
//   [settings]
//   ManifestUrl=<address for the ordinary network>
//   AltManifestUrl=<address for the alternative network>
//   PackagePublicKey=<base64 of the Ed25519 public key; default: the build's key>
//   Product=<the product code manifests of this folder are signed for>
//   RequireSignature=1          0 accepts unsigned manifests and packages (logged every pass)
//   ManifestSequence=<n>        written by the updater: the last manifest it accepted
//   MaxManifestSize=1048576
//   MaxDownloadSize=2097152000
//   DownloadTimeoutSec=3600     each download ends by then
//   MinSpeedBytesPerSec=1024    ... and when slower than this
//   MinSpeedWindowSec=30        ... over this many seconds
//   CaFile=<CA bundle for https addresses; default: the system's store>
//   CopyRetryCount=60
//   CopyRetryWaitMs=5000
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "emergency/http_client.h"
#include "emergency/install_mgr.h"

namespace emergency {

// The public key a build carries as its default (CMake's NV_UPDATE_PUBLIC_KEY;
// empty when the build was given none).
std::string BuiltInPublicKey();

struct TUpdaterSettings {
  std::string file;  // where they were read from, and where ManifestSequence goes
  std::string manifestUrl = "http://update.norvane.com.cn/nbglsqsj/yjtd/ZelEmergency.json";
  std::string altManifestUrl = "http://update.norvane-zw.cn/nbglsqsj/yjtd/ZelEmergency.json";
  std::string packagePublicKey = BuiltInPublicKey();
  std::string product;
  bool requireSignature = true;
  uint64_t manifestSequence = 0;
  int64_t maxManifestSize = 1024 * 1024;
  int64_t maxDownloadSize = kDefaultMaxDownloadSize;
  int32_t downloadTimeoutSec = 3600;
  int32_t minSpeedBytesPerSec = 1024;
  int32_t minSpeedWindowSec = 30;
  std::string caFile;            // Windows path; certificates are always verified
  CopyRetry copyRetry;
  uint32_t killWaitMs = 5000;    // how long a product program gets to end

  static TUpdaterSettings Load(std::string_view iniFile);
};

}  // namespace emergency
