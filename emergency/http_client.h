// The updater's HTTP client, used through IHttpClient: GET and POST requests
// into strings or streams, and a file download with a size limit, a temporary
// file, optional resumption and progress events.
//
// Texts are UTF-8 inside; the client converts to and from the machine's ANSI
// code page where the wire or the caller's files want it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "emergency/byte_stream.h"

namespace emergency {

class IHttpClient;

// Scheme numbers as the Windows Internet functions count them.
enum THttpScheme : int32_t {
  kSchemeUnknown = -1,
  kSchemeFtp = 1,
  kSchemeGopher = 2,
  kSchemeHttp = 3,
  kSchemeHttps = 4,
  kSchemeFile = 5,
};

// The parts of an address (CrackUrl). Each text part holds at most
// kMaxUrlPart characters.
struct TUrlComponents {
  int32_t Scheme = kSchemeUnknown;
  std::string SchemeName;
  std::string HostName;
  uint16_t Port = 0;
  std::string UserName;
  std::string Password;
  std::string UrlPath;
  std::string ExtraInfo;  // query (and fragment) with its leading "?" / "#"
};
inline constexpr size_t kMaxUrlPart = 255;

// Progress event states.
enum THttpDownloadState : uint8_t {
  kDownloadBegin = 0,
  kDownloadProgress = 1,
  kDownloadEnd = 2,
  kDownloadError = 3,
  kDownloadException = 4,
};

// Download results.
inline constexpr int kDownloadFailed = -1;
inline constexpr int kDownloadSucceeded = 0;
inline constexpr int kDownloadCancelled = 1;

inline constexpr size_t kMaxProgressText = 16;

// What a download's progress handler is told at each event.
struct THttpDownloadInfo {
  uint8_t Version = 1;
  uint8_t State = kDownloadBegin;
  int64_t DownloadedSize = 0;  // bytes in the temporary file so far
  int64_t TotalSize = 0;       // Content-Length, 0 when the server gave none
  int32_t Tag = 0;
  std::string Message;         // error or exception text
  int64_t RemainTime = 0;      // milliseconds, -1 when it cannot be estimated
  std::string RemainTimeText;  // at most kMaxProgressText characters
  int64_t Speed = 0;           // bytes per second
  std::string SpeedText;       // at most kMaxProgressText characters
  int32_t ResultCode = kDownloadFailed;
};

// Cancel comes in false; setting it stops the download.
using THttpProgressEvent = std::function<void(const THttpDownloadInfo& Info, bool& Cancel)>;

// Consulted by Download when Resume is on, before the transfer request. It may
// change every by-reference argument; Changed = true makes Download take its
// Path and skip its own look at the temporary file.
using THttpBeforeDownloadEvent = std::function<void(
    IHttpClient& Sender, std::string& Path, std::string& FileName, int32_t& Tag,
    const std::string& Verb, std::string& Headers, uint64_t& ExistingSize,
    uint64_t& ContentLength, bool& Resume, bool& Changed)>;

inline constexpr char kIHttpClientGuid[] = "{17447337-0737-4A11-981B-73C885598DCD}";

// Defaults of a new client (and of Reset).
inline constexpr uint8_t kDefaultAccessMode = 1;
inline constexpr int64_t kDefaultMaxDownloadSize = 2097152000;  // 2000 MiB
inline constexpr int32_t kDefaultBufferSize = 102400;
inline constexpr int32_t kDefaultAttempts = 3;

// Access modes.
enum THttpAccessMode : uint8_t {
  kAccessDirect = 0,     // no proxy, whatever the environment says
  kAccessPreconfig = 1,  // the machine's proxy configuration (http_proxy, https_proxy, no_proxy)
  kAccessProxy = 2,      // the proxy named by Proxy, with ProxyUser / ProxyPassword
};

class IHttpClient {
 public:
  virtual ~IHttpClient() = default;

  virtual std::string GetAgent() const = 0;
  virtual uint8_t GetAccessMode() const = 0;
  virtual int32_t GetSendTimeout() const = 0;
  virtual std::string GetProxy() const = 0;
  virtual std::string GetProxyUser() const = 0;
  virtual std::string GetProxyPassword() const = 0;
  virtual int64_t GetMaxDownloadSize() const = 0;
  virtual int32_t GetBufferSize() const = 0;
  virtual int32_t GetAttempts() const = 0;
  virtual bool GetResume() const = 0;
  virtual THttpBeforeDownloadEvent GetOnBeforeDownload() const = 0;
  // Certificate authorities for https, a PEM file (Windows path); empty = the
  // system's store. Certificates are always verified.
  virtual std::string GetCaFile() const = 0;

  virtual void SetAgent(std::string_view value) = 0;
  virtual void SetAccessMode(uint8_t value) = 0;
  virtual void SetSendTimeout(int32_t value) = 0;
  virtual void SetProxy(std::string_view value) = 0;
  virtual void SetProxyUser(std::string_view value) = 0;
  virtual void SetProxyPassword(std::string_view value) = 0;
  virtual IHttpClient& SetMaxDownloadSize(int64_t value) = 0;
  virtual void SetBufferSize(int32_t value) = 0;
  virtual void SetAttempts(int32_t value) = 0;
  virtual void SetResume(bool value) = 0;
  virtual IHttpClient& SetOnBeforeDownload(THttpBeforeDownloadEvent value) = 0;
  virtual void SetCaFile(std::string_view value) = 0;
  // Bounds in time of every operation: an overall deadline (0: none) and a
  // minimum speed in bytes per second over a window. Each failure names the
  // bound that ended it.
  virtual void SetTimeLimits(int32_t deadlineMs, int32_t minSpeedBytes, int32_t speedWindowMs) = 0;

  // A new client with the same settings except OnBeforeDownload.
  virtual std::shared_ptr<IHttpClient> Clone() const = 0;
  virtual void Reset() = 0;

  virtual bool CrackUrl(std::string_view Url, TUrlComponents& Parts) const = 0;

  // 0 succeeded, -1 failed, 1 cancelled. Writes only to FileName + ".tmp" until
  // the transfer has succeeded.
  virtual int Download(std::string& Url, std::string& FileName, const THttpProgressEvent& OnProgress,
                       int32_t Tag, std::string_view Verb, std::string_view Headers) = 0;

  virtual std::string GetTempFileName(std::string_view FileName) const = 0;
  // Size of the temporary file if it exists, else of FileName, else 0.
  virtual int64_t GetLocalFileSize(std::string_view FileName) const = 0;

  // Answers (and, on failure, the error text) come back decoded: Utf8 = the
  // answer bytes are UTF-8, else text of the machine's code page.
  virtual bool GetString(std::string_view Url, std::string_view Headers, bool Utf8,
                         std::string& Response) = 0;
  virtual bool GetStream(std::string_view Url, std::string_view Headers, IByteStream& Response) = 0;
  virtual bool PostString(std::string_view Url, std::string_view Headers, bool Utf8,
                          std::string& Response, std::string_view RequestText,
                          std::string& ResponseHeaders) = 0;
  virtual bool PostStreamToString(std::string_view Url, std::string_view Headers, bool Utf8,
                                  std::string& Response, IByteStream& Body,
                                  std::string& ResponseHeaders) = 0;
  virtual bool PostTextToStream(std::string_view Url, std::string_view Headers, IByteStream& Response,
                                std::string_view RequestText, std::string& ResponseHeaders) = 0;
  virtual bool PostStream(std::string_view Url, std::string_view Headers, IByteStream& Response,
                          IByteStream& Body, std::string& ResponseHeaders) = 0;
};

// The shared client of the updater, created on first use.
std::shared_ptr<IHttpClient> GetHttpClient();
// A new client with the defaults.
std::shared_ptr<IHttpClient> CreateHttpClient();

// "1.50KB/S"; "--" for a negative value.
std::string FormatSpeed(int64_t bytesPerSecond);
// "00:03:07", "2天 ", "大于999天..."; "--:--:--" for a negative value.
std::string FormatRemainTime(int64_t milliseconds);

}  // namespace emergency
