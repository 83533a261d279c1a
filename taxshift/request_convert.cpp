#include "taxshift/request_convert.h"

#include "platform/codepage.h"
#include "taxshift/convert_in_order.h"
#include "taxshift/package_request.h"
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

}  // namespace

std::string BuildReply(std::string_view targetName, const std::vector<std::string>& convertedPaths) {
  std::string reply = "<?xml version=\"1.0\" encoding=\"GBK\"?><Packages><Package><TargetName>";
  AppendEscaped(reply, targetName);
  reply += "</TargetName><Files>";
  for (const std::string& path : convertedPaths) {
    reply += "<File>";
    AppendEscaped(reply, path);
    reply += "</File>";
  }
  reply += "</Files></Package></Packages>";
  return reply;
}

std::optional<std::string> RequestConvert(std::string_view requestAnsi) {
  XmlQuietScope quiet;
  std::optional<PackageRequest> request = ParsePackage(platform::AnsiToUtf8(requestAnsi));
  if (!request || request->files.empty()) return std::nullopt;

  ConvertSession session;
  std::optional<std::vector<std::string>> converted = ConvertInOrder(session, request->files);
  if (!converted) return std::nullopt;
  return platform::Utf8ToAnsi(BuildReply(request->targetName, *converted));
}

}  // namespace taxshift
