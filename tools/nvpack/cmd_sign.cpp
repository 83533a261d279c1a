// nvpack sign: signs for ZelEmergency. For a package it prints the package's
// SHA-256 and the base64 Ed25519 signature over that digest, the two values
// that go beside the package's "url" in the manifest. For a manifest written
// or edited by hand (--manifest) it writes the signature file beside it, with
// the product and the sequence number, as nvpack manifest --key does.
#include <cstdio>
#include <optional>
#include <string>

#include "emergency/file_digest.h"
#include "emergency/manifest_signature.h"
#include "emergency/package_signature.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/nvpack/command.h"
#include "tools/nvpack/emergency_args.h"
#include "tools/nvpack/scratch_prefix.h"

namespace nvpack {

// An empty result means the file could not be read; each caller here reports "cannot read" and
// returns 1.
std::optional<std::string> ReadHostBytes(const std::string& path);
bool WriteHostBytes(const std::string& path, const std::string& data);

namespace {

constexpr const char* kUsage =
    "usage: nvpack sign --key KEY.pem PACKAGE\n"
    "       nvpack sign --key KEY.pem --manifest ZelEmergency.json --product CODE [--sequence N]\n"
    "Prints sha256=<hex> and signature=<base64> for the manifest entry of PACKAGE, or writes\n"
    "ZelEmergency.json.sig (product, sequence number, signature) beside the manifest. N defaults\n"
    "to the current time in seconds; the updater refuses a number below the last one it accepted.\n";

// Usage was checked by the caller.
int SignManifestFile(const ParsedArgs& parsed, const std::string& pem) {
  // Dereferenced unchecked because RunSign refuses manifest mode without --product before calling
  // here.
  const std::string product = *parsed.Value("--product");
  uint64_t sequence = 0;
  // A bad --sequence is a usage error printed with kUsage, unlike the read, sign and write
  // failures below, which print one line and return 1.
  if (std::string error; !SequenceOption(parsed, sequence, error)) return UsageError("sign", error, kUsage);
  const std::string manifest = *parsed.Value("--manifest");
  auto bytes = ReadHostBytes(manifest);
  if (!bytes) {
    std::fprintf(stderr, "nvpack sign: cannot read %s\n", manifest.c_str());
    return 1;
  }
  std::string seal, error;
  // The seal covers the manifest bytes exactly as read, together with product and sequence, so any
  // later edit to the manifest needs a new .sig.
  if (!emergency::SignManifest(pem, *bytes, product, sequence, seal, error)) {
    std::fprintf(stderr, "nvpack sign: %s\n", error.c_str());
    return 1;
  }
  if (!WriteHostBytes(manifest + ".sig", seal)) {
    std::fprintf(stderr, "nvpack sign: cannot write %s.sig\n", manifest.c_str());
    return 1;
  }
  std::printf("signed for %s, sequence %llu: %s.sig\n", product.c_str(), static_cast<unsigned long long>(sequence),
              manifest.c_str());
  return 0;
}

int RunSign(const std::vector<std::string>& args) {
  // Only --help is a bare flag; the other four options take a value.
  ParsedArgs parsed = ParseArgs(args, {"--key", "--manifest", "--product", "--sequence"}, {"--help"});
  // Help is checked first, so it prints the usage and returns 0 before any other check runs.
  if (parsed.Flag("--help")) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (!parsed.error.empty()) return UsageError("sign", parsed.error, kUsage);
  if (!parsed.Value("--key")) return UsageError("sign", "'--key' is missing", kUsage);
  // The presence of --manifest picks the mode, and the checks below keep each mode to its own
  // inputs. For example, "sign --key k.pem a b" fails with "one package at a time", and
  // "--manifest m.json x" fails because a manifest is signed alone.
  const bool manifest = parsed.Value("--manifest").has_value();
  if (manifest && !parsed.positional.empty()) return UsageError("sign", "'--manifest' signs the manifest alone", kUsage);
  if (manifest && !parsed.Value("--product")) return UsageError("sign", "'--product' is missing", kUsage);
  if (!manifest && (parsed.Value("--product") || parsed.Value("--sequence")))
    return UsageError("sign", "'--product' and '--sequence' sign a manifest: they need '--manifest'", kUsage);
  if (!manifest && parsed.positional.size() != 1)
    return UsageError("sign", parsed.positional.empty() ? "no package given" : "one package at a time", kUsage);
  // The key is read only after every usage check has passed, so usage mistakes are reported even
  // when the key file is unreadable.
  auto pem = ReadHostBytes(*parsed.Value("--key"));
  if (!pem) {
    std::fprintf(stderr, "nvpack sign: cannot read %s\n", parsed.Value("--key")->c_str());
    return 1;
  }
  if (manifest) return SignManifestFile(parsed, *pem);
  std::optional<std::string> digest;
  try {
    // The scratch object lives only for the digest; exceptions from it or from FileDigest are
    // printed and give exit status 1.
    ScratchPrefix scratch;
    digest = emergency::FileDigest(platform::ToWindowsPath(parsed.positional[0]), emergency::DigestKind::kSha256);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nvpack sign: %s\n", e.what());
    return 1;
  }
  if (!digest) {
    std::fprintf(stderr, "nvpack sign: cannot read %s\n", parsed.positional[0].c_str());
    return 1;
  }
  std::string signature, error;
  // The signature is made over the raw digest, not the file, and is printed beside the digest as
  // lowercase hex.
  if (!emergency::SignDigest(*pem, *digest, signature, error)) {
    std::fprintf(stderr, "nvpack sign: %s\n", error.c_str());
    return 1;
  }
  std::printf("sha256=%s\nsignature=%s\n", emergency::ToHexLower(*digest).c_str(), signature.c_str());
  return 0;
}

// Registration runs during static initialisation, when this constant is set; "sign" is the name
// users type.
const bool kRegistered = RegisterCommand({"sign", "sign an update package for ZelEmergency", RunSign});

}  // namespace
}  // namespace nvpack
