#include "platform/xml_encoding.h"

#include <algorithm>
#include <optional>

#include "platform/codepage.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// Byte order marks, and the first bytes of "<?" in UTF-16 and UTF-32 without
// one: the parser recognises these itself.
bool StartsWithEncodingSignature(std::string_view bytes) {
  static constexpr std::string_view kSignatures[] = {
      std::string_view("\xEF\xBB\xBF", 3), std::string_view("\xFE\xFF", 2), std::string_view("\xFF\xFE", 2),
      std::string_view("\0<\0?", 4),       std::string_view("<\0?\0", 4),   std::string_view("\0\0\0<", 4),
      std::string_view("<\0\0\0", 4),
  };
  for (std::string_view signature : kSignatures) {
    if (bytes.starts_with(signature)) return true;
  }
  return false;
}

// The value of the encoding pseudo-attribute of the XML declaration, if the
// document starts with a declaration that has one.
std::optional<std::string> DeclaredEncoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml") || bytes.size() < 6 || kBlanks.find(bytes[5]) == std::string_view::npos)
    return std::nullopt;
  const size_t end = bytes.find("?>");
  std::string_view decl = bytes.substr(5, end == std::string_view::npos ? std::string_view::npos : end - 5);
  for (size_t at = decl.find("encoding"); at != std::string_view::npos; at = decl.find("encoding", at + 1)) {
    // The name must stand on its own ("xencoding" is not it).
    if (at == 0 || kBlanks.find(decl[at - 1]) == std::string_view::npos) continue;
    std::string_view rest = decl.substr(at + 8);
    rest.remove_prefix(std::min(rest.find_first_not_of(kBlanks), rest.size()));
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    rest.remove_prefix(std::min(rest.find_first_not_of(kBlanks), rest.size()));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) continue;
    const size_t close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) continue;
    return std::string(rest.substr(1, close - 1));
  }
  return std::nullopt;
}

}  // namespace

std::string XmlDocumentEncoding(std::string_view bytes) {
  if (StartsWithEncodingSignature(bytes)) return {};
  if (std::optional<std::string> declared = DeclaredEncoding(bytes)) {
    return SameText(Trim(*declared), "gb2312") ? CodePageName(936) : std::string();
  }
  return IsValidUtf8(bytes) ? std::string() : CodePageName(GetACP());
}

}  // namespace platform
