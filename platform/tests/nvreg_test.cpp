// The nvreg tool, run as the operator runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/testing/temp_prefix.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::BinDir;
using testing::ReadHostFile;
using testing::TempDir;
using testing::TempPrefix;
using testing::WriteHostFile;

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class NvregTest : public ::testing::Test {
 protected:
  NvregTest() { CloseRegistry(); }
  ~NvregTest() override { CloseRegistry(); }

  ToolRun Nvreg(std::vector<std::string> args) {
    const fs::path outFile = scratch_.path() / "out";
    const fs::path errFile = scratch_.path() / "err";
    args.insert(args.begin(), (BinDir() / "nvreg").string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ToolRun run;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadHostFile(outFile);
    run.err = ReadHostFile(errFile);
    return run;
  }

  TempPrefix prefix_;
  TempDir scratch_;
};

TEST_F(NvregTest, AddQueryDelete) {
  ASSERT_EQ(Nvreg({"add", "HKEY_CURRENT_USER\\Software\\Norvane", "InstalledPath", "C:\\Program Files\\N"}).exitCode,
            0);
  ASSERT_EQ(Nvreg({"add", "HKCU\\software\\norvane", "Count", "0x2A", "--dword"}).exitCode, 0);
  ASSERT_EQ(Nvreg({"add", "HKCU\\Software\\Norvane\\Sub", "", "default"}).exitCode, 0);

  // What the tool wrote, the library reads.
  RegKey key;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, "Software\\Norvane", key), 0u);
  uint32_t count = 0;
  EXPECT_EQ(key.ReadDword("count", count), 0u);
  EXPECT_EQ(count, 42u);

  ToolRun q = Nvreg({"query", "HKEY_CURRENT_USER\\SOFTWARE\\NORVANE"});
  ASSERT_EQ(q.exitCode, 0) << q.err;
  EXPECT_EQ(q.out,
            "HKEY_CURRENT_USER\\Software\\Norvane\n"
            "    InstalledPath    REG_SZ    C:\\Program Files\\N\n"
            "    Count    REG_DWORD    0x2a\n"
            "\n"
            "HKEY_CURRENT_USER\\Software\\Norvane\\Sub\n");

  ToolRun bad = Nvreg({"add", "HKCU\\Software\\Norvane", "Count", "12abc", "--dword"});
  EXPECT_EQ(bad.exitCode, 2);  // wrong use
  EXPECT_NE(bad.err.find("12abc"), std::string::npos);
  // A root key nvreg does not serve is wrong use, as every tool reports it.
  EXPECT_EQ(Nvreg({"query", "HKEY_NOWHERE\\x"}).exitCode, 2);
  EXPECT_EQ(Nvreg({"query", "HKCU\\Software\\Missing"}).exitCode, 1);

  EXPECT_EQ(Nvreg({"delete", "HKCU\\Software\\Norvane", "COUNT"}).exitCode, 0);
  EXPECT_FALSE(key.ValueExists("Count"));
  EXPECT_EQ(Nvreg({"delete", "HKCU\\Software\\Norvane", "Count"}).exitCode, 1);
  EXPECT_EQ(Nvreg({"delete", "HKCU\\Software\\Norvane"}).exitCode, 0);
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software\\Norvane\\Sub"));
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software\\Norvane"));
}

TEST_F(NvregTest, ExportAndImportUtf16) {
  ASSERT_EQ(Nvreg({"add", "HKCU\\Software\\N\\\xe7\xa8\x8e", "Name", "\xe4\xb8\xad \"q\" \\"}).exitCode, 0);
  ASSERT_EQ(Nvreg({"add", "HKCU\\Software\\N", "Num", "7", "--dword"}).exitCode, 0);
  ToolRun exported = Nvreg({"export", "HKCU\\Software\\N"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(exported.out.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  EXPECT_NE(exported.out.find("\"Name\"=\"\xe4\xb8\xad \\\"q\\\" \\\\\""), std::string::npos) << exported.out;

  // Windows' editor saves UTF-16LE with a byte-order mark.
  std::string wide = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(exported.out)) {
    wide.push_back(static_cast<char>(c & 0xFF));
    wide.push_back(static_cast<char>(c >> 8));
  }
  const fs::path file = scratch_.path() / "n.reg";
  WriteHostFile(file, wide);
  ASSERT_EQ(Nvreg({"delete", "HKCU\\Software\\N"}).exitCode, 0);
  ToolRun imported = Nvreg({"import", file.string()});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(Nvreg({"export", "HKCU\\Software\\N"}).out, exported.out);

  // A bad file changes nothing and names the line.
  WriteHostFile(file, "Windows Registry Editor Version 5.00\n[HKCU\\Software\\N]\n\"Num\"=-\n\"x\"=dword:zz\n");
  ToolRun bad = Nvreg({"import", file.string()});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("line 4"), std::string::npos) << bad.err;
  EXPECT_EQ(Nvreg({"export", "HKCU\\Software\\N"}).out, exported.out);
}

TEST_F(NvregTest, PrefixOptionHelpAndDamagedRegistry) {
  TempDir other;
  ASSERT_EQ(Nvreg({"--prefix", other.path().string(), "add", "HKLM\\Software\\X", "v", "1"}).exitCode, 0);
  EXPECT_TRUE(fs::exists(other.path() / "registry.db"));
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kLocalMachine, "Software\\X"));
  ToolRun q = Nvreg({"query", "HKLM\\Software\\X", "--prefix", other.path().string()});
  EXPECT_EQ(q.exitCode, 0) << q.err;
  EXPECT_NE(q.out.find("    v    REG_SZ    1\n"), std::string::npos) << q.out;

  ToolRun help = Nvreg({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* word : {"query", "add", "delete", "export", "import", "--prefix"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }

  CloseRegistry();
  const fs::path db = Machine::Current().registryFile();
  fs::remove(db.string() + "-wal");
  fs::remove(db.string() + "-shm");
  WriteHostFile(db, std::string(2048, '#'));
  ToolRun damaged = Nvreg({"query", "HKCU\\Software"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.err.find(db.string()), std::string::npos) << damaged.err;
  EXPECT_EQ(ReadHostFile(db), std::string(2048, '#'));
}

}  // namespace
}  // namespace platform
