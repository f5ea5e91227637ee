#include "base/block_pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kilncraft::base {
namespace {

// Blocks of each size are distinct and hold their bytes; freed ones are
// taken again without a new slab, and blocks taken one after another lie
// one after another.
TEST(BlockPoolTest, BlocksAreDistinctReusedAndInAddressOrder) {
  for (size_t size : {size_t{1}, size_t{8}, size_t{24}, size_t{104}, kPoolBlockMax}) {
    const size_t step = (size + 7) / 8 * 8;
    std::vector<void*> blocks;
    std::set<void*> seen;
    for (int i = 0; i < 1000; ++i) {
      void* b = TakePoolBlock(size);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u) << size;
      std::memset(b, i & 0xff, size);
      EXPECT_TRUE(seen.insert(b).second) << size;
      blocks.push_back(b);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[size - 1], i & 0xff) << size;
    }
    for (void* b : blocks) GivePoolBlock(b, size);
    const size_t carved = PoolSlabBytes();
    int ascending = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      blocks[i] = TakePoolBlock(size);
      if (i > 0 && static_cast<char*>(blocks[i]) == static_cast<char*>(blocks[i - 1]) + step) ++ascending;
    }
    EXPECT_EQ(PoolSlabBytes(), carved) << size;
    EXPECT_GE(ascending, 900) << size;  // a slab's end breaks the run
    for (void* b : blocks) GivePoolBlock(b, size);
  }
}

// Blocks taken on one thread and freed on another are taken again by a third
// once both have ended: no new slab is carved for them.
TEST(BlockPoolTest, BlocksFreedOnAnEndedThreadAreReused) {
  constexpr size_t kSize = 232;  // a size no other test of this process uses
  constexpr int kBlocks = 20000;
  std::vector<void*> blocks(kBlocks);
  std::thread([&] {
    for (void*& b : blocks) b = TakePoolBlock(kSize);
  }).join();
  std::thread([&] {
    for (void* b : blocks) GivePoolBlock(b, kSize);
  }).join();
  const size_t carved = PoolSlabBytes();
  std::set<void*> again;
  std::thread([&] {
    for (int i = 0; i < kBlocks; ++i) again.insert(TakePoolBlock(kSize));
    for (void* b : again) GivePoolBlock(b, kSize);
  }).join();
  EXPECT_EQ(PoolSlabBytes(), carved);
  EXPECT_EQ(again.size(), size_t{kBlocks});
}

// Maps whose nodes come from the pools, filled and emptied by several
// threads at once, each map freed on another thread than the one that made
// it.
TEST(BlockPoolTest, PooledMapsAcrossThreads) {
  using pooledMap = std::map<std::string, std::string, std::less<>,
                             PoolAllocator<std::pair<const std::string, std::string>>>;
  constexpr int kThreads = 4, kKeys = 5000;
  std::vector<pooledMap> maps(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&maps, t] {
      for (int i = 0; i < kKeys; ++i) maps[t].emplace(std::to_string(i), std::string(40, static_cast<char>('a' + t)));
      for (int i = 0; i < kKeys; i += 2) maps[t].erase(std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(maps[t].size(), size_t{kKeys / 2});
    EXPECT_EQ(maps[t].at("1"), std::string(40, static_cast<char>('a' + t)));
  }
  // Every map is checked before any is freed: the freeing threads run at once.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&maps, t] { pooledMap().swap(maps[(t + 1) % kThreads]); });
  }
  for (auto& th : threads) th.join();
  for (const auto& m : maps) EXPECT_TRUE(m.empty());
  // Arrays and blocks above the largest pooled size are the plain allocator's.
  PoolAllocator<std::array<char, kPoolBlockMax + 8>> big;
  auto* p = big.allocate(1);
  big.deallocate(p, 1);
  PoolAllocator<int> ints;
  int* arr = ints.allocate(3);
  ints.deallocate(arr, 3);
}

}  // namespace
}  // namespace kilncraft::base
