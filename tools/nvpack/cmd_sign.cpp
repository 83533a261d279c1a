// nvpack sign: signs an update package for ZelEmergency. Prints the
// package's SHA-256 and the base64 Ed25519 signature over that digest, the
// two values that go beside the package's "url" in the manifest.
#include <cstdio>
#include <string>

#include "emergency/file_digest.h"
#include "emergency/package_signature.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/nvpack/command.h"
#include "tools/nvpack/emergency_args.h"

namespace nvpack {
namespace {

int RunSign(const std::vector<std::string>& args) {
  ParsedArgs parsed = ParseArgs(args, {"--key"}, {"--help"});
  if (parsed.Flag("--help") || !parsed.error.empty() || !parsed.Value("--key") || parsed.positional.size() != 1) {
    std::fprintf(parsed.Flag("--help") ? stdout : stderr,
                 "usage: nvpack sign --key KEY.pem PACKAGE\n"
                 "Prints sha256=<hex> and signature=<base64> for the manifest entry of PACKAGE.\n%s%s",
                 parsed.error.c_str(), parsed.error.empty() ? "" : "\n");
    return parsed.Flag("--help") ? 0 : 2;
  }
  auto pem = platform::ReadFileToString(platform::ToWindowsPath(*parsed.Value("--key")));
  if (!pem) {
    std::fprintf(stderr, "nvpack sign: cannot read %s\n", parsed.Value("--key")->c_str());
    return 1;
  }
  auto digest = emergency::FileDigest(platform::ToWindowsPath(parsed.positional[0]), emergency::DigestKind::kSha256);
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
