// What the text helpers take from the host: the Unicode upper case of a
// letter, which each back end finds in its own tables.
#pragma once

namespace platform::text_detail {

// The simple upper-case mapping of c; c itself when it has none.
char32_t HostUpper(char32_t c);

}  // namespace platform::text_detail
