// One RequestConvert call: parse the request, convert every file, build the
// reply. Texts in and out are in the machine's ANSI code page, as the host
// passes and expects them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taxshift {

// The reply for a target name and the converted paths (UTF-8 in, UTF-8 out):
// one line, no terminating zero. Texts are escaped for XML so that a "&" or
// "<" in a path cannot break or reshape the reply.
std::string BuildReply(std::string_view targetName, const std::vector<std::string>& convertedPaths);

// The reply in the machine's code page, or nothing when the request is invalid,
// names no file, would get a reply longer than ReplyLimit (reply_limit.h), or
// any of its files fails to convert. Converted files written before a failure
// stay on disk.
std::optional<std::string> RequestConvert(std::string_view requestAnsi);

}  // namespace taxshift
