#include "base/hugepages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace kilncraft::base
