#include "taxshift/request_convert.h"

#include "platform/codepage.h"
#include "taxshift/convert_in_order.h"
#include "taxshift/package_request.h"
#include "taxshift/reply_limit.h"
#include "taxshift/xml_support.h"

namespace taxshift {
namespace {

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// The reply in the machine's code page, when it keeps within the limit.
std::optional<std::string> ReplyWithinLimit(std::string_view targetName, const std::vector<std::string>& paths,
                                            size_t requestBytes) {
  std::string reply = platform::Utf8ToAnsi(BuildReply(targetName, paths));
  if (reply.size() > ReplyLimit(requestBytes)) return std::nullopt;
  return reply;
}

}  // namespace

std::string BuildReply(std::string_view targetName, const std::vector<std::string>& convertedPaths) {
  std::string reply(kReplyHead);
  AppendEscaped(reply, targetName);
  reply += kReplyMiddle;
  for (const std::string& path : convertedPaths) {
    reply += kReplyFileOpen;
    AppendEscaped(reply, path);
    reply += kReplyFileClose;
  }
  reply += kReplyTail;
  return reply;
}

std::optional<std::string> RequestConvert(std::string_view requestAnsi) {
  XmlQuietScope quiet;
  std::optional<PackageRequest> request = ParsePackage(platform::AnsiToUtf8(requestAnsi));
  if (!request || request->files.empty()) return std::nullopt;
  // A converted path is never longer than its data file's, so a request whose
  // reply would not fit with the data files' paths is refused before anything
  // is converted.
  if (!ReplyWithinLimit(request->targetName, request->files, requestAnsi.size())) return std::nullopt;

  ConvertSession session;
  std::optional<std::vector<std::string>> converted = ConvertInOrder(session, request->files);
  if (!converted) return std::nullopt;
  return ReplyWithinLimit(request->targetName, *converted, requestAnsi.size());
}

}  // namespace taxshift
