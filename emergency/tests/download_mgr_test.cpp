#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "emergency/debug_log.h"
#include "emergency/download_mgr.h"
#include "emergency/http_client_impl.h"
#include "emergency/tests/test_http_server.h"
#include "platform/codepage.h"
#include "platform/message_pump.h"
#include "platform/testing/temp_prefix.h"

namespace emergency {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;
using testing::TestHttpServer;
using testing::TestRoute;

// Records what the manager does to an attached gauge, and can stop the
// download from there as an owner would.
class RecordingGauge final : public IProgressGauge {
 public:
  explicit RecordingGauge(TDownloadMgr& mgr) : mgr_(mgr) {}
  void SetPosition(int64_t position) override {
    calls.push_back("pos " + std::to_string(position));
    if (cancelOnFirst) mgr_.Cancelled = true;
  }
  void SetMax(int64_t max) override { calls.push_back("max " + std::to_string(max)); }
  std::vector<std::string> calls;
  bool cancelOnFirst = false;

 private:
  TDownloadMgr& mgr_;
};

class DownloadMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("http_proxy");
    fs::create_directories(prefix.Host("C:\\app"));
    WriteHostFile(prefix.Host("C:\\Norvane\\Common\\ZelConfig.ini"), "[system]\r\ndebugswitch=1\r\n");
    InitDebugLog("C:\\app\\ZelEmergency.log");
    platform::SetMessagePump([this] { ++pumped; });
  }
  void TearDown() override { platform::SetMessagePump(nullptr); }

  std::vector<std::string> LogLines() const {
    const fs::path log = prefix.Host("C:\\app\\ZelEmergency.log");
    std::vector<std::string> lines;
    if (!fs::exists(log)) return lines;
    const std::string text = platform::AnsiToUtf8(ReadHostFile(log));
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find("\r\n", start);
      std::string line = text.substr(start, end - start);
      // Drop the time stamp: "<date> <time>:  <text>".
      const size_t sep = line.find(":  ");
      lines.push_back(sep == std::string::npos ? line : line.substr(sep + 3));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }

  TempPrefix prefix;
  TestHttpServer server;
  TDownloadMgr mgr{THttpClient::Create()};
  int pumped = 0;
};

TEST_F(DownloadMgrTest, AddressThatCannotBeSplitRequestsNothing) {
  for (const std::string url : {"", "just text"}) {
    EXPECT_EQ(mgr.Download(url, "C:\\app\\ZelEmergency.json"), 2);
  }
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"解析URL[]失败！", "解析URL[just text]失败！"}));
  EXPECT_FALSE(fs::exists(prefix.Host("C:\\app\\ZelEmergency.json")));
  EXPECT_FALSE(fs::exists(prefix.Host("C:\\app\\ZelEmergency.json.tmp")));
  EXPECT_TRUE(server.Requests().empty());
}

// An address whose path is longer than the 255 characters a part holds is
// cut, not refused: the request goes to what is left.
TEST_F(DownloadMgrTest, OverlongAddressPartIsCutAndRequested) {
  const std::string kept = "/" + std::string(254, 'p');
  server.ServeText(kept, "from the cut address");
  const std::string url = server.Url(kept + "-beyond-255");
  ASSERT_EQ(mgr.Download(url, "C:\\app\\f.dat"), 0);
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\app\\f.dat")), "from the cut address");
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_EQ(server.Requests().back().path, kept);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"下载成功！url:[" + url + "], FileName:[C:\\app\\f.dat]"});
}

TEST_F(DownloadMgrTest, SuccessFeedsTheGaugeAndKeepsMessagesMoving) {
  TestRoute route;
  route.body = R"({"isetupinfo":{}})";
  server.Serve("/nbglsqsj/yjtd/ZelEmergency.json", route);
  RecordingGauge gauge(mgr);
  mgr.Gauge = &gauge;
  const std::string url = server.Url("/nbglsqsj/yjtd/ZelEmergency.json");

  ASSERT_EQ(mgr.Download(url, "C:\\app\\ZelEmergency.json"), 0);
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\app\\ZelEmergency.json")), route.body);
  EXPECT_EQ(LogLines(),
            std::vector<std::string>{"下载成功！url:[" + url + "], FileName:[C:\\app\\ZelEmergency.json]"});
  // Position first, then maximum, at the first and the last progress event.
  EXPECT_EQ(gauge.calls, (std::vector<std::string>{"pos 0", "max 17", "pos 17", "max 17"}));
  EXPECT_EQ(pumped, 4);  // begin, two progress events, end
  EXPECT_EQ(mgr.StatusText(), "下载成功！");
}

TEST_F(DownloadMgrTest, FailureAndCancelAreLoggedWithBothNames) {
  TestRoute missing;
  missing.headStatus = 404;
  server.Serve("/pkg", missing);
  WriteHostFile(prefix.Host("C:\\app\\ZelEmergency.dat"), "previous package");
  const std::string url = server.Url("/pkg");
  EXPECT_EQ(mgr.Download(url, "C:\\app\\ZelEmergency.dat"), -1);
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\app\\ZelEmergency.dat")), "previous package");
  EXPECT_EQ(mgr.StatusText(), "下载失败！");

  TestRoute big;
  big.generatedSize = 1 << 20;
  server.Serve("/pkg", big);
  RecordingGauge gauge(mgr);
  gauge.cancelOnFirst = true;
  mgr.Gauge = &gauge;
  EXPECT_EQ(mgr.Download(url, "C:\\app\\ZelEmergency.dat"), 1);
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\app\\ZelEmergency.dat")), "previous package");

  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "下载失败！url:[" + url + "], FileName:[C:\\app\\ZelEmergency.dat] 原因:获取下载包信息失败:"
                            "服务器返回了 HTTP 状态 404",
                            "下载取消！url:[" + url + "], FileName:[C:\\app\\ZelEmergency.dat]",
                        }));
  // The next download starts with the flag cleared.
  gauge.cancelOnFirst = false;
  EXPECT_EQ(mgr.Download(url, "C:\\app\\ZelEmergency.dat"), 0);
}

// The failure line says why: a refused connection and a server that does not
// speak TLS read differently from a missing file (above).
TEST_F(DownloadMgrTest, FailureLinesNameTheReason) {
  TestRoute route;
  route.body = "x";
  server.Serve("/f", route);
  const std::string closed = "http://127.0.0.1:1/f";
  const std::string notTls = "https://127.0.0.1:" + std::to_string(server.Port()) + "/f";
  for (const std::string& url : {closed, notTls}) EXPECT_EQ(mgr.Download(url, "C:\\app\\f"), -1) << url;
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("下载失败！url:["), 0u);
    EXPECT_NE(line.find("FileName:[C:\\app\\f] 原因:"), std::string::npos);
  }
  EXPECT_NE(lines[0].find("无法与服务器建立连接"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("安全"), std::string::npos) << lines[1];
}

TEST_F(DownloadMgrTest, PasswordInAnAddressNeverReachesTheLog) {
  TestRoute route;
  route.body = "x";
  server.Serve("/f", route);
  const std::string url = "http://updater:Secr3t@127.0.0.1:" + std::to_string(server.Port()) + "/f";
  ASSERT_EQ(mgr.Download(url, "C:\\app\\f"), 0);
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("Secr3t"), std::string::npos);
  EXPECT_NE(lines[0].find("updater:***@127.0.0.1"), std::string::npos) << lines[0];
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic dXBkYXRlcjpTZWNyM3Q=");
}

}  // namespace
}  // namespace emergency
