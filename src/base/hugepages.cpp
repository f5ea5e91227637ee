#include "base/hugepages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace kilncraft::base {

void AdviseHugePages(void* data, size_t size) {
  if (data == nullptr || size < kHugePageAdviceMin) return;
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // madvise takes whole pages: those wholly inside the buffer.
  const uintptr_t at = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = (at + page - 1) & ~(page - 1);
  const uintptr_t end = (at + size) & ~(page - 1);
  if (end <= start) return;
  // A refusal (no huge pages in this kernel) changes nothing.
  (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

namespace {

// How far a heap grows at a time once huge pages are wanted: a few of them.
constexpr int kHeapGrowth = 8 << 20;
constexpr uintptr_t kSmallPage = uintptr_t{4} << 10;
// glibc keeps a thread's arena (all but the main one) in heaps of this span,
// each aligned to it, so a block's heap starts at its address rounded down.
constexpr uintptr_t kThreadHeapSpan = uintptr_t{64} << 20;

std::atomic<bool> gHugeHeaps{false};

}  // namespace

void UseHugePageHeaps() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator replaces glibc's heaps: nothing to advise.
  return;
#endif
  (void)::mallopt(M_TOP_PAD, kHeapGrowth);
  gHugeHeaps.store(true, std::memory_order_relaxed);
  // The calling thread's heap (the main arena): a block that does not fit
  // in what the program break holds now makes it grow by kHeapGrowth, and
  // what lies from the block on is advised. The 4 KiB pages in use before
  // stay as they are.
  constexpr size_t kProbe = 96 << 10;  // below the size malloc maps on its own
  void* probe = std::malloc(kProbe);
  if (probe == nullptr) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  const uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0));
  const uintptr_t start = at & ~(kSmallPage - 1);
  if (start < end) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void AdviseThreadHeap() {
  thread_local bool advised = false;
  if (advised || !gHugeHeaps.load(std::memory_order_relaxed)) return;
  advised = true;
  void* probe = std::malloc(1);
  if (probe == nullptr) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  // The main arena grows the program break, below the mapped heaps; it is
  // left as it is.
  if (at < reinterpret_cast<uintptr_t>(::sbrk(0))) return;
  void* heap = reinterpret_cast<void*>(at & ~(kThreadHeapSpan - 1));
  // The heap's first huge page stays in 4 KiB pages (the arena's own state
  // was there before the advice). It is not collapsed into a huge page:
  // that takes the process's memory map lock for writing and may compact
  // memory, and every other thread's page fault waits meanwhile, while a
  // new worker starts beside busy ones.
  (void)::madvise(heap, kThreadHeapSpan, MADV_HUGEPAGE);
}

}  // namespace kilncraft::base
