// Stopping a run cleanly: one cancellation for the whole process, and one
// register of the temporary paths the run creates.
//
// The program installs the handlers once (InstallCancelHandlers). INT, TERM
// and HUP then set the cancellation and interrupt the system call the
// receiving thread (the main thread: the threads the program starts block
// them) is blocked in (no automatic restart): an open of a FIFO or a read
// of a pipe returns EINTR, and a loop around such a call retries only while
// the run goes on (RetryInterrupted). Loops that may run long
// (the worker pool, copy and hash loops, HTTP transfers, child waits) ask
// Cancelled() and give up with an error wrapping ErrCancelled().
//
// A second INT stops the run at once: the handler kills the children's
// process groups and says "kilncraft: interrupted again: stopped at once",
// the run's last output (what the abandoned work would still print is
// dropped); then a thread of its own, which no signal interrupts, finishes
// the run's bookkeeping (the registered StopActions, under the bookkeeping
// lock, then the removal of the registered temporary paths) and ends the
// process with 130. The work under way is abandoned, the records of what it
// did are not; further signals change nothing. Only KILL leaves them as they
// are.
//
// Every temporary path a run creates (a "*.tmp" target, a staging directory,
// a scratch tree, a download) is registered before it is created and
// forgotten once it is renamed into place or removed; what is still
// registered when the run ends (success, error or cancellation) is removed
// by RemoveRegisteredTemps().
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::base {

// Installs the INT, TERM and HUP handlers (once; later calls do nothing). A
// signal whose disposition is already "ignore" (nohup, a background job of
// a non-interactive shell) is left ignored. A handler runs with the other
// two blocked, and the threads the program starts (StartThread) block all
// three: the thread that installed them takes them one at a time, in the
// order they come, so the first one sent is the one the run ends with.
void InstallCancelHandlers();
// A thread running `f`, started with INT, TERM and HUP blocked (it inherits
// that mask): the cancellation reaches it through Cancelled() and the wake
// descriptor, never by a handler of its own.
template <class F>
std::thread StartThread(F&& f) {
  sigset_t cancel, was;
  sigemptyset(&cancel);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&cancel, sig);
  ::pthread_sigmask(SIG_BLOCK, &cancel, &was);
  struct restore {
    sigset_t mask;
    ~restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restoreMask{was};
  return std::thread(std::forward<F>(f));
}
// True when a system call that failed with `err` is to be made again: a
// signal interrupted it (EINTR) and the run is not cancelled.
bool RetryInterrupted(int err);
// True once the run has been cancelled.
bool Cancelled();
// The signal that cancelled the run (SIGINT, SIGTERM, SIGHUP), or 0.
int CancelSignal();
// Cancels the run as if `sig` had arrived (for callers and tests that stop
// a run themselves).
void RequestCancel(int sig);
// Clears the cancellation; only for tests that run several cases in one
// process.
void ResetCancelForTest();
// A descriptor that polls readable once the run is cancelled (and stays
// so), for waits that poll other descriptors too; -1 only when the system
// refused a pipe.
int CancelWakeFd();
// The exit code of a cancelled run: 130 for INT, 143 for TERM, 129 for HUP
// (128 + the signal); 0 when not cancelled.
int CancelExitCode();
// The message printed when a cancelled run ends: "interrupted", "terminated"
// or "hangup".
std::string CancelMessage();

// Waits until `fd` has something to read (or its end, or an error, which
// the read then reports): true; false once the run is cancelled. A read
// that blocks can miss the signal that would interrupt it, by starting just
// after it landed: waiting here first, it cannot.
bool WaitReadableUnlessCancelled(int fd);

// Sleeps for `ns` nanoseconds, or less when the run is cancelled meanwhile.
void SleepUnlessCancelled(int64_t ns);

// The sentinel every "cancelled" error wraps.
const Error& ErrCancelled();
// Fails with "cancelled" (ErrCancelled()) once the run is cancelled.
Status CheckCancelled();

// The process group of a running child, killed with the run on a second INT;
// registered while the child runs.
void RegisterChildGroup(pid_t pgid);
void ForgetChildGroup(pid_t pgid);

// The lock of the run's bookkeeping: hold it while changing what a
// StopAction reads (an archive renamed into place and recorded, a record
// rewritten), so that a stop at once sees either all of a change or none of
// it. A stop at once takes it and never gives it back: a thread waiting for
// it then waits until the process ends.
std::unique_lock<std::mutex> LockBookkeeping();

// Bookkeeping a stop at once still finishes: while the guard lives, a stop
// at once runs `action` with the bookkeeping lock held (the action must not
// take it) before the process ends; a failure is printed
// ("kilncraft: CAUSE"). The guard's construction and end take the lock.
class StopAction {
 public:
  explicit StopAction(std::function<Status()> action);
  ~StopAction();
  StopAction(const StopAction&) = delete;
  StopAction& operator=(const StopAction&) = delete;

 private:
  uint64_t id_;
};

// For the way out of a run whose bookkeeping is done: when a stop at once is
// under way, waits for it to end the process; else no stop at once starts
// from now on (a second INT changes nothing) and the run ends its own way.
void BarStopAtOnce();

// Registers `path` (a file or a directory tree) for removal when the run
// ends. Registering the same path twice needs two forgets. The creation of
// the path and its registration go under one TempCreation.
void RegisterTemp(const std::string& path);
// Drops `path` from the register: it was renamed into place or removed.
void ForgetTemp(const std::string& path);
// Removes every registered path (newest first) and empties the register.
void RemoveRegisteredTemps();
// The registered paths, oldest first (for tests).
std::vector<std::string> RegisteredTemps();

// Registers a temporary path for the life of the guard: it is forgotten
// when the guard goes, whether it was renamed into place or removed.
class TempRegistration {
 public:
  explicit TempRegistration(std::string path);
  ~TempRegistration();
  TempRegistration(const TempRegistration&) = delete;
  TempRegistration& operator=(const TempRegistration&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Held while a temporary path is created and registered, in either order: a
// stop at once removes the registered paths once no creation is under way,
// and no creation starts after that, so none is made after the removal. Keep
// it to the creation and the registration.
class TempCreation {
 public:
  TempCreation();
  ~TempCreation();
  TempCreation(const TempCreation&) = delete;
  TempCreation& operator=(const TempCreation&) = delete;
};

// For tests through the built program: when $KILNCRAFT_TEST_HOLD is set and
// `path` (a temporary path just created, or a step named with the path it
// works on, "publishing PATH", "published PATH") contains its text, waits here until
// the run has been told to stop $KILNCRAFT_TEST_HOLD_SIGNALS times (signals
// caught and RequestCancel calls; 1 when unset, i.e. until it is cancelled),
// so that the signals land while `path` exists.
void HoldForTest(std::string_view path);

// The tag naming this process in scratch trees: "<pid>.<start time>", the
// start time in clock ticks since boot as /proc/<pid>/stat gives it.
std::string OwnerTag();
// True when the process of `tag` (an OwnerTag) still runs: the pid exists,
// started at the same time and has not ended (ProcessAlive).
bool OwnerAlive(std::string_view tag);
// True while process `pid` exists and has not ended: a zombie (ended, not
// yet reaped by its parent) counts as ended.
bool ProcessAlive(pid_t pid);
// Removes the directories "<prefix><tag>-*" in `dir` whose owner is gone
// (killed with KILL, which no handler sees). Names of another form and trees
// of live owners are left alone; failures are ignored (the next run tries
// again).
void RemoveStaleScratch(const std::string& dir, std::string_view prefix);

}  // namespace kilncraft::base
