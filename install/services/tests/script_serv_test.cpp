/*
 * Tests TRunScriptServ, which runs the JavaScript hooks Start and Finish from a script file, with
 * a library of installer functions. The fixture sends logging to C:\Setup\Install and makes
 * C:\Setup\work the app path that relative file names resolve against. It also replaces message
 * boxes with a hook that records each message and kind and answers with the left button. Each test
 * writes Script.js in the ANSI code page, calls a hook and checks the files, messages and main
 * log. A result of 0 means the hook ran and -1 means it failed.
 */
#include "install/services/script_serv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "install/services/log.h"
#include "install/services/message_box.h"
#include "install/services/script_settings.h"
#include "install/services/tests/main_log.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {
namespace fs = std::filesystem;
using platform::testing::TempPrefix;

class ScriptServTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogProgramPath("C:\\Setup\\Install");
    // Records instead of showing a box and answers at once, so no test waits for a person.
    SetMsgBoxHook([this](int kind, std::string_view message, std::string_view, std::string_view, bool) {
      messages.emplace_back(message);
      kinds.push_back(kind);
      return kMsgResultLeft;
    });
    fs::create_directories(prefix.driveC() / "Setup" / "work");
    serv.SetAppPath("C:\\Setup\\work");
  }
  // Removes the hook so later tests show real boxes again.
  void TearDown() override { SetMsgBoxHook(nullptr); }

  // Writes the script in the ANSI code page, as the suite's authors do.
  void WriteScript(const std::string& utf8) {
    // The bytes are ANSI, so the Chinese text in the first library test reaching the hook as the
    // UTF-8 "清理完成:install" shows the service decodes the script from that code page.
    platform::testing::WriteHostFile(prefix.driveC() / "Setup" / "Script.js", platform::Utf8ToAnsi(utf8));
    serv.SetScriptFile("C:\\Setup\\Script.js");
  }
  std::string Log() { return testing::ReadMainLogUtf8("C:\\Setup\\Install"); }
  fs::path Work(const std::string& name) { return prefix.driveC() / "Setup" / "work" / name; }

  TempPrefix prefix;
  TRunScriptServ serv;
  std::vector<std::string> messages;
  std::vector<int> kinds;
};

TEST_F(ScriptServTest, MissingScriptRunsNothing) {
  serv.SetScriptFile("C:\\Setup\\Script.js");
  // With no script file the service is disabled: both hooks return 0 and no error is logged.
  EXPECT_FALSE(serv.enabled());
  EXPECT_EQ(serv.Start("install"), 0);
  EXPECT_EQ(serv.Finish("install"), 0);
  EXPECT_EQ(Log().find("RunScript err"), std::string::npos);
}

TEST_F(ScriptServTest, LibraryIsReachableInAnyCaseAndAsMembers) {
  platform::testing::WriteHostFile(Work("a.txt"), "x");
  platform::testing::WriteHostFile(Work("sub/deep/b.txt"), "y");
  // Library functions answer in any letter case, both as globals (fileexists, DELETEDIR) and as
  // members of TScriptLib or tscriptlib. DeleteDir removes a folder that still holds subfolders
  // and files.
  WriteScript(R"JS(
    var seen = [];
    function Start(op) {
      seen.push(op);
      if (fileexists('a.txt')) TScriptLib.DeleteFile('a.txt');
      DELETEDIR('sub');
      if (!FileExists('a.txt') && !tscriptlib.fileExists('sub\\deep\\b.txt')) infomsg('清理完成:' + seen[0]);
    }
  )JS");
  ASSERT_EQ(serv.Start("install"), 0) << Log();
  EXPECT_FALSE(fs::exists(Work("a.txt")));
  EXPECT_FALSE(fs::exists(Work("sub")));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "清理完成:install");
  EXPECT_EQ(kinds[0], kMsgInfo);
}

// Only the library answers in any letter case; the script's own names and
// the language's globals keep theirs, so a hook named in another case is not
// the one the installer calls.
TEST_F(ScriptServTest, ScriptNamesKeepTheirLetterCase) {
  WriteScript(R"JS(
    var Total = 1;
    function Start(op) { InfoMsg(typeof total + ',' + typeof math + ',' + typeof tscriptlib.infomsg); }
    function finish(op) { InfoMsg('finish ran'); }
  )JS");
  ASSERT_EQ(serv.Start("install"), 0) << Log();
  // Only finish exists in lower case, so Finish is missing and the call fails. The one recorded
  // message shows finish never ran, and shows that total and math are undefined.
  EXPECT_EQ(serv.Finish("install"), -1);
  EXPECT_EQ(messages, (std::vector<std::string>{"undefined,undefined,function"}));
}

TEST_F(ScriptServTest, LeftOutArgumentsArriveAsNull) {
  WriteScript("function Start(op) { InfoMsg(); InfoMsg(null); InfoMsg(12); }");
  ASSERT_EQ(serv.Start("install"), 0) << Log();
  // Leaving out the argument and passing null both show an empty text, and a number shows as its
  // digits.
  EXPECT_EQ(messages, (std::vector<std::string>{"", "", "12"}));
}

TEST_F(ScriptServTest, FailuresAreLoggedAndNeverThrown) {
  struct Case {
    const char* script;
    const char* argument;
    const char* logged;  // part of the engine's message
  } cases[] = {
      {"function Start(op) {}", "install", "Finish"},                // no Finish: the after-hook fails
      {"function Finish(op) {}", "it's", "SyntaxError"},            // the quote breaks the statement
      {"function Finish(op) { ", "install", "SyntaxError"},          // the script itself does not parse
      {"function Finish(op) { throw new Error('boom'); }", "install", "boom"},
  };
  for (const auto& c : cases) {
    WriteScript(c.script);
    EXPECT_EQ(serv.Finish(c.argument), -1) << c.script;
    const std::string log = Log();
    EXPECT_NE(log.find("TRunScriptServ.RunScript err :"), std::string::npos) << c.script;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.script << "\n" << log;
  }
  // Every call ends its method frame.
  const std::string log = Log();
  size_t begins = 0, ends = 0;
  // The log grows across the cases, so the four failing calls give four begin markers and four end
  // markers in total.
  for (size_t p = 0; (p = log.find("begin TRunScriptServ.RunScript ", p)) != std::string::npos; ++p) ++begins;
  for (size_t p = 0; (p = log.find("end TRunScriptServ.RunScript", p)) != std::string::npos; ++p) ++ends;
  EXPECT_EQ(begins, 4u);
  EXPECT_EQ(ends, 4u);
}

TEST_F(ScriptServTest, NoStateSurvivesFromStartToFinish) {
  WriteScript(R"JS(
    "use strict";
    var count = (typeof count === 'undefined') ? 0 : count;
    function Start(op) { count = count + 1; }
    function Finish(op) { InfoMsg('count=' + count); }
  )JS");
  ASSERT_EQ(serv.Start("install"), 0) << Log();
  ASSERT_EQ(serv.Finish("install"), 0) << Log();
  // If state survived between calls, Finish would show count=1; count=0 shows each hook runs
  // against a fresh load of the script.
  EXPECT_EQ(messages, (std::vector<std::string>{"count=0"}));
}

// A script that does not end is stopped at the time limit, wherever it loops
// and whatever it catches; the call fails with a log line naming the script
// and the function, and the next call runs as usual.
TEST_F(ScriptServTest, ScriptsPastTheTimeLimitAreStopped) {
  serv.SetTimeLimit(std::chrono::milliseconds(300));
  struct Case {
    const char* what;
    const char* script;
  } cases[] = {
      {"a loop in the hook", "function Start(op) { while (true) {} }"},
      {"a loop at the top level", "while (true) {}\nfunction Start(op) {}"},
      {"a loop that catches what stops it", "function Start(op) { for (;;) { try { while (true) {} } catch (e) {} } }"},
      {"a loop in a finally", "function Start(op) { try { throw 1; } finally { while (true) {} } }"},
  };
  // The stop line names the script path, the hook and the limit in milliseconds.
  const std::string line =
      "TRunScriptServ.RunScript err :C:\\Setup\\Script.js: Start did not end within the time limit of 300 ms and was "
      "stopped";
  size_t seen = 0;
  for (const auto& c : cases) {
    WriteScript(c.script);
    EXPECT_EQ(serv.Start("install"), -1) << c.what;
    const std::string log = Log();
    size_t count = 0;
    for (size_t p = 0; (p = log.find(line, p)) != std::string::npos; ++p) ++count;
    // The log grows across the cases, so after the n-th case exactly n stop lines must be present.
    // A case that was not stopped, or that was logged twice, breaks the count.
    EXPECT_EQ(count, ++seen) << c.what << "\n" << log;
  }
  WriteScript("function Finish(op) { InfoMsg('done:' + op); }");
  // After four stopped scripts, the next call runs as usual.
  EXPECT_EQ(serv.Finish("install"), 0) << Log();
  EXPECT_EQ(messages, (std::vector<std::string>{"done:install"}));
}

// The person at a message box is not the script: the time the box is open
// does not count.
TEST_F(ScriptServTest, TimeAtAMessageBoxDoesNotCount) {
  serv.SetTimeLimit(std::chrono::milliseconds(200));
  SetMsgBoxHook([this](int, std::string_view message, std::string_view, std::string_view, bool) {
    messages.emplace_back(message);
    // Each box takes 300 ms, more than the 200 ms limit on its own and 600 ms for both, yet Start
    // returns 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return kMsgResultLeft;
  });
  WriteScript("function Start(op) { InfoMsg('one'); InfoMsg('two'); }");
  EXPECT_EQ(serv.Start("install"), 0) << Log();
  EXPECT_EQ(messages, (std::vector<std::string>{"one", "two"}));
}

// TimeLimit is read from the [Scripts] section as a positive whole number of seconds, with
// surrounding spaces allowed. Zero, negative, fractional, empty and 13-digit values give 60 s, as
// do a missing setting and a TimeLimit in another section.
TEST(ScriptSettings, TimeLimitIsWholeSecondsElseOneMinute) {
  struct Case {
    const char* ini;
    int seconds;
  } cases[] = {
      {"[Scripts]\nTimeLimit=5\n", 5},   {"[Scripts]\nTimeLimit= 300 \n", 300}, {"", 60},
      {"[Scripts]\nTimeLimit=0\n", 60},  {"[Scripts]\nTimeLimit=-3\n", 60},    {"[Scripts]\nTimeLimit=1.5\n", 60},
      {"[Scripts]\nTimeLimit=\n", 60},   {"[Scripts]\nTimeLimit=9999999999999\n", 60},
      {"[Other]\nTimeLimit=5\n", 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseScriptSettings(c.ini).timeLimit, std::chrono::seconds(c.seconds)) << c.ini;
  }
  // The file shipped beside the program says what the default is.
  const std::string shipped = platform::testing::ReadHostFile(platform::testing::BinDir() / kScriptSettingsFile);
  ASSERT_NE(shipped.find("TimeLimit=60"), std::string::npos) << shipped;
  EXPECT_EQ(ParseScriptSettings(shipped).timeLimit, std::chrono::minutes(1));
}

TEST(ScriptLib, DispatchTableKeepsItsIdentifiers) {
  const std::pair<const char*, int> expected[] = {{"delshortcut", 32}, {"CREATESHORTCUT", 33}, {"KillProcess", 34},
                                                  {"deletefile", 35},  {"DeleteDir", 36},      {"FileExists", 37},
                                                  {"runexe", 38},      {"InfoMsg", 39}};
  for (const auto& [name, id] : expected) {
    // Lookup ignores letter case; each of the eight names must give its fixed dispatch id from 32
    // to 39, and a name outside the library, such as Format, is not found.
    auto m = FindScriptMethod(name);
    ASSERT_TRUE(m) << name;
    EXPECT_EQ(m->dispId, id) << name;
  }
  EXPECT_FALSE(FindScriptMethod("Format"));
}

}  // namespace
}  // namespace install
