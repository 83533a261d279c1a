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

// posix_spawn is handed this process's environment, so the tool runs with whatever the test
// process has in it.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::BinDir;
using testing::ReadHostFile;
using testing::TempDir;
using testing::TempPrefix;
using testing::WriteHostFile;

// exitCode stays -1 when the spawn fails or the child does not exit normally, and out and err hold
// the tool's whole standard output and error.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class NvregTest : public ::testing::Test {
 protected:
  // Closes the process's registry handle both ways. The constructor body runs after prefix_ is
  // built and the destructor body before it is torn down, so no handle stays open on the prefix
  // while the tests start or end.
  NvregTest() { CloseRegistry(); }
  ~NvregTest() override { CloseRegistry(); }

  // Runs the tool with the given arguments and waits for it. args is taken by value because argv
  // needs mutable char pointers into strings that must live until posix_spawn returns.
  ToolRun Nvreg(std::vector<std::string> args) {
    const fs::path outFile = scratch_.path() / "out";
    const fs::path errFile = scratch_.path() / "err";
    // argv[0] is the full path of the tool in BinDir, and posix_spawn uses it as the program to
    // run without a PATH search.
    args.insert(args.begin(), (BinDir() / "nvreg").string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both files are truncated on open, so each run's captured output holds only that run's text.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ToolRun run;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the spawn fails, the result keeps exitCode -1 and empty output.
    if (rc != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, which no exit code can produce.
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
  // Key paths ignore case, HKCU abbreviates HKEY_CURRENT_USER, and "0x2A" with --dword is read as
  // hex, giving 42.
  ASSERT_EQ(Nvreg({"add", "HKCU\\software\\norvane", "Count", "0x2A", "--dword"}).exitCode, 0);
  // An empty value name sets the key's default value, and the Sub key is created along the way.
  ASSERT_EQ(Nvreg({"add", "HKCU\\Software\\Norvane\\Sub", "", "default"}).exitCode, 0);

  // What the tool wrote, the library reads.
  RegKey key;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, "Software\\Norvane", key), 0u);
  uint32_t count = 0;
  // Value names are looked up ignoring case, so "count" finds Count.
  EXPECT_EQ(key.ReadDword("count", count), 0u);
  EXPECT_EQ(count, 42u);

  // The query is given in upper case, but the output prints the key as stored. Values are indented
  // by four blanks with four between fields, and DWORDs print in lowercase hex. A blank line is
  // then followed by each subkey's path.
  ToolRun q = Nvreg({"query", "HKEY_CURRENT_USER\\SOFTWARE\\NORVANE"});
  ASSERT_EQ(q.exitCode, 0) << q.err;
  EXPECT_EQ(q.out,
            "HKEY_CURRENT_USER\\Software\\Norvane\n"
            "    InstalledPath    REG_SZ    C:\\Program Files\\N\n"
            "    Count    REG_DWORD    0x2a\n"
            "\n"
            "HKEY_CURRENT_USER\\Software\\Norvane\\Sub\n");

  // Exit codes: 2 for wrong use, 1 for a failed operation such as a missing key or value, and 0
  // for success.
  ToolRun bad = Nvreg({"add", "HKCU\\Software\\Norvane", "Count", "12abc", "--dword"});
  EXPECT_EQ(bad.exitCode, 2);  // wrong use
  EXPECT_NE(bad.err.find("12abc"), std::string::npos);
  // A root key nvreg does not serve is wrong use, as every tool reports it.
  EXPECT_EQ(Nvreg({"query", "HKEY_NOWHERE\\x"}).exitCode, 2);
  EXPECT_EQ(Nvreg({"query", "HKCU\\Software\\Missing"}).exitCode, 1);

  // Deleting a value also ignores case. The second delete of the same value fails with 1 because
  // it is already gone.
  EXPECT_EQ(Nvreg({"delete", "HKCU\\Software\\Norvane", "COUNT"}).exitCode, 0);
  EXPECT_FALSE(key.ValueExists("Count"));
  EXPECT_EQ(Nvreg({"delete", "HKCU\\Software\\Norvane", "Count"}).exitCode, 1);
  // Deleting a key with no value name removes the key along with its subkey Sub.
  EXPECT_EQ(Nvreg({"delete", "HKCU\\Software\\Norvane"}).exitCode, 0);
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software\\Norvane\\Sub"));
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software\\Norvane"));
}

// A file goes out as the registry editor writes and reads it (UTF-16LE after
// FF FE; without the mark the editor reads ANSI and garbles Chinese names),
// standard output as UTF-8 for pipes; --encoding chooses either anywhere.
TEST_F(NvregTest, ExportToFileOrStandardOutputAndImportBack) {
  const std::string key = "HKCU\\Software\\N";
  // The subkey has a non-ASCII name, and the value holds a quote and a backslash, to exercise
  // escaping in the export.
  ASSERT_EQ(Nvreg({"add", key + "\\\xe7\xa8\x8e", "Name", "\xe4\xb8\xad \"q\" \\"}).exitCode, 0);
  // "税务"="诺瓦税务 2026"
  ASSERT_EQ(Nvreg({"add", key, "\xe7\xa8\x8e\xe5\x8a\xa1", "\xe8\xaf\xba\xe7\x93\xa6\xe7\xa8\x8e\xe5\x8a\xa1 2026"}).exitCode, 0);
  ASSERT_EQ(Nvreg({"add", key, "Num", "7", "--dword"}).exitCode, 0);
  const ToolRun exported = Nvreg({"export", key});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::string& utf8 = exported.out;
  EXPECT_EQ(utf8.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  // In .reg text, a quote is written as \" and a backslash as \\.
  EXPECT_NE(utf8.find("\"Name\"=\"\xe4\xb8\xad \\\"q\\\" \\\\\""), std::string::npos) << utf8;

  // The expected UTF-16 file is the UTF-8 export re-encoded: FF FE, then each UTF-16 unit low byte
  // first.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(utf8)) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  // "税务"="诺瓦税务 2026" CR LF, as the editor's own export has it.
  EXPECT_NE(utf16.find(std::string("\"\0\x0E\x7A\xA1\x52\"\0=\0\"\0\xFA\x8B\xE6\x74\x0E\x7A\xA1\x52 \0" "2\0" "0\0" "2\0"
                                   "6\0\"\0\r\0\n\0",
                                   36)),
            std::string::npos);

  const fs::path file = scratch_.path() / "n.reg";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after "export KEY"
    bool toFile;
    // want refers to utf8 or utf16, both of which outlive cases.
    const std::string& want;
  };
  // The defaults are UTF-16 for a file and UTF-8 for standard output, "-" names standard output,
  // and --encoding overrides either.
  const Case cases[] = {
      {"a file", {file.string()}, true, utf16},
      {"a file as UTF-8", {file.string(), "--encoding", "utf8"}, true, utf8},
      {"standard output as UTF-16", {"--encoding", "utf16"}, false, utf16},
      {"- for standard output", {"-"}, false, utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file first keeps a file left by an earlier case from passing this one.
    fs::remove(file);
    std::vector<std::string> args = {"export", key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Nvreg(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string bytes = c.toFile ? ReadHostFile(file) : run.out;
    EXPECT_EQ(bytes, c.want);
    if (c.toFile) {
      EXPECT_EQ(run.out, "");
    }

    // Every case's bytes go to a file, since the standard output cases have none. After the key is
    // deleted and the file imported, a new export must match the UTF-8 export, so import reads
    // both encodings.
    WriteHostFile(file, bytes);
    ASSERT_EQ(Nvreg({"delete", key}).exitCode, 0);
    const ToolRun imported = Nvreg({"import", file.string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(Nvreg({"export", key}).out, utf8);
  }

  // An unknown encoding is wrong use (2) and is named in the error. A missing target folder is a
  // failure (1).
  const ToolRun unknown = Nvreg({"export", key, file.string(), "--encoding", "latin1"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("latin1"), std::string::npos) << unknown.err;
  const ToolRun unwritable = Nvreg({"export", key, (scratch_.path() / "no" / "n.reg").string()});
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;

  // A bad file changes nothing and names the line.
  WriteHostFile(file, "Windows Registry Editor Version 5.00\n[HKCU\\Software\\N]\n\"Num\"=-\n\"x\"=dword:zz\n");
  ToolRun bad = Nvreg({"import", file.string()});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("line 4"), std::string::npos) << bad.err;
  EXPECT_EQ(Nvreg({"export", key}).out, utf8);
}

TEST_F(NvregTest, PrefixOptionHelpAndDamagedRegistry) {
  TempDir other;
  // --prefix works before the command and after its arguments. It creates that prefix's
  // registry.db, while the test's own prefix stays untouched.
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

  // The process closes its registry before the database is overwritten. The -wal and -shm files
  // beside it are removed, so only the overwritten main file is there to be read.
  CloseRegistry();
  const fs::path db = Machine::Current().registryFile();
  fs::remove(db.string() + "-wal");
  fs::remove(db.string() + "-shm");
  WriteHostFile(db, std::string(2048, '#'));
  ToolRun damaged = Nvreg({"query", "HKCU\\Software"});
  EXPECT_EQ(damaged.exitCode, 1);
  // The error names the database's full path, and the file is left byte for byte as written.
  EXPECT_NE(damaged.err.find(db.string()), std::string::npos) << damaged.err;
  EXPECT_EQ(ReadHostFile(db), std::string(2048, '#'));
}

}  // namespace
}  // namespace platform
