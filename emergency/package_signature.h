// Checking a downloaded package before anything of it is installed.
//
// The manifest may give, beside the package address, "sha256" (hexadecimal
// digest of the package) and "signature": base64 of the Ed25519 signature
// over the package's raw 32-byte SHA-256 digest (signing the digest lets the
// package be streamed instead of held in memory). A digest that is present
// must match. When the updater's settings hold a public key, a valid
// signature is required and a package without one is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace emergency {

bool VerifyPackage(std::string_view packageFile, std::string_view sha256Hex, std::string_view signatureBase64,
                   std::string_view publicKeyBase64, std::string& error);

// Key handling for the packaging tool. Private keys are PKCS#8 PEM text,
// public keys base64 of the 32 raw key bytes.
bool GenerateSigningKey(std::string& privateKeyPem, std::string& publicKeyBase64, std::string& error);
bool PublicKeyOf(std::string_view privateKeyPem, std::string& publicKeyBase64, std::string& error);
bool SignDigest(std::string_view privateKeyPem, std::string_view digest, std::string& signatureBase64,
                std::string& error);
bool VerifyDigest(std::string_view publicKeyBase64, std::string_view digest, std::string_view signatureBase64,
                  std::string& error);

std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace emergency
