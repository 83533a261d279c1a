// Libraries that a program links delay-loaded (cmake/DelayLoad.cmake): the
// window shows sooner without them, but an operation needs them all. They are
// loaded before the first operation, so that a missing library or function
// is a clear error at that point and never ends a run half way through an
// install (the first-call resolver would have to end the process).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Loads every delay-loaded library of the program and resolves each of its
// functions. False with a text naming the library or function that is
// missing. Cheap once done; safe on any thread. The checks before every
// operation call it (install/core/setup_checks.h), and so does a program's
// start where no window waits for it (InitMachine with the registry opened
// at once, nvpack).
bool LoadLateLibraries(std::string* error);

// Loads the one delay-loaded library whose name begins with `library`
// ("libsqlite3.so"), as LoadLateLibraries does; true when the program
// delay-loads no such library. For a part that needs its own library before
// the operation starts: the window's start opens the registry while the
// libraries of archives and zip files wait for the operation.
bool LoadLateLibrary(std::string_view library, std::string* error);

}  // namespace platform
