// The updater's own settings: what the original program had built in (the
// update service's manifest addresses, the copy retry times) plus the public
// key that packages must be signed with. Read from section "settings" of
// ZelEmergency.ini beside the program; every key is optional.
//
//   [settings]
//   ManifestUrl=<address for the ordinary network>
//   AltManifestUrl=<address for the alternative network>
//   PackagePublicKey=<base64 of the Ed25519 public key>
//   CaFile=<CA bundle for https addresses; default: the system's store>
//   CopyRetryCount=60
//   CopyRetryWaitMs=5000
#pragma once

#include <string>
#include <string_view>

#include "emergency/install_mgr.h"

namespace emergency {

struct TUpdaterSettings {
  std::string manifestUrl = "http://update.norvane.com.cn/nbglsqsj/yjtd/ZelEmergency.json";
  std::string altManifestUrl = "http://update.norvane-zw.cn/nbglsqsj/yjtd/ZelEmergency.json";
  std::string packagePublicKey;  // empty: packages need no signature
  std::string caFile;            // Windows path; certificates are always verified
  CopyRetry copyRetry;
  uint32_t killWaitMs = 5000;    // how long a product program gets to end

  static TUpdaterSettings Load(std::string_view iniFile);
};

}  // namespace emergency
