// Splitting an address into its parts the way the Windows Internet functions
// do (scheme number, host, port, user, password, path, extra information).
#pragma once

#include <string>
#include <string_view>

#include "emergency/http_client.h"

namespace emergency {

// False for a text that is not "scheme://host..." or whose port is not a
// number up to 65535. A part longer than kMaxUrlPart characters is cut to
// that length.
bool SplitUrl(std::string_view url, TUrlComponents& parts);

// The first count characters of a UTF-8 text.
std::string CutChars(std::string_view text, size_t count);

// The address again, without user name and password ("http://host:port/path?x").
std::string JoinOrigin(const TUrlComponents& parts);

// The address with a password replaced by "***", for logs.
std::string MaskUrlPassword(std::string_view url);

}  // namespace emergency
