// nvpack app-descriptor: writes a framed product descriptor ("*.app") that the
// installer reads to learn which product and version is installed.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "install/services/app_descriptor.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_file_crypt.h"
#include "tools/nvpack/command.h"

namespace nvpack {

// Shared with nvpack encrypt (cmd_encrypt.cpp).
bool WriteHostBytes(const std::string& path, const std::string& data);
install::CipherSettings ToolCipherSettings();

namespace {

constexpr const char* kUsage = "usage: nvpack app-descriptor --code C --version V [--passphrase P] -o FILE\n";

// Each known option takes the next argument as its value, and a repeated option keeps the last
// one. The table lets one loop both parse the options and find the missing ones.
int RunAppDescriptor(const std::vector<std::string>& args) {
  std::optional<std::string> code, version, output, passphrase;
  struct Option {
    const char* name;
    std::optional<std::string>* target;
  };
  const Option options[] = {
      {"--code", &code}, {"--version", &version}, {"-o", &output}, {"--passphrase", &passphrase}};
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::printf(
          "usage: nvpack app-descriptor --code C --version V [--passphrase P] -o FILE\n"
          "Writes a framed product descriptor whose XML holds PRODUCTCODE C and\n"
          "VERSION V, enciphered with the Framed passphrase setting.\n");
      return 0;
    }
    bool known = false;
    for (const auto& o : options) {
      // A known option that is the last argument has no value to take. It stays unknown and falls
      // into the error below.
      if (args[i] == o.name && i + 1 < args.size()) {
        *o.target = args[++i];
        known = true;
        break;
      }
    }
    // A trailing argument starting with "-" gets "needs a value"; anything else gets "unexpected
    // argument". For example, "--code" alone at the end needs a value, while "--foo x" is
    // unexpected at "--foo".
    if (!known)
      return UsageError("app-descriptor",
                        (i + 1 >= args.size() && args[i].rfind("-", 0) == 0 ? "'" + args[i] + "' needs a value"
                                                                             : "unexpected argument '" + args[i] + "'"),
                        kUsage);
  }
  // Only --passphrase may be absent. This check guarantees that code, version and output can be
  // dereferenced below.
  for (const auto& o : options)
    if (!*o.target && std::string(o.name) != "--passphrase")
      return UsageError("app-descriptor", std::string("'") + o.name + "' is missing", kUsage);
  // Without --passphrase, the framed passphrase comes from Cipher.ini beside nvpack, or from the
  // built-in settings.
  if (!passphrase) passphrase = ToolCipherSettings().framedPassphrase;
  const std::string xml = install::BuildAppDescriptorXml(*code, *version);
  // The XML is framed the same way "nvpack encrypt --framed" frames a file, so "nvpack decrypt
  // --framed" can read it back.
  if (!WriteHostBytes(*output, install::EncryptFramedText(xml, *passphrase))) {
    std::fprintf(stderr, "nvpack app-descriptor: cannot write '%s'\n", output->c_str());
    return 1;
  }
  return 0;
}

// Registration runs during static initialisation; the bool exists only to make that call happen.
const bool registered =
    RegisterCommand({"app-descriptor", "write a framed product descriptor (*.app)", RunAppDescriptor});

}  // namespace
}  // namespace nvpack
