// Encrypted product descriptors ("*.app"): the checksum frame, DES, and the
// XML reader that takes the product code and version out of the plain text.
// The first byte chooses how far the rest gets: as a whole frame from disk,
// as a payload under a matching checksum (reaches the cipher), or as plain
// text that is enciphered first (reaches the XML reader).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/services/app_descriptor.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_file_crypt.h"
#include "install/services/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseFuzzPrefix();
  install::SetLogProgramPath(fuzz::kLogProgram);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const install::CipherSettings settings = install::DefaultCipherSettings();
  const std::string_view rest = fuzz::AsText(data + 1, size - 1);

  std::string framed;
  switch (data[0] % 3) {
    case 0: framed = rest; break;
    case 1: framed = install::Md5HexUpper(rest) + std::string(rest); break;
    default: framed = install::EncryptFramedText(rest, settings.framedPassphrase); break;
  }
  std::string plain;
  const int code = install::DecryptFramedText(framed, settings.framedPassphrase, plain);
  if (data[0] % 3 == 2) {
    fuzz::Check(code == install::kDesOk, "an enciphered text does not decipher");
    fuzz::Check(plain == rest, "an enciphered text deciphers to another");
  }
  if (code != install::kDesOk) {
    fuzz::Check(plain.empty(), "a failed decipher leaves text behind");
    fuzz::Check(!install::GetDesErrorText(code).empty() || code == install::kDesDecipherError,
                "a failed decipher has no reason");
    return 0;
  }
  std::string line;
  install::ParaserAppXmlFiles("C:\\Fuzz\\AppComs\\Main\\fuzz.app", plain, line);
  install::ParaserAppXmlFiles("C:\\Fuzz\\AppComs\\Main\\fuzz.app", plain, line, install::AppXmlResult::kVersionOnly);
  install::ReadDocumentChildText(plain, "version");

  // The device files carry no frame.
  std::string devicePlain;
  install::DecryptDesText(rest, settings.unframedPassphrase, devicePlain);
  return 0;
}
