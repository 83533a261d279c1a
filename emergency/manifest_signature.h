// The detached signature of an update manifest ("ZelEmergency.json.sig",
// fetched from the manifest's address + ".sig"). The manifest itself stays
// as every reader knows it; the signature file says which product the
// manifest is for and its sequence number, and signs both together with the
// manifest's SHA-256:
//
//   product=NT100
//   sequence=20261213
//   signature=<base64 Ed25519 signature>
//
// The signed bytes are "ZelEmergency manifest\nproduct=<product>\n
// sequence=<sequence>\nsha256=<hex of the manifest bytes>\n". The updater
// checks this before it reads a single field of the manifest, so nothing an
// unsigned manifest says (file names, addresses, the program to start) is
// ever acted on. The sequence lets the updater refuse an older manifest that
// was genuinely signed (a replayed downgrade); the product, a manifest made
// for another product.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace emergency {

struct TManifestSeal {
  std::string product;
  uint64_t sequence = 0;
  std::string signature;  // base64
};

// A signature file is a few lines; anything longer is no signature file.
inline constexpr int64_t kMaxSealSize = 4096;

// manifestUrl + ".sig", before its query or fragment.
std::string ManifestSealUrl(std::string_view manifestUrl);

// A sequence number: 1 to 18 decimal digits.
bool ParseSequenceNumber(std::string_view text, uint64_t& value);

// Product codes are 1 to 64 letters, digits, '.', '_' or '-'.
bool IsProductCode(std::string_view product);

// The text of the signature file of manifestBytes.
bool SignManifest(std::string_view privateKeyPem, std::string_view manifestBytes, std::string_view product,
                  uint64_t sequence, std::string& sealText, std::string& error);

// Reads the signature file and checks its signature over manifestBytes;
// seal holds what it says only when the result is true.
bool VerifyManifest(std::string_view publicKeyBase64, std::string_view manifestBytes, std::string_view sealText,
                    TManifestSeal& seal, std::string& error);

}  // namespace emergency
