#include "platform/start_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

constexpr size_t kSmallPage = 4096;
constexpr size_t kHugePage = size_t(2) << 20;
// What a start may write at most before it is over; larger blocks keep their
// own mappings.
constexpr size_t kStartStep = size_t(16) << 20;
// The C library's usual rules.
constexpr int kUsualThreshold = 128 * 1024;

// Kept for the life of the process (see BeginStartUpHeap).
void* g_boundaryFiller = nullptr;

}  // namespace

void BeginStartUpHeap() {
  ::mallopt(M_MMAP_THRESHOLD, int(kStartStep));
  ::mallopt(M_TRIM_THRESHOLD, int(2 * kStartStep));
  ::mallopt(M_TOP_PAD, int(kStartStep));
  if (g_boundaryFiller) return;
  // A block a little larger than the heap's free end makes the heap grow by
  // the step now. The heap's book-keeping then writes only just past the old
  // end; a 2 MB range with a page written already would keep small pages, so
  // the advice starts at the first boundary after that page. Freed, the block
  // joins the heap's free end again.
  const auto before = reinterpret_cast<uintptr_t>(::sbrk(0));
  void* volatile block = std::malloc(::mallinfo2().keepcost + 64);  // volatile: the pair must stay
  std::free(block);
  const auto after = reinterpret_cast<uintptr_t>(::sbrk(0));
  if (after <= before) return;
  const uintptr_t start = (before + kSmallPage + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const uintptr_t end = after & ~uintptr_t(kHugePage - 1);
  if (end <= start || ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) != 0) return;
  // The heap hands out its free end from the bottom up, so the first
  // allocations would land below the boundary, on small pages. A block that
  // fills the gap up to the boundary moves them onto it; the block's memory
  // is never written, so it costs no memory, only addresses.
  const uintptr_t freeEnd = after - ::mallinfo2().keepcost;
  if (start > freeEnd + 64) g_boundaryFiller = std::malloc(start - freeEnd - sizeof(size_t));
}

void EndStartUpHeap() {
  ::mallopt(M_TOP_PAD, kUsualThreshold);
  ::mallopt(M_MMAP_THRESHOLD, kUsualThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kUsualThreshold);
}

}  // namespace platform
