// Digests of whole files, read through the host layer in large blocks so that
// checking a product folder of a few gigabytes costs no more than md5sum.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emergency {

enum class DigestKind { kMd5, kSha256 };

// Raw digest bytes, or nothing when the file cannot be read.
std::optional<std::string> FileDigest(std::string_view path, DigestKind kind);

std::string ToHexUpper(std::string_view bytes);
std::string ToHexLower(std::string_view bytes);

// The updater's GetFileMd5: logs the path and the digest; 32 upper-case
// hexadecimal digits, or empty for a missing file.
std::string GetFileMd5(std::string_view fullPath);

}  // namespace emergency
