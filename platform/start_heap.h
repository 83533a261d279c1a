#pragma once

namespace platform {

// The heap of a program's first moments. A window's start writes a few
// megabytes of fresh memory (its back buffer, decoded pictures, font caches),
// and the system charges a page fault for every 4 KB page written first; on a
// virtual machine such a fault costs about ten microseconds, so the start pays
// milliseconds for memory alone. Between BeginStartUpHeap and EndStartUpHeap
// the heap grows in large steps that the system may back with 2 MB pages (one
// fault each), and large blocks come from the heap instead of mappings of
// their own. EndStartUpHeap gives the heap its usual rules back: memory freed
// from then on returns to the system as before. Where 2 MB pages are not
// offered, nothing changes but the step size. Safe to call more than once.
void BeginStartUpHeap();
void EndStartUpHeap();

}  // namespace platform
