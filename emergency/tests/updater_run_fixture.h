// Whole passes of the real ZelEmergency program: a copy of it runs as a child
// process from the product folder of a fresh prefix, against a real HTTP
// server on 127.0.0.1, with fake product and companion programs that leave a
// trace when they start. The folder's updater trusts a key made for the
// test; every manifest served is signed with it (product "NT100") and so is
// the package, unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "emergency/file_digest.h"
#include "emergency/manifest_signature.h"
#include "emergency/package_signature.h"
#include "emergency/tests/emergency_fixtures.h"
#include "emergency/tests/test_http_server.h"
#include "platform/paths.h"

namespace emergency::testing {

inline size_t CountText(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

class UpdaterRun : public ::testing::Test {
 protected:
  static constexpr const char* kProduct = "NT100";

  void SetUp() override {
    namespace fs = std::filesystem;
    using platform::testing::BinDir;
    fs::copy_file(BinDir() / "ZelEmergency", folder.host("ZelEmergency"));
    // The updater reads its package with the 7-Zip library that lies beside it.
    fs::copy_file(BinDir() / "7z.so", folder.host("7z.so"));
    fs::copy_file(BinDir() / "nv_fake_program", folder.host("Product.exe"));
    fs::copy_file(BinDir() / "nv_fake_program", folder.host("norvanebgup.exe"));
    folder.write("a.dll", "old a");
    folder.write("data/b.txt", "old b");
    std::string error;
    ASSERT_TRUE(GenerateSigningKey(privateKey, publicKey, error)) << error;
    package = {{"a.dll", "new a"}, {"data/b.txt", "new b"}, {"data/c.txt", "new c"}};
    manifest = Manifest(Md5Upper("new a"));
    WriteIni();
  }

  // A manifest whose files list a.dll with the given digest.
  std::string Manifest(const std::string& md5, const std::string& urlExtras = "",
                       const std::string& area = R"("enablecode": ["0000"], "exceptcode": [])") {
    return R"({"isetupinfo": {"restartifrunning": true, "setupfile": "Product.exe"},
               "files": [{"filename": "a.dll", "md5": ")" + md5 + R"("}],
               "areainfo": {)" + area + R"(},
               "urls": [{"url": ")" + server.Url("/pkg.7z") + R"(", "nettype": "0")" + urlExtras + "}]}";
  }

  // ZelEmergency.ini with the manifest address, the test's key and product.
  std::string IniText(const std::string& manifestUrl, const std::string& extraSettings = "") const {
    return "[system]\r\nEmergencyConfigUrl=" + manifestUrl + "\r\n[settings]\r\nCopyRetryCount=0\r\nPackagePublicKey=" +
           publicKey + "\r\nProduct=" + kProduct + "\r\n" + extraSettings;
  }
  void WriteIni(const std::string& extraSettings = "") {
    folder.write("ZelEmergency.ini", IniText(server.Url("/ZelEmergency.json"), extraSettings));
  }

  // The package's digest and signature go beside its address, unless the
  // manifest names them itself.
  std::string WithPackageSignature(std::string text) {
    const std::string digest = *FileDigest(platform::ToWindowsPath(packageHost()), DigestKind::kSha256);
    std::string signature, error;
    EXPECT_TRUE(SignDigest(privateKey, digest, signature, error)) << error;
    const std::string url = "\"url\": \"" + server.Url("/pkg.7z") + "\"";
    const size_t at = text.find(url);
    if (at != std::string::npos && text.find("\"signature\"") == std::string::npos)
      text.insert(at + url.size(), ", \"sha256\": \"" + ToHexLower(digest) + "\", \"signature\": \"" + signature + "\"");
    return text;
  }
  // The signature file of a manifest, as nvpack manifest --key writes it.
  std::string Seal(const std::string& text, const std::string& product = kProduct, uint64_t seq = 5) {
    std::string seal, error;
    EXPECT_TRUE(SignManifest(privateKey, text, product, seq, seal, error)) << error;
    return seal;
  }
  // Serves a manifest and its signature file at the given path.
  void ServeManifest(const std::string& text, const std::string& path = "/ZelEmergency.json", uint64_t seq = 5) {
    server.ServeText(path, text);
    server.ServeText(path + ".sig", Seal(text, kProduct, seq));
  }

  // Serves the manifest (signed, its package's signature added) and the package.
  void ServeUpdate(uint64_t seq = 5) {
    WriteArchive(packageHost(), PackageFormat::k7z, package);
    served = signPackage ? WithPackageSignature(manifest) : manifest;
    ServeManifest(served, "/ZelEmergency.json", seq);
    TestRoute route;
    route.body = platform::testing::ReadHostFile(packageHost());
    server.Serve("/pkg.7z", route);
  }
  // Serves them and runs one pass to its end.
  int RunPass() {
    ServeUpdate();
    return Spawn(folder.host("ZelEmergency")).Wait();
  }

  std::filesystem::path packageHost() const { return work.path() / "pkg.7z"; }
  std::string Log() { return ReadLogUtf8(folder.host("ZelEmergency.log")); }

  // Start lines of a fake program; waits a little for programs the updater
  // started last.
  size_t Starts(const std::string& program, size_t atLeast = 0) {
    namespace fs = std::filesystem;
    fs::path trace = folder.host(program + ".trace");
    for (int i = 0; atLeast > 0 && i < 300; ++i) {
      if (fs::exists(trace) && CountText(platform::testing::ReadHostFile(trace), "started") >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(trace) ? CountText(platform::testing::ReadHostFile(trace), "started") : 0;
  }
  // After the companion program (always started last) has left its trace, the
  // product program's trace is complete too.
  size_t ProductStartsAfterPass() {
    EXPECT_EQ(Starts("norvanebgup.exe", 1), 1u) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Starts("Product.exe");
  }
  bool PackageRequested() { return server.CountRequests("GET", "/pkg.7z") > 0; }

  // The folder holds the updater's own image (tens of MB in a sanitised
  // build): read in one piece.
  static std::string ReadWhole(const std::filesystem::path& path) {
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "unreadable";
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    bytes.resize(n);
    return bytes;
  }

  // Every entry of the product folder (a folder, a link as where it leads, a
  // file by its bytes), except what the updater writes about itself: its log,
  // its copy of an accepted manifest, and the fake programs' traces.
  std::map<std::string, std::string> Snapshot() const {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    const fs::path root = folder.host();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = fs::relative(it->path(), root).string();
      if (name == "ZelEmergency.log" || name == "ZelEmergency.json" || name == "ZelEmergency.json.sig" ||
          it->path().extension() == ".trace")
        continue;
      if (it->is_symlink()) {
        entries[name] = "link to " + fs::read_symlink(it->path()).string();
        it.disable_recursion_pending();
      } else if (it->is_directory()) {
        entries[name] = "folder";
      } else {
        entries[name] = ReadWhole(it->path());
      }
    }
    return entries;
  }

  // The names whose entry differs between two snapshots; empty when none.
  static std::string Changes(const std::map<std::string, std::string>& before,
                             const std::map<std::string, std::string>& after) {
    std::string changed;
    for (const auto& [name, entry] : before) {
      auto it = after.find(name);
      if (it == after.end()) changed += name + " (gone) ";
      else if (it->second != entry) changed += name + " (changed) ";
    }
    for (const auto& [name, entry] : after)
      if (!before.count(name)) changed += name + " (new) ";
    return changed;
  }

  UpdaterFolder folder;
  platform::testing::TempDir work;
  TestHttpServer server;
  std::string privateKey, publicKey;
  std::vector<ArchiveItem> package;
  std::string manifest;
  std::string served;  // the manifest as last served, with the package's signature
  bool signPackage = true;
};

}  // namespace emergency::testing
