/*
 * Decrypts the suite's files and strings with the passphrases from the current settings. A framed
 * input is split into a 32-character checksum and a payload, and the payload's upper-case
 * hexadecimal MD5 must equal that checksum before anything is deciphered. Each failing step has
 * its own result code, and GetDesErrorText maps the code to a message. The file readers trim the
 * path, read the whole file, choose framed or unframed handling and report every failure as -1.
 * EncryptFramedText builds the same frame for writing.
 */
#include "install/services/des_file_crypt.h"

#include <openssl/evp.h>

#include <exception>
#include <optional>

#include "install/services/app_descriptor.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_cipher.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {
namespace {

struct DesErrorText {
  int code;
  std::string_view text;
};

// The lookup table for GetDesErrorText; a code that is not listed, kDesOk included, gives an empty
// string.
constexpr DesErrorText kDesErrorTexts[] = {
    {kDesChecksumMismatch, "解密源文件时校验码检查不一致。"},
    {kDesDecipherFailed, "解密源文件时失败。"},
    {kDesDecipherError, ""},
    {kDesFailed, "解密源文件失败。"},
};

enum class Framing { kFramed, kUnframed };

// Shared steps of the two file operations: the path is trimmed, a missing file
// gets its own text, and the whole file is the input.
int DecryptWholeFile(std::string_view path, Framing framing, std::string& text, std::string& errorText) {
  text.clear();
  errorText.clear();
  const std::string trimmed = platform::Trim(path);
  // A path that is blank after trimming fails without setting an error text.
  if (trimmed.empty()) return kDesFailed;
  if (!platform::FileExists(trimmed)) {
    errorText = "该文件不存在！";
    return kDesFailed;
  }
  std::optional<std::string> data = platform::ReadFileToString(trimmed);
  if (!data) return kDesFailed;
  const CipherSettings& settings = CurrentCipherSettings();
  if (framing == Framing::kUnframed)
    return DecryptDesText(*data, settings.unframedPassphrase, text) ? kDesOk : kDesFailed;
  int code = DecryptFramedText(*data, settings.framedPassphrase, text);
  if (code != kDesOk) {
    // The detailed code is turned into text here, and the caller sees only -1.
    errorText = GetDesErrorText(code);
    return kDesFailed;
  }
  return kDesOk;
}

}  // namespace

std::string Md5HexUpper(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success. On failure the empty result makes DecryptFramedText report
  // kDesFailed.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first, so byte 0x3C gives "3C". MD5's 16 bytes give 32 characters,
    // which matches kDesFrameChecksumLength.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

bool DecryptDesText(std::string_view data, std::string_view passphrase, std::string& text) {
  TFileDES run{std::string(passphrase), DesDirection::kDecipher};
  return run.RunString(data, text);
}

int DecryptFramedText(std::string_view framed, std::string_view passphrase, std::string& text) {
  text.clear();
  try {
    // An input shorter than 32 characters becomes the whole stored checksum with an empty payload.
    // The 32-character MD5 cannot equal it, so the result is kDesChecksumMismatch.
    const std::string_view stored = framed.substr(0, std::min(framed.size(), kDesFrameChecksumLength));
    const std::string_view payload = framed.substr(stored.size());
    const std::string computed = Md5HexUpper(payload);
    if (computed.empty()) return kDesFailed;
    if (computed != stored) return kDesChecksumMismatch;
    // The inner handler tells an exception during deciphering (kDesDecipherError) apart from one
    // in the framing steps, which the outer handler reports as kDesFailed.
    try {
      if (!DecryptDesText(payload, passphrase, text)) return kDesDecipherFailed;
    } catch (const std::exception&) {
      text.clear();
      return kDesDecipherError;
    }
    return kDesOk;
  } catch (const std::exception&) {
    text.clear();
    return kDesFailed;
  }
}

int DecryptConfigFile(std::string_view path, std::string& text, std::string& errorText) {
  return DecryptWholeFile(path, Framing::kFramed, text, errorText);
}

int DecryptDeviceFile(std::string_view path, std::string& text, std::string& errorText) {
  return DecryptWholeFile(path, Framing::kUnframed, text, errorText);
}

std::string ReadDeviceFileVersion(std::string_view path) {
  std::string text, errorText;
  if (DecryptDeviceFile(path, text, errorText) != kDesOk) return {};
  return ReadDocumentChildText(text, "version").value_or(std::string());
}

bool DecryptFileToFile(std::string_view sourcePath, std::string_view destPath, std::string_view passphrase) {
  // Deciphering a file onto itself would first empty it: refused, also when
  // the two texts name the same file in another letter case or spelling.
  if (platform::SameText(platform::NormalizeWindowsPath(sourcePath), platform::NormalizeWindowsPath(destPath)))
    return false;
  TFileDES run{std::string(passphrase), DesDirection::kDecipher};
  return run.RunFile(sourcePath, destPath);
}

std::string GetDesErrorText(int code) {
  for (const auto& entry : kDesErrorTexts)
    if (entry.code == code) return std::string(entry.text);
  return {};
}

std::string EncryptFramedText(std::string_view plain, std::string_view passphrase) {
  const std::string payload = EncipherDesText(plain, passphrase);
  // The checksum covers the enciphered payload, not the plain text, which is what
  // DecryptFramedText compares.
  return Md5HexUpper(payload) + payload;
}

}  // namespace install
