#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "emergency/http_client_impl.h"
#include "emergency/http_speed_meter.h"
#include "emergency/tests/test_http_server.h"
#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/testing/temp_prefix.h"

namespace emergency {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;
using testing::PatternBytes;
using testing::RecordedRequest;
using testing::TestHttpServer;
using testing::TestRoute;

constexpr char kUserAgent[] =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/30.0.1599.101 Safari/537.36";

// Proxy settings of the machine running the tests must not reach the client
// unless a test sets them.
void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                           "ALL_PROXY", "NO_PROXY"}) {
    unsetenv(name);
  }
}

TEST(HttpClientFormat, SpeedAndRemainTimeTexts) {
  struct Case {
    int64_t value;
    const char* speed;
    const char* remain;
  };
  const Case cases[] = {
      {-1, "--", "--:--:--"},
      {0, "0.00B/S", "00:00:00"},
      {1024, "1024.00B/S", "00:00:01"},
      {1536, "1.50KB/S", "00:00:01"},
      {187000, "182.62KB/S", "00:03:07"},
      {(1 * 3600 + 2 * 60 + 3) * 1000LL, "3.55MB/S", "01:02:03"},
      {(86400 + 3600 + 60 + 1) * 1000LL, "85.89MB/S", "1天 "},
      {999LL * 86400 * 1000, "80.39GB/S", "999天 "},
      {1000LL * 86400 * 1000, "80.47GB/S", "大于999天..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSpeed(c.value), c.speed) << c.value;
    EXPECT_EQ(FormatRemainTime(c.value), c.remain) << c.value;
  }
  EXPECT_EQ(FormatSpeed(int64_t{3} << 60), "3072.00PB/S");
}

TEST(HttpClientUrl, CrackUrlSplitsLikeTheInternetFunctions) {
  auto client = THttpClient::Create();
  // Long parts: 300 characters where the Internet functions keep 255.
  const std::string a254(254, 'a'), q254(254, 'q'), h255(255, 'h');
  std::string tax300, tax154;
  for (int i = 0; i < 300; ++i) tax300 += "税";
  for (int i = 0; i < 154; ++i) tax154 += "税";
  struct Case {
    std::string url;
    bool ok;
    int32_t scheme = 0;
    std::string host = "";
    uint16_t port = 0;
    std::string user = "";
    std::string password = "";
    std::string path = "";
    std::string extra = "";
  };
  const Case cases[] = {
      {"http://a.example.com/nbglsqsj/yjtd/ZelEmergency.json", true, 3, "a.example.com", 80, "", "",
       "/nbglsqsj/yjtd/ZelEmergency.json", ""},
      {"HTTPS://u:p%40@h.example:8443/x/y?q=1&r=2#frag", true, 4, "h.example", 8443, "u", "p%40", "/x/y",
       "?q=1&r=2#frag"},
      {"https://h.example", true, 4, "h.example", 443, "", "", "", ""},
      {"http://[::1]:81?only=query", true, 3, "[::1]", 81, "", "", "", "?only=query"},
      {"ftp://files.example/pub", true, 1, "files.example", 21, "", "", "/pub", ""},
      {"", false},
      {"no-scheme/path", false},
      {"http://", false},
      {"http://h:99999/", false},
      {"http://h:8x/", false},
      // A part longer than 255 characters is cut to 255, as the Internet
      // functions' short strings hold it; a character is never split.
      {"http://h/" + a254, true, 3, "h", 80, "", "", "/" + a254},
      {"http://h/" + a254 + "aaaa", true, 3, "h", 80, "", "", "/" + a254},
      {"http://h/p?" + q254 + "qqqq", true, 3, "h", 80, "", "", "/p", "?" + q254},
      {"http://" + h255 + "hhhh:81/p", true, 3, h255, 81, "", "", "/p"},
      {"http://h/" + std::string(100, 'a') + tax300, true, 3, "h", 80, "", "",
       "/" + std::string(100, 'a') + tax154},
  };
  for (const auto& c : cases) {
    TUrlComponents parts;
    ASSERT_EQ(client->CrackUrl(c.url, parts), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(parts.Scheme, c.scheme) << c.url;
    EXPECT_EQ(parts.HostName, c.host) << c.url;
    EXPECT_EQ(parts.Port, c.port) << c.url;
    EXPECT_EQ(parts.UserName, c.user) << c.url;
    EXPECT_EQ(parts.Password, c.password) << c.url;
    EXPECT_EQ(parts.UrlPath, c.path) << c.url;
    EXPECT_EQ(parts.ExtraInfo, c.extra) << c.url;
  }
}

TEST(HttpClientSettings, DefaultsResetAndClone) {
  auto client = THttpClient::Create();
  const std::string agent = client->GetAgent();
  EXPECT_FALSE(agent.empty());
  EXPECT_EQ(agent.find('\\'), std::string::npos);
  EXPECT_EQ(client->GetAccessMode(), 1);
  EXPECT_EQ(client->GetSendTimeout(), 0);
  EXPECT_EQ(client->GetMaxDownloadSize(), 2097152000);
  EXPECT_EQ(client->GetBufferSize(), 102400);
  EXPECT_EQ(client->GetAttempts(), 3);
  EXPECT_FALSE(client->GetResume());
  EXPECT_TRUE(client->GetProxy().empty() && client->GetProxyUser().empty() && client->GetProxyPassword().empty());

  int calls = 0;
  client->SetOnBeforeDownload([&](auto&&...) { ++calls; }).SetMaxDownloadSize(10);
  client->SetAccessMode(2);
  client->SetProxy("127.0.0.1:3128");
  client->SetProxyPassword("secret");
  client->SetAttempts(7);
  client->SetResume(true);
  auto copy = client->Clone();
  EXPECT_EQ(copy->GetMaxDownloadSize(), 10);
  EXPECT_EQ(copy->GetAccessMode(), 2);
  EXPECT_EQ(copy->GetProxyPassword(), "secret");
  EXPECT_EQ(copy->GetAttempts(), 7);
  EXPECT_TRUE(copy->GetResume());
  EXPECT_FALSE(copy->GetOnBeforeDownload());
  copy->SetAttempts(1);
  EXPECT_EQ(client->GetAttempts(), 7);  // independent

  client->Reset();
  EXPECT_EQ(client->GetMaxDownloadSize(), 2097152000);
  EXPECT_EQ(client->GetAccessMode(), 1);
  EXPECT_EQ(client->GetAgent(), agent);
  EXPECT_TRUE(client->GetProxyPassword().empty());
  EXPECT_TRUE(client->GetOnBeforeDownload());  // Reset leaves the event alone
  EXPECT_EQ(client->GetTempFileName("C:\\a\\b.dat"), "C:\\a\\b.dat.tmp");
}

TEST(HttpSpeedMeter, WindowsOfOneSecondAndEventsAfterHalfASecond) {
  THttpSpeedMeter meter(1000, 11000);
  meter.BeforeRead(0);
  EXPECT_FALSE(meter.AfterRead(100, 400));  // within 500 ms: no event
  meter.BeforeRead(400);                     // window stays open
  EXPECT_TRUE(meter.AfterRead(100, 600));   // past 500 ms: event, speed not yet measured
  EXPECT_EQ(meter.Speed(), 0);
  meter.BeforeRead(600);
  EXPECT_TRUE(meter.AfterRead(800, 1000));  // window of 1000 ms with 1000 bytes
  EXPECT_EQ(meter.Speed(), 1000);
  EXPECT_EQ(meter.RemainTime(), 9000);      // 9000 bytes left at 1000 bytes per second
  meter.BeforeRead(1000);                   // a new window
  EXPECT_FALSE(meter.AfterRead(1, 1200));
  EXPECT_EQ(meter.Received(), 1001);

  // Halves round to even: 2500 bytes over 2000 ms = 1250; 3 bytes in 2000 ms = 1.5 -> 2;
  // 5 bytes in 2000 ms = 2.5 -> 2.
  struct Case {
    int64_t bytes;
    uint64_t ms;
    int64_t speed;
  };
  for (const Case& c : {Case{2500, 2000, 1250}, Case{3, 2000, 2}, Case{5, 2000, 2}, Case{7, 2000, 4}}) {
    THttpSpeedMeter m(0, 0);
    m.BeforeRead(0);
    m.AfterRead(c.bytes, c.ms);
    EXPECT_EQ(m.Speed(), c.speed) << c.bytes;
    EXPECT_EQ(m.RemainTime(), -1);  // total unknown
  }
  THttpSpeedMeter over(0, 10);  // more received than announced
  over.BeforeRead(0);
  over.AfterRead(20, 1000);
  EXPECT_EQ(over.RemainTime(), -1);
}

// ---- downloads against a real server ----------------------------------------

struct EventLog {
  std::vector<THttpDownloadInfo> events;
  int cancelAtState = -1;  // set Cancel at the first event of this state
  THttpProgressEvent Handler() {
    return [this](const THttpDownloadInfo& info, bool& cancel) {
      events.push_back(info);
      if (info.State == cancelAtState) cancel = true;
    };
  }
  std::vector<int> States() const {
    std::vector<int> states;
    for (const auto& e : events) states.push_back(e.State);
    return states;
  }
  std::string ErrorText() const {
    for (const auto& e : events) {
      if (e.State == kDownloadError || e.State == kDownloadException) return e.Message;
    }
    return {};
  }
};

class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnvironment();
    fs::create_directories(Host("C:\\dl"));  // the client writes into an existing folder
  }

  int Download(const std::string& path, std::string fileName = "C:\\dl\\file.dat") {
    std::string url = server.Url(path);
    return client->Download(url, fileName, log.Handler(), 7, "GET", "");
  }
  fs::path Host(const std::string& windowsPath) const { return prefix.Host(windowsPath); }
  bool HostExists(const std::string& windowsPath) const { return fs::exists(Host(windowsPath)); }

  TempPrefix prefix;
  TestHttpServer server;
  std::shared_ptr<THttpClient> client = THttpClient::Create();
  EventLog log;
};

TEST_F(HttpDownloadTest, DownloadsThroughTheTemporaryFileWithEventsInOrder) {
  const std::string body = PatternBytes(0, 300000);
  TestRoute route;
  route.body = body;
  server.Serve("/pkg/ZelEmergency.dat", route);
  WriteHostFile(Host("C:\\dl\\file.dat"), "old version");

  ASSERT_EQ(Download("/pkg/ZelEmergency.dat"), 0) << log.ErrorText();
  EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat")), body);
  EXPECT_FALSE(HostExists("C:\\dl\\file.dat.tmp"));

  // begin, first progress (nothing yet), last progress (all), end.
  ASSERT_EQ(log.States(), (std::vector<int>{0, 1, 1, 2}));
  EXPECT_EQ(log.events[1].DownloadedSize, 0);
  EXPECT_EQ(log.events[1].TotalSize, 300000);
  EXPECT_EQ(log.events[2].DownloadedSize, 300000);
  EXPECT_EQ(log.events[3].ResultCode, 0);
  EXPECT_EQ(log.events[3].DownloadedSize, 300000);
  EXPECT_EQ(log.events[2].ResultCode, -1);  // still running when raised
  for (const auto& e : log.events) EXPECT_EQ(e.Tag, 7);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[0].Header("User-Agent"), client->GetAgent());
  EXPECT_EQ(requests[1].Header("User-Agent"), kUserAgent);
  EXPECT_EQ(requests[1].Header("Cache-control"), "no-cache");
  EXPECT_EQ(requests[1].Header("Content-type"), "application/octet-stream");
  EXPECT_FALSE(requests[1].HasHeader("Range"));
}

TEST_F(HttpDownloadTest, ConnectFailuresRaiseOneErrorEvent) {
  struct Case {
    std::string url;
    std::string fileName;
    uint8_t accessMode;
    std::string message;
  };
  const Case cases[] = {
      {"", "C:\\dl\\f", 1, "URL地址为空！"},
      {"not an address", "C:\\dl\\f", 1, "解析URL失败！"},
      {"ftp://127.0.0.1/f", "C:\\dl\\f", 1, "URL类型不是HTTP！"},
      {server.Url("/f"), "C:\\dl\\f", 9, "打开一个Internet连接失败:参数错误。"},
      {server.Url("/f"), "C:\\dl\\f", 2, "打开一个Internet连接失败:参数错误。"},  // mode 2 without a proxy
      {server.Url("/f"), "", 1, "下载保存路径为空！"},
  };
  for (const auto& c : cases) {
    EventLog events;
    client->SetAccessMode(c.accessMode);
    std::string url = c.url;
    std::string fileName = c.fileName;
    EXPECT_EQ(client->Download(url, fileName, events.Handler(), 0, "GET", ""), -1) << c.url;
    ASSERT_EQ(events.States(), std::vector<int>{kDownloadError}) << c.url;
    EXPECT_EQ(events.events[0].Message, c.message) << c.url;
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpDownloadTest, HeadRefusedIsTriedAttemptsTimesAndLeavesTheTargetAlone) {
  TestRoute route;
  route.body = "new";
  route.headStatus = 404;
  server.Serve("/f", route);
  WriteHostFile(Host("C:\\dl\\file.dat"), "old");

  EXPECT_EQ(Download("/f"), -1);
  EXPECT_EQ(log.ErrorText().rfind("获取下载包信息失败:", 0), 0u) << log.ErrorText();
  EXPECT_EQ(server.CountRequests("HEAD", "/f"), 3u);
  EXPECT_EQ(server.CountRequests("GET", "/f"), 0u);
  EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat")), "old");
  EXPECT_EQ(log.States(), (std::vector<int>{0, 3, 2}));
}

TEST_F(HttpDownloadTest, SizeLimitAndMissingLength) {
  TestRoute tooBig;
  tooBig.body = "small";
  tooBig.headLength = 2097152001;  // one byte above the default limit
  server.Serve("/big", tooBig);
  EXPECT_EQ(Download("/big"), -1);
  EXPECT_EQ(log.ErrorText(), "超过下载文件大小限制！");
  EXPECT_EQ(server.CountRequests("GET", "/big"), 0u);

  // Without a Content-Length the limit counts the bytes as they come: the
  // transfer stops at the first byte above it and its partial file goes.
  client->SetMaxDownloadSize(10000);
  TestRoute endless;
  endless.generatedSize = 64 * 1024 * 1024;
  endless.noContentLength = true;
  server.Serve("/endless", endless);
  log.events.clear();
  EXPECT_EQ(Download("/endless"), -1);
  EXPECT_EQ(log.ErrorText(), "超过下载文件大小限制！");
  EXPECT_FALSE(HostExists("C:\\dl\\file.dat.tmp"));

  // Nor is there an estimate of the time left.
  client->SetMaxDownloadSize(5 * 4096);
  TestRoute chunked;
  chunked.generatedSize = 5 * 4096;
  chunked.chunkSize = 4096;
  chunked.chunkDelayMs = 300;
  chunked.noContentLength = true;
  server.Serve("/chunked", chunked);
  log.events.clear();
  ASSERT_EQ(Download("/chunked"), 0) << log.ErrorText();
  EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat")), PatternBytes(0, 5 * 4096));
  bool sawMeasured = false;
  for (const auto& e : log.events) {
    EXPECT_EQ(e.TotalSize, 0);
    if (e.State == kDownloadProgress && e.Speed > 0) {
      sawMeasured = true;
      EXPECT_EQ(e.RemainTime, -1);
      EXPECT_EQ(e.RemainTimeText, "--:--:--");
    }
  }
  EXPECT_TRUE(sawMeasured);
}

TEST_F(HttpDownloadTest, SlowBodyRaisesMeasuredProgressEvents) {
  TestRoute slow;
  slow.generatedSize = 8 * 8192;
  slow.chunkSize = 8192;
  slow.chunkDelayMs = 250;  // about two seconds in all
  server.Serve("/slow", slow);
  ASSERT_EQ(Download("/slow"), 0) << log.ErrorText();

  std::vector<THttpDownloadInfo> middle;
  for (size_t i = 2; i + 2 < log.events.size(); ++i) middle.push_back(log.events[i]);
  ASSERT_FALSE(middle.empty());
  int64_t last = 0;
  bool estimated = false;
  for (const auto& e : middle) {
    EXPECT_EQ(e.State, kDownloadProgress);
    EXPECT_GE(e.DownloadedSize, last);
    last = e.DownloadedSize;
    if (e.Speed > 0) {
      estimated = true;
      EXPECT_LT(e.Speed, 8 * 8192);  // measured over at least a second
      EXPECT_GE(e.RemainTime, 0);
      EXPECT_EQ(e.SpeedText, FormatSpeed(e.Speed));
    }
  }
  EXPECT_TRUE(estimated);
}

// Transfers that go wrong on the way. A connection that drops after bringing
// bytes is picked up where it dropped, to a byte-exact file; what is not the
// announced file (a range from the wrong place, a body shorter than
// announced, a file larger than the free space) is never accepted.
TEST_F(HttpDownloadTest, TransfersUnderFaults) {
  struct Case {
    const char* name;
    uint64_t size;
    std::optional<uint64_t> cutAfter;  // every answer drops after this many bytes
    bool wrongContentRange;
    std::optional<uint64_t> headLength;
    std::optional<uint64_t> freeBytes;  // of drive C:
    bool accepted;
    size_t gets;
    std::string error;  // how the error text begins
    int64_t tmpSize;  // bytes left in the temporary file; -1 none
  };
  const Case cases[] = {
      {"dropped every 100 KB", 1000000, 100000, false, {}, {}, true, 10, "", -1},
      {"dropped, then a range from the wrong place", 300000, 100000, true, {}, {}, false, 2,
       "发生下载请求失败:请求的范围无法满足", 100000},
      {"dropped before the first byte", 300000, 0, false, {}, {}, false, 3, "发生下载请求失败:", -1},
      {"body shorter than announced", 300000, {}, false, 400000, {}, false, 1,
       "读取响应报文失败：与服务器的连接意外终止", 300000},
      {"larger than the free space", 300000, {}, false, {}, 299999, false, 1, "写文件失败:磁盘空间不足。", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MachineConfig cfg = platform::Machine::Current().config();
    cfg.drives['C'].freeBytes = c.freeBytes;
    ASSERT_TRUE(platform::Machine::Current().SaveConfig(cfg));
    TestRoute route;
    route.generatedSize = c.size;
    route.chunkSize = 25000;
    route.cutAfter = c.cutAfter;
    route.wrongContentRange = c.wrongContentRange;
    route.headLength = c.headLength;
    server.Serve("/f", route);
    server.ClearRequests();
    fs::remove(Host("C:\\dl\\file.dat.tmp"));
    fs::remove(Host("C:\\dl\\file.dat"));
    log.events.clear();
    EXPECT_EQ(Download("/f"), c.accepted ? 0 : -1) << log.ErrorText();
    EXPECT_EQ(server.CountRequests("GET", "/f"), c.gets);
    if (c.accepted) {
      EXPECT_TRUE(HostExists("C:\\dl\\file.dat"));
      if (HostExists("C:\\dl\\file.dat")) {
        EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat")), PatternBytes(0, c.size));
      }
      // Each request after a drop asks for the bytes from where it dropped.
      size_t n = 0;
      for (const auto& r : server.Requests()) {
        if (r.method != "GET") continue;
        EXPECT_EQ(r.Header("Range"), n == 0 ? "" : "bytes=" + std::to_string(n * *c.cutAfter) + "-");
        ++n;
      }
      EXPECT_FALSE(HostExists("C:\\dl\\file.dat.tmp"));
    } else {
      EXPECT_EQ(log.ErrorText().rfind(c.error, 0), 0u) << log.ErrorText();
      EXPECT_FALSE(HostExists("C:\\dl\\file.dat"));
      if (c.tmpSize < 0) {
        EXPECT_FALSE(HostExists("C:\\dl\\file.dat.tmp"));
      } else {
        ASSERT_TRUE(HostExists("C:\\dl\\file.dat.tmp"));
        EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat.tmp")), PatternBytes(0, c.tmpSize));
      }
    }
  }
}

// A server that stops sending ends the download after the stall limit (30 s
// unless set otherwise), says so, and a stall is not picked up again.
TEST_F(HttpDownloadTest, StalledServerEndsTheDownloadAfterTheLimit) {
  TestRoute stall;
  stall.generatedSize = 200000;
  stall.chunkSize = 10000;
  stall.stallAfterMs = 20000;
  server.Serve("/stall", stall);
  EXPECT_EQ(client->GetReadStallLimitMs(), 30000);
  client->SetReadStallLimitMs(1000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Download("/stall", "C:\\dl\\stalled.dat"), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(log.ErrorText(), "下载速度过低: 连续 1 秒低于每秒 1 字节");
  EXPECT_EQ(server.CountRequests("GET", "/stall"), 1u);
  EXPECT_FALSE(HostExists("C:\\dl\\stalled.dat"));
}

TEST_F(HttpDownloadTest, AttemptsSendTheRequestAgain) {
  TestRoute flaky;
  flaky.body = "payload";
  flaky.failFirstGets = 2;
  server.Serve("/flaky", flaky);
  ASSERT_EQ(Download("/flaky"), 0) << log.ErrorText();
  EXPECT_EQ(server.CountRequests("GET", "/flaky"), 3u);
  EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat")), "payload");

  flaky.failFirstGets = 3;
  server.Serve("/flaky", flaky);
  log.events.clear();
  EXPECT_EQ(Download("/flaky"), -1);
  EXPECT_EQ(log.ErrorText(), "发生下载请求失败:服务器返回了 HTTP 状态 503");
}

TEST_F(HttpDownloadTest, Resumption) {
  const uint64_t size = 100000;
  const std::string full = PatternBytes(0, size);
  struct Case {
    const char* name;
    bool resume;
    int64_t partial;        // bytes in the temporary file before; -1 none
    bool ignoreRange;
    bool expectGet;
    std::string expectRange;
    int64_t firstDownloaded;  // DownloadedSize of the first progress event
  };
  const Case cases[] = {
      {"continues", true, 40000, false, true, "bytes=40000-", 40000},
      {"already complete", true, static_cast<int64_t>(size), false, false, "", -1},
      {"longer than announced", true, static_cast<int64_t>(size) + 10, false, true, "", 0},
      {"server ignores the range", true, 40000, true, true, "bytes=40000-", 0},
      {"resume off", false, 40000, false, true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoute route;
    route.generatedSize = size;
    route.ignoreRange = c.ignoreRange;
    server.Serve("/r", route);
    server.ClearRequests();
    fs::remove(Host("C:\\dl\\file.dat"));
    if (c.partial >= 0) {
      std::string partial = c.partial <= static_cast<int64_t>(size) ? full.substr(0, c.partial)
                                                                     : full + std::string(10, 'x');
      WriteHostFile(Host("C:\\dl\\file.dat.tmp"), partial);
      EXPECT_EQ(client->GetLocalFileSize("C:\\dl\\file.dat"), static_cast<int64_t>(partial.size()));
    }
    client->SetResume(c.resume);
    log.events.clear();
    ASSERT_EQ(Download("/r"), 0) << log.ErrorText();
    EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat")), full);
    EXPECT_FALSE(HostExists("C:\\dl\\file.dat.tmp"));
    EXPECT_EQ(server.CountRequests("GET", "/r"), c.expectGet ? 1u : 0u);
    for (const auto& r : server.Requests()) {
      if (r.method == "GET") {
        EXPECT_EQ(r.Header("Range"), c.expectRange);
        EXPECT_EQ(r.Header("Accept-Ranges"), c.expectRange.empty() ? "" : "bytes");
      }
    }
    if (c.firstDownloaded >= 0) {
      ASSERT_GE(log.events.size(), 2u);
      EXPECT_EQ(log.events[1].DownloadedSize, c.firstDownloaded);
    } else {
      EXPECT_EQ(log.States(), (std::vector<int>{0, 2}));
    }
  }
}

// The before-download handler may choose resumption and its size even where
// they differ from the temporary file's: the range asked for is the
// handler's, and the answer is appended to the file as it is.
TEST_F(HttpDownloadTest, BeforeDownloadHandlersResumeChoiceStands) {
  const std::string full = PatternBytes(0, 10000);
  TestRoute route;
  route.generatedSize = 10000;
  server.Serve("/r", route);
  struct Case {
    const char* what;
    int64_t onDisk;  // bytes in the temporary file; -1 none
    uint64_t handlerSize;
    std::string want;
  } cases[] = {
      {"same size as the file", 4000, 4000, full},
      {"file shorter than the handler says", 3000, 4000, full.substr(0, 3000) + full.substr(4000)},
      {"file longer than the handler says", 5000, 4000, full.substr(0, 5000) + full.substr(4000)},
      {"no file", -1, 4000, full.substr(4000)},
  };
  client->SetResume(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Host("C:\\dl\\file.dat"));
    fs::remove(Host("C:\\dl\\file.dat.tmp"));
    if (c.onDisk >= 0) WriteHostFile(Host("C:\\dl\\file.dat.tmp"), full.substr(0, static_cast<size_t>(c.onDisk)));
    client->SetOnBeforeDownload([&](IHttpClient&, std::string&, std::string&, int32_t&, const std::string&,
                                    std::string&, uint64_t& existing, uint64_t&, bool& resume, bool& changed) {
      existing = c.handlerSize;
      resume = true;
      changed = true;
    });
    server.ClearRequests();
    log.events.clear();
    ASSERT_EQ(Download("/r"), 0) << log.ErrorText();
    EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat")), c.want);
    ASSERT_EQ(server.CountRequests("GET", "/r"), 1u);
    for (const auto& r : server.Requests()) {
      if (r.method == "GET") {
        EXPECT_EQ(r.Header("Range"), "bytes=4000-");
      }
    }
  }
}

TEST_F(HttpDownloadTest, RangeAnsweredFromTheWrongPlaceIsNotAppended) {
  const std::string full = PatternBytes(0, 10000);
  TestRoute route;
  route.generatedSize = 10000;
  route.wrongContentRange = true;  // "206, bytes 0-9999/10000" for "Range: bytes=4000-"
  server.Serve("/r", route);
  WriteHostFile(Host("C:\\dl\\file.dat.tmp"), full.substr(0, 4000));
  client->SetResume(true);
  EXPECT_EQ(Download("/r"), -1);
  EXPECT_EQ(log.ErrorText(), "发生下载请求失败:请求的范围无法满足");
  EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat.tmp")), full.substr(0, 4000));
  EXPECT_FALSE(HostExists("C:\\dl\\file.dat"));
}

TEST_F(HttpDownloadTest, FileSystemFailuresAreReported) {
  server.ServeText("/f", "new content");
  // The temporary file cannot be created in a folder that does not exist.
  EXPECT_EQ(Download("/f", "C:\\missing\\file.dat"), -1);
  EXPECT_EQ(log.ErrorText(), "创建下载文件失败:系统找不到指定的路径。");

  // A read-only old target cannot be replaced; the new bytes stay in the temporary file.
  WriteHostFile(Host("C:\\dl\\file.dat"), "old");
  fs::permissions(Host("C:\\dl\\file.dat"), fs::perms::owner_read);
  log.events.clear();
  EXPECT_EQ(Download("/f"), -1);
  EXPECT_EQ(log.ErrorText(), "删除[C:\\dl\\file.dat]文件失败:拒绝访问。");
  EXPECT_EQ(log.events.back().State, kDownloadEnd);
  EXPECT_EQ(log.events.back().ResultCode, -1);
  EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat")), "old");
  EXPECT_EQ(ReadHostFile(Host("C:\\dl\\file.dat.tmp")), "new content");

  // Redirects are followed; an empty file is a file.
  TestRoute moved;
  moved.headStatus = moved.getStatus = 302;
  moved.extraHeaders["Location"] = server.Url("/empty");
  server.Serve("/moved", moved);
  server.ServeText("/empty", "");
  log.events.clear();
  ASSERT_EQ(Download("/moved", "C:\\dl\\empty.dat"), 0) << log.ErrorText();
  EXPECT_EQ(fs::file_size(Host("C:\\dl\\empty.dat")), 0u);
  EXPECT_EQ(log.States(), (std::vector<int>{0, 1, 1, 2}));
}

TEST_F(HttpDownloadTest, BeforeDownloadEventCanRedirectTheTransfer) {
  TestRoute a;
  a.body = "from a";
  TestRoute b;
  b.body = "from b";
  server.Serve("/a", a);
  server.Serve("/b", b);
  client->SetResume(true);
  struct Seen {
    std::string path, fileName, verb;
    uint64_t existing = 99, length = 0;
    bool resume = true;
  } seen;
  client->SetOnBeforeDownload([&](IHttpClient&, std::string& path, std::string& fileName, int32_t&,
                                  const std::string& verb, std::string&, uint64_t& existing, uint64_t& length,
                                  bool& resume, bool& changed) {
    seen = {path, fileName, verb, existing, length, resume};
    path = "/b";
    fileName = "C:\\dl\\other.dat";
    changed = true;
  });
  ASSERT_EQ(Download("/a"), 0) << log.ErrorText();
  EXPECT_EQ(seen.path, "/a");
  EXPECT_EQ(seen.fileName, "C:\\dl\\file.dat");
  EXPECT_EQ(seen.verb, "GET");
  EXPECT_EQ(seen.existing, 0u);
  EXPECT_EQ(seen.length, 6u);
  EXPECT_FALSE(seen.resume);
  EXPECT_EQ(ReadHostFile(Host("C:\\dl\\other.dat")), "from b");
  EXPECT_FALSE(HostExists("C:\\dl\\file.dat"));
  EXPECT_EQ(server.CountRequests("GET", "/a"), 0u);
}

TEST_F(HttpDownloadTest, CancelAtBeginFailsAndAtProgressCancels) {
  TestRoute route;
  route.generatedSize = 50000;
  server.Serve("/f", route);

  log.cancelAtState = kDownloadBegin;
  EXPECT_EQ(Download("/f"), -1);
  EXPECT_EQ(log.States(), (std::vector<int>{0, 2}));
  EXPECT_EQ(server.CountRequests("HEAD", "/f") + server.CountRequests("GET", "/f"), 0u);

  log = EventLog{};
  log.cancelAtState = kDownloadProgress;
  EXPECT_EQ(Download("/f"), 1);
  EXPECT_EQ(log.States(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(log.events.back().ResultCode, 1);
  EXPECT_TRUE(HostExists("C:\\dl\\file.dat.tmp"));
  EXPECT_FALSE(HostExists("C:\\dl\\file.dat"));
}

TEST_F(HttpDownloadTest, HandlerExceptionBecomesAnExceptionEventAfterTheEnd) {
  TestRoute route;
  route.body = "x";
  server.Serve("/f", route);
  std::vector<int> states;
  std::string fileName = "C:\\dl\\file.dat";
  std::string url = server.Url("/f");
  const int result = client->Download(
      url, fileName,
      [&](const THttpDownloadInfo& info, bool&) {
        states.push_back(info.State);
        if (info.State == kDownloadProgress) throw std::runtime_error("handler broke");
      },
      0, "GET", "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 4}));
}

// ---- TLS and proxies ----------------------------------------------------------

TEST_F(HttpDownloadTest, HttpsVerifiesTheServerAgainstTheNamedAuthorities) {
  platform::testing::TempDir dir;
  const auto certs = testing::TestCertificates::Make(dir.path());
  TestHttpServer tls(certs);
  TestRoute route;
  route.body = "secure payload";
  tls.Serve("/s", route);

  std::string url = tls.Url("/s");
  std::string fileName = "C:\\dl\\secure.dat";
  EXPECT_EQ(client->Download(url, fileName, log.Handler(), 0, "GET", ""), -1);  // unknown authority
  EXPECT_EQ(log.ErrorText().rfind("获取下载包信息失败:", 0), 0u) << log.ErrorText();

  client->SetCaFile(platform::ToWindowsPath(certs.caCert));
  log.events.clear();
  ASSERT_EQ(client->Download(url, fileName, log.Handler(), 0, "GET", ""), 0) << log.ErrorText();
  EXPECT_EQ(ReadHostFile(Host(fileName)), "secure payload");

  std::string text;
  EXPECT_TRUE(client->GetString(url, "", true, text));
  EXPECT_EQ(text, "secure payload");
}

TEST_F(HttpDownloadTest, AccessModesChooseTheProxy) {
  // The address itself is unreachable; only a request through the proxy can succeed.
  const std::string unreachable = "http://127.0.0.1:1/via-proxy";
  TestHttpServer proxy;
  TestRoute route;
  route.body = "proxied";
  proxy.Serve("/via-proxy", route);
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  setenv("http_proxy", ("http://" + proxyAddress).c_str(), 1);

  struct Case {
    uint8_t mode;
    std::string proxyText;
    bool ok;
  };
  const Case cases[] = {
      {0, "", false},                               // direct: ignores the environment
      {1, "", true},                                // the machine's proxy environment
      {2, "http=" + proxyAddress + " ftp=x:1", true},  // the named proxy for the scheme
  };
  for (const auto& c : cases) {
    client->SetAccessMode(c.mode);
    client->SetProxy(c.proxyText);
    client->SetProxyUser(c.mode == 2 ? "taxuser" : "");
    client->SetProxyPassword(c.mode == 2 ? "pa55word" : "");
    client->SetAttempts(1);
    proxy.ClearRequests();
    std::string text;
    EXPECT_EQ(client->GetString(unreachable, "", true, text), c.ok) << int(c.mode) << " " << text;
    if (!c.ok) continue;
    EXPECT_EQ(text, "proxied");
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].absoluteForm);
    if (c.mode == 2) {
      // base64("taxuser:pa55word")
      EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic dGF4dXNlcjpwYTU1d29yZA==");
    }
  }
  unsetenv("http_proxy");
}

// A caller's header replaces the built-in one of the same name (ignoring
// case) instead of being sent beside it, on requests and downloads alike.
TEST_F(HttpDownloadTest, CallersHeadersReplaceTheBuiltInOnes) {
  server.ServeText("/t", "text");
  struct Case {
    const char* header;
    const char* name;
    const char* value;
  } cases[] = {
      {"Accept: application/json", "Accept", "application/json"},
      {"cache-control: max-age=0", "Cache-control", "max-age=0"},
      {"Content-Type:text/xml", "Content-type", "text/xml"},
      {"X-Tax-Year: 2026", "X-Tax-Year", "2026"},
  };
  const auto count = [](const RecordedRequest& r, const std::string& name) {
    size_t n = 0;
    for (const auto& [key, value] : r.headers) n += platform::SameText(key, name);
    return n;
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_TRUE(client->GetString(server.Url("/t"), c.header, true, text)) << c.header;
    std::string url = server.Url("/t");
    std::string fileName = "C:\\dl\\t.dat";
    ASSERT_EQ(client->Download(url, fileName, log.Handler(), 0, "GET", c.header), 0) << c.header;
    size_t checked = 0;
    for (const RecordedRequest& r : server.Requests()) {
      if (r.method != "GET") continue;
      EXPECT_EQ(count(r, c.name), 1u) << c.header;
      EXPECT_EQ(r.Header(c.name), c.value) << c.header;
      ++checked;
    }
    EXPECT_EQ(checked, 2u) << c.header;
    server.ClearRequests();
  }
}

// ---- GET and POST ---------------------------------------------------------------

TEST_F(HttpDownloadTest, GetAndPostOperations) {
  server.ServeText("/text", "纳税人 ok");
  TestRoute echo;
  echo.echoPost = true;
  server.Serve("/echo", echo);

  std::string text;
  ASSERT_TRUE(client->GetString(server.Url("/text"), "X-Tax-Year: 2026\r\n\r\n  X-Second: 2  ", true, text));
  EXPECT_EQ(text, "纳税人 ok");
  const auto get = server.Requests().back();
  EXPECT_EQ(get.Header("X-Tax-Year"), "2026");
  EXPECT_EQ(get.Header("X-Second"), "2");

  // Request text goes out in the machine's code page and comes back decoded from it.
  std::string headers;
  ASSERT_TRUE(client->PostString(server.Url("/echo"), "", false, text, "申报数据", headers));
  EXPECT_EQ(text, "申报数据");
  EXPECT_EQ(server.Requests().back().body, platform::Utf8ToAnsi("申报数据"));
  EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
  EXPECT_NE(headers.find("\r\n"), std::string::npos);

  const std::string binary = PatternBytes(0, 3 * 1024 * 1024);
  TMemoryStream body(binary);
  TMemoryStream response("stale content that must go");
  ASSERT_TRUE(client->PostStream(server.Url("/echo"), "", response, body, headers));
  EXPECT_EQ(response.Bytes(), binary);

  TMemoryStream streamed;
  ASSERT_TRUE(client->GetStream(server.Url("/text"), "", streamed));
  EXPECT_EQ(streamed.Bytes(), "纳税人 ok");

  // Failures hand back the error text as the answer.
  EXPECT_FALSE(client->GetString(server.Url("/missing"), "", true, text));
  EXPECT_EQ(text, "发生下载请求失败:服务器返回了 HTTP 状态 404");
  EXPECT_EQ(server.CountRequests("GET", "/missing"), 3u);
  EXPECT_FALSE(client->GetString("gopher://x/", "", true, text));
  EXPECT_EQ(text, "URL类型不是HTTP！");
  TMemoryStream failed;
  EXPECT_FALSE(client->GetStream("", "", failed));
  EXPECT_EQ(failed.Bytes(), platform::Utf8ToAnsi("URL地址为空！"));
}

// A body stream that cannot tell its size.
class SizelessStream final : public IByteStream {
 public:
  std::optional<int64_t> Size() const override { return std::nullopt; }
  bool SetSize(int64_t) override { return false; }
  bool Seek(int64_t) override { return true; }
  int64_t Read(void*, size_t) override { return 0; }
  bool Write(const void*, size_t) override { return false; }
};

TEST_F(HttpDownloadTest, BodyWithoutSizeIsRefusedBeforeSending) {
  TestRoute echo;
  echo.echoPost = true;
  server.Serve("/echo", echo);
  SizelessStream body;
  std::string text, headers;
  EXPECT_FALSE(client->PostStreamToString(server.Url("/echo"), "", true, text, body, headers));
  EXPECT_EQ(text.rfind("[THttpClient._HttpRequest]", 0), 0u) << text;
  EXPECT_EQ(server.CountRequests("POST", "/echo"), 0u);
}

}  // namespace
}  // namespace emergency
