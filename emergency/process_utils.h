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

// The product program a pass restarts carries a mark in its environment, and
// so does everything it starts. An updater that finds a mark less than a
// minute old was itself started, directly or through the product, by a pass
// that restarted the product: it does its pass but restarts nothing, so that
// passes can never restart each other in a loop. Taking the mark removes it from this
// process's environment, so that the companion program does not pass it on.
void RunFileMarkedAsRestart(std::string_view fullPath);
bool TakeRestartMark();

}  // namespace emergency
