#include "install/services/des_cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "install/services/cipher_settings.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(DesCipher, PublishedVectorThroughPassphraseKey) {
  // The textbook DES example: key 133457799BBCDFF1, plain 0123456789ABCDEF.
  // Each key byte is the low byte of one UTF-16 character of the passphrase,
  // so the characters U+0013 '4' 'W' 'y' U+009B U+00BC U+00DF U+00F1 give it.
  const std::string passphrase = "\x13" "4Wy" "\xC2\x9B" "\xC2\xBC" "\xC3\x9F" "\xC3\xB1";
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(TSubKey::KeyFromPassphrase(passphrase).data()), 8)),
            "133457799BBCDFF1");
  const std::string cipher = EncipherDesText(Unhex("0123456789ABCDEF"), passphrase);
  EXPECT_EQ(Hex(cipher), "85E813540F0AB405");
  std::string plain;
  TFileDES run(passphrase, DesDirection::kDecipher);
  ASSERT_TRUE(run.RunString(cipher, plain));
  EXPECT_EQ(Hex(plain), "0123456789ABCDEF");
}

TEST(DesCipher, KeyFromPassphrase) {
  struct Case {
    std::string passphrase;
    std::string key;
  } cases[] = {
      {"abcde", "abcde???"},                  // short: '?' up to 8 characters
      {"NxvoQA47BLOCKS", "NxvoQA47"},         // only the first 8 take part
      {"", "????????"},
      {"\xE4\xB8\xAD" "1234567", "\x2D" "1234567"},  // U+4E2D: its low byte
  };
  for (const auto& c : cases) {
    auto key = TSubKey::KeyFromPassphrase(c.passphrase);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data()), 8), c.key) << c.passphrase;
  }
  // Passphrases that share their first 8 characters encipher alike.
  EXPECT_EQ(EncipherDesText("12345678abcdefgh", "NxvoQA47BLOCKS"), EncipherDesText("12345678abcdefgh", "NxvoQA47"));
  EXPECT_NE(EncipherDesText("12345678abcdefgh", "NxvoQA47BLOCKS"), EncipherDesText("12345678abcdefgh", "NxvoQA48"));
}

TEST(DesCipher, ShortTailPassesThroughAndLengthIsKept) {
  const std::string plain = "0123456789abcdefWXYZ!";  // 21 bytes: two blocks and 5
  const std::string cipher = EncipherDesText(plain, "QMW4718_Lantor");
  ASSERT_EQ(cipher.size(), plain.size());
  EXPECT_EQ(cipher.substr(16), "WXYZ!");
  EXPECT_NE(cipher.substr(0, 8), plain.substr(0, 8));
  EXPECT_NE(cipher.substr(8, 8), plain.substr(8, 8));
  // ECB: equal blocks encipher equally, block by block in file order.
  EXPECT_EQ(EncipherDesText(plain.substr(8, 8), "QMW4718_Lantor"), cipher.substr(8, 8));
  std::string back;
  TFileDES run("QMW4718_Lantor", DesDirection::kDecipher);
  ASSERT_TRUE(run.RunString(cipher, back));
  EXPECT_EQ(back, plain);
  EXPECT_EQ(EncipherDesText("abc", "x"), "abc");
}

TEST(DesCipher, RunAskedToEncipherDoesNothing) {
  TFileDES run("NxvoQA47BLOCKS", DesDirection::kEncipher);
  std::string out = "untouched";
  EXPECT_FALSE(run.RunString("12345678", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(run.Valid());
}

TEST(CipherSettings, DefaultsAndOverrides) {
  const CipherSettings defaults = DefaultCipherSettings();
  EXPECT_EQ(defaults.framedPassphrase, "NxvoQA47BLOCKS");
  EXPECT_EQ(defaults.unframedPassphrase, "QMW4718_Lantor");

  const CipherSettings one = ParseCipherSettings("[Passphrases]\r\nFramed = Other123\r\n");
  EXPECT_EQ(one.framedPassphrase, "Other123");
  EXPECT_EQ(one.unframedPassphrase, "QMW4718_Lantor");

  // Keys of another section, in another case or left empty change nothing.
  const CipherSettings none = ParseCipherSettings("[Other]\nFramed=X\n[Passphrases]\nframed=Y\nUnframed=\n");
  EXPECT_EQ(none.framedPassphrase, "NxvoQA47BLOCKS");
  EXPECT_EQ(none.unframedPassphrase, "QMW4718_Lantor");
}

TEST(CipherSettings, LoadFromFile) {
  platform::testing::TempPrefix prefix;
  platform::testing::WriteHostFile(prefix.Host("C:\\Setup\\Cipher.ini"),
                                   "; test\r\n[Passphrases]\r\nUnframed=Dev12345\r\n");
  const CipherSettings loaded = LoadCipherSettings("C:\\Setup\\Cipher.ini");
  EXPECT_EQ(loaded.unframedPassphrase, "Dev12345");
  EXPECT_EQ(loaded.framedPassphrase, "NxvoQA47BLOCKS");
  const CipherSettings missing = LoadCipherSettings("C:\\Setup\\none.ini");
  EXPECT_EQ(missing.unframedPassphrase, "QMW4718_Lantor");
}

}  // namespace
}  // namespace install
