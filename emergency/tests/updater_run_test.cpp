// Whole passes of the real ZelEmergency program: a copy of it runs as a child
// process from the product folder of a fresh prefix, against a real HTTP
// server on 127.0.0.1, with fake product and companion programs that leave a
// trace when they start.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "emergency/file_digest.h"
#include "emergency/package_signature.h"
#include "emergency/tests/emergency_fixtures.h"
#include "emergency/tests/test_http_server.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace emergency {
namespace {
namespace fs = std::filesystem;
using testing::Child;
using testing::Spawn;
constexpr int kKilled = Child::kKilled;
using testing::ArchiveItem;
using testing::Md5Upper;
using testing::PackageFormat;
using testing::ReadLogUtf8;
using testing::UpdaterFolder;
using testing::WriteArchive;
using emergency::testing::TestHttpServer;
using emergency::testing::TestRoute;
using platform::testing::BinDir;
using platform::testing::ReadHostFile;

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

class UpdaterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(BinDir() / "ZelEmergency", folder.host("ZelEmergency"));
    // The updater reads its package with the 7-Zip library that lies beside it.
    fs::copy_file(BinDir() / "7z.so", folder.host("7z.so"));
    fs::copy_file(BinDir() / "nv_fake_program", folder.host("Product.exe"));
    fs::copy_file(BinDir() / "nv_fake_program", folder.host("norvanebgup.exe"));
    folder.write("a.dll", "old a");
    folder.write("data/b.txt", "old b");
    package = {{"a.dll", "new a"}, {"data/b.txt", "new b"}, {"data/c.txt", "new c"}};
    manifest = Manifest(Md5Upper("new a"));
    WriteIni();
  }

  // A manifest whose files list a.dll with the given digest.
  std::string Manifest(const std::string& md5, const std::string& urlExtras = "", const std::string& area =
                           R"("enablecode": ["0000"], "exceptcode": [])") {
    return R"({"isetupinfo": {"restartifrunning": true, "setupfile": "Product.exe"},
               "files": [{"filename": "a.dll", "md5": ")" + md5 + R"("}],
               "areainfo": {)" + area + R"(},
               "urls": [{"url": ")" + server.Url("/pkg.7z") + R"(", "nettype": "0")" + urlExtras + "}]}";
  }

  void WriteIni(const std::string& extraSettings = "") {
    folder.write("ZelEmergency.ini", "[system]\r\nEmergencyConfigUrl=" + server.Url("/ZelEmergency.json") +
                                         "\r\n[settings]\r\nCopyRetryCount=0\r\n" + extraSettings);
  }

  // Serves the manifest and the package.
  void ServeUpdate() {
    server.ServeText("/ZelEmergency.json", manifest);
    WriteArchive(packageHost(), PackageFormat::k7z, package);
    TestRoute route;
    route.body = ReadHostFile(packageHost());
    server.Serve("/pkg.7z", route);
  }
  // Serves them and runs one pass to its end.
  int RunPass() {
    ServeUpdate();
    return Spawn(folder.host("ZelEmergency")).Wait();
  }

  fs::path packageHost() const { return work.path() / "pkg.7z"; }
  std::string Log() { return ReadLogUtf8(folder.host("ZelEmergency.log")); }

  // Start lines of a fake program; waits a little for programs the updater
  // started last.
  size_t Starts(const std::string& program, size_t atLeast = 0) {
    fs::path trace = folder.host(program + ".trace");
    for (int i = 0; atLeast > 0 && i < 300; ++i) {
      if (fs::exists(trace) && Count(ReadHostFile(trace), "started") >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(trace) ? Count(ReadHostFile(trace), "started") : 0;
  }
  // After the companion program (always started last) has left its trace, the
  // product program's trace is complete too.
  size_t ProductStartsAfterPass() {
    EXPECT_EQ(Starts("norvanebgup.exe", 1), 1u) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Starts("Product.exe");
  }
  bool PackageRequested() { return server.CountRequests("GET", "/pkg.7z") > 0; }

  UpdaterFolder folder;
  platform::testing::TempDir work;
  TestHttpServer server;
  std::vector<ArchiveItem> package;
  std::string manifest;
};

TEST_F(UpdaterRun, FullPassReplacesChangedFilesAndRestartsTheProduct) {
  // A signed package with its digest, and an updater that requires signatures.
  std::string priv, pub, error, signature;
  ASSERT_TRUE(GenerateSigningKey(priv, pub, error)) << error;
  WriteArchive(packageHost(), PackageFormat::k7z, package);
  std::string digest = *FileDigest(platform::ToWindowsPath(packageHost()), DigestKind::kSha256);
  ASSERT_TRUE(SignDigest(priv, digest, signature, error)) << error;
  manifest = Manifest(Md5Upper("new a"), R"(, "sha256": ")" + ToHexLower(digest) + R"(", "signature": ")" +
                                             signature + "\"");
  WriteIni("PackagePublicKey=" + pub + "\r\n");
  // The product runs; the manifest asks for it to be ended and restarted.
  Child running = Spawn(folder.host("Product.exe"), {"--stay"});
  ASSERT_EQ(Starts("Product.exe", 1), 1u);

  EXPECT_EQ(RunPass(), 0);
  std::string log = Log();
  EXPECT_EQ(folder.read("a.dll"), "new a") << log;
  EXPECT_EQ(folder.read("data/b.txt"), "new b");
  EXPECT_EQ(folder.read("data/c.txt"), "new c");
  EXPECT_FALSE(folder.exists("ZelEmergency.dat"));  // deleted after the install
  EXPECT_TRUE(folder.exists("ZelEmergency.json"));
  EXPECT_EQ(running.Wait(5), kKilled) << "the running product was ended";
  EXPECT_EQ(log.find("结束进程超时"), std::string::npos) << log;
  EXPECT_EQ(ProductStartsAfterPass(), 2u);
  const char* inOrder[] = {"ZelEmergency.exe互斥量: C:/Product/ZelEmergency",
                           "下载成功！url:[",
                           "GetFileMd5: C:\\Product\\a.dll",
                           "MD5: " ,
                           "进入TInstallMgr.Install.",
                           "共需要安装 3 个文件.",
                           "退出TInstallMgr.Install."};
  size_t pos = 0;
  for (const char* text : inOrder) {
    size_t found = log.find(text, pos);
    ASSERT_NE(found, std::string::npos) << text << "\n" << log;
    pos = found;
  }
}

TEST_F(UpdaterRun, NothingToUpdateWhenEveryDigestMatches) {
  manifest = Manifest(Md5Upper("old a"));
  EXPECT_EQ(RunPass(), 3);  // nothing to do
  EXPECT_NE(Log().find("MD5码与本地文件比较完全相同，不需要升级."), std::string::npos) << Log();
  EXPECT_FALSE(PackageRequested());
  EXPECT_EQ(folder.read("a.dll"), "old a");
  EXPECT_EQ(ProductStartsAfterPass(), 0u);
}

TEST_F(UpdaterRun, RegionFilterTable) {
  struct Case {
    const char* nvcommon;  // nullptr: no NVCommon.ini
    const char* area;
    const char* refusedCode;  // nullptr: the update goes on
  } cases[] = {
      {"[QYXX]\r\nSWJGDM=14403050000\r\n", R"("enablecode": ["0000"], "exceptcode": [])", "4403"},
      {"[QYXX]\r\nSWJGDM=13702000000\r\n", R"("enablecode": ["0000"], "exceptcode": [])", nullptr},
      {"[QYXX]\r\nSWJGDM=14403050000\r\n", R"("enablecode": ["4403"], "exceptcode": ["4400"])", nullptr},
      {"[QYXX]\r\nSWJGDM=14419000000\r\n", R"("enablecode": [44], "exceptcode": [])", nullptr},
      {"[QYXX]\r\nSWJGDM=14403050000\r\n", R"("enablecode": [44], "exceptcode": [])", "4403"},
      {"[QYXX]\r\nSWJGDM=14401000000\r\n", R"("enablecode": ["0000"], "exceptcode": ["4400"])", "4401"},
      {"[QYXX]\r\nSWJGDM=12345\r\n[Common]\r\nAreacode=3702\r\n", R"("enablecode": ["3700"], "exceptcode": [])", nullptr},
      {"[QYXX]\r\nSWJGDM=12345\r\n[Common]\r\nAreacode=3702\r\n", R"("enablecode": ["4400"], "exceptcode": [])", "3702"},
      {nullptr, R"("enablecode": [], "exceptcode": ["0000"])", nullptr},
  };
  for (const Case& c : cases) {
    server.ClearRequests();
    fs::remove(folder.host("ZelEmergency.log"));
    fs::remove(folder.host("norvanebgup.exe.trace"));
    fs::remove(folder.prefix().driveC() / "Norvane" / "Common" / "NVCommon.ini");
    if (c.nvcommon) folder.writeCommon("NVCommon.ini", c.nvcommon);
    // The digest never matches, so only the region decides.
    manifest = Manifest("NEVER", "", c.area);
    EXPECT_EQ(RunPass(), c.refusedCode ? 3 : 0);  // not for this region: nothing to do
    std::string log = Log();
    std::string refused = std::string("当前地区[") + (c.refusedCode ? c.refusedCode : "") + "]不能升级.";
    EXPECT_EQ(log.find("不能升级.") != std::string::npos, c.refusedCode != nullptr) << c.area << "\n" << log;
    if (c.refusedCode) {
      EXPECT_NE(log.find(refused), std::string::npos) << log;
    }
    EXPECT_EQ(PackageRequested(), c.refusedCode == nullptr) << c.area;
    EXPECT_EQ(Starts("norvanebgup.exe", 1), 1u);
    folder.write("a.dll", "old a");
  }
}

TEST_F(UpdaterRun, FailedInstallRestoresEveryReplacedFile) {
  const std::string oldB = std::string("old\0b\xfe", 6);
  folder.write("data/b.txt", oldB);
  folder.write("locked.dat", "old locked");
  package = {{"a.dll", "new a"}, {"data/b.txt", "new b"}, {"locked.dat", "new locked"}, {"z.txt", "new z"}};
  auto lock = platform::File::Open("C:\\Product\\locked.dat", platform::FileAccess::kRead, platform::kShareNone,
                                   platform::FileDisposition::kOpenExisting);
  ASSERT_TRUE(lock);
  EXPECT_EQ(RunPass(), 1);
  std::string log = Log();
  EXPECT_EQ(folder.read("a.dll"), "old a") << log;
  EXPECT_EQ(folder.read("data/b.txt"), oldB);
  EXPECT_EQ(folder.read("locked.dat"), "old locked");
  EXPECT_FALSE(folder.exists("z.txt"));
  EXPECT_NE(log.find("更新文件失败."), std::string::npos);
  EXPECT_TRUE(folder.exists("ZelEmergency.dat"));  // kept for a look after a failed install
  EXPECT_EQ(ProductStartsAfterPass(), 0u);
}

// The real program killed (SIGKILL) while it replaces files, at the points
// its log shows: the folder is mixed until the next run, which puts every old
// file back and deletes the added ones before anything else, even when that
// run then fails at its manifest.
TEST_F(UpdaterRun, KilledUpdateIsUndoneByTheNextRun) {
  constexpr int kFiles = 300;
  auto name = [](int i) { return fmt::format("f{:03}.txt", i); };
  for (int killAfter : {3, kFiles / 2}) {
    SCOPED_TRACE("killed after file " + std::to_string(killAfter));
    fs::remove_all(folder.host("TEMP"));
    fs::remove(folder.host("ZelEmergency.log"));
    const std::string filler(4096, 'x');
    package.clear();
    for (int i = 0; i < kFiles; ++i) {
      folder.write(name(i), "old " + name(i) + filler);
      package.push_back({name(i), "new " + name(i) + filler});
    }
    package.push_back({"added/extra.txt", "new extra"});
    fs::remove_all(folder.host("added"));
    ServeUpdate();

    Child pass = Spawn(folder.host("ZelEmergency"));
    const std::string seen = "开始安装[C:\\Product\\" + name(killAfter) + "]文件.";
    bool reached = false;
    for (int i = 0; i < 60000 && !reached && pass.Running(); ++i) {
      reached = Log().find(seen) != std::string::npos;
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(reached) << Log();
    ::kill(pass.pid, SIGKILL);
    ASSERT_EQ(pass.Wait(), Child::kKilled);
    // The file being replaced when the kill came may be missing: it was
    // deleted and its new copy not written yet.
    int replaced = 0, old = 0;
    for (int i = 0; i < kFiles; ++i) {
      if (!folder.exists(name(i))) continue;
      const std::string text = folder.read(name(i));
      replaced += text.starts_with("new ");
      old += text.starts_with("old ");
    }
    ASSERT_GT(replaced, 0);  // the kill came while files were being replaced
    ASSERT_GT(old, 0);

    TestRoute missing;
    missing.getStatus = 404;
    server.Serve("/ZelEmergency.json", missing);
    EXPECT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 1);
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(folder.read(name(i)), "old " + name(i) + filler) << name(i);
    EXPECT_FALSE(folder.exists("added/extra.txt"));
    EXPECT_EQ(folder.read("a.dll"), "old a");
    const std::string log = Log();
    EXPECT_NE(log.find("发现上次未完成的更新"), std::string::npos) << log;
    // Undone before the manifest was asked for.
    EXPECT_LT(log.find("已恢复上次未完成的更新."), log.rfind("ZelEmergency.json")) << log;
    EXPECT_FALSE(folder.exists("TEMP/EmergencyBackup.journal"));
  }
}

// The running product's image cannot be replaced; it is moved aside and the
// new one is copied in. With "restartifrunning" the product that was running
// (now running from _DeleteFiles\) is ended and the new one started once;
// without it the old one keeps running beside the new one.
TEST_F(UpdaterRun, RunningProductImageIsMovedAsideAndTheProductRestarted) {
  for (bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "restartifrunning" : "no restart");
    fs::remove(folder.host("ZelEmergency.log"));
    fs::remove(folder.host("Product.exe.trace"));
    fs::remove(folder.host("norvanebgup.exe.trace"));
    fs::remove(folder.host("Product.exe"));
    fs::copy_file(BinDir() / "nv_fake_program", folder.host("Product.exe"));
    manifest = std::string(R"({"isetupinfo": {"restartifrunning": )") + (restart ? "true" : "false") +
               R"(, "setupfile": "Product.exe"},
                 "files": [{"filename": "Product.exe", "md5": "NEW"}],
                 "areainfo": {"enablecode": ["0000"], "exceptcode": []},
                 "urls": [{"url": ")" + server.Url("/pkg.7z") + R"("}]})";
    package = {{"Product.exe", ReadHostFile(BinDir() / "nv_fake_program") + std::string(16, '\0')}};
    Child running = Spawn(folder.host("Product.exe"), {"--stay"});
    ASSERT_EQ(Starts("Product.exe", 1), 1u);
    EXPECT_EQ(RunPass(), 0);
    std::string log = Log();
    // Deleting a running program is access denied (5), as on Windows.
    EXPECT_NE(log.find("删除文件 C:\\Product\\Product.exe 失败. 错误号：5. 开始尝试重命名文件。"), std::string::npos)
        << log;
    EXPECT_EQ(fs::file_size(folder.host("Product.exe")), package[0].content.size());
    size_t aside = 0;
    for (const auto& e : fs::directory_iterator(folder.host("_DeleteFiles"))) aside += e.path().extension() == ".delete";
    EXPECT_EQ(aside, 1u);
    EXPECT_EQ(ProductStartsAfterPass(), 2u);  // the first start and the one after the update
    if (restart) {
      EXPECT_EQ(running.Wait(5), kKilled) << "the product that ran before the update was ended";
      EXPECT_EQ(log.find("结束进程超时"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(running.Running()) << "the old product keeps running beside the new one";
      ::kill(running.pid, SIGKILL);
      running.Wait();
    }
    // A later pass clears what the earlier one had to leave behind.
    fs::remove_all(folder.host("_DeleteFiles"));
  }
}

TEST_F(UpdaterRun, SecondInstanceFromTheSameFolderEndsAtOnce) {
  TestRoute slow;
  slow.body = manifest;
  slow.chunkSize = 16;
  slow.chunkDelayMs = 100;  // the first pass stays in its manifest download for a while
  server.Serve("/ZelEmergency.json", slow);
  WriteArchive(packageHost(), PackageFormat::k7z, package);
  TestRoute pkg;
  pkg.body = ReadHostFile(packageHost());
  server.Serve("/pkg.7z", pkg);

  Child first = Spawn(folder.host("ZelEmergency"));
  for (int i = 0; i < 500 && Log().find("互斥量") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Child second = Spawn(folder.host("ZelEmergency"));
  EXPECT_EQ(second.Wait(5), 3);  // another pass runs: nothing to do
  EXPECT_TRUE(first.Running()) << "the second instance ended while the first still worked";
  // A copy in another folder is another instance: it runs its own pass (which
  // without its ZelEmergency.ini ends at the empty manifest address).
  fs::path otherFolder = folder.prefix().driveC() / "Other";
  fs::create_directories(otherFolder);
  fs::copy_file(BinDir() / "ZelEmergency", otherFolder / "ZelEmergency");
  EXPECT_EQ(Spawn(otherFolder / "ZelEmergency").Wait(), 1);
  EXPECT_NE(ReadLogUtf8(otherFolder / "ZelEmergency.log").find("解析URL[]失败！"), std::string::npos);
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(first.Wait(), 0);
  std::string log = Log();
  EXPECT_EQ(Count(log, "ZelEmergency.exe互斥量: C:/Product/ZelEmergency"), 2u) << log;
  EXPECT_EQ(server.CountRequests("GET", "/ZelEmergency.json"), 1u);
  EXPECT_EQ(folder.read("a.dll"), "new a");
  EXPECT_EQ(Starts("norvanebgup.exe", 1), 1u);
}

TEST_F(UpdaterRun, InvalidManifestIsLoggedWithItsContent) {
  manifest = R"({"isetupinfo": {}, "files": "not a list"})";
  EXPECT_EQ(RunPass(), 1);
  std::string log = Log();
  EXPECT_NE(log.find("非法的配置文件. 错误信息："), std::string::npos) << log;
  EXPECT_NE(log.find(".文件内容:" + manifest + "."), std::string::npos) << log;
  EXPECT_FALSE(PackageRequested());
  EXPECT_EQ(ProductStartsAfterPass(), 0u);
}

TEST_F(UpdaterRun, WithoutIniTheAddressIsEmptyAndOnlyTheCompanionStarts) {
  fs::remove(folder.host("ZelEmergency.ini"));
  EXPECT_EQ(RunPass(), 1);
  EXPECT_NE(Log().find("解析URL[]失败！"), std::string::npos) << Log();
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(ProductStartsAfterPass(), 0u);
}

TEST_F(UpdaterRun, TamperedPackageIsRefused) {
  std::string priv, pub, otherPriv, otherPub, error;
  ASSERT_TRUE(GenerateSigningKey(priv, pub, error));
  ASSERT_TRUE(GenerateSigningKey(otherPriv, otherPub, error));
  WriteArchive(packageHost(), PackageFormat::k7z, package);
  std::string digest = *FileDigest(platform::ToWindowsPath(packageHost()), DigestKind::kSha256);
  std::string goodSig, wrongKeySig;
  ASSERT_TRUE(SignDigest(priv, digest, goodSig, error));
  ASSERT_TRUE(SignDigest(otherPriv, digest, wrongKeySig, error));
  std::string wrongDigest(64, '0');
  struct Case {
    const char* what;
    std::string extras;
    std::string key;
  } cases[] = {
      {"digest differs", R"(, "sha256": ")" + wrongDigest + "\"", ""},
      {"no signature while a key is set", R"(, "sha256": ")" + ToHexLower(digest) + "\"", pub},
      {"signed with another key", R"(, "signature": ")" + wrongKeySig + "\"", pub},
      {"signature of other bytes", R"(, "signature": ")" + goodSig + "\"", pub},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    fs::remove(folder.host("ZelEmergency.log"));
    manifest = Manifest(Md5Upper("new a"), c.extras);
    WriteIni(c.key.empty() ? "" : "PackagePublicKey=" + c.key + "\r\n");
    // The last case serves bytes other than the ones that were signed.
    if (i == 3) package.push_back({"evil.txt", "added after signing"});
    EXPECT_EQ(RunPass(), 1);
    std::string log = Log();
    EXPECT_NE(log.find("升级包校验失败, 不予安装"), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find("进入TInstallMgr.Install."), std::string::npos) << c.what;
    EXPECT_EQ(folder.read("a.dll"), "old a") << c.what;
    EXPECT_FALSE(folder.exists("evil.txt"));
    EXPECT_FALSE(folder.exists("ZelEmergency.dat"));
  }
}

}  // namespace
}  // namespace emergency

namespace emergency {
namespace {

// An update service on HTTPS with its own certificate authority: trusted only
// through the bundle the settings name, never by switching verification off.
TEST_F(UpdaterRun, HttpsServiceIsTrustedOnlyThroughTheNamedAuthority) {
  platform::testing::TempDir dir;
  const auto certs = testing::TestCertificates::Make(dir.path());
  TestHttpServer tls(certs);
  WriteArchive(packageHost(), PackageFormat::k7z, package);
  TestRoute route;
  route.body = ReadHostFile(packageHost());
  tls.Serve("/pkg.7z", route);
  std::string text = Manifest(Md5Upper("new a"));
  const std::string plainUrl = server.Url("/pkg.7z");
  text.replace(text.find(plainUrl), plainUrl.size(), tls.Url("/pkg.7z"));
  tls.ServeText("/ZelEmergency.json", text);

  const std::string ini = "[system]\r\nEmergencyConfigUrl=" + tls.Url("/ZelEmergency.json") +
                          "\r\n[settings]\r\nCopyRetryCount=0\r\n";
  folder.write("ZelEmergency.ini", ini);
  EXPECT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 1);
  EXPECT_EQ(folder.read("a.dll"), "old a") << Log();

  folder.write("ZelEmergency.ini", ini + "CaFile=" + platform::ToWindowsPath(certs.caCert) + "\r\n");
  EXPECT_EQ(Spawn(folder.host("ZelEmergency")).Wait(), 0);
  EXPECT_EQ(folder.read("a.dll"), "new a") << Log();
}

// --help describes the program and runs no pass: no request, no log, no
// companion program.
TEST_F(UpdaterRun, HelpRunsNothing) {
  EXPECT_EQ(Spawn(folder.host("ZelEmergency"), {"--help"}).Wait(), 0);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(fs::exists(folder.host("ZelEmergency.log")));
  EXPECT_FALSE(fs::exists(folder.host("norvanebgup.exe.trace")));
}

}  // namespace
}  // namespace emergency
