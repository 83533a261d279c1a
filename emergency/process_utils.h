// The updater's process functions: find the running product program by its
// full path, end it, start programs.
#pragma once

#include <cstdint>
#include <string_view>

namespace emergency {

// The first running process whose image is fullPath (ignoring case).
bool FindProcessByPath(std::string_view fullPath, uint32_t& processId);
// Terminates the process and waits for it at most `milliseconds`.
void KillProcessAndWait(uint32_t processId, uint32_t milliseconds);
// Starts an existing program with its window shown normally; a missing file
// is skipped silently, a failed start is logged.
void RunFile(std::string_view fullPath);

}  // namespace emergency
