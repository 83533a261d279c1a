// Finding and ending processes. Installing over a running suite means ending
// its programs first; every routine reports through its result (and error
// text) and never throws. Paths and process names compare ignoring case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// Full program path of a process, or the empty text when it cannot be opened.
std::string GetProcessPath(uint32_t pid);

// With a folder part (other than a lone "\"): the first process whose full
// program path equals the argument; otherwise the first whose program file
// name equals it. 0 when none.
uint32_t FindProcessByPath(std::string_view pathOrName);

// A process that cannot be opened counts as ended (true).
bool EndProcess(uint32_t pid);
// EndProcess, then waits; 0 when it ended in time, else the last error code.
uint32_t EndProcessAndWait(uint32_t pid, uint32_t timeoutMs);

// Ends every process started from exactly this path, 5000 ms each.
bool KillAllProcessbyFile(std::string_view path, std::string& errorText);
// The form used while deleting folders: a longer pause between instances.
bool KillAllProcessbyFileSlow(std::string_view path, std::string& errorText);
// Ends every process whose program file name equals the argument's file name.
bool KillAllProcessByFileNameLike(std::string_view pathOrName, std::string& errorText);

// Ends the processes whose program path contains folder (ignoring case),
// skipping those whose path contains excluded. False for an empty folder or
// when one cannot be ended.
bool KillProcessesInFolder(std::string_view folder, std::string_view excluded);

// Terminates, without waiting, every process whose program file name or
// snapshot path equals name.
void TerminateByName(std::string_view name);

// Before an upgrade replaces files: ends everything running from the
// installation folder, then the suite's companion programs by name.
void CloseCompanionProcesses(std::string_view installDir);

// The companion program names: "CompanionPrograms.ini" beside the program
// (section "Companions", key "Names", comma-separated) or the built-in list.
std::vector<std::string> CompanionProgramNames();
inline constexpr char kCompanionConfigFile[] = "CompanionPrograms.ini";
extern const char kDefaultCompanionPrograms[];

// Full program paths of all running processes (the rule for a snapshot entry:
// on the 9x family its file text, otherwise its image path).
std::vector<std::string> RunningProgramPaths();

}  // namespace install
