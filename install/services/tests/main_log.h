// The installer's main log of this month as UTF-8 text, for tests that check
// what an operation logged.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "install/services/log.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace install::testing {

inline std::string ReadMainLogUtf8(std::string_view programPath) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto bytes = platform::ReadFileToString(MainLogPathFor(programPath, tm.tm_year + 1900, tm.tm_mon + 1));
  return bytes ? platform::AnsiToUtf8(*bytes) : std::string();
}

}  // namespace install::testing
