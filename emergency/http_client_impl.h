// THttpClient: IHttpClient over libcurl. Blocking calls on the caller's thread;
// every operation opens its own transfer and closes it before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "emergency/http_client.h"

namespace emergency {

// A transfer that delivers less than MinSpeedBytes per second for this long
// ends as failed, whether the server stalls, drips or the connection is gone.
// Without it a dead or dripping peer would keep the updater waiting for ever.
inline constexpr int32_t kDefaultReadStallLimitMs = 30000;
inline constexpr int32_t kDefaultMinSpeedBytes = 1;

struct THttpSettings {
  std::string Agent;  // empty: the running program's file name
  uint8_t AccessMode = kDefaultAccessMode;
  int32_t SendTimeout = 0;
  std::string Proxy;
  std::string ProxyUser;
  std::string ProxyPassword;
  int64_t MaxDownloadSize = kDefaultMaxDownloadSize;
  int32_t BufferSize = kDefaultBufferSize;
  int32_t Attempts = kDefaultAttempts;
  bool Resume = false;
  std::string CaFile;
  int32_t ReadStallLimitMs = kDefaultReadStallLimitMs;  // the window of the minimum speed
  int32_t MinSpeedBytes = kDefaultMinSpeedBytes;        // bytes per second over that window
  // The whole of one operation (a download's HEAD, transfer and every retry)
  // ends by then; 0: no deadline.
  int32_t DeadlineMs = 0;
};

class THttpClient final : public IHttpClient {
  struct Token {
    explicit Token() = default;
  };

 public:
  static std::shared_ptr<THttpClient> Create();
  explicit THttpClient(Token);
  ~THttpClient() override;

  std::string GetAgent() const override { return settings_.Agent; }
  uint8_t GetAccessMode() const override { return settings_.AccessMode; }
  int32_t GetSendTimeout() const override { return settings_.SendTimeout; }
  std::string GetProxy() const override { return settings_.Proxy; }
  std::string GetProxyUser() const override { return settings_.ProxyUser; }
  std::string GetProxyPassword() const override { return settings_.ProxyPassword; }
  int64_t GetMaxDownloadSize() const override { return settings_.MaxDownloadSize; }
  int32_t GetBufferSize() const override { return settings_.BufferSize; }
  int32_t GetAttempts() const override { return settings_.Attempts; }
  bool GetResume() const override { return settings_.Resume; }
  THttpBeforeDownloadEvent GetOnBeforeDownload() const override { return onBeforeDownload_; }
  std::string GetCaFile() const override { return settings_.CaFile; }

  void SetAgent(std::string_view value) override { settings_.Agent = value; }
  void SetAccessMode(uint8_t value) override { settings_.AccessMode = value; }
  void SetSendTimeout(int32_t value) override { settings_.SendTimeout = value; }
  void SetProxy(std::string_view value) override { settings_.Proxy = value; }
  void SetProxyUser(std::string_view value) override { settings_.ProxyUser = value; }
  void SetProxyPassword(std::string_view value) override { settings_.ProxyPassword = value; }
  IHttpClient& SetMaxDownloadSize(int64_t value) override;
  void SetBufferSize(int32_t value) override { settings_.BufferSize = value; }
  void SetAttempts(int32_t value) override { settings_.Attempts = value; }
  void SetResume(bool value) override { settings_.Resume = value; }
  IHttpClient& SetOnBeforeDownload(THttpBeforeDownloadEvent value) override;
  void SetCaFile(std::string_view value) override { settings_.CaFile = value; }
  void SetTimeLimits(int32_t deadlineMs, int32_t minSpeedBytes, int32_t speedWindowMs) override {
    settings_.DeadlineMs = deadlineMs;
    settings_.MinSpeedBytes = minSpeedBytes;
    settings_.ReadStallLimitMs = speedWindowMs;
  }

  // Not part of the interface: how long a transfer may go without a byte.
  int32_t GetReadStallLimitMs() const { return settings_.ReadStallLimitMs; }
  void SetReadStallLimitMs(int32_t value) { settings_.ReadStallLimitMs = value; }

  std::shared_ptr<IHttpClient> Clone() const override;
  void Reset() override;

  bool CrackUrl(std::string_view Url, TUrlComponents& Parts) const override;

  int Download(std::string& Url, std::string& FileName, const THttpProgressEvent& OnProgress,
               int32_t Tag, std::string_view Verb, std::string_view Headers) override;

  std::string GetTempFileName(std::string_view FileName) const override;
  int64_t GetLocalFileSize(std::string_view FileName) const override;

  bool GetString(std::string_view Url, std::string_view Headers, bool Utf8,
                 std::string& Response) override;
  bool GetStream(std::string_view Url, std::string_view Headers, IByteStream& Response) override;
  bool PostString(std::string_view Url, std::string_view Headers, bool Utf8, std::string& Response,
                  std::string_view RequestText, std::string& ResponseHeaders) override;
  bool PostStreamToString(std::string_view Url, std::string_view Headers, bool Utf8,
                          std::string& Response, IByteStream& Body,
                          std::string& ResponseHeaders) override;
  bool PostTextToStream(std::string_view Url, std::string_view Headers, IByteStream& Response,
                        std::string_view RequestText, std::string& ResponseHeaders) override;
  bool PostStream(std::string_view Url, std::string_view Headers, IByteStream& Response,
                  IByteStream& Body, std::string& ResponseHeaders) override;

  const THttpSettings& Settings() const { return settings_; }

 private:
  bool HttpRequest(std::string_view Verb, std::string_view Url, IByteStream& Response,
                   IByteStream* Body, std::string& ResponseHeaders, std::string_view Headers);

  THttpSettings settings_;
  THttpBeforeDownloadEvent onBeforeDownload_;
};

}  // namespace emergency
