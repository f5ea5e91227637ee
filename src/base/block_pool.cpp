#include "base/block_pool.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace kilncraft::base {

namespace {

constexpr size_t kSizes = kPoolBlockMax / 8 + 1;  // one pool per multiple of 8 bytes
constexpr size_t kSlabBytes = size_t{64} << 10;   // also the slabs' alignment

// A slab: this header, the words of its bitmap, then its blocks. A set bit
// is a free block. Only the thread that holds the slab takes blocks from it
// (a word of bits at a time, lowest first, so that blocks taken one after
// the other lie one after the other); any thread frees into it.
struct slab {
  std::atomic<uint32_t> freeCount;
  std::atomic<bool> held;    // a thread takes blocks from it
  std::atomic<bool> listed;  // it is on its pool's list of slabs to take up
  uint32_t blockSize;
  uint32_t blocks;
  uint32_t words;
  char* first;  // the first block

  std::atomic<uint64_t>* freeBits() { return reinterpret_cast<std::atomic<uint64_t>*>(this + 1); }
};

slab* slabOf(void* block) {
  return reinterpret_cast<slab*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kSlabBytes} - 1));
}

// The slabs of one size that no thread holds and that have blocks enough to
// be taken up again.
struct sharedPool {
  std::mutex mu;
  std::vector<slab*> slabs;
};

// Never destroyed: blocks come back at any time, until the very end.
sharedPool& shared(size_t index) {
  static sharedPool* pools = new sharedPool[kSizes];
  return pools[index];
}

std::atomic<size_t> gSlabBytes{0};

// A slab let go of is taken up again once this many of its blocks are free.
uint32_t takeUpAt(const slab& s) { return s.blocks / 32 + 1; }

void list(slab* s, size_t index) {
  bool expected = false;
  if (!s->listed.compare_exchange_strong(expected, true)) return;
  sharedPool& p = shared(index);
  std::lock_guard lock(p.mu);
  p.slabs.push_back(s);
}

// Lists a slab that no thread holds once enough of its blocks are free.
// Both the thread letting go of a slab and one freeing into it call this
// after their own change, so that one of them sees the other's.
void listIfTakenUp(slab* s, size_t index) {
  if (!s->held.load() && s->freeCount.load() >= takeUpAt(*s)) list(s, index);
}

// Slabs are cut from regions mapped on their own: malloc's aligned blocks
// would leave a gap beside each slab that other blocks then fill, pages
// that are resident for the little they hold.
void* carveSlab() {
  constexpr size_t kRegionBytes = size_t{4} << 20;
  static std::mutex& mu = *new std::mutex;
  static char* next = nullptr;
  static char* end = nullptr;
  std::lock_guard lock(mu);
  if (next == end) {
    // Mapped with a slab to spare, then trimmed to whole aligned slabs.
    void* mem = ::mmap(nullptr, kRegionBytes + kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<uintptr_t>(mem);
    const uintptr_t start = (at + kSlabBytes - 1) & ~(uintptr_t{kSlabBytes} - 1);
    if (start > at) ::munmap(mem, start - at);
    if (start - at < kSlabBytes) ::munmap(reinterpret_cast<char*>(start) + kRegionBytes, kSlabBytes - (start - at));
    next = reinterpret_cast<char*>(start);
    end = next + kRegionBytes;
  }
  void* slab = next;
  next += kSlabBytes;
  return slab;
}

slab* newSlab(size_t index) {
  void* mem = carveSlab();
  gSlabBytes.fetch_add(kSlabBytes, std::memory_order_relaxed);
  auto* s = new (mem) slab{};
  const size_t size = index * 8;
  // As many blocks as fit beside the header and a bit for each.
  size_t blocks = (kSlabBytes - sizeof(slab)) / size, header = 0;
  for (int pass = 0; pass < 2; ++pass) {
    header = (sizeof(slab) + (blocks + 63) / 64 * 8 + 15) / 16 * 16;
    blocks = (kSlabBytes - header) / size;
  }
  s->blockSize = static_cast<uint32_t>(size);
  s->blocks = static_cast<uint32_t>(blocks);
  s->words = static_cast<uint32_t>((blocks + 63) / 64);
  s->first = static_cast<char*>(mem) + header;
  for (uint32_t w = 0; w < s->words; ++w) {
    const size_t bits = std::min<size_t>(64, blocks - w * 64);
    new (&s->freeBits()[w]) std::atomic<uint64_t>(bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1);
  }
  s->freeCount.store(s->blocks, std::memory_order_relaxed);
  s->held.store(true, std::memory_order_relaxed);
  return s;
}

// A thread's hold on one slab of a size: the free bits it took from word
// `word`, not handed out yet.
struct ownPool {
  slab* held;
  uint64_t bits;
  uint32_t word;
};

// Plain data, so that it stays usable while the thread's other objects are
// destroyed (a block taken after that keeps its slab held: the thread is
// ending). `watched` once the thread's end will let go of its slabs.
struct threadPools {
  ownPool pools[kSizes];
  bool watched;
};
thread_local threadPools tPools;

void freeInto(slab* s, void* block, size_t index) {
  const auto at = static_cast<uint32_t>((static_cast<char*>(block) - s->first) / s->blockSize);
  s->freeBits()[at / 64].fetch_or(uint64_t{1} << (at % 64));
  s->freeCount.fetch_add(1);
  listIfTakenUp(s, index);
}

// Lets go of the slab held: the bits taken and not handed out go back.
void letGo(ownPool& own, size_t index) {
  slab* s = own.held;
  if (s == nullptr) return;
  if (own.bits != 0) {
    s->freeBits()[own.word].fetch_or(own.bits);
    s->freeCount.fetch_add(static_cast<uint32_t>(std::popcount(own.bits)));
  }
  own = ownPool{};
  s->held.store(false);
  listIfTakenUp(s, index);
}

struct threadEnd {
  ~threadEnd() {
    for (size_t i = 1; i < kSizes; ++i) letGo(tPools.pools[i], i);
  }
};

void watchThreadEnd() {
  static thread_local threadEnd end;
  (void)end;
  tPools.watched = true;
}

// Takes the free bits of the lowest word of the held slab that has some.
bool takeWord(ownPool& own) {
  slab& s = *own.held;
  std::atomic<uint64_t>* words = s.freeBits();
  for (uint32_t w = 0; w < s.words; ++w) {
    if (words[w].load(std::memory_order_relaxed) == 0) continue;
    const uint64_t bits = words[w].exchange(0);
    if (bits == 0) continue;
    s.freeCount.fetch_sub(static_cast<uint32_t>(std::popcount(bits)));
    own.bits = bits;
    own.word = w;
    return true;
  }
  return false;
}

// A slab of the shared list, held now, or a new one.
slab* takeUp(size_t index) {
  sharedPool& p = shared(index);
  {
    std::lock_guard lock(p.mu);
    if (!p.slabs.empty()) {
      slab* s = p.slabs.back();
      p.slabs.pop_back();
      s->held.store(true);
      s->listed.store(false);
      return s;
    }
  }
  return newSlab(index);
}

// The lowest of the blocks taken and not handed out yet (there is one).
void* handOut(ownPool& own) {
  const auto bit = static_cast<uint32_t>(std::countr_zero(own.bits));
  own.bits &= own.bits - 1;
  return own.held->first + (own.word * 64 + bit) * size_t{own.held->blockSize};
}

void* takeSlow(size_t index, ownPool& own) {
  if (!tPools.watched) watchThreadEnd();
  while (own.held == nullptr || !takeWord(own)) {
    letGo(own, index);
    own.held = takeUp(index);
  }
  return handOut(own);
}

}  // namespace

void* TakePoolBlock(size_t size) {
  const size_t index = (size + 7) / 8;
  ownPool& own = tPools.pools[index];
  return own.bits != 0 ? handOut(own) : takeSlow(index, own);
}

void GivePoolBlock(void* block, size_t size) noexcept {
  const size_t index = (size + 7) / 8;
  freeInto(slabOf(block), block, index);
}

size_t PoolSlabBytes() { return gSlabBytes.load(std::memory_order_relaxed); }

}  // namespace kilncraft::base
