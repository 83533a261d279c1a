/*
 * Builds and checks the signature file that travels beside a manifest. SignManifest checks the
 * product code and sequence, signs the text SignedBytes makes and writes the three lines;
 * VerifyManifest caps the file's size, reads the lines with ParseSeal, rebuilds SignedBytes from
 * the manifest and the product and sequence just read, and hands it to VerifyDigest. Both sides go
 * through SignedBytes, so any change to its layout breaks every existing signature.
 */
#include "emergency/manifest_signature.h"

#include <charconv>
#include <optional>

#include <openssl/evp.h>

#include "emergency/file_digest.h"
#include "emergency/package_signature.h"
#include "platform/text.h"

namespace emergency {
namespace {

constexpr size_t kMaxProductSize = 64;
// 18 digits always fit the INI readers' integers.
constexpr size_t kMaxSequenceDigits = 18;

// SHA-256 gives 32 bytes, so the result is 64 hex characters.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return ToHexLower(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// For product NT100 and sequence 20261213 this gives "ZelEmergency
// manifest\nproduct=NT100\nsequence=20261213\nsha256=<64 hex>\n". The sequence is printed from the
// number, so a file that writes "007" is checked as "7".
std::string SignedBytes(std::string_view manifestBytes, std::string_view product, uint64_t sequence) {
  return "ZelEmergency manifest\nproduct=" + std::string(product) + "\nsequence=" + std::to_string(sequence) +
         "\nsha256=" + Sha256Hex(manifestBytes) + "\n";
}

// Exactly the three lines, each once; anything else makes the file invalid.
bool ParseSeal(std::string_view text, TManifestSeal& seal, std::string& error) {
  // Optionals tell a missing key from one given as empty, and has_value() catches a key given
  // twice.
  std::optional<std::string> product, sequence, signature;
  for (const std::string& raw : platform::Split(text, '\n')) {
    const std::string line = platform::Trim(raw);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    std::optional<std::string>* slot = key == "product"     ? &product
                                       : key == "sequence"  ? &sequence
                                       : key == "signature" ? &signature
                                                            : nullptr;
    // An unknown key, a repeated key or a line without '=' makes the whole file invalid.
    if (!slot || slot->has_value() || eq == std::string::npos) {
      error = "清单签名文件格式无效";
      return false;
    }
    *slot = value;
  }
  // All three keys must be present. Only the signature's form is left unchecked here; VerifyDigest
  // checks its base64 and length.
  if (!product || !sequence || !signature || !IsProductCode(*product) || !ParseSequenceNumber(*sequence, seal.sequence)) {
    error = "清单签名文件格式无效";
    return false;
  }
  seal.product = *product;
  seal.signature = *signature;
  return true;
}

}  // namespace

// At most 18 digits keeps the value below 10^18, inside a signed 64-bit integer. Signs and spaces
// are refused; leading zeros are allowed ("0042" reads as 42).
bool ParseSequenceNumber(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > kMaxSequenceDigits) return false;
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The suffix goes before the query: "a/m.json?v=2" becomes "a/m.json.sig?v=2".
std::string ManifestSealUrl(std::string_view manifestUrl) {
  const size_t end = manifestUrl.find_first_of("?#");
  if (end == std::string_view::npos) return std::string(manifestUrl) + ".sig";
  return std::string(manifestUrl.substr(0, end)) + ".sig" + std::string(manifestUrl.substr(end));
}

bool IsProductCode(std::string_view product) {
  if (product.empty() || product.size() > kMaxProductSize) return false;
  for (char c : product) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool SignManifest(std::string_view privateKeyPem, std::string_view manifestBytes, std::string_view product,
                  uint64_t sequence, std::string& sealText, std::string& error) {
  if (!IsProductCode(product)) {
    error = "a product code is 1 to 64 letters, digits, '.', '_' or '-'";
    return false;
  }
  // This matches the limit the reader applies, so a file that is signed can always be read back;
  // 10^18 has 19 digits and is refused.
  if (std::to_string(sequence).size() > kMaxSequenceDigits) {
    error = "a sequence number has at most 18 digits";
    return false;
  }
  std::string signature;
  if (!SignDigest(privateKeyPem, SignedBytes(manifestBytes, product, sequence), signature, error)) return false;
  sealText = "product=" + std::string(product) + "\nsequence=" + std::to_string(sequence) + "\nsignature=" +
             signature + "\n";
  return true;
}

bool VerifyManifest(std::string_view publicKeyBase64, std::string_view manifestBytes, std::string_view sealText,
                    TManifestSeal& seal, std::string& error) {
  TManifestSeal read;
  if (static_cast<int64_t>(sealText.size()) > kMaxSealSize || !ParseSeal(sealText, read, error)) {
    if (error.empty()) error = "清单签名文件格式无效";
    return false;
  }
  // The product and sequence are signed together with the manifest's hash, so changing either one
  // fails here. Whether they match this machine's product, or are newer than the last sequence, is
  // left to the caller.
  if (!VerifyDigest(publicKeyBase64, SignedBytes(manifestBytes, read.product, read.sequence), read.signature, error)) {
    error = "清单签名校验失败: " + error;
    return false;
  }
  // seal is written only on success, so a failed check leaves the caller's copy as it was.
  seal = std::move(read);
  return true;
}

}  // namespace emergency
