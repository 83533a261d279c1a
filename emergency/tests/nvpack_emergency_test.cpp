// The packaging commands for the updater, run as the real nvpack program: a
// key pair, a manifest of a product folder with the package's digest and
// signature, and the updater's own checks accepting exactly that package.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "emergency/manifest_signature.h"
#include "emergency/package_signature.h"
#include "emergency/setup_info.h"
#include "emergency/tests/emergency_fixtures.h"
#include "platform/paths.h"
#include "tools/testing/run_program.h"

namespace emergency {
namespace {
namespace fs = std::filesystem;
using platform::testing::BinDir;
using platform::testing::ReadHostFile;
using platform::testing::WriteHostFile;
using testing::Md5Upper;
using testing::Spawn;

// This test runs the built nvpack binary end to end and reads what it produced through the
// updater's own TSetupInfo, VerifyPackage and VerifyManifest. The folder includes a non-ASCII
// subfolder and an empty file.
TEST(NvpackEmergency, ManifestOfAFolderWithASignedPackage) {
  platform::testing::TempPrefix prefix;
  platform::testing::TempDir work;
  fs::path product = work.path() / "product";
  WriteHostFile(product / "a.dll", "aaa");
  WriteHostFile(product / "数据" / "b.txt", "bbb");
  WriteHostFile(product / "empty.txt", "");
  // The archive holds the same names and bytes as the folder; manifest --package refuses a package
  // that differs from --dir, as the last test shows.
  testing::WriteArchive(work.path() / "pkg.7z", testing::PackageFormat::k7z,
                        {{"a.dll", "aaa"}, {"数据/b.txt", "bbb"}, {"empty.txt", ""}});
  fs::path nvpack = BinDir() / "nvpack";
  // This helper turns a file name into a path string inside the work folder.
  auto p = [&](const char* name) { return (work.path() / name).string(); };

  // keygen writes both key files. The next call exits with 1 because key.pem already exists.
  ASSERT_EQ(Spawn(nvpack, {"keygen", "--private", p("key.pem"), "--public", p("key.pub")}).Wait(), 0);
  // A key is never overwritten.
  EXPECT_EQ(Spawn(nvpack, {"keygen", "--private", p("key.pem")}).Wait(), 1);
  ASSERT_EQ(Spawn(nvpack, {"manifest", "--dir", product.string(), "--url", "http://h/pkg.7z", "--alt-url",
                           "http://alt/pkg.7z", "--package", p("pkg.7z"), "--key", p("key.pem"), "--product", "NT100",
                           "--sequence", "42", "--setupfile",
                           "a.dll", "--restart", "--enable", "3700", "--except", "3702", "--output", p("m.json")})
                .Wait(),
            0);
  // Missing required options give exit code 2.
  EXPECT_EQ(Spawn(nvpack, {"manifest", "--dir", product.string()}).Wait(), 2);  // usage

  TSetupInfo info;
  ASSERT_TRUE(info.LoadFromFile(platform::ToWindowsPath(work.path() / "m.json")));
  EXPECT_TRUE(info.RestartIfRunning);
  EXPECT_EQ(info.SetupFile, "a.dll");
  // The three files come back in this order, and the "/" in "数据/b.txt" becomes "\".
  ASSERT_EQ(info.Files.Count(), 3);
  EXPECT_EQ(info.Files.Items(0)->FileName, "a.dll");
  EXPECT_EQ(info.Files.Items(0)->Md5, Md5Upper("aaa"));
  EXPECT_EQ(info.Files.Items(1)->FileName, "empty.txt");
  // This is the well-known MD5 of empty input.
  EXPECT_EQ(info.Files.Items(1)->Md5, "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(info.Files.Items(2)->FileName, "数据\\b.txt");
  EXPECT_TRUE(info.EnableCodes.Contains("3700"));
  // --enable replaces the list, so "0000" is not added.
  EXPECT_FALSE(info.EnableCodes.Contains("0000"));
  EXPECT_TRUE(info.ExceptCodes.Contains("3702"));
  EXPECT_EQ(info.PackageUrl, "http://h/pkg.7z");

  std::string publicKey = ReadHostFile(work.path() / "key.pub");
  std::string package = platform::ToWindowsPath(work.path() / "pkg.7z");
  std::string error;
  // The manifest's digest and signature accept the original package. After one byte inside the
  // archive changes, they no longer match, and an empty digest is refused outright.
  EXPECT_TRUE(VerifyPackage(package, info.PackageSha256, info.PackageSignature, publicKey, error)) << error;
  // The same manifest does not vouch for other bytes.
  testing::WriteArchive(work.path() / "pkg.7z", testing::PackageFormat::k7z,
                        {{"a.dll", "aab"}, {"数据/b.txt", "bbb"}, {"empty.txt", ""}});
  EXPECT_FALSE(VerifyPackage(package, info.PackageSha256, info.PackageSignature, publicKey, error));
  EXPECT_FALSE(VerifyPackage(package, "", info.PackageSignature, publicKey, error));

  // nvpack sign prints the same two fields for an existing package.
  ASSERT_EQ(Spawn(nvpack, {"sign", "--key", p("key.pem"), p("pkg.7z")}).Wait(), 0);

  // The manifest's own signature file names its product and sequence number
  // and vouches for exactly these bytes.
  const std::string manifestBytes = ReadHostFile(work.path() / "m.json");
  TManifestSeal seal;
  // VerifyManifest fills seal from the .sig file. A single added space already breaks
  // verification.
  ASSERT_TRUE(VerifyManifest(publicKey, manifestBytes, ReadHostFile(work.path() / "m.json.sig"), seal, error)) << error;
  EXPECT_EQ(seal.product, "NT100");
  EXPECT_EQ(seal.sequence, 42u);
  EXPECT_FALSE(VerifyManifest(publicKey, manifestBytes + " ", ReadHostFile(work.path() / "m.json.sig"), seal, error));
  // A manifest edited by hand is signed by nvpack sign --manifest.
  WriteHostFile(work.path() / "edited.json", manifestBytes + "\n");
  // sign --manifest writes edited.json.sig beside the file and seals it with the given product and
  // sequence.
  ASSERT_EQ(Spawn(nvpack, {"sign", "--key", p("key.pem"), "--manifest", p("edited.json"), "--product", "NT100",
                           "--sequence", "43"})
                .Wait(),
            0);
  ASSERT_TRUE(VerifyManifest(publicKey, manifestBytes + "\n", ReadHostFile(work.path() / "edited.json.sig"), seal,
                             error))
      << error;
  EXPECT_EQ(seal.sequence, 43u);
}

// Output and exit code of nvpack, standard error included.
using Result = tools::testing::ProgramResult;
// The arguments are shell text, so callers single-quote every path themselves.
Result Nvpack(const std::string& args) {
  return tools::testing::RunShell(tools::testing::ShellQuote((BinDir() / "nvpack").string()) + " " + args);
}

// The private key must be readable and writable by its owner only (mode 0600). --public-of must
// print exactly what keygen printed, and a missing file gives exit code 1 with its name in the
// output.
TEST(NvpackEmergency, ThePrivateKeyIsTheOwnersAloneAndItsPublicKeyCanBePrintedAgain) {
  platform::testing::TempDir work;
  const std::string key = (work.path() / "key.pem").string();
  const Result made = Nvpack("keygen --private '" + key + "'");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask keeps only the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Result again = Nvpack("keygen --public-of '" + key + "'");
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.output, made.output);
  const Result notAKey = Nvpack("keygen --public-of '" + (work.path() / "none.pem").string() + "'");
  EXPECT_EQ(notAKey.exitCode, 1);
  EXPECT_NE(notAKey.output.find("none.pem"), std::string::npos) << notAKey.output;
}

// What would make the updater fail or update on every run is refused, and the
// refusal names what is wrong.
TEST(NvpackEmergency, ManifestRefusesWhatTheUpdaterCannotUse) {
  platform::testing::TempDir work;
  const fs::path product = work.path() / "product";
  WriteHostFile(product / "a.exe", "aaa");
  WriteHostFile(product / "b.txt", "bbb");
  fs::create_directories(work.path() / "empty");
  testing::WriteArchive(work.path() / "good.7z", testing::PackageFormat::k7z, {{"a.exe", "aaa"}, {"b.txt", "bbb"}});
  testing::WriteArchive(work.path() / "stale.7z", testing::PackageFormat::k7z, {{"a.exe", "old"}, {"b.txt", "bbb"}});
  testing::WriteArchive(work.path() / "short.zip", testing::PackageFormat::kZip, {{"a.exe", "aaa"}});
  // w opens a single quote and ends with "/"; each use closes the quote after the file name.
  const std::string w = "'" + work.path().string() + "/";
  // These are the options shared by most cases: folder, address and output.
  const std::string base = "manifest --dir " + w + "product' --url http://h/p.7z -o " + w + "m.json' ";
  struct Case {
    const char* what;
    std::string args;
    int exitCode;
    const char* message;
  };
  // Exit code 1 marks content the updater cannot use, and 2 marks bad or missing options. For
  // example, stale.7z holds "old" as a.exe against "aaa" in the folder, so the message names a.exe
  // as differing.
  const Case cases[] = {
      {"a sound manifest, -o as elsewhere", base + "--package " + w + "good.7z' --setupfile a.exe", 0, "2 files listed"},
      {"a package older than the folder", base + "--package " + w + "stale.7z'", 1,
       "a.exe differs between --dir and"},
      {"a package without a file of the folder", base + "--package " + w + "short.zip'", 1,
       "b.txt is in --dir but not in"},
      {"an empty folder", "manifest --dir " + w + "empty' --url http://h/p.7z -o " + w + "m.json'", 1, "holds no file"},
      {"a setup file that is not in the folder", base + "--setupfile c.exe", 1, "--setupfile c.exe is not a file of"},
      {"the updater as the product program", base + "--setupfile ZelEmergency.exe", 1,
       "--setupfile ZelEmergency.exe is the updater itself"},
      {"a key without a product", base + "--package " + w + "good.7z' --key " + w + "k.pem'", 2,
       "'--key' signs the manifest for a product: it needs '--product'"},
      {"a product code with a blank", base + "--package " + w + "good.7z' --key " + w + "k.pem' --product 'N T'", 2,
       "'--product N T' is not 1 to 64 letters"},
      {"a sequence that is no number", base + "--package " + w + "good.7z' --key " + w + "k.pem' --product NT100 --sequence -3",
       2, "'--sequence -3' is not a number of up to 18 digits"},
      {"a region code of letters", base + "--enable abc", 2, "'--enable abc' is not a region code"},
      {"an address that is none", "manifest --dir " + w + "product' --url h/p.7z -o " + w + "m.json'", 2,
       "'--url h/p.7z' is not an http or https address"},
      {"a missing option", "manifest --dir " + w + "product' --url http://h/p.7z", 2, "'--output' is missing"},
  };
  for (const auto& c : cases) {
    // The case label is attached to any failure in this iteration.
    SCOPED_TRACE(c.what);
    const Result r = Nvpack(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace emergency
