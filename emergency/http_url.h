// Splitting an address into its parts the way the Windows Internet functions
// do (scheme number, host, port, user, password, path, extra information).
#pragma once

#include <string>
#include <string_view>

#include "emergency/http_client.h"

namespace emergency {

// False for a text that is not "scheme://host..." or whose port is not a
// number up to 65535, and for a part longer than kMaxUrlPart characters:
// cutting such a part would silently address another resource.
bool SplitUrl(std::string_view url, TUrlComponents& parts);

// The address again, without user name and password ("http://host:port/path?x").
std::string JoinOrigin(const TUrlComponents& parts);

// The address with a password replaced by "***", for logs.
std::string MaskUrlPassword(std::string_view url);

}  // namespace emergency
