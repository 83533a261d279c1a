// The authoring side: files written by nvpack are read by the installer's own
// decrypt operations, and nvpack decrypt checks frames as the installer does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "install/services/app_descriptor.h"
#include "install/services/des_cipher.h"
#include "install/services/des_file_crypt.h"
#include "platform/testing/temp_prefix.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace install {
namespace {

using platform::testing::BinDir;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

// Runs nvpack with args after its own path as argv[0], with stderr sent to /dev/null. Returns the
// exit status, or -1 if the spawn fails or the child ends without exiting normally.
int RunNvpack(std::vector<std::string> args) {
  const std::string program = (BinDir() / "nvpack").string();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // data() gives writable char pointers into args, which is a by-value copy that outlives the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// nvpack's descriptor must decrypt with the installer's DecryptConfigFile and parse to
// "code=version".
TEST(NvpackCipher, AppDescriptorIsReadByTheInstaller) {
  TempPrefix prefix;
  const auto out = prefix.Host("C:\\Soft\\AppComs\\Main\\tax.app");
  std::filesystem::create_directories(out.parent_path());
  ASSERT_EQ(RunNvpack({"app-descriptor", "--code", "10001", "--version", "V3.1.020", "-o", out.string()}), 0);
  std::string text, error, line;
  ASSERT_EQ(DecryptConfigFile("C:\\Soft\\AppComs\\Main\\tax.app", text, error), 0) << error;
  ASSERT_EQ(ParaserAppXmlFiles("tax.app", text, line), 0);
  EXPECT_EQ(line, "10001=V3.1.020");
}

// Each case compares nvpack's output with what the installer's own cipher makes for the same
// input, so both sides must agree byte for byte.
TEST(NvpackCipher, EncryptDecryptRoundTrips) {
  platform::testing::TempDir dir;
  const std::string plain = "<soft><version>1.0.7</version></soft>+tail";
  WriteHostFile(dir.path() / "plain.xml", plain);
  const std::string in = (dir.path() / "plain.xml").string();
  struct Case {
    const char* mode;
    std::vector<std::string> passphrase;
    std::string expected;  // what the installer's cipher writes for the same input
  } cases[] = {
      {"--unframed", {}, EncipherDesText(plain, "QMW4718_Lantor")},
      {"--framed", {}, EncryptFramedText(plain, "NxvoQA47BLOCKS")},
      {"--unframed", {"--passphrase", "abc"}, EncipherDesText(plain, "abc")},
  };
  for (const auto& c : cases) {
    const std::string enc = (dir.path() / "enc.bin").string(), dec = (dir.path() / "dec.xml").string();
    std::vector<std::string> args = {"encrypt", c.mode};
    args.insert(args.end(), c.passphrase.begin(), c.passphrase.end());
    args.insert(args.end(), {in, enc});
    ASSERT_EQ(RunNvpack(args), 0) << c.mode;
    EXPECT_EQ(ReadHostFile(enc), c.expected) << c.mode;
    // The same arguments are reused for decrypt: the command word changes, the encrypted file
    // becomes the input, and dec.xml the output.
    args[0] = "decrypt";
    args.back() = dec;
    args[args.size() - 2] = enc;
    ASSERT_EQ(RunNvpack(args), 0) << c.mode;
    EXPECT_EQ(ReadHostFile(dec), plain) << c.mode;
  }
}

// Flipping one bit of the last byte damages the frame. Decrypt must exit with 1 and leave no
// output file. A missing mode, or an app-descriptor without --version, exits with 2.
TEST(NvpackCipher, DecryptRefusesDamagedFrameAndBadUsage) {
  platform::testing::TempDir dir;
  std::string framed = EncryptFramedText("<a/>padding", "NxvoQA47BLOCKS");
  framed.back() ^= 0x20;
  WriteHostFile(dir.path() / "bad.app", framed);
  const std::string out = (dir.path() / "out.xml").string();
  EXPECT_EQ(RunNvpack({"decrypt", "--framed", (dir.path() / "bad.app").string(), out}), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(RunNvpack({"decrypt", (dir.path() / "bad.app").string(), out}), 2);
  EXPECT_EQ(RunNvpack({"app-descriptor", "--code", "1", "-o", out}), 2);
}

}  // namespace
}  // namespace install
