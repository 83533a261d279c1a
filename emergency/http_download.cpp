// THttpClient::Download: HEAD for the size, optional resumption, the transfer
// into FileName + ".tmp" with progress events, and the final move to FileName.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "emergency/http_client_impl.h"
#include "emergency/http_error_text.h"
#include "emergency/http_request.h"
#include "emergency/http_speed_meter.h"
#include "emergency/http_url.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/sysinfo.h"

namespace emergency {
namespace {

std::string LastErrorMessage() { return SysErrorMessage(platform::GetLastError()); }

// Whether the drive of path has room for `needed` more bytes, counting the
// bytes of a file there that the transfer is about to truncate. A drive that
// cannot be asked is left to the writes to tell.
bool DriveHasRoom(const std::string& path, uint64_t needed, uint64_t reclaimed) {
  platform::DiskSpace space;
  if (!platform::GetDiskFreeSpace(path, space)) return true;
  return needed <= space.freeBytesAvailable + reclaimed;
}

// Raises the progress events of one download.
class TEventSink {
 public:
  TEventSink(const THttpProgressEvent& handler, int32_t& tag, int& result)
      : handler_(handler), tag_(tag), result_(result) {}

  // Returns the handler's Cancel.
  bool Raise(uint8_t state, int64_t downloaded, int64_t total, int64_t speed, int64_t remain,
             std::string message = {}) const {
    if (!handler_) return false;
    THttpDownloadInfo info;
    info.State = state;
    info.DownloadedSize = downloaded;
    info.TotalSize = total;
    info.Tag = tag_;
    info.Message = std::move(message);
    info.RemainTime = remain;
    info.RemainTimeText = CutChars(FormatRemainTime(remain), kMaxProgressText);
    info.Speed = speed;
    info.SpeedText = CutChars(FormatSpeed(speed), kMaxProgressText);
    info.ResultCode = result_;
    bool cancel = false;
    handler_(info, cancel);
    return cancel;
  }
  void Error(std::string message, int64_t downloaded = 0, int64_t total = 0) const {
    Raise(kDownloadError, downloaded, total, 0, 0, std::move(message));
  }

 private:
  const THttpProgressEvent& handler_;
  int32_t& tag_;
  int& result_;
};

}  // namespace

int THttpClient::Download(std::string& Url, std::string& FileName, const THttpProgressEvent& OnProgress,
                          int32_t Tag, std::string_view Verb, std::string_view Headers) {
  int result = kDownloadFailed;
  const TEventSink events(OnProgress, Tag, result);
  if (FileName.empty()) {
    events.Error("下载保存路径为空！");
    return result;
  }
  std::string tempName = GetTempFileName(FileName);
  THttpConnection connection;
  std::string connectError;
  if (!CreateInternetConnect(settings_, Url, connection, connectError)) {
    events.Error(connectError);
    return result;
  }

  int64_t total = 0;
  int64_t downloaded = 0;
  std::optional<std::string> exceptionText;

  // Steps between connecting and the final move; every way out of it leads
  // to the final step below.
  auto transfer = [&]() {
    if (events.Raise(kDownloadBegin, 0, 0, 0, 0)) return;

    {
      THttpRequest head(settings_, connection, "HEAD", connection.requestPath);
      const TSendResult sent = head.Send(settings_.Attempts, nullptr, nullptr);
      if (sent.outcome != TSendOutcome::kOk) {
        events.Error(SendFailureText(settings_, sent, "获取下载包信息失败:"));
        return;
      }
      total = head.Answer().contentLength.value_or(0);
      if (total > settings_.MaxDownloadSize) {
        events.Error(kTooLargeText, 0, total);
        return;
      }
    }

    std::string path = connection.requestPath;
    std::string headers(Headers);
    uint64_t existing = 0;
    bool resume = false;
    if (settings_.Resume) {
      bool changed = false;
      if (onBeforeDownload_) {
        std::string handlerPath = path;
        const std::string verb(Verb);
        uint64_t contentLength = static_cast<uint64_t>(total);
        onBeforeDownload_(*this, handlerPath, FileName, Tag, verb, headers, existing, contentLength, resume,
                          changed);
        total = static_cast<int64_t>(contentLength);
        tempName = GetTempFileName(FileName);
        if (changed) path = handlerPath;
      }
      if (!changed && total > 0 && platform::FileExists(tempName)) {
        existing = static_cast<uint64_t>(std::max<int64_t>(0, platform::GetFileSize(tempName)));
        if (existing == static_cast<uint64_t>(total)) {
          downloaded = total;
          result = kDownloadSucceeded;
          return;
        }
        if (existing < static_cast<uint64_t>(total)) resume = true;
      }
    }
    // A handler may choose the resumption and its size itself (it may keep
    // the partial bytes its own way); that choice stands. What the answer
    // brings is checked instead: a 206 must start where the range asked.
    if (!resume) {
      existing = 0;
      if (platform::FileExists(tempName)) platform::DeleteFile(tempName);
    }

    THttpRequest request(settings_, connection, Verb, path);
    if (!request.IsOpen() || !request.AddRequestHeaders(headers, resume, existing)) {
      events.Error("组织请求头失败！");
      return;
    }
    if (settings_.BufferSize <= 0) {
      events.Error("创建缓冲区失败:" + SysErrorMessage(87));
      return;
    }

    std::optional<platform::File> file;
    // libcurl hands the body over in pieces of at most 16 KB; they reach the
    // file in blocks of BufferSize (one write instead of six), and all of them
    // before a progress event, whose size is what the temporary file holds.
    const size_t block = static_cast<size_t>(settings_.BufferSize);
    std::vector<char> pending;
    pending.reserve(block);
    const auto writePending = [&]() -> bool {
      if (pending.empty()) return true;
      const bool written = file->WriteAll(pending.data(), pending.size());
      pending.clear();
      return written;
    };
    THttpSpeedMeter meter(static_cast<int64_t>(existing), total);
    std::string failure;          // error event text of a transfer we stopped
    bool discard = false;         // what the stopped transfer wrote is no part of the file
    int64_t announced = total;    // the length the server gave, 0 when none
    std::string callbackFailure;  // exception text from inside the transfer
    bool cancelled = false;

    // Tells the progress when due and starts timing the next read; false
    // when the listener cancelled.
    const auto progress = [&](bool due, int64_t speed, int64_t remainTime) {
      if (due && events.Raise(kDownloadProgress, downloaded, total, speed, remainTime)) {
        cancelled = true;
        return false;
      }
      meter.BeforeRead(platform::GetTickCount64());
      return true;
    };
    const auto onAccept = [&](const THttpAnswer& answer) -> bool {
      try {
        bool append = resume;
        if (resume) {
          if (answer.status == 200) {
            // The server ignored the range and sends the whole file: start
            // the temporary file again rather than append a second copy.
            append = false;
            existing = 0;
            meter.Restart(0);
          } else if (answer.rangeStart != static_cast<int64_t>(existing)) {
            failure = "发生下载请求失败:" + SysErrorMessage(416);
            return false;
          }
        }
        if (announced <= 0 && answer.contentLength) announced = static_cast<int64_t>(existing) + *answer.contentLength;
        // A file larger than the free space is refused before a byte is
        // written, rather than failing when the disk is full.
        const int64_t coming = answer.contentLength.value_or(total > 0 ? total - static_cast<int64_t>(existing) : 0);
        const int64_t truncated = append ? 0 : std::max<int64_t>(0, platform::GetFileSize(tempName));
        if (coming > 0 && !DriveHasRoom(tempName, static_cast<uint64_t>(coming), static_cast<uint64_t>(truncated))) {
          failure = "写文件失败:" + SysErrorMessage(platform::kErrorDiskFull);
          return false;
        }
        file = platform::File::Open(tempName, platform::FileAccess::kWrite, platform::kShareRead,
                                    append ? platform::FileDisposition::kOpenAlways
                                           : platform::FileDisposition::kCreateAlways);
        if (!file || (append && !file->Seek(file->Size()))) {
          failure = "创建下载文件失败:" + LastErrorMessage();
          file.reset();
          return false;
        }
        downloaded = static_cast<int64_t>(existing);
        return progress(true, 0, 0);
      } catch (const std::exception& e) {
        callbackFailure = e.what();
        return false;
      }
    };
    const auto onBody = [&](const char* data, size_t size) -> bool {
      try {
        // A server that sends more than it announced, or more than we take,
        // is stopped at the first byte too many, before that byte is written.
        const int64_t after = downloaded + static_cast<int64_t>(size);
        if ((announced > 0 && after > announced) || after > settings_.MaxDownloadSize) {
          failure = after > settings_.MaxDownloadSize
                        ? std::string(kTooLargeText)
                        : "下载的数据超过了声明的长度 " + std::to_string(announced) + " 字节";
          discard = true;
          return false;
        }
        if (pending.size() + size > block && !writePending()) {
          failure = "写文件失败:" + LastErrorMessage();
          return false;
        }
        pending.insert(pending.end(), data, data + size);
        const bool due = meter.AfterRead(static_cast<int64_t>(size), platform::GetTickCount64());
        downloaded = static_cast<int64_t>(existing) + meter.Received();
        if (due && !writePending()) {
          failure = "写文件失败:" + LastErrorMessage();
          return false;
        }
        return progress(due, meter.Speed(), meter.RemainTime());
      } catch (const std::exception& e) {
        callbackFailure = e.what();
        return false;
      }
    };

    // What arrived goes to the file whichever way the transfer ended: a
    // resumed download goes on from the bytes the file holds.
    const auto closeFile = [&]() -> bool {
      if (discard) pending.clear();
      const bool written = !file || writePending();
      const std::string why = written ? std::string() : "写文件失败:" + LastErrorMessage();
      file.reset();
      if (discard) platform::DeleteFile(tempName);
      if (!written) events.Error(why, downloaded, total);
      return written;
    };
    TSendResult sent = request.Send(settings_.Attempts, onAccept, onBody);
    if (!closeFile()) return;
    if (!callbackFailure.empty()) throw std::runtime_error(callbackFailure);
    // A connection that breaks off after bringing part of a file of known
    // size is picked up where it broke off, with a range, as long as every
    // new request brings more bytes; what arrives is checked as any resumed
    // answer is (it must start at the byte asked for). A server that stalls is
    // not asked again: the stall bound ends the download.
    for (int64_t before = static_cast<int64_t>(existing);
         sent.outcome == TSendOutcome::kReadFailed && sent.errorCode != kInternetTimeout &&
         sent.limit == TSendLimit::kNone && total > 0 &&
         downloaded > before && downloaded < total;) {
      before = downloaded;
      existing = static_cast<uint64_t>(downloaded);
      resume = true;
      meter.Restart(downloaded);
      THttpRequest again(settings_, connection, Verb, path);
      if (!again.IsOpen() || !again.AddRequestHeaders(headers, true, existing)) {
        events.Error("组织请求头失败！", downloaded, total);
        return;
      }
      sent = again.Send(settings_.Attempts, onAccept, onBody);
      if (!closeFile()) return;
      if (!callbackFailure.empty()) throw std::runtime_error(callbackFailure);
    }
    switch (sent.outcome) {
      case TSendOutcome::kSendFailed:
        events.Error(SendFailureText(settings_, sent, "发生下载请求失败:"), downloaded, total);
        return;
      case TSendOutcome::kReadFailed:
        events.Error(SendFailureText(settings_, sent, "读取响应报文失败："), downloaded, total);
        return;
      case TSendOutcome::kAborted:
        if (cancelled) {
          result = kDownloadCancelled;
        } else {
          events.Error(failure, downloaded, total);
        }
        return;
      case TSendOutcome::kOk:
        break;
    }
    // A body shorter or longer than the announced size is not the file.
    if (total > 0 && downloaded != total) {
      events.Error("读取响应报文失败：" + SysErrorMessage(kInternetConnectionAborted), downloaded, total);
      return;
    }
    events.Raise(kDownloadProgress, downloaded, total, meter.Speed(), meter.RemainTime());
    result = kDownloadSucceeded;
  };

  try {
    transfer();
  } catch (const std::exception& e) {
    exceptionText = e.what();
  } catch (...) {
    exceptionText = "unknown exception";
  }

  // Final step: the finished temporary file takes the target's name.
  try {
    if (result == kDownloadSucceeded && tempName != FileName) {
      if (platform::FileExists(FileName) && !platform::DeleteFile(FileName)) {
        result = kDownloadFailed;
        events.Error("删除[" + FileName + "]文件失败:" + LastErrorMessage(), downloaded, total);
      } else if (!platform::MoveFile(tempName, FileName)) {
        result = kDownloadFailed;
        events.Error("移动[" + tempName + "]文件失败:" + LastErrorMessage(), downloaded, total);
      }
    }
    events.Raise(kDownloadEnd, downloaded, total, 0, 0);
  } catch (const std::exception& e) {
    if (!exceptionText) exceptionText = e.what();
  }
  if (exceptionText) {
    try {
      events.Raise(kDownloadException, downloaded, total, 0, 0, *exceptionText);
    } catch (...) {
      // The handler failed while being told of a failure; the result says it.
    }
  }
  return result;
}

}  // namespace emergency
