// THttpClient: settings, address splitting and the GET and POST operations.
// The file download lives in http_download.cpp.
#include "emergency/http_client_impl.h"

#include <mutex>
#include <new>
#include <stdexcept>

#include "emergency/http_error_text.h"
#include "emergency/http_request.h"
#include "emergency/http_url.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace emergency {
namespace {

// Keeps the text after the last backslash or slash; a path with neither is returned whole. It
// becomes the default agent name.
std::string ProgramFileName() {
  const std::string path = platform::GetModuleFileName();
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Shared by the constructor and Reset, so Reset also restores the agent name.
THttpSettings DefaultSettings() {
  THttpSettings settings;
  settings.Agent = ProgramFileName();
  return settings;
}

// With utf8 set the bytes pass unchanged; otherwise they are converted from the ANSI code page.
std::string Decode(const std::string& bytes, bool utf8) {
  return utf8 ? bytes : platform::AnsiToUtf8(bytes);
}

}  // namespace

THttpClient::THttpClient(Token) : settings_(DefaultSettings()) {}
THttpClient::~THttpClient() = default;

std::shared_ptr<THttpClient> THttpClient::Create() {
  return std::make_shared<THttpClient>(Token{});
}

std::shared_ptr<IHttpClient> CreateHttpClient() { return THttpClient::Create(); }

std::shared_ptr<IHttpClient> GetHttpClient() {
  // A single client per process, created on the first call; every caller gets the same object, so
  // settings changed by one caller are seen by all.
  static std::shared_ptr<IHttpClient> shared = THttpClient::Create();
  return shared;
}

IHttpClient& THttpClient::SetMaxDownloadSize(int64_t value) {
  settings_.MaxDownloadSize = value;
  return *this;
}

IHttpClient& THttpClient::SetOnBeforeDownload(THttpBeforeDownloadEvent value) {
  onBeforeDownload_ = std::move(value);
  return *this;
}

// Only settings_ is copied, so the copy's onBeforeDownload_ starts empty.
std::shared_ptr<IHttpClient> THttpClient::Clone() const {
  auto copy = Create();
  copy->settings_ = settings_;
  return copy;
}

// onBeforeDownload_ is left as it is; only settings_ return to the defaults.
void THttpClient::Reset() { settings_ = DefaultSettings(); }

bool THttpClient::CrackUrl(std::string_view Url, TUrlComponents& Parts) const {
  return SplitUrl(Url, Parts);
}

std::string THttpClient::GetTempFileName(std::string_view FileName) const {
  // "a.zip" gives "a.zip.tmp".
  return std::string(FileName) + ".tmp";
}

int64_t THttpClient::GetLocalFileSize(std::string_view FileName) const {
  const std::string temp = GetTempFileName(FileName);
  // The temporary file is checked first, so a partial download's size wins over the finished
  // file's. A negative size is reported as 0.
  for (const std::string& path : {temp, std::string(FileName)}) {
    if (platform::FileExists(path)) {
      const int64_t size = platform::GetFileSize(path);
      return size < 0 ? 0 : size;
    }
  }
  return 0;
}

bool THttpClient::HttpRequest(std::string_view Verb, std::string_view Url, IByteStream& Response,
                              IByteStream* Body, std::string& ResponseHeaders, std::string_view Headers) {
  std::string error;
  try {
    // Emptied first so that the answer replaces, rather than follows, earlier contents.
    Response.SetSize(0);
    Response.Seek(0);
    THttpConnection connection;
    // When the connection cannot be made, CreateInternetConnect fills error and control falls
    // through to the error path at the end.
    if (CreateInternetConnect(settings_, Url, connection, error)) {
      THttpRequest request(settings_, connection, Verb, connection.requestPath);
      if (!request.IsOpen() || !request.AddRequestHeaders(Headers, false, 0)) {
        error = "组织请求头失败！";
      } else {
        if (Body) {
          const auto size = Body->Size();
          // The exception is caught below and becomes the error text.
          if (!size) throw std::runtime_error("Assertion failed: body stream has no size (f_HttpClientImpl)");
          std::string bytes(static_cast<size_t>(*size), '\0');
          Body->Seek(0);
          size_t filled = 0;
          // Reads until the stated size or until a read returns 0 or less; a stream that yields
          // fewer bytes sends only those.
          while (filled < bytes.size()) {
            const int64_t n = Body->Read(bytes.data() + filled, bytes.size() - filled);
            if (n <= 0) break;
            filled += static_cast<size_t>(n);
          }
          bytes.resize(filled);
          request.SetBody(std::move(bytes));
        }
        // A non-positive BufferSize fails before anything is sent.
        if (settings_.BufferSize <= 0) {
          error = "创建缓冲区失败:" + SysErrorMessage(87);
        } else {
          bool writeFailed = false;
          // Returning false stops the read. writeFailed lets kAborted tell a failing Response
          // stream apart from a failing connection.
          const auto onBody = [&](const char* data, size_t size) {
            if (Response.Write(data, size)) return true;
            writeFailed = true;
            return false;
          };
          // settings_.Attempts is the number of tries; no progress handler is given.
          const TSendResult sent = request.Send(settings_.Attempts, nullptr, onBody);
          switch (sent.outcome) {
            case TSendOutcome::kOk:
              // Response headers are set only on success, and this is the only path that returns
              // true.
              ResponseHeaders = request.Answer().rawHeaders;
              return true;
            case TSendOutcome::kSendFailed:
              error = "发生下载请求失败:" + SysErrorMessage(sent.errorCode);
              break;
            case TSendOutcome::kReadFailed:
              error = "读取响应报文失败：" + SysErrorMessage(sent.errorCode);
              break;
            case TSendOutcome::kAborted:
              error = writeFailed ? "将响应报文写入流失败：" + SysErrorMessage(29)
                                  : "读取响应报文失败：" + SysErrorMessage(sent.errorCode);
              break;
          }
        }
      }
    }
  } catch (const std::exception& e) {
    error = std::string("[THttpClient._HttpRequest]") + e.what();
  }
  // The answer of a failed request is its error text, so that the string
  // forms hand it to their callers.
  Response.SetSize(0);
  Response.Seek(0);
  // The error text is stored in ANSI, so ToString's AnsiToUtf8 turns it back into UTF-8 whatever
  // the Utf8 flag says.
  const std::string ansi = platform::Utf8ToAnsi(error);
  Response.Write(ansi.data(), ansi.size());
  return false;
}

namespace {

// Runs a request into memory and decodes the answer; a failure gives the
// error text itself.
template <typename Fn>
bool ToString(bool utf8, std::string& response, Fn&& run) {
  // Receives either the answer bytes or, on failure, the ANSI error text.
  TMemoryStream stream;
  const bool ok = run(stream);
  // A failure is always decoded from ANSI, because HttpRequest wrote the error text that way.
  response = ok ? Decode(stream.Bytes(), utf8) : platform::AnsiToUtf8(stream.Bytes());
  return ok;
}

}  // namespace

bool THttpClient::GetString(std::string_view Url, std::string_view Headers, bool Utf8, std::string& Response) {
  std::string ignored;
  // The response headers of a GET are discarded.
  return ToString(Utf8, Response, [&](IByteStream& s) { return HttpRequest("GET", Url, s, nullptr, ignored, Headers); });
}

bool THttpClient::GetStream(std::string_view Url, std::string_view Headers, IByteStream& Response) {
  std::string ignored;
  return HttpRequest("GET", Url, Response, nullptr, ignored, Headers);
}

bool THttpClient::PostString(std::string_view Url, std::string_view Headers, bool Utf8, std::string& Response,
                             std::string_view RequestText, std::string& ResponseHeaders) {
  // The request text is sent in the ANSI code page.
  TMemoryStream body(platform::Utf8ToAnsi(RequestText));
  return ToString(Utf8, Response, [&](IByteStream& s) {
    return HttpRequest("POST", Url, s, &body, ResponseHeaders, Headers);
  });
}

bool THttpClient::PostStreamToString(std::string_view Url, std::string_view Headers, bool Utf8,
                                     std::string& Response, IByteStream& Body, std::string& ResponseHeaders) {
  // HttpRequest seeks Body to its start, so its current position does not matter.
  return ToString(Utf8, Response, [&](IByteStream& s) {
    return HttpRequest("POST", Url, s, &Body, ResponseHeaders, Headers);
  });
}

bool THttpClient::PostTextToStream(std::string_view Url, std::string_view Headers, IByteStream& Response,
                                   std::string_view RequestText, std::string& ResponseHeaders) {
  TMemoryStream body(platform::Utf8ToAnsi(RequestText));
  return HttpRequest("POST", Url, Response, &body, ResponseHeaders, Headers);
}

bool THttpClient::PostStream(std::string_view Url, std::string_view Headers, IByteStream& Response,
                             IByteStream& Body, std::string& ResponseHeaders) {
  // Response gets the raw answer bytes, or the ANSI error text on failure.
  return HttpRequest("POST", Url, Response, &Body, ResponseHeaders, Headers);
}

}  // namespace emergency
