/*
 * Computes the MD5 or SHA-256 of a file through OpenSSL's EVP interface, reading it in 128 KiB
 * blocks, and formats raw digest bytes as hexadecimal. FileDigest returns the raw bytes, or
 * nullopt on any failure to open, initialise, read or finish. GetFileMd5 builds on it, logs the
 * path and the upper-case hex, and turns every failure into an empty string.
 */
#include "emergency/file_digest.h"

#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "emergency/debug_log.h"
#include "platform/files.h"

namespace emergency {
namespace {

// 131072 bytes per read.
constexpr size_t kBlock = 1 << 17;

// Lets unique_ptr free the context on every early return.
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// High nibble first: byte 0xA5 gives 'A' then '5'.
std::string ToHex(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

std::string ToHexUpper(std::string_view bytes) { return ToHex(bytes, "0123456789ABCDEF"); }
std::string ToHexLower(std::string_view bytes) { return ToHex(bytes, "0123456789abcdef"); }

std::optional<std::string> FileDigest(std::string_view path, DigestKind kind) {
  auto file = platform::File::Open(path, platform::FileAccess::kRead, platform::kShareRead | platform::kShareWrite,
                                   platform::FileDisposition::kOpenExisting);
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), kind == DigestKind::kMd5 ? EVP_md5() : EVP_sha256(), nullptr))
    return std::nullopt;
  std::vector<unsigned char> buffer(kBlock);
  for (;;) {
    int64_t n = file->Read(buffer.data(), buffer.size());
    // A negative count is a read error; the partial digest is discarded.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_DigestFinal_ex(ctx.get(), digest, &size)) return std::nullopt;
  // size is 16 for MD5 and 32 for SHA-256.
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string GetFileMd5(std::string_view fullPath) {
  WriteLog("GetFileMd5: " + std::string(fullPath));
  // An unreadable file, like a missing one, yields the empty string.
  if (!platform::FileExists(fullPath)) return {};
  std::optional<std::string> digest = FileDigest(fullPath, DigestKind::kMd5);
  if (!digest) return {};
  std::string hex = ToHexUpper(*digest);
  WriteLog("MD5: " + hex);
  return hex;
}

}  // namespace emergency
