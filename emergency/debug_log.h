// The updater's own log (unit f_Debuglog).
//
// ZelEmergency.log lies beside the program. It is written only when the
// machine's "\Norvane\Common\ZelConfig.ini" on the Windows drive says
// [system] debugswitch=1; the switch is read once at start-up, so editing the
// file during a pass changes nothing for that pass. Each line is
// "<short date> <long time>:  <text>" CR LF in the ANSI code page; the file is
// opened and closed per line under one lock so that a crash loses nothing.
#pragma once

#include <string>
#include <string_view>

#include <fmt/printf.h>

namespace emergency {

// Reads the debug switch (creating "\Norvane\Common\" when it is missing) and
// sets the log file to the program's path with the extension ".log".
void InitDebugLog();
// The same with an explicit log file, for hosts other than ZelEmergency (tests).
void InitDebugLog(std::string_view logFile);

bool DebugLogEnabled();
std::string DebugLogFile();

// Appends one line when logging is on; a line that cannot be written is
// dropped without disturbing the caller. Initialises the log on first use.
void WriteLog(std::string_view text);

// printf-style formats ("%s", "%d") through fmt::sprintf, type-safe.
template <typename... Args>
void WriteLogFmt(std::string_view format, const Args&... args) {
  if (DebugLogEnabled()) WriteLog(fmt::sprintf(format, args...));
}

// The suite's common folder on the Windows drive, "C:\Norvane\Common\".
std::string CommonDir();

}  // namespace emergency
