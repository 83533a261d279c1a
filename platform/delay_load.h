// Libraries that a program links delay-loaded (cmake/DelayLoad.cmake): the
// window shows sooner without them, but an operation needs them all. They are
// loaded together, before the first operation, so that a missing library or
// function is a clear error at that point and never ends a run half way
// through an install (the first-call resolver would have to end the process).
#pragma once

#include <string>

namespace platform {

// Loads every delay-loaded library of the program and resolves each of its
// functions. False with a text naming the library or function that is
// missing. Cheap once done; safe on any thread. OpenRegistry calls it: the
// registry is opened before every operation, and its own library is one of
// them.
bool LoadLateLibraries(std::string* error);

}  // namespace platform
