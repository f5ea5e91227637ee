// Small fixed-size blocks without malloc's per-block overhead, for node
// containers that hold millions of nodes (the members of topdata rows):
//
//   using Members = std::map<std::string, Value, std::less<>,
//                            base::PoolAllocator<std::pair<const std::string, Value>>>;
//
// malloc puts an 8-byte header before each block and rounds the block up to
// 16 bytes, so an 80-byte map node takes 96 bytes and a 104-byte one 112.
// A pool hands out blocks of the exact size (rounded up to 8 bytes) from
// 64 KiB slabs, each with a bitmap of its free blocks. A thread takes
// blocks from one slab it holds, lowest address first, so that blocks taken
// one after another (the nodes of one map) lie one after another, as
// malloc's do; any thread frees into any slab. A slab a thread has let go
// of (full, or at the thread's end) is taken up again by the next thread
// short of blocks once a thirty-second of it is free.
//
// Slabs are never given back: the memory of freed blocks stays with the
// pool of its size for later blocks of that size, for the rest of the
// process. Only single blocks of at most kPoolBlockMax bytes come from a
// pool; anything else is the plain allocator's. Under AddressSanitizer every
// block is the plain allocator's, so that misuse of a freed block is still
// caught.
#pragma once

#include <cstddef>
#include <memory>

namespace kilncraft::base {

// The largest block a pool hands out; larger ones are malloc's.
inline constexpr size_t kPoolBlockMax = 256;

// A block of `size` bytes (1 ... kPoolBlockMax, aligned to 8) from the pool
// of its size, and its return. `size` must be the same at both.
void* TakePoolBlock(size_t size);
void GivePoolBlock(void* block, size_t size) noexcept;

// The bytes the pools of all sizes have carved from slabs so far, for
// measurements.
size_t PoolSlabBytes();

// (KILNCRAFT_SANITIZED_BUILD too: uninstrumented test code shares these
// inline functions with the sanitized libraries.)
#if defined(__SANITIZE_ADDRESS__) || defined(KILNCRAFT_SANITIZED_BUILD)
inline constexpr bool kPoolBlocksPlain = true;
#else
inline constexpr bool kPoolBlocksPlain = false;
#endif

// A standard allocator whose single objects come from the pools.
template <class T>
class PoolAllocator {
 public:
  using value_type = T;

  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (pooled(n)) return static_cast<T*>(TakePoolBlock(sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (pooled(n)) return GivePoolBlock(p, sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static constexpr bool pooled(size_t n) {
    return !kPoolBlocksPlain && n == 1 && sizeof(T) <= kPoolBlockMax && alignof(T) <= 8;
  }
};

}  // namespace kilncraft::base
