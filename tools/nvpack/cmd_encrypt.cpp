// nvpack encrypt: writes the suite's encrypted files, framed (the "*.app"
// product descriptors) or unframed (files for the portable device).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "install/services/cipher_settings.h"
#include "install/services/des_cipher.h"
#include "install/services/des_file_crypt.h"
#include "tools/nvpack/command.h"

namespace nvpack {

// Arguments shared by encrypt and decrypt: --framed|--unframed
// [--passphrase P] IN OUT. The passphrase defaults to the setting of the
// framing (Cipher.ini beside nvpack, else the suite's values).
struct CipherArgs {
  bool framed = true;
  std::string passphrase;
  std::string in, out;
};

// Reads the running program's path from the Linux /proc/self/exe link. It returns an empty string
// when the link cannot be read.
static std::string ProgramDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// Reads the whole file as bytes. An empty file gives an empty string, while a file that cannot be
// opened or fails while reading gives nullopt.
std::optional<std::string> ReadHostBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Truncates any existing file. The stream state after close reflects opening, writing and closing,
// so a failure in any of them returns false.
bool WriteHostBytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return static_cast<bool>(out);
}

// The passphrase settings of nvpack: Cipher.ini beside the program (a host
// folder: nvpack works on the build machine, not inside a machine prefix).
install::CipherSettings ToolCipherSettings() {
  // Cipher.ini is read again on every call. A missing or unreadable file falls back to the suite's
  // default settings.
  if (auto text = ReadHostBytes(ProgramDir() + "/" + std::string(install::kCipherSettingsFile)))
    return install::ParseCipherSettings(*text);
  return install::DefaultCipherSettings();
}

static std::string Usage(const std::string& command) {
  return "usage: nvpack " + command + " --framed|--unframed [--passphrase P] IN OUT\n";
}

// Arguments may come in any order. The last of --framed and --unframed wins, as does the last
// --passphrase. Exactly two file names are required. Every error is printed through UsageError and
// returns nullopt.
std::optional<CipherArgs> ParseCipherArgs(const std::string& command, const std::vector<std::string>& args) {
  CipherArgs parsed;
  std::optional<bool> framed;
  std::optional<std::string> passphrase;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--framed" || a == "--unframed") {
      framed = a == "--framed";
    } else if (a == "--passphrase" && i + 1 < args.size()) {
      passphrase = args[++i];
    } else if (a == "--passphrase") {
      UsageError(command, "'--passphrase' needs a value", Usage(command));
      return std::nullopt;
    } else if (a.rfind("-", 0) == 0) {
      UsageError(command, "unknown option '" + a + "'", Usage(command));
      return std::nullopt;
    } else {
      files.push_back(a);
    }
  }
  // The message names the first thing wrong. A missing framing is reported before the file count;
  // with three files, the third is named as unexpected.
  if (!framed || files.size() != 2) {
    UsageError(command,
               !framed ? std::string("'--framed' or '--unframed' is missing")
                       : files.size() < 2 ? std::string("IN and OUT are both needed")
                                          : "unexpected argument '" + files[2] + "'",
               Usage(command));
    return std::nullopt;
  }
  parsed.framed = *framed;
  parsed.in = files[0];
  parsed.out = files[1];
  // An explicit --passphrase always wins over the settings file. Otherwise the framing chooses
  // which setting to use.
  if (passphrase) {
    parsed.passphrase = *passphrase;
  } else {
    const install::CipherSettings settings = ToolCipherSettings();
    parsed.passphrase = parsed.framed ? settings.framedPassphrase : settings.unframedPassphrase;
  }
  return parsed;
}

namespace {

int RunEncrypt(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::printf(
        "usage: nvpack encrypt --framed|--unframed [--passphrase P] IN OUT\n"
        "Enciphers IN into OUT. --framed puts the MD5 checksum of the enciphered\n"
        "payload in front (product descriptors); --unframed writes the payload only\n"
        "(device files). The passphrase defaults to the Framed or Unframed setting.\n");
    return 0;
  }
  auto parsed = ParseCipherArgs("encrypt", args);
  if (!parsed) return 2;
  auto plain = ReadHostBytes(parsed->in);
  if (!plain) {
    std::fprintf(stderr, "nvpack encrypt: cannot read '%s'\n", parsed->in.c_str());
    return 1;
  }
  // Framed output puts a checksum in front of the payload, and unframed output is the bare
  // payload. Decrypt needs the same choice to read the file back.
  const std::string data = parsed->framed ? install::EncryptFramedText(*plain, parsed->passphrase)
                                          : install::EncipherDesText(*plain, parsed->passphrase);
  if (!WriteHostBytes(parsed->out, data)) {
    std::fprintf(stderr, "nvpack encrypt: cannot write '%s'\n", parsed->out.c_str());
    return 1;
  }
  return 0;
}

const bool registered = RegisterCommand({"encrypt", "encipher a descriptor or device file", RunEncrypt});

}  // namespace
}  // namespace nvpack
