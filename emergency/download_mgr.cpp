/*
 * Wraps one IHttpClient to fetch a file. Download checks the address with CrackUrl, swaps in a
 * per-call size limit, runs the client's download with OnDownloadProgress as its handler, restores
 * the limit, and logs a line picked by the result code. OnDownloadProgress turns each event into
 * status text and feeds an attached gauge. It records error messages in failureReason_ for that
 * final log line, pumps the message queue, and on progress events copies Cancelled into the
 * client's cancel flag. Cancelled and failureReason_ are both reset by each Download call.
 */
#include "emergency/download_mgr.h"

#include <fmt/printf.h>

#include "emergency/debug_log.h"
#include "emergency/http_url.h"
#include "platform/message_pump.h"

namespace emergency {

TDownloadMgr::TDownloadMgr(std::shared_ptr<IHttpClient> client)
    : client_(client ? std::move(client) : GetHttpClient()) {}

int TDownloadMgr::Download(std::string_view Url, std::string_view FileName, int64_t maxSize) {
  // Cleared first so that a cancel left over from an earlier download does not stop this one; a
  // cancel set before this call is lost.
  Cancelled = false;
  // An address may carry a password; the log gets it masked.
  const std::string loggedUrl = MaskUrlPassword(Url);
  TUrlComponents parts;
  // An address that cannot be split returns 2 before the client is asked for anything.
  if (!client_->CrackUrl(Url, parts)) {
    WriteLogFmt("解析URL[%s]失败！", loggedUrl);
    return kDownloadBadUrl;
  }
  std::string url(Url);
  std::string fileName(FileName);
  failureReason_.clear();
  // Saved and put back so that maxSize bounds only this call. For example, with a client limit of
  // 2000 MiB and maxSize 10 MB, this download is bounded at 10 MB and the limit returns to 2000
  // MiB afterwards. A maxSize of 0 or less keeps the client's own limit.
  const int64_t clientMax = client_->GetMaxDownloadSize();
  if (maxSize > 0) client_->SetMaxDownloadSize(maxSize);
  const int result = client_->Download(
      url, fileName, [this](const THttpDownloadInfo& info, bool& cancel) { OnDownloadProgress(info, cancel); },
      0, "GET", "");
  client_->SetMaxDownloadSize(clientMax);
  struct Outcome {
    int result;
    const char* format;
  };
  // A result not in this table is returned but gets no log line.
  static constexpr Outcome kOutcomes[] = {
      {kDownloadFailed, "下载失败！url:[%s], FileName:[%s]"},
      {kDownloadSucceeded, "下载成功！url:[%s], FileName:[%s]"},
      {kDownloadCancelled, "下载取消！url:[%s], FileName:[%s]"},
  };
  for (const auto& outcome : kOutcomes) {
    if (outcome.result != result) continue;
    // A failure says why beside its line (the HTTP status, a refused
    // connection, a certificate that does not verify): without it the log
    // cannot tell a wrong address from a server that is down.
    std::string reason;
    if (result == kDownloadFailed && !failureReason_.empty()) reason = " 原因:" + failureReason_;
    // The extra "%s" takes the reason, which is empty except for a failure that recorded a
    // message.
    WriteLogFmt(std::string(outcome.format) + "%s", loggedUrl, std::string(FileName), reason);
  }
  return result;
}

void TDownloadMgr::OnDownloadProgress(const THttpDownloadInfo& Info, bool& Cancel) {
  switch (Info.State) {
    case kDownloadBegin:
      statusText_ = "开始下载文件...";
      break;
    case kDownloadProgress:
      statusText_ = fmt::sprintf("下载进度[%d/%d] [%s] %s", Info.DownloadedSize, Info.TotalSize,
                                 Info.RemainTimeText, Info.SpeedText);
      if (Gauge) {
        Gauge->SetPosition(Info.DownloadedSize);
        Gauge->SetMax(Info.TotalSize);
      }
      break;
    case kDownloadEnd:
      // Any result code other than success or cancel is shown as a failure.
      statusText_ = Info.ResultCode == kDownloadSucceeded   ? "下载成功！"
                    : Info.ResultCode == kDownloadCancelled ? "下载取消！"
                                                            : "下载失败！";
      break;
    case kDownloadError:
      statusText_ = "下载失败:" + Info.Message;
      failureReason_ = Info.Message;
      break;
    case kDownloadException:
      statusText_ = "下载时报异常:" + Info.Message;
      failureReason_ = Info.Message;
      break;
  }
  // Runs on every event, so window messages keep being handled while the transfer blocks this
  // thread.
  platform::PumpMessages();
  // Cancel is set only on progress events, so a cancel takes effect at the next progress event.
  if (Info.State == kDownloadProgress) Cancel = Cancelled;
}

TDownloadMgr& DownloadMgr() {
  static TDownloadMgr manager;
  return manager;
}

}  // namespace emergency
