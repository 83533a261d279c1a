// TDownloadMgr: how the updater fetches its manifest and its package. It checks
// that an address can be split, runs the download on the shared HTTP client,
// keeps the windowless program's message queue moving while bytes arrive, and
// logs one line with the outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "emergency/http_client.h"

namespace emergency {

// Download results of the manager: those of IHttpClient::Download, plus 2.
inline constexpr int kDownloadBadUrl = 2;

// A progress display the owner may attach.
class IProgressGauge {
 public:
  virtual ~IProgressGauge() = default;
  virtual void SetPosition(int64_t position) = 0;
  virtual void SetMax(int64_t max) = 0;
};

class TDownloadMgr {
 public:
  // Uses the shared client (GetHttpClient) unless given one.
  explicit TDownloadMgr(std::shared_ptr<IHttpClient> client = nullptr);

  // 0 downloaded, -1 failed, 1 cancelled, 2 the address cannot be split
  // (nothing was requested). maxSize > 0 bounds this download instead of the
  // client's MaxDownloadSize.
  int Download(std::string_view Url, std::string_view FileName, int64_t maxSize = 0);

  void OnDownloadProgress(const THttpDownloadInfo& Info, bool& Cancel);

  // The hook by which an owner can stop a running download; Download clears it.
  std::atomic<bool> Cancelled{false};
  // Optional; not owned.
  IProgressGauge* Gauge = nullptr;

  // The status text composed at the last event ("下载进度[...]"); shown nowhere
  // by the updater itself.
  const std::string& StatusText() const { return statusText_; }

 private:
  std::shared_ptr<IHttpClient> client_;
  std::string statusText_;
  std::string failureReason_;  // the last error event's message, for the failure line
};

// The updater's one download manager, created on first use.
TDownloadMgr& DownloadMgr();

}  // namespace emergency
