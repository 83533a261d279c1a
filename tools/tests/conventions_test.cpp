// The conventions every tool keeps: 0 done, 1 failed, 2 wrong use (nvrun,
// which passes on its program's code, uses 125 for its own failures); a
// usage error names the wrong argument and shows the short usage; a tool
// that only reads refuses a machine prefix that is not there, and one that
// writes says when it makes a new one.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/temp_prefix.h"
#include "tools/testing/run_program.h"

namespace {
namespace fs = std::filesystem;
using platform::testing::BinDir;
using platform::testing::TempDir;
using platform::testing::TempPrefix;

using Result = tools::testing::ProgramResult;
using tools::testing::ShellQuote;

// The tool with NORVANE_PREFIX set to prefix.
Result RunTool(const std::string& tool, const std::vector<std::string>& args, const fs::path& prefix) {
  // The prefix and the tool's path are each shell-quoted, so a temporary folder holding blanks or
  // quotes still reaches the tool as one word; a variable assignment placed before the command
  // sets NORVANE_PREFIX for that one run only.
  std::string command = "NORVANE_PREFIX=" + ShellQuote(prefix.string()) + " " + ShellQuote((BinDir() / tool).string());
  // Each argument is quoted on its own, so backslashes in registry keys and Windows paths such as
  // HKEY_CURRENT_USER\Software reach the tool exactly as written.
  for (const auto& a : args) command += " " + ShellQuote(a);
  return tools::testing::RunShell(command);
}

// One expected run: the tool, its arguments, the exit code it must give, and text that must appear
// somewhere in its joined output (a part of it, not all of it).
struct Case {
  const char* tool;
  std::vector<std::string> args;
  int exitCode;
  const char* says;
};

TEST(ToolConventions, ExitCodesAndUsageErrors) {
  TempPrefix prefix;
  // The root is held in a string that lives as long as cases, so the nvmachine info case can point
  // its expected text at it through c_str().
  const std::string root = prefix.root().string();
  const Case cases[] = {
      {"nvpack", {}, 2, "nvpack: no command given"},
      {"nvpack", {"frob"}, 2, "nvpack: unknown command 'frob'"},
      {"nvpack", {"--help"}, 0, "Commands:"},
      {"nvpack", {"check"}, 2, "nvpack check: no package set given"},
      {"nvpack", {"check", "--deep", "x"}, 2, "nvpack check: unknown option '--deep'"},
      {"nvpack", {"check", "/no/such/set"}, 1, "/no/such/set: is not a folder"},
      {"nvpack", {"suite", "--source"}, 2, "nvpack suite: '--source' needs a value"},
      {"nvpack", {"suite", "--source", "a", "--install", "b"}, 2, "nvpack suite: '-o' is missing"},
      {"nvpack", {"suite", "--level", "12", "--source", "a", "--install", "b", "-o", "c"}, 2, "'--level 12'"},
      {"nvpack", {"manifest", "--dir", "d", "--bogus"}, 2, "nvpack manifest: unknown option --bogus"},
      {"nvpack", {"keygen"}, 2, "nvpack keygen: '--private' is missing"},
      {"nvpack", {"sign", "--key", "k"}, 2, "nvpack sign: no package given"},
      {"nvpack", {"encrypt", "a", "b"}, 2, "nvpack encrypt: '--framed' or '--unframed' is missing"},
      {"nvpack", {"decrypt", "--framed", "a"}, 2, "nvpack decrypt: IN and OUT are both needed"},
      {"nvpack", {"app-descriptor", "--code"}, 2, "nvpack app-descriptor: '--code' needs a value"},
      {"nvreg", {"frob"}, 2, "nvreg: unknown subcommand 'frob'"},
      {"nvreg", {"query"}, 2, "nvreg: KEY is required"},
      {"nvreg", {"query", "HKEY_NOWHERE\\X"}, 2, "does not start with HKEY_CURRENT_USER"},
      {"nvreg", {"query", "HKEY_CURRENT_USER\\No\\Such\\Key"}, 1, "nvreg: cannot open"},
      {"nvreg", {"--help"}, 0, "query"},
      {"nvmachine", {"frob"}, 2, "nvmachine: unknown subcommand 'frob'"},
      {"nvmachine", {"map-drive", "E"}, 2, "FOLDER is required"},
      {"nvmachine", {"map-drive", "C", "/tmp"}, 2, "nvmachine: drive letter 'C'"},
      {"nvmachine", {"info"}, 0, root.c_str()},
      {"nvrun", {}, 125, "nvrun: command-line is required"},
      {"nvrun", {"--frob", "x"}, 125, "--frob"},
      {"nvrun", {"C:\\no\\such.exe"}, 127, "Windows error 2: "},
      {"taxshift-host", {"--frob"}, 2, "taxshift-host: unexpected argument '--frob'"},
      {"taxshift-host", {"--plugin"}, 2, "taxshift-host: '--plugin' needs a value"},
      {"taxshift-host", {"--help"}, 0, "usage: taxshift-host"},
      {"ZelEmergency", {"--help"}, 0, "Exit codes: 0 updated, 3 nothing to do, 1 failed."},
  };
  // Every case runs against the same prefix, so a case that changed it could change what later
  // cases see.
  for (const auto& c : cases) {
    // The trace joins the tool and its unquoted arguments only to name a failing case; the command
    // actually run is the one RunTool quotes.
    std::string line = std::string(c.tool);
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const Result r = RunTool(c.tool, c.args, prefix.root());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    // The output is printed with each failed expectation, so the tool's own words show beside the
    // mismatch.
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    // Wrong use shows the short usage beside the reason.
    if (c.exitCode == 2) {
      // Only exit code 2 demands the short usage; nvrun reports its own wrong use with 125, so its
      // cases skip this check.
      EXPECT_NE(r.output.find("usage: "), std::string::npos) << r.output;
    }
  }
}

// A mistyped NORVANE_PREFIX: reading tools name the folder they looked for
// and make nothing; writing tools make the prefix and say so, once; nvpack
// works on host files and never makes one.
TEST(ToolConventions, AMissingPrefixIsRefusedByReadersAndAnnouncedByWriters) {
  TempDir dir;
  // The prefix path sits inside a fresh temporary folder and nothing here creates it, so each
  // reader really meets a prefix that is not there.
  const fs::path missing = dir.path() / "typo-prefix";
  const Case readers[] = {
      {"nvreg", {"query", "HKEY_CURRENT_USER\\Software"}, 1, ""},
      {"nvreg", {"export", "HKEY_CURRENT_USER\\Software"}, 1, ""},
      {"nvmachine", {"drives"}, 1, ""},
      {"nvmachine", {"shortcut", "C:\\x.lnk"}, 1, ""},
  };
  // The refusal must name the exact folder and the variable, so a user can spot the mistyped path.
  const std::string refusal = "there is no machine prefix at " + missing.string() + " (NORVANE_PREFIX)";
  for (const auto& c : readers) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args[0]);
    const Result r = RunTool(c.tool, c.args, missing);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(refusal), std::string::npos) << r.output;
    // Checked after each reader, so the first tool that creates the prefix fails at its own case.
    EXPECT_FALSE(fs::exists(missing));
  }

  // The key is written beside the missing prefix, not inside it; ASSERT stops the test here
  // because sign needs this key.
  const Result key = RunTool("nvpack", {"keygen", "--private", (dir.path() / "k.pem").string()}, missing);
  ASSERT_EQ(key.exitCode, 0) << key.output;
  // The key file itself serves as the package to sign: any host file shows whether nvpack touches
  // the prefix.
  const Result sign = RunTool("nvpack", {"sign", "--key", (dir.path() / "k.pem").string(), (dir.path() / "k.pem").string()},
                          missing);
  EXPECT_EQ(sign.exitCode, 0) << sign.output;
  // This must come before the nvreg add below, which creates the prefix.
  EXPECT_FALSE(fs::exists(missing)) << "nvpack made a prefix";

  // Adding a value is a write, so nvreg creates the prefix and must say it did, with the path.
  const Result made = RunTool("nvreg", {"add", "HKEY_CURRENT_USER\\Software\\T", "n", "v"}, missing);
  EXPECT_EQ(made.exitCode, 0) << made.output;
  EXPECT_NE(made.output.find("nvreg: created a new machine prefix at " + missing.string()), std::string::npos)
      << made.output;
  const Result again = RunTool("nvreg", {"query", "HKEY_CURRENT_USER\\Software\\T"}, missing);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  // The value reads back as name, type and data separated by four blanks each.
  EXPECT_NE(again.output.find("n    REG_SZ    v"), std::string::npos) << again.output;
  // The prefix now exists, so no announcement appears: it is made and reported once.
  EXPECT_EQ(again.output.find("created"), std::string::npos) << again.output;
}

}  // namespace
