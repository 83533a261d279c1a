#include "emergency/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "emergency/http_error_text.h"
#include "emergency/http_url.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace emergency {
namespace {

// The fixed headers every GET and POST carries, in this order.
constexpr std::array<const char*, 4> kFixedHeaders = {
    "User-Agent:Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0) "
    "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/30.0.1599.101 Safari/537.36",
    "Accept:text/html,application/xhtml+xml,application/xml,application/json;q=0.9,*/*;q=0.8",
    "Cache-control:no-cache",
    "Content-type:application/octet-stream",
};

// Connecting is given this long when SendTimeout leaves the system value.
constexpr long kDefaultConnectTimeoutMs = 60000;
// libcurl takes read buffers between these sizes.
constexpr long kMinCurlBuffer = 1024;
constexpr long kMaxCurlBuffer = 10 * 1024 * 1024;
// libcurl's time-out may fire a little before the tick count reaches the
// deadline it was given.
constexpr uint64_t kDeadlineSlackMs = 50;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Bytes that may not stand in a request line are percent-encoded.
std::string EscapeRequestPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// A proxy text names one proxy ("host:port") or one per scheme
// ("http=host:port https=host2:port"), separated by blanks or ";".
std::string ProxyForScheme(std::string_view proxyText, std::string_view scheme) {
  std::string fallback;
  for (const auto& raw : platform::Split(platform::ReplaceAll(proxyText, ";", " "), ' ')) {
    const std::string entry = platform::Trim(raw);
    if (entry.empty()) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (fallback.empty()) fallback = entry;
    } else if (platform::SameText(std::string_view(entry).substr(0, eq), scheme)) {
      return entry.substr(eq + 1);
    }
  }
  return fallback;
}

// The name part of a header line ("Accept" of "Accept: */*").
std::string HeaderName(std::string_view header) {
  return platform::Trim(header.substr(0, header.find(':')));
}

std::optional<int64_t> ParseContentRangeStart(std::string_view headers) {
  for (const auto& line : platform::Split(headers, '\n')) {
    const std::string trimmed = platform::Trim(line);
    constexpr std::string_view kName = "content-range:";
    if (!platform::StartsWithText(trimmed, kName)) continue;
    std::string value = platform::Trim(std::string_view(trimmed).substr(kName.size()));
    if (platform::StartsWithText(value, "bytes")) value = platform::Trim(std::string_view(value).substr(5));
    const size_t dash = value.find('-');
    long long start = 0;
    if (dash != std::string::npos && platform::TryParseInt(std::string_view(value).substr(0, dash), start)) {
      return start;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

TSendResult Ended(TSendOutcome outcome, uint32_t code, TSendLimit limit = TSendLimit::kNone,
                  std::string redirectUrl = {}) {
  TSendResult result;
  result.outcome = outcome;
  result.errorCode = code;
  result.limit = limit;
  result.redirectUrl = std::move(redirectUrl);
  return result;
}

}  // namespace

bool CreateInternetConnect(const THttpSettings& settings, std::string_view url,
                           THttpConnection& connection, std::string& error) {
  try {
    error.clear();
    if (url.empty()) {
      error = "URL地址为空！";
      return false;
    }
    if (!SplitUrl(url, connection.parts)) {
      error = "解析URL失败！";
      return false;
    }
    const auto& parts = connection.parts;
    if (parts.Scheme != kSchemeHttp && parts.Scheme != kSchemeHttps) {
      error = "URL类型不是HTTP！";
      return false;
    }
    connection.secure = platform::SameText(parts.SchemeName, "https");
    // The modes a handle can be opened with; a named proxy needs a name, and
    // a certificate file must be reachable.
    const bool modeOk = settings.AccessMode == kAccessDirect || settings.AccessMode == kAccessPreconfig ||
                        (settings.AccessMode == kAccessProxy && !platform::Trim(settings.Proxy).empty());
    if (!modeOk) {
      error = "打开一个Internet连接失败:" + SysErrorMessage(87);
      return false;
    }
    if (!settings.CaFile.empty() && !platform::ToHostPath(settings.CaFile)) {
      error = "打开一个Internet连接失败:" + SysErrorMessage(2);
      return false;
    }
    GlobalInit();
    if (CURLSH* share = curl_share_init()) {
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      connection.shared.reset(share, [](void* s) { curl_share_cleanup(static_cast<CURLSH*>(s)); });
    }
    if (settings.DeadlineMs > 0)
      connection.deadlineTick = platform::GetTickCount64() + static_cast<uint64_t>(settings.DeadlineMs);
    connection.origin = JoinOrigin(parts);
    connection.requestPath = (parts.UrlPath.empty() ? std::string("/") : parts.UrlPath) + parts.ExtraInfo;
    return true;
  } catch (const std::exception& e) {
    error = std::string("[THttpClient._CreateInternetConnect]") + e.what();
    return false;
  }
}

struct THttpRequest::Impl {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  THttpAnswer answer;
  bool head = false;
  bool accepted = false;
  bool aborted = false;
  bool badStatus = false;
  bool secure = false;            // a redirect may not leave https
  bool redirectRefused = false;
  uint64_t deadlineTick = 0;
  std::array<char, CURL_ERROR_SIZE> errorText{};
  const TAcceptFn* onAccept = nullptr;
  const TBodyFn* onBody = nullptr;

  ~Impl() {
    if (headers) curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }

  long Status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  std::string Info(CURLINFO what) const {
    const char* text = nullptr;
    return curl_easy_getinfo(curl, what, &text) == CURLE_OK && text ? std::string(text) : std::string();
  }

  // The answer of this attempt is 200 or 206: tell the caller. An https
  // request whose redirects ended anywhere but on https is not taken, even
  // if libcurl's protocol list should already have stopped it.
  bool Accept() {
    if (secure && !platform::StartsWithText(Info(CURLINFO_EFFECTIVE_URL), "https://")) {
      redirectRefused = true;
      return false;
    }
    accepted = true;
    answer.status = Status();
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      answer.contentLength = length;
    }
    answer.rangeStart = ParseContentRangeStart(answer.rawHeaders);
    if (onAccept && *onAccept && !(*onAccept)(answer)) {
      aborted = true;
      return false;
    }
    return true;
  }

  // Which bound, if any, ended a transfer with this result.
  TSendLimit LimitOf(CURLcode rc) const {
    if (redirectRefused) return TSendLimit::kRedirectRefused;
    // The address itself is http or https, which libcurl takes: only a
    // redirect can lead it to a protocol it refuses.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) return TSendLimit::kRedirectRefused;
    if (rc == CURLE_FILESIZE_EXCEEDED) return TSendLimit::kTooLarge;
    if (rc != CURLE_OPERATION_TIMEDOUT) return TSendLimit::kNone;
    if (deadlineTick && platform::GetTickCount64() + kDeadlineSlackMs >= deadlineTick) return TSendLimit::kDeadline;
    // Connecting has its own time-out; a transfer that the server had begun
    // to answer, or that libcurl's speed check ended, was too slow.
    const bool speedCheck = std::string_view(errorText.data()).starts_with("Operation too slow");
    return Status() > 0 || speedCheck ? TSendLimit::kTooSlow : TSendLimit::kNone;
  }
  std::string RefusedRedirect() const {
    const std::string next = Info(CURLINFO_REDIRECT_URL);
    return next.empty() ? Info(CURLINFO_EFFECTIVE_URL) : next;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string_view line(data, size * count);
    if (platform::StartsWithText(line, "HTTP/")) impl->answer.rawHeaders.clear();
    impl->answer.rawHeaders.append(line);
    return size * count;
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const size_t n = size * count;
    if (!impl->accepted) {
      const long status = impl->Status();
      if (status != 200 && status != 206) {
        impl->badStatus = true;
        return 0;
      }
      if (!impl->Accept()) return 0;
    }
    if (impl->onBody && *impl->onBody && !(*impl->onBody)(data, n)) {
      impl->aborted = true;
      return 0;
    }
    return n;
  }
};

THttpRequest::THttpRequest(const THttpSettings& settings, const THttpConnection& connection,
                           std::string_view verb, std::string_view path)
    : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  CURL* h = curl_easy_init();
  if (!h) return;
  impl_->curl = h;
  const std::string url = connection.origin + EscapeRequestPath(path);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects stay on the web and never go from https down to http.
  impl_->secure = connection.secure;
  impl_->deadlineTick = connection.deadlineTick;
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, connection.secure ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (connection.shared) curl_easy_setopt(h, CURLOPT_SHARE, connection.shared.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings.Agent.c_str());
  if (!connection.parts.UserName.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, connection.parts.UserName.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, connection.parts.Password.c_str());
  }

  // Certificates are always verified; only the authorities can be chosen.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.CaFile.empty()) {
    if (auto host = platform::ToHostPath(settings.CaFile)) {
      curl_easy_setopt(h, CURLOPT_CAINFO, host->c_str());
    }
  }

  switch (settings.AccessMode) {
    case kAccessDirect:
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      break;
    case kAccessPreconfig:
      // libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself.
      break;
    case kAccessProxy: {
      const std::string proxy = ProxyForScheme(settings.Proxy, connection.parts.SchemeName);
      curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
      curl_easy_setopt(h, CURLOPT_NOPROXY, "");
      if (!settings.ProxyUser.empty()) curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, settings.ProxyUser.c_str());
      if (!settings.ProxyPassword.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, settings.ProxyPassword.c_str());
      }
      break;
    }
  }

  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   settings.SendTimeout > 0 ? static_cast<long>(settings.SendTimeout) : kDefaultConnectTimeoutMs);
  // A transfer slower than the minimum speed over the whole window ends;
  // libcurl counts in whole seconds.
  const long stallSeconds = std::max<long>(1, (settings.ReadStallLimitMs + 999) / 1000);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max<long>(1, settings.MinSpeedBytes));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  // A Content-Length above the limit is refused before its body; a body that
  // runs past it is stopped by the caller's byte count.
  if (settings.MaxDownloadSize > 0)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.MaxDownloadSize));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE,
                   std::clamp<long>(settings.BufferSize, kMinCurlBuffer, kMaxCurlBuffer));

  impl_->head = platform::SameText(verb, "HEAD");
  if (impl_->head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (platform::SameText(verb, "POST")) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else if (!platform::SameText(verb, "GET")) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(verb).c_str());
  }

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl_->errorText.data());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, impl_.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, impl_.get());
}

THttpRequest::~THttpRequest() = default;

bool THttpRequest::IsOpen() const { return impl_->curl != nullptr; }

bool THttpRequest::AddRequestHeaders(std::string_view extra, bool resume, uint64_t existingSize) {
  if (!impl_->curl) return false;
  // Every header is added with add-and-replace: a later header of the same
  // name (ignoring case) takes the place of the earlier one, so a caller's
  // "Accept:" is sent once, with the caller's value.
  std::vector<std::string> headers;
  auto add = [&headers](std::string header) {
    const std::string name = HeaderName(header);
    for (std::string& existing : headers) {
      if (platform::SameText(HeaderName(existing), name)) {
        existing = std::move(header);
        return;
      }
    }
    headers.push_back(std::move(header));
  };
  for (const char* header : kFixedHeaders) add(header);
  if (resume && existingSize != 0) {
    add("Accept-Ranges:bytes");
    add("Range: bytes=" + std::to_string(existingSize) + "-");
  }
  // A large POST body goes at once, without waiting for "100 Continue".
  add("Expect:");
  // One header per line; a line break inside a value cannot smuggle in a
  // second header because every line is added on its own.
  for (const auto& line : platform::Split(platform::ReplaceAll(extra, "\r", "\n"), '\n')) {
    std::string header = platform::Trim(line);
    if (!header.empty()) add(std::move(header));
  }
  for (const std::string& header : headers) {
    curl_slist* next = curl_slist_append(impl_->headers, header.c_str());
    if (!next) return false;
    impl_->headers = next;
  }
  return curl_easy_setopt(impl_->curl, CURLOPT_HTTPHEADER, impl_->headers) == CURLE_OK;
}

void THttpRequest::SetBody(std::string body) {
  impl_->body = std::move(body);
  if (!impl_->curl) return;
  curl_easy_setopt(impl_->curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(impl_->body.size()));
  curl_easy_setopt(impl_->curl, CURLOPT_POSTFIELDS, impl_->body.data());
}

TSendResult THttpRequest::Send(int32_t attempts, const TAcceptFn& onAccept, const TBodyFn& onBody) {
  TSendResult result;
  result.errorCode = kInternetInternalError;
  if (!impl_->curl) return result;
  impl_->onAccept = &onAccept;
  impl_->onBody = &onBody;
  // Every attempt sends the request again at once; only an answer of 200 or
  // 206 ends the loop.
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    impl_->accepted = false;
    impl_->aborted = false;
    impl_->badStatus = false;
    impl_->redirectRefused = false;
    impl_->errorText[0] = '\0';
    impl_->answer = THttpAnswer{};
    // Every attempt gets what is left of the operation's deadline.
    if (impl_->deadlineTick) {
      const uint64_t now = platform::GetTickCount64();
      if (now >= impl_->deadlineTick) {
        result.errorCode = kInternetTimeout;
        result.limit = TSendLimit::kDeadline;
        return result;
      }
      curl_easy_setopt(impl_->curl, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->deadlineTick - now));
    }
    const CURLcode rc = curl_easy_perform(impl_->curl);
    const TSendLimit limit = impl_->LimitOf(rc);
    if (limit == TSendLimit::kRedirectRefused)
      return Ended(TSendOutcome::kSendFailed, kInternetRedirectFailed, limit,
                   MaskUrlPassword(impl_->RefusedRedirect()));
    if (impl_->accepted) {
      if (impl_->aborted) return Ended(TSendOutcome::kAborted, kInternetOperationCancelled);
      if (rc != CURLE_OK) return Ended(TSendOutcome::kReadFailed, CurlResultToInternetError(rc), limit);
      return Ended(TSendOutcome::kOk, 0);
    }
    // A bound ends the request; another attempt would only pass it again.
    if (limit != TSendLimit::kNone) {
      result.errorCode = CurlResultToInternetError(rc);
      result.limit = limit;
      return result;
    }
    if (rc == CURLE_OK) {
      const long status = impl_->Status();
      if (status == 200 || status == 206) {
        if (!impl_->Accept()) {
          if (impl_->redirectRefused)
            return Ended(TSendOutcome::kSendFailed, kInternetRedirectFailed, TSendLimit::kRedirectRefused,
                    MaskUrlPassword(impl_->Info(CURLINFO_EFFECTIVE_URL)));
          return Ended(TSendOutcome::kAborted, kInternetOperationCancelled);
        }
        return Ended(TSendOutcome::kOk, 0);
      }
      result.errorCode = static_cast<uint32_t>(status);
    } else if (impl_->badStatus) {
      result.errorCode = static_cast<uint32_t>(impl_->Status());
    } else {
      result.errorCode = CurlResultToInternetError(rc);
    }
  }
  result.outcome = TSendOutcome::kSendFailed;
  return result;
}

const THttpAnswer& THttpRequest::Answer() const { return impl_->answer; }

std::string SendFailureText(const THttpSettings& settings, const TSendResult& sent, std::string_view fallback) {
  switch (sent.limit) {
    case TSendLimit::kDeadline:
      return fmt::format("下载超时: 超过了 {} 秒的期限", (settings.DeadlineMs + 999) / 1000);
    case TSendLimit::kTooSlow:
      return fmt::format("下载速度过低: 连续 {} 秒低于每秒 {} 字节", (settings.ReadStallLimitMs + 999) / 1000,
                         std::max(1, settings.MinSpeedBytes));
    case TSendLimit::kRedirectRefused:
      return "拒绝重定向: 不离开HTTPS, 也不转到其他协议 [" + sent.redirectUrl + "]";
    case TSendLimit::kTooLarge:
      return kTooLargeText;
    case TSendLimit::kNone:
      break;
  }
  return std::string(fallback) + SysErrorMessage(sent.errorCode);
}

}  // namespace emergency
