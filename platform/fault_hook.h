// Faults on demand for tests: a test can make a chosen write, rename, delete
// or folder creation of this process fail with a Windows error of its choice
// (a full disk, a denied access), or stop the process right there. Nothing is
// armed unless a test calls this; no program of the suite does, and no
// setting or environment variable turns it on.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

enum class FaultOp { kWrite, kRename, kDelete, kCreateFolder };

// Looks at one operation before it runs: 0 lets it run, any other value is
// the Windows error it fails with (and sets as the last error).
using FaultHandler = std::function<uint32_t(FaultOp op, std::string_view path)>;

// Replaces the process's handler; an empty one turns faults off.
void SetFaultHandler(FaultHandler handler);
// The n-th operation of the kind from now on (1 is the next one) fails with
// error; the others run. Replaces any handler.
void FailNthOperation(FaultOp op, int n, uint32_t error);

// For the layer's operations: whether a handler fails this one (the last
// error is then set). Costs one load when no handler is set.
bool FaultInjected(FaultOp op, std::string_view path);

}  // namespace platform
