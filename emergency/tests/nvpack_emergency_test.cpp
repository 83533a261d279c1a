// The packaging commands for the updater, run as the real nvpack program: a
// key pair, a manifest of a product folder with the package's digest and
// signature, and the updater's own checks accepting exactly that package.
#include <gtest/gtest.h>

#include "emergency/package_signature.h"
#include "emergency/setup_info.h"
#include "emergency/tests/emergency_fixtures.h"
#include "platform/paths.h"

namespace emergency {
namespace {
namespace fs = std::filesystem;
using platform::testing::BinDir;
using platform::testing::ReadHostFile;
using platform::testing::WriteHostFile;
using testing::Md5Upper;
using testing::Spawn;

TEST(NvpackEmergency, ManifestOfAFolderWithASignedPackage) {
  platform::testing::TempPrefix prefix;
  platform::testing::TempDir work;
  fs::path product = work.path() / "product";
  WriteHostFile(product / "a.dll", "aaa");
  WriteHostFile(product / "数据" / "b.txt", "bbb");
  WriteHostFile(product / "empty.txt", "");
  testing::WriteArchive(work.path() / "pkg.7z", testing::PackageFormat::k7z, {{"a.dll", "aaa"}});
  fs::path nvpack = BinDir() / "nvpack";
  auto p = [&](const char* name) { return (work.path() / name).string(); };

  ASSERT_EQ(Spawn(nvpack, {"keygen", "--private", p("key.pem"), "--public", p("key.pub")}).Wait(), 0);
  // A key is never overwritten.
  EXPECT_EQ(Spawn(nvpack, {"keygen", "--private", p("key.pem")}).Wait(), 1);
  ASSERT_EQ(Spawn(nvpack, {"manifest", "--dir", product.string(), "--url", "http://h/pkg.7z", "--alt-url",
                           "http://alt/pkg.7z", "--package", p("pkg.7z"), "--key", p("key.pem"), "--setupfile",
                           "a.dll", "--restart", "--enable", "3700", "--except", "3702", "--output", p("m.json")})
                .Wait(),
            0);
  EXPECT_EQ(Spawn(nvpack, {"manifest", "--dir", product.string()}).Wait(), 2);  // usage

  TSetupInfo info;
  ASSERT_TRUE(info.LoadFromFile(platform::ToWindowsPath(work.path() / "m.json")));
  EXPECT_TRUE(info.RestartIfRunning);
  EXPECT_EQ(info.SetupFile, "a.dll");
  ASSERT_EQ(info.Files.Count(), 3);
  EXPECT_EQ(info.Files.Items(0)->FileName, "a.dll");
  EXPECT_EQ(info.Files.Items(0)->Md5, Md5Upper("aaa"));
  EXPECT_EQ(info.Files.Items(1)->FileName, "empty.txt");
  EXPECT_EQ(info.Files.Items(1)->Md5, "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(info.Files.Items(2)->FileName, "数据\\b.txt");
  EXPECT_TRUE(info.EnableCodes.Contains("3700"));
  EXPECT_FALSE(info.EnableCodes.Contains("0000"));
  EXPECT_TRUE(info.ExceptCodes.Contains("3702"));
  EXPECT_EQ(info.PackageUrl, "http://h/pkg.7z");

  std::string publicKey = ReadHostFile(work.path() / "key.pub");
  std::string package = platform::ToWindowsPath(work.path() / "pkg.7z");
  std::string error;
  EXPECT_TRUE(VerifyPackage(package, info.PackageSha256, info.PackageSignature, publicKey, error)) << error;
  // The same manifest does not vouch for other bytes.
  testing::WriteArchive(work.path() / "pkg.7z", testing::PackageFormat::k7z, {{"a.dll", "aab"}});
  EXPECT_FALSE(VerifyPackage(package, info.PackageSha256, info.PackageSignature, publicKey, error));
  EXPECT_FALSE(VerifyPackage(package, "", info.PackageSignature, publicKey, error));

  // nvpack sign prints the same two fields for an existing package.
  ASSERT_EQ(Spawn(nvpack, {"sign", "--key", p("key.pem"), p("pkg.7z")}).Wait(), 0);
}

}  // namespace
}  // namespace emergency
