/*
 * Turns numeric error codes into the message text that follows the client's error texts, and maps
 * libcurl result codes onto Internet codes. SysErrorMessage scans one fixed table of Windows and
 * Internet codes, then falls back by range. CurlResultToInternetError scans its own table and
 * falls back to the internal-error code. Every Internet code it can return has an entry in the
 * message table, so a mapped libcurl failure always gets specific text.
 */
#include "emergency/http_error_text.h"

#include <array>

#include <curl/curl.h>
#include <fmt/printf.h>

namespace emergency {
namespace {

struct MessageEntry {
  uint32_t code;
  const char* text;
};

// The declared count must equal the entries listed. The first matching code wins, so the order of
// the entries does not matter.
constexpr std::array<MessageEntry, 27> kMessages = {{
    {0, "操作成功完成。"},
    {2, "系统找不到指定的文件。"},
    {3, "系统找不到指定的路径。"},
    {5, "拒绝访问。"},
    {8, "存储空间不足，无法处理此命令。"},
    {29, "系统无法写入指定的设备。"},
    {32, "另一个程序正在使用此文件，进程无法访问。"},
    {80, "文件存在。"},
    {87, "参数错误。"},
    {112, "磁盘空间不足。"},
    {123, "文件名、目录名或卷标语法不正确。"},
    {183, "当文件已存在时，无法创建该文件。"},
    {kInternetTimeout, "操作超时"},
    {kInternetInternalError, "出现了内部错误"},
    {kInternetInvalidUrl, "URL 无效"},
    {kInternetUnrecognizedScheme, "无法识别 URL 方案"},
    {kInternetNameNotResolved, "无法解析服务器的名称或地址"},
    {kInternetOperationCancelled, "操作已取消"},
    {kInternetCannotConnect, "无法与服务器建立连接"},
    {kInternetConnectionAborted, "与服务器的连接意外终止"},
    {kInternetConnectionReset, "与服务器的连接被重置"},
    {kInternetInvalidCa, "证书颁发机构无效或不正确"},
    {kInternetInvalidServerResponse, "服务器返回的响应无效或无法识别"},
    {kInternetRedirectFailed, "重定向失败"},
    {kInternetSecurityChannelError, "发生了与安全通道支持相关的错误"},
    {407, "代理服务器要求身份验证"},
    {416, "请求的范围无法满足"},
}};

}  // namespace

std::string SysErrorMessage(uint32_t code) {
  for (const auto& entry : kMessages) {
    if (entry.code == code) return entry.text;
  }
  // A code that is not in the table is read as an HTTP status when it lies between 100 and 599.
  // For example, 404 gets the status text with its number, while 12001 falls through to the
  // unknown-error text.
  if (code >= 100 && code < 600) return fmt::sprintf("服务器返回了 HTTP 状态 %d", code);
  return fmt::sprintf("未知错误 (%d)。", code);
}

uint32_t CurlResultToInternetError(int curlCode) {
  struct Mapping {
    CURLcode curl;
    uint32_t internet;
  };
  // CURLE_OUT_OF_MEMORY maps to the Windows code 8 rather than to an Internet code; the message
  // table carries that code too.
  static constexpr std::array<Mapping, 18> kMap = {{
      {CURLE_UNSUPPORTED_PROTOCOL, kInternetUnrecognizedScheme},
      {CURLE_URL_MALFORMAT, kInternetInvalidUrl},
      {CURLE_COULDNT_RESOLVE_PROXY, kInternetNameNotResolved},
      {CURLE_COULDNT_RESOLVE_HOST, kInternetNameNotResolved},
      {CURLE_COULDNT_CONNECT, kInternetCannotConnect},
      {CURLE_WEIRD_SERVER_REPLY, kInternetInvalidServerResponse},
      {CURLE_PARTIAL_FILE, kInternetConnectionAborted},
      {CURLE_OUT_OF_MEMORY, 8},
      {CURLE_OPERATION_TIMEDOUT, kInternetTimeout},
      {CURLE_ABORTED_BY_CALLBACK, kInternetOperationCancelled},
      {CURLE_TOO_MANY_REDIRECTS, kInternetRedirectFailed},
      {CURLE_GOT_NOTHING, kInternetInvalidServerResponse},
      {CURLE_SSL_CONNECT_ERROR, kInternetSecurityChannelError},
      {CURLE_PEER_FAILED_VERIFICATION, kInternetInvalidCa},
      {CURLE_SEND_ERROR, kInternetConnectionReset},
      {CURLE_RECV_ERROR, kInternetConnectionReset},
      {CURLE_SSL_CACERT_BADFILE, kInternetSecurityChannelError},
      {CURLE_BAD_CONTENT_ENCODING, kInternetInvalidServerResponse},
  }};
  for (const auto& m : kMap) {
    if (m.curl == curlCode) return m.internet;
  }
  // Any libcurl result not listed here, CURLE_OK included, becomes the internal-error code.
  return kInternetInternalError;
}

}  // namespace emergency
