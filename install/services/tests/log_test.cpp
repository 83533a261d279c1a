/*
 * Tests the installer log: how file names follow the program path and date, the main log's line
 * format and ANSI encoding, whole lines from threads writing at once, MethodLog's begin, error and
 * end lines, writes that are silently dropped when the target cannot be written, the yearly log,
 * and GetLastErrorText's table and fallback. The log functions use a program path set by
 * SetLogProgramPath. The fixture sets it to C:\Setup\Install.exe before each test and clears it
 * after. Tests find the main log through MainLogPathFor with the current local year and month.
 */
#include "install/services/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;

// Splits on CR LF. Text after the last CR LF becomes a line of its own, so a missing final break
// changes the count; empty text gives no lines. Example: "a\r\nb" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));  // a line without CR LF: caught below
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 wherever a log path is built.
std::tm LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prefix_.driveC() / "Setup");
    SetLogProgramPath("C:\\Setup\\Install.exe");
  }
  // Cleared so that a test without this fixture does not log into the last one's path.
  void TearDown() override { SetLogProgramPath(""); }

  // Maps the month's main log path to its file under the prefix.
  fs::path MainLogHost() {
    std::tm tm = LocalNow();
    return prefix_.Host(MainLogPathFor("C:\\Setup\\Install.exe", tm.tm_year + 1900, tm.tm_mon + 1));
  }

  TempPrefix prefix_;
};

// Main log: folder, program name without extension, yyyymm, "_.log". Year log: the same folder's
// Log subfolder, name, yyyy, ".log". A dot in a folder name is not taken for an extension, and a
// name without one is used whole.
TEST(LogPaths, MainAndYearlyFileNamesFollowTheProgramName) {
  struct Case {
    const char* program;
    int year, month;
    const char* mainLog;
    const char* yearLog;
  };
  const Case cases[] = {
      {"C:\\Setup\\Install.exe", 2019, 5, "C:\\Setup\\Install201905_.log", "C:\\Setup\\Log\\Install2019.log"},
      {"C:\\Setup\\Setup.exe", 2019, 12, "C:\\Setup\\Setup201912_.log", "C:\\Setup\\Log\\Setup2019.log"},
      // The next month's file after midnight at the end of December.
      {"C:\\Setup\\Setup.exe", 2020, 1, "C:\\Setup\\Setup202001_.log", "C:\\Setup\\Log\\Setup2020.log"},
      {"Z:\\build\\bin\\services_tests", 2026, 12, "Z:\\build\\bin\\services_tests202612_.log",
       "Z:\\build\\bin\\Log\\services_tests2026.log"},
      {"C:\\My.Dir\\Install", 2019, 5, "C:\\My.Dir\\Install201905_.log", "C:\\My.Dir\\Log\\Install2019.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MainLogPathFor(c.program, c.year, c.month), c.mainLog) << c.program;
    EXPECT_EQ(YearLogPathFor(c.program, c.year), c.yearLog) << c.program;
  }
}

TEST_F(LogTest, MainLogLinesCarryTimestampAndAnsiText) {
  WriteLog("begin TRunScriptServ.RunScript ");
  // The argument does not fit "%d"; the line holds the format text unchanged and nothing throws.
  WriteLogFmt("%d files", "not a number");  // the format itself, no exception
  WriteLogFmt("拷贝文件失败[src:%s,dest:%s,LastErr:%d]，请检查", "C:\\a.txt", "D:\\b.txt", 5);

  std::string bytes = ReadHostFile(MainLogHost());
  // Written in the ANSI code page (GBK here), not in UTF-8.
  EXPECT_NE(bytes.find(platform::Utf8ToAnsi("拷贝文件失败")), std::string::npos);
  // The UTF-8 bytes are absent, so the text was converted rather than copied.
  EXPECT_EQ(bytes.find("拷贝文件失败"), std::string::npos);

  auto lines = Lines(platform::AnsiToUtf8(bytes));
  ASSERT_EQ(lines.size(), 3u);
  // The stamp "YYYY-MM-DD HH:MM:SS:mmm:" plus two spaces is 10+1+8+1+3+1+2 = 26 characters, hence
  // substr(26) below.
  std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}:  )");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  EXPECT_EQ(lines[0].substr(26), "begin TRunScriptServ.RunScript ");
  EXPECT_EQ(lines[1].substr(26), "%d files");
  EXPECT_EQ(lines[2].substr(26), "拷贝文件失败[src:C:\\a.txt,dest:D:\\b.txt,LastErr:5]，请检查");
  EXPECT_TRUE(bytes.ends_with("\r\n"));
}

// 4 threads × 200 lines must give exactly 800 lines. Each must match in full, so no line may hold
// part of another.
TEST_F(LogTest, ThreadsLoggingAtOnceProduceCompleteLines) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) WriteLogFmt("thread %d line %d %s", t, i, std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();

  auto lines = Lines(ReadHostFile(MainLogHost()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::regex whole(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}:  thread \d line \d+ x{100}$)");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// The inner block ends the MethodLog before the file is read, so its end line is already written.
TEST_F(LogTest, MethodLogWritesBeginErrorAndEnd) {
  {
    MethodLog log("TFrameProcessor", "DoPackageFileSearch");
    log.Error("磁盘已满");
  }
  auto lines = Lines(platform::AnsiToUtf8(ReadHostFile(MainLogHost())));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(26), "begin TFrameProcessor.DoPackageFileSearch ");
  EXPECT_EQ(lines[1].substr(26), "TFrameProcessor.DoPackageFileSearch err :磁盘已满");
  EXPECT_EQ(lines[2].substr(26), "end TFrameProcessor.DoPackageFileSearch");
}

// Each write must be dropped without throwing and without creating folders.
TEST_F(LogTest, UnwritableLogPlacesDropTheLineQuietly) {
  // A folder that does not exist, a drive that does not exist, and a log file
  // that is read-only.
  fs::create_directories(prefix_.driveC() / "Locked");
  std::tm tm = LocalNow();
  // Built for the current month, so it is the very file WriteLog appends to for C:\Locked.
  std::string lockedLog = MainLogPathFor("C:\\Locked\\Install.exe", tm.tm_year + 1900, tm.tm_mon + 1);
  ASSERT_TRUE(platform::WriteStringToFile(lockedLog, "old\r\n"));
  ASSERT_TRUE(platform::SetFileAttributes(lockedLog, platform::kFileAttributeReadonly));

  for (const char* program : {"C:\\Missing\\Install.exe", "Q:\\Setup\\Install.exe", "C:\\Locked\\Install.exe"}) {
    SetLogProgramPath(program);
    WriteLog("lost line");
    WriteYearLog("lost line");
  }
  // The year log does not create its Log folder when the program folder is missing.
  EXPECT_FALSE(fs::exists(prefix_.driveC() / "Missing" / "Log"));
  platform::SetFileAttributes(lockedLog, platform::kFileAttributeNormal);
  EXPECT_EQ(*platform::ReadFileToString(lockedLog), "old\r\n");
}

// The yearly log's folder is created by the first write. Its stamp uses slashes, and month, day
// and hour may have a single digit.
TEST_F(LogTest, YearLogIsWrittenIntoItsOwnFolder) {
  WriteYearLog("检测到设备");
  WriteYearLog("second");
  std::tm tm = LocalNow();
  fs::path host = prefix_.Host(YearLogPathFor("C:\\Setup\\Install.exe", tm.tm_year + 1900));
  ASSERT_TRUE(fs::exists(host)) << host;
  auto lines = Lines(platform::AnsiToUtf8(ReadHostFile(host)));
  ASSERT_EQ(lines.size(), 2u);
  std::regex form(R"(^\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{2}:\d{2}  检测到设备$)");
  EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("  second"));
}

// Table texts end in "。 ". Per these cases, codes up to 11031 with no table entry, and -1, give
// "". Codes from 11032 give a fallback text carrying the number.
TEST(LastErrorText, TableTextsEmptyTextAndFallback) {
  TempPrefix prefix;
  struct Case {
    int64_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "操作成功完成。 "},
      {2, "系统找不到指定的文件。 "},
      {5, "拒绝访问。 "},
      {32, "进程无法访问文件，因为另一个程序正在使用此文件。 "},
      {183, "当文件已存在时，无法创建该文件。 "},
      {7, ""},      // a code the shipped table does not hold
      {11031, ""},  // the last code of the range, not in the table
      {-1, ""},
      {11032, "GetLastError-未找到匹配信息:11032"},
      {20000, "GetLastError-未找到匹配信息:20000"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetLastErrorText(c.code), c.text) << c.code;
}

// A program without ErrorTexts.txt beside it reads the table once: worker
// threads asking at the same time share one table that never changes under
// them, and a file that appears later is not read in the middle of the run.
TEST(LastErrorText, MissingTableIsReadOnceForAllThreads) {
  // The helper is copied into its own folder, so no ErrorTexts.txt sits beside it. "0\n\n" means
  // all 8 × 500 lookups were empty, and so was the one made after the table file was written.
  TempPrefix prefix;
  const fs::path folder = prefix.driveC() / "Probe";
  fs::create_directories(folder);
  fs::copy_file(platform::testing::BinDir() / "nv_test_error_texts", folder / "probe");
  auto child = platform::StartProgram("C:\\Probe\\probe", {});
  ASSERT_TRUE(child);
  // Waits up to 60000 ms for the child to exit.
  ASSERT_EQ(child->Wait(60000), platform::WaitResult::kSignaled);
  ASSERT_EQ(child->exitCode(), 0u);
  EXPECT_EQ(ReadHostFile(folder / "probe.out"), "0\n\n");
}

// Each of these codes must have a text from the table, which ends in "。 ", rather than the empty
// or fallback result.
TEST(LastErrorText, EveryCodeOfTheHostLayerHasAText) {
  TempPrefix prefix;
  const uint32_t codes[] = {0,  1,   2,   3,   4,   5,   6,   8,   13,  18,  21,  29,   30,   32,   33,
                            38, 50,  53,  80,  87,  109, 110, 111, 112, 122, 123, 126,  127,  145,  161,
                            170, 183, 193, 206, 232, 258, 259, 267, 288, 299, 487, 995,  997,  1008, 1015,
                            1018, 1020, 1168, 1200, 1223, 1393, 1460};
  for (uint32_t code : codes) {
    std::string text = GetLastErrorText(code);
    EXPECT_TRUE(text.ends_with("。 ")) << code << ": " << text;
  }
}

}  // namespace
}  // namespace install
