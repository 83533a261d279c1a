/*
 * Provides Ed25519 signing and verification through OpenSSL, base64 helpers and the package check.
 * A private key travels as PEM text; a public key is base64 of 32 raw bytes, and a signature is
 * base64 of 64 bytes. Each OpenSSL object is held by a unique_ptr with its own deleter, so every
 * early return frees it. VerifyPackage reads the package once: the raw digest serves both for the
 * hex comparison and as the message whose signature is checked.
 */
#include "emergency/package_signature.h"

#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "emergency/file_digest.h"
#include "platform/text.h"

namespace emergency {
namespace {

constexpr size_t kEd25519KeySize = 32;
constexpr size_t kEd25519SignatureSize = 64;

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The PEM is read from memory with no password callback. Any key type other than Ed25519 is
// refused, so signing never proceeds with another kind of key.
Pkey ReadPrivateKey(std::string_view pem, std::string& error) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    error = "not an Ed25519 private key";
    return nullptr;
  }
  return key;
}

}  // namespace

// Each 3 input bytes become 4 characters, plus 1 for the NUL that EVP_EncodeBlock writes; the
// resize drops it. For 32 bytes the buffer is 45 and n is 44.
std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// After trimming, the text must be one unbroken block whose length is a multiple of 4. A 64-byte
// signature is 88 characters ending in "==": the decoder returns 66, and the two '=' bring it to
// 64.
std::optional<std::string> Base64Decode(std::string_view text) {
  std::string in = platform::Trim(text);
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (in.size() >= 1 && in[in.size() - 1] == '=') --size;
  if (in.size() >= 2 && in[in.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

// The new key is written unencrypted, then its public half is taken by reading that PEM back
// through PublicKeyOf.
bool GenerateSigningKey(std::string& privateKeyPem, std::string& publicKeyBase64, std::string& error) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) {
    error = "key generation failed";
    return false;
  }
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
    error = "cannot write the private key";
    return false;
  }
  char* data = nullptr;
  // The pointer is into the BIO's own buffer, so it is copied before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  privateKeyPem.assign(data, static_cast<size_t>(size));
  return PublicKeyOf(privateKeyPem, publicKeyBase64, error);
}

bool PublicKeyOf(std::string_view privateKeyPem, std::string& publicKeyBase64, std::string& error) {
  Pkey key = ReadPrivateKey(privateKeyPem, error);
  if (!key) return false;
  unsigned char raw[kEd25519KeySize];
  size_t size = sizeof raw;
  if (!EVP_PKEY_get_raw_public_key(key.get(), raw, &size) || size != kEd25519KeySize) {
    error = "cannot read the public key";
    return false;
  }
  publicKeyBase64 = Base64Encode(std::string_view(reinterpret_cast<const char*>(raw), size));
  return true;
}

// Ed25519 hashes the message itself, so no digest algorithm is given and the one-shot
// EVP_DigestSign is used. Here "digest" is the message as given: the SignedBytes text for a
// manifest, the raw 32-byte SHA-256 for a package.
bool SignDigest(std::string_view privateKeyPem, std::string_view digest, std::string& signatureBase64,
                std::string& error) {
  Pkey key = ReadPrivateKey(privateKeyPem, error);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned char sig[kEd25519SignatureSize];
  size_t size = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) != 1) {
    error = "signing failed";
    return false;
  }
  signatureBase64 = Base64Encode(std::string_view(reinterpret_cast<const char*>(sig), size));
  return true;
}

bool VerifyDigest(std::string_view publicKeyBase64, std::string_view digest, std::string_view signatureBase64,
                  std::string& error) {
  // Lengths are checked before OpenSSL sees the bytes. Separate errors are reported for a bad key
  // setting, a malformed signature and a signature that does not match.
  std::optional<std::string> raw = Base64Decode(publicKeyBase64);
  if (!raw || raw->size() != kEd25519KeySize) {
    error = "公钥设置无效";
    return false;
  }
  std::optional<std::string> sig = Base64Decode(signatureBase64);
  if (!sig || sig->size() != kEd25519SignatureSize) {
    error = "签名格式无效";
    return false;
  }
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()),
                                       raw->size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    error = "公钥设置无效";
    return false;
  }
  // Only 1 counts as valid: a mismatch (0) and any other error (negative) are both refused.
  if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) != 1) {
    error = "签名不符";
    return false;
  }
  return true;
}

bool VerifyPackage(std::string_view packageFile, std::string_view sha256Hex, std::string_view signatureBase64,
                   std::string_view publicKeyBase64, std::string& error) {
  bool needKey = !platform::Trim(publicKeyBase64).empty();
  // With no expected hash and no key, nothing is checked and the file is not even read.
  if (sha256Hex.empty() && !needKey) return true;
  // With a key set, a missing signature is refused before the file is read.
  if (needKey && platform::Trim(signatureBase64).empty()) {
    error = "升级包没有签名";
    return false;
  }
  std::optional<std::string> digest = FileDigest(packageFile, DigestKind::kSha256);
  if (!digest) {
    error = "无法读取升级包";
    return false;
  }
  // The hash check runs only when the manifest gives a hash; when a key is set but no hash is
  // given, the signature is the only check.
  if (!sha256Hex.empty() && !platform::SameText(ToHexLower(*digest), platform::Trim(sha256Hex))) {
    error = "SHA-256 不符";
    return false;
  }
  if (needKey) return VerifyDigest(publicKeyBase64, *digest, signatureBase64, error);
  return true;
}

}  // namespace emergency
