// One HTTP request of the client over a libcurl easy handle: the connect step
// (checking and splitting the address, choosing the proxy), the request
// headers, and sending with a number of attempts, after which the answer's
// body flows to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "emergency/http_client_impl.h"

namespace emergency {

// What the connect step gives the requests of one operation. Its requests
// share their connections (and name lookups): a download's transfer goes over
// the connection its HEAD request opened, as requests on one Internet
// connection handle do.
struct THttpConnection {
  TUrlComponents parts;
  std::string origin;       // "http://host:port"
  std::string requestPath;  // UrlPath + ExtraInfo, "/" when the path is empty
  bool secure = false;
  std::shared_ptr<void> shared;  // libcurl's share handle; outlives the requests
  uint64_t deadlineTick = 0;     // tick count by which the operation ends; 0: none
};

// Connect step: false and the error text ("URL地址为空！", ...) on failure.
bool CreateInternetConnect(const THttpSettings& settings, std::string_view url,
                           THttpConnection& connection, std::string& error);

struct THttpAnswer {
  long status = 0;
  std::string rawHeaders;             // status line and header lines, CR LF each
  std::optional<int64_t> contentLength;
  std::optional<int64_t> rangeStart;  // first byte of a Content-Range answer
};

enum class TSendOutcome {
  kOk,          // accepted (200 or 206) and the body was read to its end
  kSendFailed,  // no attempt was answered with 200 or 206
  kReadFailed,  // accepted, then reading the body failed
  kAborted,     // the caller's accept or body function said stop
};

// The bound that ended a request, when one did.
enum class TSendLimit {
  kNone,
  kDeadline,         // the operation's overall deadline passed
  kTooSlow,          // fewer bytes per second than the minimum over the window
  kRedirectRefused,  // a redirect from https to http, or to another scheme
  kTooLarge,         // an announced length above MaxDownloadSize
};

struct TSendResult {
  TSendOutcome outcome = TSendOutcome::kSendFailed;
  uint32_t errorCode = 0;  // Windows / Internet error code, or the HTTP status
  TSendLimit limit = TSendLimit::kNone;
  std::string redirectUrl;  // where a refused redirect led
};

inline constexpr const char* kTooLargeText = "超过下载文件大小限制！";

// The text of a request that a bound ended ("下载超时..."), or `fallback`
// followed by the system's message for its error code.
std::string SendFailureText(const THttpSettings& settings, const TSendResult& sent, std::string_view fallback);

class THttpRequest {
 public:
  // Called once when an attempt is answered with 200 or 206, before any body
  // byte; false stops the transfer.
  using TAcceptFn = std::function<bool(const THttpAnswer&)>;
  // Called per block of body bytes; false stops the transfer.
  using TBodyFn = std::function<bool(const char* data, size_t size)>;

  // verb "HEAD" sends no body and reads none.
  THttpRequest(const THttpSettings& settings, const THttpConnection& connection,
               std::string_view verb, std::string_view path);
  ~THttpRequest();
  THttpRequest(const THttpRequest&) = delete;
  THttpRequest& operator=(const THttpRequest&) = delete;

  bool IsOpen() const;
  // The fixed request headers, the range when resuming from a non-zero size,
  // then each non-empty trimmed line of extra.
  bool AddRequestHeaders(std::string_view extra, bool resume, uint64_t existingSize);
  void SetBody(std::string body);

  TSendResult Send(int32_t attempts, const TAcceptFn& onAccept, const TBodyFn& onBody);
  const THttpAnswer& Answer() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emergency
