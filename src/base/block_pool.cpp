#include "base/block_pool.hpp"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace kilncraft::base {

namespace {

constexpr size_t kSizes = kPoolBlockMax / 8 + 1;  // one pool per multiple of 8 bytes
constexpr size_t kSlabBytes = size_t{64} << 10;
// A thread's own list goes down to kHandOver blocks once it holds twice that.
constexpr size_t kHandOver = 256;

struct freeBlock {
  freeBlock* next;
};

// `count` free blocks linked from `head`.
struct run {
  freeBlock* head = nullptr;
  size_t count = 0;
};

// The blocks of one size that threads handed over.
struct sharedPool {
  std::mutex mu;
  std::vector<run> runs;
};

// Never destroyed: blocks come back at any time, until the very end.
sharedPool& shared(size_t index) {
  static sharedPool* pools = new sharedPool[kSizes];
  return pools[index];
}

std::atomic<size_t> gSlabBytes{0};

struct ownPool {
  freeBlock* head;
  size_t count;
  char* next;  // the unused rest of the last slab
  char* end;
};

// Plain data, so that it stays usable while the thread's other objects are
// destroyed. `watched` once the thread's end will hand its blocks over,
// `ended` once it has.
struct threadPools {
  ownPool pools[kSizes];
  bool watched;
  bool ended;
};
thread_local threadPools tPools;

void handOver(size_t index, run r) {
  if (r.count == 0) return;
  sharedPool& s = shared(index);
  std::lock_guard lock(s.mu);
  s.runs.push_back(r);
}

// At the end of a thread: its free blocks, and the rest of its slabs cut
// into blocks, go to the shared pools.
struct threadEnd {
  ~threadEnd() {
    for (size_t i = 1; i < kSizes; ++i) {
      ownPool& p = tPools.pools[i];
      const size_t size = i * 8;
      for (; p.next != nullptr && p.next + size <= p.end; p.next += size) {
        auto* b = reinterpret_cast<freeBlock*>(p.next);
        b->next = p.head;
        p.head = b;
        ++p.count;
      }
      handOver(i, {p.head, p.count});
      p = ownPool{};
    }
    tPools.ended = true;
  }
};

void watchThreadEnd() {
  static thread_local threadEnd end;
  (void)end;
  tPools.watched = true;
}

void* takeSlow(size_t index, ownPool& own) {
  if (!tPools.watched && !tPools.ended) watchThreadEnd();
  {
    sharedPool& s = shared(index);
    std::lock_guard lock(s.mu);
    if (!s.runs.empty()) {
      run r = s.runs.back();
      s.runs.pop_back();
      freeBlock* b = r.head;
      if (tPools.ended) {
        // Nothing is kept by a thread that has ended.
        if (b->next != nullptr) s.runs.push_back({b->next, r.count - 1});
      } else {
        own.head = b->next;
        own.count = r.count - 1;
      }
      return b;
    }
  }
  const size_t size = index * 8;
  if (tPools.ended) return ::operator new(size);
  if (own.next == nullptr || own.next + size > own.end) {
    own.next = static_cast<char*>(::operator new(kSlabBytes));
    own.end = own.next + kSlabBytes;
    gSlabBytes.fetch_add(kSlabBytes, std::memory_order_relaxed);
  }
  void* b = own.next;
  own.next += size;
  return b;
}

}  // namespace

void* TakePoolBlock(size_t size) {
  const size_t index = (size + 7) / 8;
  ownPool& own = tPools.pools[index];
  if (freeBlock* b = own.head; b != nullptr) {
    own.head = b->next;
    --own.count;
    return b;
  }
  return takeSlow(index, own);
}

void GivePoolBlock(void* block, size_t size) noexcept {
  const size_t index = (size + 7) / 8;
  auto* b = static_cast<freeBlock*>(block);
  if (tPools.ended) {
    b->next = nullptr;
    handOver(index, {b, 1});
    return;
  }
  if (!tPools.watched) watchThreadEnd();
  ownPool& own = tPools.pools[index];
  b->next = own.head;
  own.head = b;
  if (++own.count < 2 * kHandOver) return;
  // The most recently freed kHandOver stay; the rest go.
  freeBlock* last = own.head;
  for (size_t i = 1; i < kHandOver; ++i) last = last->next;
  const run rest{last->next, own.count - kHandOver};
  last->next = nullptr;
  own.count = kHandOver;
  handOver(index, rest);
}

size_t PoolSlabBytes() { return gSlabBytes.load(std::memory_order_relaxed); }

}  // namespace kilncraft::base
