// nvpack decrypt: reads the suite's encrypted files back, checking the frame's
// checksum as the installer does.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "install/services/des_file_crypt.h"
#include "tools/nvpack/command.h"

namespace nvpack {

// Shared with nvpack encrypt (cmd_encrypt.cpp).
struct CipherArgs {
  bool framed = true;
  std::string passphrase;
  std::string in, out;
};
std::optional<CipherArgs> ParseCipherArgs(const std::string& command, const std::vector<std::string>& args);
std::optional<std::string> ReadHostBytes(const std::string& path);
bool WriteHostBytes(const std::string& path, const std::string& data);

namespace {

// Help is recognised only as the first argument. Elsewhere, ParseCipherArgs refuses it as an
// unknown option.
int RunDecrypt(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::printf(
        "usage: nvpack decrypt --framed|--unframed [--passphrase P] IN OUT\n"
        "Deciphers IN into OUT. --framed checks the MD5 checksum in front of the\n"
        "payload first. The passphrase defaults to the Framed or Unframed setting.\n");
    return 0;
  }
  auto parsed = ParseCipherArgs("decrypt", args);
  // ParseCipherArgs has already printed the reason, so only the wrong-use status is returned.
  if (!parsed) return 2;
  auto data = ReadHostBytes(parsed->in);
  if (!data) {
    std::fprintf(stderr, "nvpack decrypt: cannot read '%s'\n", parsed->in.c_str());
    return 1;
  }
  std::string plain;
  if (parsed->framed) {
    // The framed form returns a status code. Any code other than kDesOk is reported with its text,
    // or with "decipher failed" when that text is empty.
    int code = install::DecryptFramedText(*data, parsed->passphrase, plain);
    if (code != install::kDesOk) {
      std::string text = install::GetDesErrorText(code);
      std::fprintf(stderr, "nvpack decrypt: %s (code %d)\n", text.empty() ? "decipher failed" : text.c_str(), code);
      return 1;
    }
  } else if (!install::DecryptDesText(*data, parsed->passphrase, plain)) {
    std::fprintf(stderr, "nvpack decrypt: %s\n", install::GetDesErrorText(install::kDesDecipherFailed).c_str());
    return 1;
  }
  // OUT is written only after deciphering succeeds, so a failed decipher leaves any existing OUT
  // as it was.
  if (!WriteHostBytes(parsed->out, plain)) {
    std::fprintf(stderr, "nvpack decrypt: cannot write '%s'\n", parsed->out.c_str());
    return 1;
  }
  return 0;
}

const bool registered = RegisterCommand({"decrypt", "decipher a descriptor or device file", RunDecrypt});

}  // namespace
}  // namespace nvpack
