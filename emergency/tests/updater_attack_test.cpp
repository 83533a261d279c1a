// Whole passes of the real ZelEmergency program against an attacker on the
// network or in the product folder (see updater_run_fixture.h). Each attack
// ends the pass with its own text in the log and leaves the product folder
// as it was, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "emergency/tests/updater_run_fixture.h"

namespace emergency {
namespace {
namespace fs = std::filesystem;
using testing::Md5Upper;
using testing::Spawn;
using testing::TestHttpServer;
using testing::TestRoute;
using testing::UpdaterRun;

class UpdaterAttack : public UpdaterRun {
 protected:
  // A TLS server of the test's own authority, for the attacks on https.
  void StartTls() {
    certs = testing::TestCertificates::Make(work.path());
    tls = std::make_unique<TestHttpServer>(certs);
  }
  testing::TestCertificates certs;
  std::unique_ptr<TestHttpServer> tls;
};

TEST_F(UpdaterAttack, EachAttackFailsWithItsOwnTextAndChangesNothing) {
  const fs::path outside = folder.prefix().driveC() / "Users" / "someone";
  struct Case {
    const char* attack;
    std::function<void()> arrange;  // after the genuine update is served
    std::string logged;
  };
  const Case cases[] = {
      {"no key: the shipped default", [&] { folder.write("ZelEmergency.ini", "[system]\r\nEmergencyConfigUrl=" +
                                                                            server.Url("/ZelEmergency.json") + "\r\n"); },
       "未设置升级公钥 [settings] PackagePublicKey, 拒绝升级."},
      {"a signature file that says nothing", [&] { server.ServeText("/ZelEmergency.json.sig", ""); },
       "拒绝升级清单: 清单签名文件格式无效"},
      {"no signature file", [&] {
         TestRoute missing;
         missing.getStatus = 404;
         server.Serve("/ZelEmergency.json.sig", missing);
       },
       "拒绝升级清单: 没有清单签名文件 " + server.Url("/ZelEmergency.json.sig")},
      {"a manifest changed after signing",
       [&] { server.ServeText("/ZelEmergency.json", served + " "); }, "拒绝升级清单: 清单签名校验失败: 签名不符"},
      {"a manifest signed with another key", [&] {
         std::string otherPublic, error;
         ASSERT_TRUE(GenerateSigningKey(privateKey, otherPublic, error));
         ServeManifest(served);
       },
       "拒绝升级清单: 清单签名校验失败: 签名不符"},
      {"a manifest for another product",
       [&] { server.ServeText("/ZelEmergency.json.sig", Seal(served, "NT200")); },
       "拒绝升级清单: 清单是产品[NT200]的, 不是本目录的产品[NT100]"},
      {"an older manifest than the last one accepted", [&] { WriteIni("ManifestSequence=6\r\n"); },
       "拒绝升级清单: 清单序号 5 低于已接受的序号 6, 是旧清单"},
      {"the updater as the product program", [&] {
         std::string text = served;
         text.replace(text.find("Product.exe"), 11, "ZelEmergency");
         ServeManifest(text);
       },
       "清单的setupfile [ZelEmergency] 是升级程序自身, 拒绝升级."},
      {"a manifest of 2 MB", [&] {
         TestRoute huge;
         huge.generatedSize = 2 * 1024 * 1024;
         server.Serve("/ZelEmergency.json", huge);
       },
       "超过下载文件大小限制！"},
      {"a manifest that streams past 1 MB without a length", [&] {
         TestRoute huge;
         huge.generatedSize = 2 * 1024 * 1024;
         huge.noContentLength = true;
         server.Serve("/ZelEmergency.json", huge);
       },
       "超过下载文件大小限制！"},
      {"a HEAD that announces 100 bytes, then a stream", [&] {
         TestRoute lying;
         lying.generatedSize = 64 * 1024 * 1024;
         lying.noContentLength = true;
         lying.headLength = 100;
         server.Serve("/pkg.7z", lying);
       },
       "下载的数据超过了声明的长度 100 字节"},
      {"a package above MaxDownloadSize, without a length", [&] {
         WriteIni("MaxDownloadSize=100000\r\n");
         TestRoute big;
         big.generatedSize = 64 * 1024 * 1024;
         big.noContentLength = true;
         server.Serve("/pkg.7z", big);
       },
       "超过下载文件大小限制！"},
      {"a server that drips past the deadline", [&] {
         WriteIni("DownloadTimeoutSec=2\r\nMinSpeedBytesPerSec=1\r\n");
         TestRoute drip;
         drip.body = std::string(240, 'x');
         drip.chunkSize = 1;
         drip.chunkDelayMs = 500;
         server.Serve("/pkg.7z", drip);
       },
       "下载超时: 超过了 2 秒的期限"},
      {"a server slower than the minimum speed", [&] {
         WriteIni("MinSpeedBytesPerSec=100\r\nMinSpeedWindowSec=1\r\n");
         TestRoute drip;
         drip.body = std::string(240, 'x');
         drip.chunkSize = 1;
         drip.chunkDelayMs = 500;
         server.Serve("/pkg.7z", drip);
       },
       "下载速度过低: 连续 1 秒低于每秒 100 字节"},
      {"an https manifest redirected to http", [&] {
         StartTls();
         TestRoute redirect;
         redirect.redirectTo = server.Url("/ZelEmergency.json");
         tls->Serve("/ZelEmergency.json", redirect);
         folder.write("ZelEmergency.ini", IniText(tls->Url("/ZelEmergency.json"),
                                                  "CaFile=" + platform::ToWindowsPath(certs.caCert) + "\r\n"));
       },
       "拒绝重定向: 不离开HTTPS, 也不转到其他协议 [http://127.0.0.1:"},
      {"an http manifest redirected to another scheme", [&] {
         TestRoute redirect;
         redirect.redirectTo = "file:///etc/passwd";
         server.Serve("/ZelEmergency.json", redirect);
       },
       "拒绝重定向: 不离开HTTPS, 也不转到其他协议 [file:///etc/passwd]"},
      {"a journal line outside the folder", [&] {
         folder.write("TEMP/EmergencyBackup.journal", "ZelEmergency journal 1\nA ..\\Users\\someone\\precious.txt\n");
       },
       "中的路径 [..\\Users\\someone\\precious.txt] 不在更新目录之内, 拒绝恢复."},
      {"a backup folder that is a link", [&] {
         fs::create_directories(folder.host("TEMP"));
         fs::create_directory_symlink(outside, folder.host("TEMP/EmergencyBackup"));
       },
       "工作目录 C:\\Product\\TEMP\\EmergencyBackup 是链接, 拒绝更新."},
      {"a work folder that is a link", [&] { fs::create_directory_symlink(outside, folder.host("TEMP")); },
       "工作目录 C:\\Product\\TEMP 是链接, 拒绝更新."},
  };
  const std::string genuineKey = privateKey;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attack);
    privateKey = genuineKey;
    WriteIni();
    fs::remove(folder.host("ZelEmergency.log"));
    fs::remove_all(folder.host("TEMP"));
    fs::remove_all(outside);
    fs::create_directories(outside);
    platform::testing::WriteHostFile(outside / "precious.txt", "precious");
    manifest = Manifest(Md5Upper("new a"));
    ServeUpdate();
    c.arrange();
    const auto before = Snapshot();

    EXPECT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 1);
    const std::string log = Log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(Changes(before, Snapshot()), "");
    EXPECT_EQ(platform::testing::ReadHostFile(outside / "precious.txt"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(log.find("进入TInstallMgr.Install."), std::string::npos) << log;
    tls.reset();
  }
}

// The genuine manifest of version 1, served again after version 2 was
// installed, is refused: the folder's settings remember the sequence number.
TEST_F(UpdaterAttack, AnOldSignedManifestIsRefusedAfterANewerOne) {
  package = {{"a.dll", "v1 a"}};
  manifest = Manifest(Md5Upper("v1 a"));
  ServeUpdate(1);
  const std::string version1 = served;
  const std::string package1 = platform::testing::ReadHostFile(packageHost());
  ASSERT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 0) << Log();
  ASSERT_EQ(folder.read("a.dll"), "v1 a");

  package = {{"a.dll", "v2 a"}};
  manifest = Manifest(Md5Upper("v2 a"));
  ServeUpdate(2);
  ASSERT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 0) << Log();
  ASSERT_EQ(folder.read("a.dll"), "v2 a");
  EXPECT_NE(folder.read("ZelEmergency.ini").find("ManifestSequence=2\r\n"), std::string::npos);

  ServeManifest(version1, "/ZelEmergency.json", 1);
  TestRoute old;
  old.body = package1;
  server.Serve("/pkg.7z", old);
  const auto before = Snapshot();
  EXPECT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 1);
  EXPECT_NE(Log().find("拒绝升级清单: 清单序号 1 低于已接受的序号 2, 是旧清单"), std::string::npos) << Log();
  EXPECT_EQ(Changes(before, Snapshot()), "");
  EXPECT_EQ(folder.read("a.dll"), "v2 a");
}

// Signatures can be turned off, only explicitly, and every pass says so.
TEST_F(UpdaterAttack, UnsignedUpdatesOnlyWithRequireSignatureOff) {
  signPackage = false;
  ServeUpdate();
  server.ServeText("/ZelEmergency.json.sig", "");
  WriteIni("RequireSignature=0\r\n");
  EXPECT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 0) << Log();
  EXPECT_EQ(folder.read("a.dll"), "new a");
  EXPECT_NE(Log().find("警告: 签名校验已关闭 (RequireSignature=0)"), std::string::npos) << Log();
  EXPECT_EQ(server.CountRequests("GET", "/ZelEmergency.json.sig"), 0u);
  // Nothing else than 0 turns it off.
  folder.write("a.dll", "old a");
  WriteIni("RequireSignature=no\r\n");
  EXPECT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 1);
  EXPECT_EQ(folder.read("a.dll"), "old a");
}

// An invalid manifest from the network is logged by its first kilobyte.
TEST_F(UpdaterAttack, AnInvalidManifestIsLoggedByItsFirstKilobyte) {
  manifest = "not json " + std::string(500 * 1024, 'x');
  ServeUpdate();
  EXPECT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 1);
  const std::string log = Log();
  const std::string lead = ".文件内容:";
  const size_t at = log.find(lead + "not json xxx");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
  const size_t end = log.find("\r\n", at);
  EXPECT_EQ(log.substr(at + lead.size(), end - at - lead.size()), "not json " + std::string(1024 - 9, 'x') + ".");
}

// A product started by a pass that restarted it starts the updater at once:
// that pass updates but restarts nothing, so passes never chain.
TEST_F(UpdaterAttack, APassStartedByARestartRestartsNothing) {
  ServeUpdate();
  std::string mark = std::to_string(static_cast<long long>(std::time(nullptr)));
  ASSERT_EQ(::setenv("ZELEMERGENCY_RESTARTED", mark.c_str(), 1), 0);
  const int exitCode = Spawn(folder.host("ZelEmergency")).Wait();
  ::unsetenv("ZELEMERGENCY_RESTARTED");
  EXPECT_EQ(exitCode, 0) << Log();
  EXPECT_EQ(folder.read("a.dll"), "new a");
  EXPECT_NE(Log().find("本次升级由升级后重启的程序启动, 不再重启 [C:\\Product\\Product.exe]."), std::string::npos)
      << Log();
  EXPECT_EQ(ProductStartsAfterPass(), 0u);
}

}  // namespace
}  // namespace emergency
