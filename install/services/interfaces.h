// Interface identifiers and the root interface of the installer's objects.
//
// Objects behind interfaces are shared through std::shared_ptr, which is the
// reference counting the installer's design assumes. Each interface carries its
// identifier as the constant kIid; an object answers Implements(iid) for every
// interface it stands for, which is what the service registry asks before it
// hands out a new instance.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace install {

// A GUID in its byte order of text: "{EF6E45D7-9435-4FC6-AB47-F55FC9AB7B54}".
struct Guid {
  std::array<uint8_t, 16> bytes{};
  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

namespace detail {
constexpr int HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : -1;
}
}  // namespace detail

// Parses the registry form with braces; an all-zero GUID when malformed
// (compile-time constants are checked by the static_asserts of their users).
constexpr Guid ParseGuid(std::string_view text) {
  Guid g{};
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return Guid{};
  size_t b = 0;
  for (size_t i = 1; i < 37 && b < 16;) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    int hi = detail::HexDigit(text[i]);
    int lo = detail::HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return Guid{};
    g.bytes[b++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return b == 16 ? g : Guid{};
}

// The registry form in upper case with braces.
std::string GuidToString(const Guid& guid);

// IUnknown's identifier, answered by every object.
inline constexpr Guid kIidInterface = ParseGuid("{00000000-0000-0000-C000-000000000046}");

class IInterface {
 public:
  static constexpr Guid kIid = kIidInterface;
  virtual ~IInterface() = default;
  // Whether this object stands for the interface iid (COM's QueryInterface
  // answering S_OK). The caller then takes the typed pointer with
  // std::dynamic_pointer_cast.
  virtual bool Implements(const Guid& iid) const = 0;
};

// For Implements overrides: true for IInterface and each listed interface.
template <typename... Interfaces>
constexpr bool ImplementsAnyOf(const Guid& iid) {
  return iid == kIidInterface || ((iid == Interfaces::kIid) || ...);
}

// COM-style results of a query.
inline constexpr int32_t kSOk = 0;
inline constexpr int32_t kENoInterface = static_cast<int32_t>(0x80004002u);

}  // namespace install
