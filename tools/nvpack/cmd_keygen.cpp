// nvpack keygen: makes the Ed25519 key pair with which update manifests and
// packages are signed. The private key stays with the people who build packages, readable
// by its owner only; the public key goes into the updater's settings
// ([settings] PackagePublicKey) and can be printed again from the private key.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "emergency/package_signature.h"
#include "tools/nvpack/command.h"
#include "tools/nvpack/emergency_args.h"

namespace nvpack {

std::optional<std::string> ReadHostBytes(const std::string& path);
bool WriteHostBytes(const std::string& path, const std::string& data);

namespace {

constexpr const char* kUsage =
    "usage: nvpack keygen --private KEY.pem [--public KEY.pub] | --public-of KEY.pem\n"
    "Writes a new Ed25519 private key (PEM, mode 0600, never over an existing file) and prints\n"
    "the public key (base64) for the updater's setting [settings] PackagePublicKey of\n"
    "ZelEmergency.ini (or a build's default: cmake -DNV_UPDATE_PUBLIC_KEY=<key>). --public-of\n"
    "prints the public key of an existing private key.\n";

// Created here with owner-only permissions, and never over an existing file:
// a key that someone relies on must not be replaced by accident.
bool WritePrivateKey(const std::string& path, const std::string& pem, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno == EEXIST ? "exists; a key is never overwritten" : std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < pem.size()) {
    const ssize_t n = ::write(fd, pem.data() + done, pem.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = std::strerror(errno);
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

int RunKeygen(const std::vector<std::string>& args) {
  ParsedArgs parsed = ParseArgs(args, {"--private", "--public", "--public-of"}, {"--help"});
  if (parsed.Flag("--help")) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (!parsed.error.empty()) return UsageError("keygen", parsed.error, kUsage);
  if (!parsed.positional.empty()) return UsageError("keygen", "unexpected argument '" + parsed.positional[0] + "'", kUsage);

  if (auto of = parsed.Value("--public-of")) {
    if (parsed.Value("--private") || parsed.Value("--public"))
      return UsageError("keygen", "'--public-of' goes alone", kUsage);
    auto pem = ReadHostBytes(*of);
    std::string publicKey, error;
    if (!pem) {
      std::fprintf(stderr, "nvpack keygen: cannot read %s\n", of->c_str());
      return 1;
    }
    if (!emergency::PublicKeyOf(*pem, publicKey, error)) {
      std::fprintf(stderr, "nvpack keygen: %s: %s\n", of->c_str(), error.c_str());
      return 1;
    }
    std::printf("%s\n", publicKey.c_str());
    return 0;
  }
  if (!parsed.Value("--private")) return UsageError("keygen", "'--private' is missing", kUsage);

  std::string privatePem, publicKey, error;
  if (!emergency::GenerateSigningKey(privatePem, publicKey, error)) {
    std::fprintf(stderr, "nvpack keygen: %s\n", error.c_str());
    return 1;
  }
  const std::string privatePath = *parsed.Value("--private");
  if (!WritePrivateKey(privatePath, privatePem, error)) {
    std::fprintf(stderr, "nvpack keygen: %s %s\n", privatePath.c_str(), error.c_str());
    return 1;
  }
  if (auto pub = parsed.Value("--public")) {
    if (!WriteHostBytes(*pub, publicKey + "\n")) {
      std::fprintf(stderr, "nvpack keygen: cannot write %s\n", pub->c_str());
      return 1;
    }
  }
  std::printf("%s\n", publicKey.c_str());
  return 0;
}

const bool kRegistered = RegisterCommand({"keygen", "make an Ed25519 key pair for signing update manifests and packages", RunKeygen});

}  // namespace
}  // namespace nvpack
