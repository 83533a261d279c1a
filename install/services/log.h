// The installer's logs.
//
// Main log: beside the running program, its extension replaced by the year and
// month and "_.log" (C:\Setup\Install.exe writes C:\Setup\Install201905_.log),
// one line per message: "yyyy-mm-dd HH:nn:ss:zzz:  message" CR LF, in the ANSI
// code page. Opened and closed per line under one process-wide lock, so a crash
// loses nothing and other programs can read it at any time. A line that cannot
// be written is dropped; the caller is never disturbed.
//
// Yearly log: <program folder>\Log\<name><yyyy>.log, for the device code and
// the start-up code.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/printf.h>

namespace install {

void WriteLog(std::string_view message);
void WriteYearLog(std::string_view message);

// printf-style formats ("%s", "%d") through fmt::sprintf, type-safe.
// A format that does not fit its arguments logs the format itself rather than
// disturbing the caller.
template <typename... Args>
void WriteLogFmt(std::string_view format, const Args&... args) {
  std::string text;
  try {
    text = fmt::sprintf(format, args...);
  } catch (...) {
    text = std::string(format);
  }
  WriteLog(text);
}

// Chinese text of a Windows error code from the table shipped beside the
// program; the empty text for codes the table lacks and for negative codes,
// "GetLastError-未找到匹配信息:<code>" above 11031.
std::string GetLastErrorText(int64_t code);
// "<what>[<path>]失败(<code>): <the system's text for code>", the one form in
// which a failed file operation is named to the user and in the log.
std::string SystemFailureText(std::string_view what, std::string_view path, int64_t code);

// The log file names for a program path and a moment, exposed for tests.
std::string MainLogPathFor(std::string_view programPath, int year, int month);
std::string YearLogPathFor(std::string_view programPath, int year);
// The main log file that a line written now goes to.
std::string CurrentMainLogPath();

// Redirects both logs to another program path (tests, and the record-folder
// copy of the installer that logs beside itself).
void SetLogProgramPath(std::string_view programPath);

// The begin/err/end convention of every non-trivial method:
//   "begin TClass.Method " on entry, "TClass.Method err :<message>" on a caught
//   error, "end TClass.Method" on every exit.
class MethodLog {
 public:
  MethodLog(std::string_view className, std::string_view methodName);
  ~MethodLog();
  MethodLog(const MethodLog&) = delete;
  MethodLog& operator=(const MethodLog&) = delete;
  void Error(std::string_view message) const;

 private:
  std::string name_;
};

// A step of an operation under the convention above: an exception that a
// service throws is logged as the method's error and the step answers -1,
// which every caller of a step reads as "failed". The body may take the
// method's log to write an error of its own.
template <typename Body>
int LoggedStep(std::string_view className, std::string_view methodName, Body&& body) {
  MethodLog log(className, methodName);
  try {
    if constexpr (std::is_invocable_v<Body, const MethodLog&>) {
      return body(log);
    } else {
      return body();
    }
  } catch (const std::exception& e) {
    log.Error(e.what());
    return -1;
  }
}

}  // namespace install
