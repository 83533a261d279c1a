/*
 * Implements the DES engine on OpenSSL's key schedule. TSubKey turns the passphrase into 8 key
 * bytes and a schedule once. TDes uses that schedule for single-block ECB calls and for
 * whole-buffer runs. TFileDES builds a fresh TDes for each run, refuses the encipher direction and
 * records failure in its valid flag. Each run works on a copy of the input and leaves any tail
 * shorter than 8 bytes as it was.
 */
#include "install/services/des_cipher.h"

#include <openssl/des.h>

#include <cstring>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/winpath.h"

namespace install {

struct TSubKey::RoundKeys {
  DES_key_schedule schedule;
};

std::array<uint8_t, 8> TSubKey::KeyFromPassphrase(std::string_view passphrase) {
  std::u16string wide = platform::Utf8ToUtf16(passphrase);
  if (wide.size() > 8) wide.resize(8);
  while (wide.size() < 8) wide.push_back(u'?');
  std::array<uint8_t, 8> key{};
  for (size_t i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(wide[i] & 0xFF);
  return key;
}

TSubKey::TSubKey(std::string_view passphrase)
    : passphrase_(passphrase), key_(KeyFromPassphrase(passphrase)), roundKeys_(std::make_unique<RoundKeys>()) {
  DES_cblock block;
  std::memcpy(block, key_.data(), 8);
  // The parity bit of each key byte takes no part in DES; the unchecked form
  // accepts every byte as the suite's own cipher did.
  DES_set_key_unchecked(&block, &roundKeys_->schedule);
}

TSubKey::~TSubKey() = default;

void TDes::EncipherBlock(const uint8_t in[8], uint8_t out[8]) const {
  DES_cblock input, output;
  std::memcpy(input, in, 8);
  DES_ecb_encrypt(&input, &output, &subKey_.roundKeys_->schedule, DES_ENCRYPT);
  std::memcpy(out, output, 8);
}

void TDes::DecipherBlock(const uint8_t in[8], uint8_t out[8]) const {
  DES_cblock input, output;
  std::memcpy(input, in, 8);
  DES_ecb_encrypt(&input, &output, &subKey_.roundKeys_->schedule, DES_DECRYPT);
  std::memcpy(out, output, 8);
}

std::string TDes::Run(std::string_view data, DesDirection direction) const {
  std::string out(data);
  // Rounds down to whole blocks: a 21-byte input gives full = 16, so bytes 16 to 20 are returned
  // unchanged.
  const size_t full = data.size() / 8 * 8;
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  for (size_t i = 0; i < full; i += 8) {
    // The same pointer can be both in and out because each block method copies into a local block
    // before the call and copies back after it.
    if (direction == DesDirection::kEncipher)
      EncipherBlock(bytes + i, bytes + i);
    else
      DecipherBlock(bytes + i, bytes + i);
  }
  return out;
}

bool TFileDES::RunString(std::string_view source, std::string& out) {
  out.clear();
  // Only deciphering is accepted. Nothing sets valid_ back to true, so after one failure every
  // later run of this object also returns false.
  if (direction_ != DesDirection::kDecipher) {
    valid_ = false;
    return false;
  }
  TDes des(passphrase_);
  out = des.Run(source, direction_);
  return valid_;
}

bool TFileDES::RunFile(std::string_view sourcePath, std::string_view destPath) {
  if (direction_ != DesDirection::kDecipher) {
    valid_ = false;
    return false;
  }
  if (!platform::FileExists(sourcePath)) {
    valid_ = false;
    return false;
  }
  if (platform::FileExists(destPath) && !platform::DeleteFile(destPath)) {
    valid_ = false;
    return false;
  }
  const std::string folder = platform::ExtractFileDir(destPath);
  if (!folder.empty() && !platform::DirectoryExists(folder) && !platform::ForceDirectories(folder)) {
    valid_ = false;
    return false;
  }
  // The destination is emptied before the source is read, so if the read or the final write fails,
  // an empty destination file is left behind.
  if (!platform::WriteStringToFile(destPath, {})) {
    valid_ = false;
    return false;
  }
  // Descriptor files are a few kilobytes: the run works on the whole file.
  std::optional<std::string> source = platform::ReadFileToString(sourcePath);
  if (!source) {
    valid_ = false;
    return false;
  }
  TDes des(passphrase_);
  if (!platform::WriteStringToFile(destPath, des.Run(*source, direction_))) valid_ = false;
  return valid_;
}

std::string EncipherDesText(std::string_view plain, std::string_view passphrase) {
  return TDes(passphrase).Run(plain, DesDirection::kEncipher);
}

}  // namespace install
