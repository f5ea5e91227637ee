#include "base/workpool.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "base/hugepages.hpp"

namespace kilncraft::base {
namespace {

// What one run of the pool did: the calls in the order they started, the
// threads that made them and the most calls running at once.
struct Observed {
  std::vector<size_t> order;
  std::set<std::thread::id> threads;
  int peak = 0;
};

Observed observe(size_t items, int workers) {
  Observed o;
  std::mutex mu;
  std::atomic<int> running{0};
  RunPool(items, workers, [&](size_t i) {
    const int now = ++running;
    {
      std::lock_guard lock(mu);
      o.order.push_back(i);
      o.threads.insert(std::this_thread::get_id());
      o.peak = std::max(o.peak, now);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --running;
  });
  return o;
}

TEST(RunPool, ThreadCountAndCoverage) {
  struct Case {
    size_t items;
    int workers;
    size_t maxThreads;
  };
  const Case cases[] = {
      {0, 4, 0},           // nothing to do: no call, no thread
      {5, 0, 1},           // zero or fewer workers: one
      {5, -3, 1},
      {5, 1, 1},
      {3, 8, 3},           // never more threads than items
      {40, 4, 4},
      {600, 100000, kMaxPoolThreads},  // a huge count is capped
      {300, 1000000, kMaxPoolThreads},
  };
  for (const auto& c : cases) {
    const Observed o = observe(c.items, c.workers);
    std::vector<size_t> sorted = o.order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<size_t> all(c.items);
    for (size_t i = 0; i < c.items; ++i) all[i] = i;
    EXPECT_EQ(sorted, all) << c.items << " items, " << c.workers << " workers: each index exactly once";
    EXPECT_LE(o.threads.size(), c.maxThreads) << c.items << " items, " << c.workers << " workers";
    EXPECT_LE(static_cast<size_t>(o.peak), c.maxThreads) << c.items << " items, " << c.workers << " workers";
    if (c.maxThreads == 1 && c.items > 0) {
      EXPECT_EQ(*o.threads.begin(), std::this_thread::get_id()) << "a pool of one runs on the caller";
    }
  }
}

TEST(RunPool, HandsItemsOutInListOrder) {
  // One worker sees the list as it is.
  Observed one = observe(20, 1);
  std::vector<size_t> want(20);
  for (size_t i = 0; i < want.size(); ++i) want[i] = i;
  EXPECT_EQ(one.order, want);

  // With several, an item is handed out only after every earlier one: when
  // item i starts, at most `workers - 1` earlier items have not started yet.
  constexpr int kWorkers = 4;
  std::mutex mu;
  std::vector<bool> started(200, false);
  size_t worstGap = 0;
  RunPool(started.size(), kWorkers, [&](size_t i) {
    std::lock_guard lock(mu);
    started[i] = true;
    size_t missing = 0;
    for (size_t j = 0; j < i; ++j) missing += started[j] ? 0 : 1;
    worstGap = std::max(worstGap, missing);
  });
  EXPECT_LT(worstGap, static_cast<size_t>(kWorkers));
}

// Every job runs; the failure told is the first in item order, whichever
// job failed first in time.
TEST(RunPool, FirstFailureInItemOrder) {
  struct testCase {
    std::vector<int> failing;  // items that fail
    int want;                  // the item named, -1 for success
  };
  for (const testCase& c : std::vector<testCase>{{{}, -1}, {{7}, 7}, {{3, 40, 90}, 3}, {{0, 99}, 0}}) {
    std::atomic<int> ran{0};
    const auto st = kilncraft::base::RunPoolFirstFailure(100, 8, [&](size_t i) -> kilncraft::base::Status {
      ++ran;
      // Later items fail sooner, so time order is not item order.
      for (int f : c.failing) {
        if (static_cast<size_t>(f) == i) {
          std::this_thread::sleep_for(std::chrono::microseconds(100 * (100 - f)));
          return kilncraft::base::Fail(kilncraft::base::Sprintf("item %d", f));
        }
      }
      return {};
    });
    EXPECT_EQ(ran.load(), 100);
    if (c.want < 0) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), kilncraft::base::Sprintf("item %d", c.want));
    }
  }
}

TEST(RunPool, RunsInAForkedChild) {
  // The parent's helper threads are started (and parked) first; a forked
  // child has none of them, and its own pools must still get every item done.
  observe(64, 4);
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    ::alarm(20);  // a pool waiting on helpers that are not there ends here
    std::atomic<size_t> done{0};
    RunPool(64, 4, [&](size_t) { ++done; });
    ::_exit(done == 64 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child's pool never finished";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Whether the mapping holding `at` is marked for huge pages (its VmFlags
// carry "hg"), from /proc/self/smaps.
bool markedForHugePages(uintptr_t at) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = lo <= at && at < hi;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line.find(" hg") != std::string::npos;
    }
  }
  return false;
}

TEST(RunPool, WorkerHeapsOnHugePagesWhenAsked) {
#if defined(KILNCRAFT_SANITIZED_BUILD)
  GTEST_SKIP() << "the sanitizer's allocator has no glibc heaps to advise";
#endif
  if (::access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0) {
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  }
  // In a fresh run of this test alone: the choice holds for the rest of the
  // process, and its helper threads and their heaps start after it (a
  // forked child would take over the heaps of earlier tests' threads).
  constexpr const char* kChildMark = "KC_TEST_HUGE_PAGE_HEAPS_CHILD";
  if (std::getenv(kChildMark) == nullptr) {
    std::string filter = "--gtest_filter=RunPool.WorkerHeapsOnHugePagesWhenAsked";
    std::string exe = "/proc/self/exe";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    std::vector<std::string> env{std::string(kChildMark) + "=1"};
    std::vector<char*> envp{env[0].data()};
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child's pool never finished";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a block lost its bytes, 3: a worker's heap is not marked, 4: no helper ran, 5: the calling thread's heap is not marked";
    return;
  }
  {
    ::alarm(20);
    UseHugePageHeaps();
    constexpr size_t kThreads = 4;
    std::barrier together(kThreads);  // each thread takes one block
    std::vector<char*> blocks(kThreads);
    RunPool(kThreads, kThreads, [&](size_t i) {
      blocks[i] = static_cast<char*>(std::malloc(100));
      if (blocks[i] != nullptr) std::fill_n(blocks[i], 100, static_cast<char>(i));
      together.arrive_and_wait();
    });
    const auto brk = reinterpret_cast<uintptr_t>(::sbrk(0));
    if (!markedForHugePages(brk - 1)) ::_exit(5);  // the calling thread's heap, grown
    int helpers = 0;
    for (size_t i = 0; i < kThreads; ++i) {
      const auto at = reinterpret_cast<uintptr_t>(blocks[i]);
      if (blocks[i] == nullptr || blocks[i][99] != static_cast<char>(i)) ::_exit(2);
      if (at < brk) continue;  // the calling thread's block, from the main arena
      ++helpers;
      if (!markedForHugePages(at)) ::_exit(3);
    }
    ::_exit(helpers >= 1 ? 0 : 4);
  }
}

// The jobs run in the order handed over, off the caller's thread; after a
// failure the later ones are dropped unrun, yet each is destroyed on the
// worker's thread; Wait and Push then say the first failure.
TEST(SerialWorker, RunsInOrderAndDropsWhatFollowsAFailure) {
  struct noted {
    std::thread::id* freedOn;
    ~noted() {
      if (freedOn != nullptr) *freedOn = std::this_thread::get_id();
    }
    explicit noted(std::thread::id* at) : freedOn(at) {}
    noted(noted&& o) noexcept : freedOn(std::exchange(o.freedOn, nullptr)) {}
  };
  std::vector<int> ran;
  std::thread::id ranOn, droppedFreedOn;
  {
    SerialWorker worker(/*max_waiting=*/2);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(worker.Push([&, i]() -> Status {
        ranOn = std::this_thread::get_id();
        ran.push_back(i);
        return {};
      }));
    }
    EXPECT_TRUE(worker.Wait());
    // The failure is not known yet when the next job is handed over.
    std::promise<void> go;
    ASSERT_TRUE(worker.Push([gate = go.get_future()]() mutable -> Status {
      gate.wait();
      return Fail(Errorf("job %d failed", 5));
    }));
    ASSERT_TRUE(worker.Push([&, keep = noted(&droppedFreedOn)]() -> Status {
      ran.push_back(6);
      return {};
    }));
    go.set_value();
    const Status st = worker.Wait();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "job 5 failed");
    EXPECT_EQ(worker.Push([]() -> Status { return {}; }).error().text(), "job 5 failed");
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_NE(droppedFreedOn, std::thread::id());
  EXPECT_NE(droppedFreedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace kilncraft::base
