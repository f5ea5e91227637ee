#include "base/workpool.hpp"

#include "base/cancel.hpp"
#include "base/hugepages.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kilncraft::base {

namespace {

// One RunPool call: its items, handed out in order, and the threads still
// taking them.
struct poolJob {
  const std::function<void(size_t)>& fn;
  const size_t items;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  size_t working = 0;  // helpers still taking items

  void work() {
    for (size_t i = next.fetch_add(1); i < items; i = next.fetch_add(1)) fn(i);
  }
  // A helper is done with this job.
  void leave() {
    std::lock_guard lock(mu);
    if (--working == 0) cv.notify_one();
  }
  // Returns once every helper has left.
  void await() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return working == 0; });
  }
};

// A helper thread, parked between calls. Starting a thread costs more than
// many of the jobs handed to it (its stack is mapped and faulted in anew,
// and a run makes dozens of short pools), so helpers are kept and reused
// for the rest of the run.
struct helper {
  std::mutex mu;
  std::condition_variable cv;
  poolJob* job = nullptr;  // set by the caller that wakes it

  void start(poolJob* j) {
    std::lock_guard lock(mu);
    job = j;
    cv.notify_one();
  }
  poolJob* wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return job != nullptr; });
    return std::exchange(job, nullptr);
  }
};

class helperThreads {
 public:
  // An idle helper, or a new one; nullptr when the system refuses a thread.
  helper* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        helper* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    auto* h = new helper;
    try {
      StartThread([this, h] { loop(h); }).detach();
    } catch (const std::system_error&) {
      delete h;
      return nullptr;
    }
    return h;
  }

 private:
  void loop(helper* h) {
    AdviseThreadHeap();
    for (;;) {
      poolJob* job = h->wait();
      job->work();
      {
        std::lock_guard lock(mu_);
        idle_.push_back(h);
      }
      job->leave();  // the job lives until its caller has seen every helper leave
    }
  }

  std::mutex mu_;
  std::vector<helper*> idle_;
};

// Never destroyed: parked helpers wait in it until the process ends.
std::atomic<helperThreads*> gHelpers{nullptr};
std::once_flag gHelpersOnce;

helperThreads& helpers() {
  std::call_once(gHelpersOnce, [] {
    gHelpers = new helperThreads;
    // A forked child has only the thread that forked: the parent's helpers
    // are not there to wake, so the child starts with none of its own.
    pthread_atfork(nullptr, nullptr, [] { gHelpers = new helperThreads; });
  });
  return *gHelpers;
}

}  // namespace

void RunPool(size_t items, int workers, const std::function<void(size_t)>& fn) {
  const size_t threads = std::min({static_cast<size_t>(std::max(workers, 1)), items,
                                   static_cast<size_t>(kMaxPoolThreads)});
  if (threads <= 1) {
    for (size_t i = 0; i < items; ++i) fn(i);
    return;
  }
  poolJob job{fn, items};
  for (size_t t = 1; t < threads; ++t) {
    helper* h = helpers().take();
    if (h == nullptr) break;  // no more threads to be had: the ones running share the rest
    {
      std::lock_guard lock(job.mu);
      ++job.working;
    }
    h->start(&job);
  }
  // The caller takes items too, then waits for the helpers: also when its
  // own item throws, since they still hold the job.
  struct awaitHelpers {
    poolJob& job;
    ~awaitHelpers() { job.await(); }
  } waiting{job};
  job.work();
}

Status RunPoolFirstFailure(size_t items, int workers, const std::function<Status(size_t)>& fn) {
  std::vector<Status> done(items);
  // A cancelled run takes no more jobs: each one not yet started fails
  // with the cancellation.
  RunPool(items, workers, [&](size_t i) { done[i] = Cancelled() ? Fail(ErrCancelled()) : fn(i); });
  for (Status& st : done) {
    if (!st) return st;
  }
  return {};
}

int FileWorkers() {
  constexpr unsigned kMaxWorkers = 8;
  static const int workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers));
  return workers;
}

int FileWorkersWithin(int descriptors) {
  const int workers = FileWorkers();
  struct rlimit limit;
  if (descriptors <= 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return workers;
  const rlim_t share = limit.rlim_cur / 4 / static_cast<rlim_t>(descriptors);
  return static_cast<int>(std::clamp<rlim_t>(share, 1, static_cast<rlim_t>(workers)));
}

int SyncedWriteWorkers() { return 4 * FileWorkers(); }

SerialWorker::SerialWorker(size_t max_waiting) : max_waiting_(std::max<size_t>(max_waiting, 1)) {
  try {
    worker_ = StartThread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: Push runs each job on the caller's thread.
  }
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Status SerialWorker::Push(std::move_only_function<Status()> job) {
  if (!worker_.joinable()) {
    if (failed_) failed_ = job();
    return failed_;
  }
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return waiting_.size() < max_waiting_; });
  if (!failed_) return failed_;
  waiting_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
  return {};
}

Status SerialWorker::Wait() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
  return failed_;
}

void SerialWorker::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, nothing left
    std::move_only_function<Status()> job = std::move(waiting_.front());
    waiting_.pop_front();
    const bool skip = !failed_;
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // room for the next job
    Status st;
    if (!skip) st = job();
    job = nullptr;  // what it holds is freed here, not on the caller's thread
    lock.lock();
    busy_ = false;
    if (!st) failed_ = std::move(st);
    changed_.notify_all();
  }
}

}  // namespace kilncraft::base
