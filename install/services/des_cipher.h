// The DES file cipher of the suite's encrypted descriptors and device files:
// DES in ECB mode over 8-byte blocks in file order, never padded: a final part
// of 1 to 7 bytes is copied through unchanged. The key is the passphrase taken
// as UTF-16, cut or padded with '?' to 8 characters, one byte per character.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace install {

// Direction of a cipher run, as the suite numbers it.
enum class DesDirection : int { kDecipher = 0, kEncipher = 1 };

// The passphrase, its 8-character form and the 16 round keys, computed once
// when the object is created.
class TSubKey {
 public:
  explicit TSubKey(std::string_view passphrase);
  ~TSubKey();
  TSubKey(const TSubKey&) = delete;
  TSubKey& operator=(const TSubKey&) = delete;

  const std::string& Passphrase() const { return passphrase_; }
  // The 8 key bytes (low 8 bits of each UTF-16 character).
  const std::array<uint8_t, 8>& KeyBytes() const { return key_; }
  static std::array<uint8_t, 8> KeyFromPassphrase(std::string_view passphrase);

 private:
  friend class TDes;
  struct RoundKeys;
  std::string passphrase_;
  std::array<uint8_t, 8> key_{};
  std::unique_ptr<RoundKeys> roundKeys_;
};

// One DES engine: enciphers with round keys 1..16, deciphers with 16..1.
class TDes {
 public:
  explicit TDes(std::string_view passphrase) : subKey_(passphrase) {}

  void EncipherBlock(const uint8_t in[8], uint8_t out[8]) const;
  void DecipherBlock(const uint8_t in[8], uint8_t out[8]) const;
  // Whole buffer, block by block; the short tail is passed through.
  std::string Run(std::string_view data, DesDirection direction) const;

  const TSubKey& SubKey() const { return subKey_; }

 private:
  TSubKey subKey_;
};

// A deciphering run over a byte string or a file. The suite's installer only
// reads these files, so a run asked to encipher does nothing and fails; the
// authoring tools encipher through EncipherDesText instead.
class TFileDES {
 public:
  TFileDES(std::string passphrase, DesDirection direction)
      : passphrase_(std::move(passphrase)), direction_(direction) {}

  // String run: returns the valid flag; out holds the result.
  bool RunString(std::string_view source, std::string& out);
  // File run: the destination is recreated empty (its folder made when
  // missing) before the source is read whole and deciphered into it.
  bool RunFile(std::string_view sourcePath, std::string_view destPath);

  bool Valid() const { return valid_; }

 private:
  std::string passphrase_;
  DesDirection direction_;
  bool valid_ = true;
};

// The enciphering direction for the authoring tools and tests.
std::string EncipherDesText(std::string_view plain, std::string_view passphrase);

}  // namespace install
