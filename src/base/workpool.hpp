// A pool of worker threads for independent jobs over a list. The helper
// threads are started when first needed and kept, parked, for later calls.
//
//   base::RunPool(files.size(), jobs, [&](size_t i) { results[i] = work(files[i]); });
//
// Indexes are handed out in list order, one at a time, to at most
// min(workers, items, kMaxPoolThreads) threads; the calling thread is one of
// them, so a pool of one runs everything on the caller. A worker count of
// zero or less counts as one. When the system refuses another thread, the
// threads already running (the caller included) share the remaining items:
// every item is still done and nothing is thrown. RunPool returns once every
// call has returned. `fn` must not throw; results and errors go into slots
// the caller owns (one per index), shared state needs its own lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "base/errors.hpp"

namespace kilncraft::base {

// The most threads a pool runs, whatever count it is given.
inline constexpr int kMaxPoolThreads = 256;

// Calls fn(i) once for every i in [0, items).
void RunPool(size_t items, int workers, const std::function<void(size_t)>& fn);

// RunPool of jobs that may fail: every job runs, and the answer is the
// failure of the first failing job in item order, as if run one by one.
// Once the run is cancelled (cancel.hpp) no further job starts: each one
// left fails with ErrCancelled().
Status RunPoolFirstFailure(size_t items, int workers, const std::function<Status(size_t)>& fn);

// The number of workers for independent file jobs (reading, hashing): the
// hardware threads, at most 8.
int FileWorkers();

// FileWorkers, fewer under a low open-file limit: each worker holds up to
// `descriptors` files open at once, and the workers together take at most a
// quarter of the limit (at least one worker), leaving the rest to what the
// command holds besides.
int FileWorkersWithin(int descriptors);

// The number of workers for jobs that mostly wait for the disk, each writing
// and syncing whole files: four per file worker, so that many syncs are in
// flight at once.
int SyncedWriteWorkers();

// One thread of its own that runs the jobs handed to it one after the
// other, in the order they were handed over, while the caller goes on (a
// writer beside the work that makes what it writes).
//
//   base::SerialWorker writer;
//   for (...) if (auto st = writer.Push([page = std::move(page)] { return write(page); }); !st) return st;
//   if (auto st = writer.Wait(); !st) return st;
//
// Once a job has failed, the later ones are dropped unrun, and Push refuses
// new ones with that failure. Every job handed over is destroyed on the
// worker's thread (what it holds is freed there, not on the caller's).
// With no thread to be had, Push runs the job on the caller's thread. The
// end of the worker runs what was handed over.
class SerialWorker {
 public:
  // `max_waiting`: jobs handed over and not started, at the most; Push waits
  // for room beyond them.
  explicit SerialWorker(size_t max_waiting = std::numeric_limits<size_t>::max());
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Hands `job` over; the answer is the first failure so far (the caller
  // may stop handing over).
  Status Push(std::move_only_function<Status()> job);
  // Returns once every job handed over has run (or been dropped): the
  // first failure, or success.
  Status Wait();

 private:
  void run();

  const size_t max_waiting_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::move_only_function<Status()>> waiting_;
  bool busy_ = false;
  bool stopping_ = false;
  Status failed_;
  std::thread worker_;
};

}  // namespace kilncraft::base
