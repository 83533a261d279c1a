/*
 * Splits an address into scheme, host, port, user, password, path and extra information, checking
 * the scheme's form and the port's digits and taking a default port from a table of known schemes.
 * It also cuts UTF-8 text by characters, builds an origin with the port written out, and masks a
 * password in an address for logs.
 */
#include "emergency/http_url.h"

#include <array>
#include <cctype>
#include <cstdint>

#include "platform/text.h"

namespace emergency {
namespace {

struct SchemeEntry {
  const char* name;
  int32_t number;
  uint16_t defaultPort;
};

constexpr std::array<SchemeEntry, 7> kSchemes = {{
    {"ftp", kSchemeFtp, 21},
    {"gopher", kSchemeGopher, 70},
    {"http", kSchemeHttp, 80},
    {"https", kSchemeHttps, 443},
    {"file", kSchemeFile, 0},
    {"news", 6, 119},
    {"mailto", 7, 0},
}};

const SchemeEntry* FindScheme(std::string_view name) {
  for (const auto& entry : kSchemes) {
    if (platform::SameText(name, entry.name)) return &entry;
  }
  return nullptr;
}

// A letter, then letters, digits, '+', '-' or '.': "svn+ssh" passes, while "1http" and an empty
// name fail.
bool ValidSchemeName(std::string_view name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool ParsePort(std::string_view text, uint16_t& port) {
  // At most five digits, so the sum cannot overflow before the range check. "65536", an empty text
  // and "+80" all fail.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool SplitUrl(std::string_view url, TUrlComponents& parts) {
  // Reset first and filled only at the end, so a failed split leaves empty parts.
  parts = TUrlComponents{};
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  if (!ValidSchemeName(scheme)) return false;
  const SchemeEntry* known = FindScheme(scheme);

  std::string_view rest = url.substr(colon + 3);
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

  std::string_view userInfo;
  // The last '@' ends the user information, so in "u@x:p@host" it is "u@x:p".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view portText;
  // A bracketed IPv6 host keeps its brackets. Anything after ']' other than ":port" fails the
  // split.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      portText = after.substr(1);
    }
  } else if (const size_t portColon = authority.rfind(':'); portColon != std::string_view::npos) {
    host = authority.substr(0, portColon);
    portText = authority.substr(portColon + 1);
  }
  if (host.empty()) return false;

  // An unknown scheme starts at port 0. A port given as empty text, as in "host:", keeps the
  // default, for example 80 for http.
  uint16_t port = known ? known->defaultPort : 0;
  if (!portText.empty() && !ParsePort(portText, port)) return false;

  std::string_view user = userInfo;
  std::string_view password;
  // The first ':' splits user from password, so a password may hold colons.
  if (const size_t sep = userInfo.find(':'); sep != std::string_view::npos) {
    user = userInfo.substr(0, sep);
    password = userInfo.substr(sep + 1);
  }

  const size_t extraStart = tail.find_first_of("?#");
  const std::string_view path = tail.substr(0, extraStart);
  const std::string_view extra = extraStart == std::string_view::npos ? std::string_view{} : tail.substr(extraStart);

  // Each part is a short string of the Internet functions: a longer one is
  // cut, and the request goes to what is left of it.
  parts.Scheme = known ? known->number : kSchemeUnknown;
  parts.SchemeName = CutChars(scheme, kMaxUrlPart);
  parts.HostName = CutChars(host, kMaxUrlPart);
  parts.Port = port;
  parts.UserName = CutChars(user, kMaxUrlPart);
  parts.Password = CutChars(password, kMaxUrlPart);
  parts.UrlPath = CutChars(path, kMaxUrlPart);
  parts.ExtraInfo = CutChars(extra, kMaxUrlPart);
  return true;
}

std::string CutChars(std::string_view text, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Counts only bytes that are not UTF-8 continuation bytes (10xxxxxx) and cuts before the
    // character after the count-th, so no character is split. "añb" with count 2 gives "añ"; count
    // 0 gives an empty text.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

std::string JoinOrigin(const TUrlComponents& parts) {
  return platform::LowerCase(parts.SchemeName) + "://" + parts.HostName + ":" + std::to_string(parts.Port);
}

std::string MaskUrlPassword(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::string(url);
  const size_t start = colon + 3;
  const size_t authorityEnd = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, authorityEnd == std::string_view::npos ? std::string_view::npos : authorityEnd - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t sep = authority.find(':');
  if (sep == std::string_view::npos || sep > at) return std::string(url);
  std::string masked(url.substr(0, start + sep + 1));
  masked += "***";
  masked += url.substr(start + at);
  return masked;
}

}  // namespace emergency
