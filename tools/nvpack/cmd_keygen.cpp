// nvpack keygen: makes the Ed25519 key pair with which update packages are
// signed. The private key stays with the people who build packages; the
// public key goes into the updater's settings ([settings] PackagePublicKey).
#include <cstdio>
#include <string>

#include "emergency/package_signature.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/nvpack/command.h"
#include "tools/nvpack/emergency_args.h"

namespace nvpack {
namespace {

int RunKeygen(const std::vector<std::string>& args) {
  ParsedArgs parsed = ParseArgs(args, {"--private", "--public"}, {"--help"});
  if (parsed.Flag("--help") || !parsed.error.empty() || !parsed.Value("--private")) {
    std::fprintf(parsed.Flag("--help") ? stdout : stderr,
                 "usage: nvpack keygen --private KEY.pem [--public KEY.pub]\n"
                 "Writes a new Ed25519 private key (PEM) and prints the public key (base64) for the\n"
                 "updater's setting [settings] PackagePublicKey of ZelEmergency.ini.\n%s%s",
                 parsed.error.c_str(), parsed.error.empty() ? "" : "\n");
    return parsed.Flag("--help") ? 0 : 2;
  }
  std::string privatePem, publicKey, error;
  if (!emergency::GenerateSigningKey(privatePem, publicKey, error)) {
    std::fprintf(stderr, "nvpack keygen: %s\n", error.c_str());
    return 1;
  }
  std::string privatePath = platform::ToWindowsPath(*parsed.Value("--private"));
  if (platform::FileExists(privatePath)) {
    std::fprintf(stderr, "nvpack keygen: %s exists; a key is never overwritten\n", parsed.Value("--private")->c_str());
    return 1;
  }
  if (!platform::WriteStringToFile(privatePath, privatePem)) {
    std::fprintf(stderr, "nvpack keygen: cannot write %s\n", parsed.Value("--private")->c_str());
    return 1;
  }
  if (auto pub = parsed.Value("--public")) {
    if (!platform::WriteStringToFile(platform::ToWindowsPath(*pub), publicKey + "\n")) {
      std::fprintf(stderr, "nvpack keygen: cannot write %s\n", pub->c_str());
      return 1;
    }
  }
  std::printf("%s\n", publicKey.c_str());
  return 0;
}

const bool kRegistered = RegisterCommand({"keygen", "make an Ed25519 key pair for signing update packages", RunKeygen});

}  // namespace
}  // namespace nvpack
