// nvpack sign: signs an update package for ZelEmergency. Prints the
// package's SHA-256 and the base64 Ed25519 signature over that digest, the
// two values that go beside the package's "url" in the manifest.
#include <cstdio>
#include <optional>
#include <string>

#include "emergency/file_digest.h"
#include "emergency/package_signature.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/nvpack/command.h"
#include "tools/nvpack/emergency_args.h"
#include "tools/nvpack/scratch_prefix.h"

namespace nvpack {

std::optional<std::string> ReadHostBytes(const std::string& path);

namespace {

constexpr const char* kUsage =
    "usage: nvpack sign --key KEY.pem PACKAGE\n"
    "Prints sha256=<hex> and signature=<base64> for the manifest entry of PACKAGE.\n";

int RunSign(const std::vector<std::string>& args) {
  ParsedArgs parsed = ParseArgs(args, {"--key"}, {"--help"});
  if (parsed.Flag("--help")) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (!parsed.error.empty()) return UsageError("sign", parsed.error, kUsage);
  if (!parsed.Value("--key")) return UsageError("sign", "'--key' is missing", kUsage);
  if (parsed.positional.size() != 1)
    return UsageError("sign", parsed.positional.empty() ? "no package given" : "one package at a time", kUsage);
  auto pem = ReadHostBytes(*parsed.Value("--key"));
  if (!pem) {
    std::fprintf(stderr, "nvpack sign: cannot read %s\n", parsed.Value("--key")->c_str());
    return 1;
  }
  std::optional<std::string> digest;
  try {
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
  if (!emergency::SignDigest(*pem, *digest, signature, error)) {
    std::fprintf(stderr, "nvpack sign: %s\n", error.c_str());
    return 1;
  }
  std::printf("sha256=%s\nsignature=%s\n", emergency::ToHexLower(*digest).c_str(), signature.c_str());
  return 0;
}

const bool kRegistered = RegisterCommand({"sign", "sign an update package for ZelEmergency", RunSign});

}  // namespace
}  // namespace nvpack
