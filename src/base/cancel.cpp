#include "base/cancel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/env.hpp"
#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"

namespace kilncraft::base {

namespace {

std::atomic<int> gSignal{0};
std::atomic<int> gWakeRead{-1};
std::atomic<int> gWakeWrite{-1};
// How often the run has been told to stop (for HoldForTest).
std::atomic<int> gTold{0};
// Set by the signal that starts a stop at once, or by BarStopAtOnce.
std::atomic<bool> gStopping{false};
// The write end of the pipe the stopping thread reads; -1 while there is no
// such thread (the handler then ends the process itself).
std::atomic<int> gStopWrite{-1};
// /dev/null, opened with the stopping thread, and where the standard error
// went before a stop at once pointed it there.
std::atomic<int> gDevNull{-1};
std::atomic<int> gStopErr{2};

// Child process groups, read by the signal handler (no lock there): a slot
// holds a group id or 0.
constexpr size_t kGroupSlots = 256;
std::array<std::atomic<pid_t>, kGroupSlots> gGroups{};

std::once_flag gWakeOnce;

void ensureWakePipe() {
  std::call_once(gWakeOnce, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
  });
}

void killChildGroups() {
  for (auto& g : gGroups) {
    if (const pid_t pgid = g.load(); pgid > 0) ::kill(-pgid, SIGKILL);
  }
}

// Sets the cancellation once; a second INT kills the children's groups, says
// so, and hands the rest of the stop to the stopping thread (the first such
// INT only: later signals change nothing). The message stays the last
// output: what the abandoned work would print goes to /dev/null. Only
// async-signal-safe calls.
void onSignal(int sig) {
  const int saved = errno;
  gTold.fetch_add(1);
  int none = 0;
  if (gSignal.compare_exchange_strong(none, sig)) {
    const int w = gWakeWrite.load();
    if (w >= 0) [[maybe_unused]] auto n = ::write(w, "x", 1);
  } else if (sig == SIGINT && !gStopping.exchange(true)) {
    killChildGroups();
    static constexpr char kText[] = "kilncraft: interrupted again: stopped at once\n";
    [[maybe_unused]] auto n = ::write(2, kText, sizeof kText - 1);
    const int w = gStopWrite.load();
    if (w < 0) ::_exit(130);
    if (const int quiet = gDevNull.load(); quiet >= 0) {
      if (const int err = ::fcntl(2, F_DUPFD_CLOEXEC, 3); err >= 0) gStopErr = err;
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
    }
    if (::write(w, "x", 1) != 1) ::_exit(130);
  }
  errno = saved;
}

// The state below is never destroyed: the stopping thread may use it while
// the main thread runs the static destructors on its way out.
std::mutex& bookkeepingMu() {
  static auto* mu = new std::mutex;
  return *mu;
}

// The registered stop actions, under bookkeepingMu.
struct registeredAction {
  uint64_t id;
  std::function<Status()> action;
};
std::vector<registeredAction>& stopActions() {
  static auto* v = new std::vector<registeredAction>;
  return *v;
}
uint64_t gNextActionID = 0;  // under bookkeepingMu

// Shared by the creations of temporary paths, taken whole by a stop at once.
std::shared_mutex& creationGate() {
  static auto* gate = new std::shared_mutex;
  return *gate;
}

std::mutex gTempMu;
std::vector<std::string>& temps() {
  static auto* v = new std::vector<std::string>;  // never destroyed: used until the process ends
  return *v;
}

void sayOnStderr(const std::string& line) {
  const int fd = gStopErr.load();
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

// The rest of a stop at once, on the stopping thread: the bookkeeping, under
// its lock (after a change under way has ended), newest action first; then,
// once no temporary path is being created, the removal of the registered
// ones. Neither lock is given back. A child started meanwhile goes too.
[[noreturn]] void stopAtOnce() {
  std::unique_lock lock(bookkeepingMu());
  for (auto it = stopActions().rbegin(); it != stopActions().rend(); ++it) {
    Status st;
    try {
      st = it->action();
    } catch (const std::exception& e) {
      st = Fail(Error::New(e.what()));
    }
    if (!st) sayOnStderr("kilncraft: " + st.error().text() + "\n");
  }
  creationGate().lock();
  RemoveRegisteredTemps();
  killChildGroups();
  ::_exit(130);
}

// The stopping thread: waits for the handler's word, with INT, TERM and HUP
// blocked so that no signal interrupts the bookkeeping.
void startStoppingThread() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  gDevNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  try {
    StartThread([fd = fds[0]] {
      char c;
      for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) stopAtOnce();
        if (n < 0 && errno == EINTR) continue;
        gStopWrite = -1;  // cannot happen (the write end stays open); the handler ends the process itself
        return;
      }
    }).detach();
    gStopWrite = fds[1];
  } catch (const std::system_error&) {
    // No thread: the handler ends the process itself.
  }
}

// What /proc/<pid>/stat says of a process: its state (field 3: "R", "S",
// "Z" for a zombie, ...) and its start time in clock ticks since boot (field
// 22); empty texts when it cannot be read.
struct procStat {
  char state = 0;
  std::string start;
};

procStat statOf(std::string_view pid) {
  auto stat = ReadFile("/proc/" + std::string(pid) + "/stat");
  if (!stat) return {};
  const size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return {};
  // Fields after the command name: state is field 3, start time field 22.
  procStat out{.state = (*stat)[close + 2]};
  size_t pos = close + 2;
  for (int field = 3; field < 22 && pos < stat->size(); ++field) {
    pos = stat->find(' ', pos);
    if (pos == std::string::npos) return out;
    ++pos;
  }
  const size_t end = stat->find(' ', pos);
  out.start = stat->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  return out;
}

// A process that has ended: a zombie ("Z") waits only for its parent to
// reap it, and "X" is one being reaped.
bool ended(const procStat& s) { return s.state == 0 || s.state == 'Z' || s.state == 'X'; }

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void InstallCancelHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ensureWakePipe();
    startStoppingThread();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    // A handler is never entered again by another of the three before it
    // has set the cancellation: the first signal taken is the one that
    // stands.
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    // No SA_RESTART: a thread blocked in a system call (an open of a FIFO,
    // a read of a pipe) returns from it with EINTR, so one signal ends the
    // run wherever it waits.
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      // A signal the caller set to be ignored stays ignored, as shells and
      // standard utilities keep it: a run under nohup outlives the hang-up,
      // a background job of a script is not stopped by the terminal's INT.
      struct sigaction was {};
      if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

bool RetryInterrupted(int err) { return err == EINTR && !Cancelled(); }

bool Cancelled() { return gSignal.load(std::memory_order_relaxed) != 0; }

int CancelSignal() { return gSignal.load(); }

void RequestCancel(int sig) {
  ensureWakePipe();
  gTold.fetch_add(1);
  int none = 0;
  if (gSignal.compare_exchange_strong(none, sig) && gWakeWrite >= 0) {
    [[maybe_unused]] auto n = ::write(gWakeWrite, "x", 1);
  }
}

void ResetCancelForTest() {
  gSignal = 0;
  gTold = 0;
  if (const int r = gWakeRead.load(); r >= 0) {
    char buf[64];
    while (::read(r, buf, sizeof buf) > 0) {
    }
  }
}

int CancelWakeFd() {
  ensureWakePipe();
  return gWakeRead.load();
}

int CancelExitCode() {
  const int sig = CancelSignal();
  return sig == 0 ? 0 : 128 + sig;
}

std::string CancelMessage() {
  switch (CancelSignal()) {
    case SIGINT: return "interrupted";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    default: return "cancelled";
  }
}

bool WaitReadableUnlessCancelled(int fd) {
  while (!Cancelled()) {
    // Without the wake descriptor (the system refused a pipe) its entry is
    // ignored and the cancellation is looked at every second.
    pollfd p[2] = {{fd, POLLIN, 0}, {CancelWakeFd(), POLLIN, 0}};
    const int n = ::poll(p, 2, 1000);
    if (n < 0 && errno != EINTR) return true;
    if (n > 0 && p[0].revents != 0) return true;
  }
  return false;
}

void SleepUnlessCancelled(int64_t ns) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  while (!Cancelled()) {
    const int64_t left = (until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    // Without the wake descriptor (the system refused a pipe), the poll is a plain sleep.
    pollfd p{CancelWakeFd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>((left + 999'999) / 1'000'000, 1000)));
  }
}

const Error& ErrCancelled() {
  static const Error e = Error::New("cancelled");
  return e;
}

Status CheckCancelled() {
  if (Cancelled()) return Fail(ErrCancelled());
  return {};
}

void RegisterChildGroup(pid_t pgid) {
  for (auto& g : gGroups) {
    pid_t free = 0;
    if (g.compare_exchange_strong(free, pgid)) return;
  }
}

void ForgetChildGroup(pid_t pgid) {
  for (auto& g : gGroups) {
    pid_t mine = pgid;
    if (g.compare_exchange_strong(mine, 0)) return;
  }
}

std::unique_lock<std::mutex> LockBookkeeping() { return std::unique_lock(bookkeepingMu()); }

StopAction::StopAction(std::function<Status()> action) {
  std::lock_guard lock(bookkeepingMu());
  id_ = ++gNextActionID;
  stopActions().push_back({id_, std::move(action)});
}

StopAction::~StopAction() {
  std::lock_guard lock(bookkeepingMu());
  auto& v = stopActions();
  std::erase_if(v, [this](const registeredAction& a) { return a.id == id_; });
}

void BarStopAtOnce() {
  if (!gStopping.exchange(true)) return;
  for (;;) ::pause();
}

TempCreation::TempCreation() { creationGate().lock_shared(); }

TempCreation::~TempCreation() { creationGate().unlock_shared(); }

void RegisterTemp(const std::string& path) {
  std::lock_guard lock(gTempMu);
  temps().push_back(path);
}

void ForgetTemp(const std::string& path) {
  std::lock_guard lock(gTempMu);
  auto& v = temps();
  if (auto it = std::find(v.rbegin(), v.rend(), path); it != v.rend()) v.erase(std::next(it).base());
}

void RemoveRegisteredTemps() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(gTempMu);
    paths.swap(temps());
  }
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) (void)RemoveAll(*it);
}

std::vector<std::string> RegisteredTemps() {
  std::lock_guard lock(gTempMu);
  return temps();
}

TempRegistration::TempRegistration(std::string path) : path_(std::move(path)) { RegisterTemp(path_); }

TempRegistration::~TempRegistration() { ForgetTemp(path_); }

void HoldForTest(std::string_view path) {
  static const std::string hold = Getenv("KILNCRAFT_TEST_HOLD").value_or("");
  static const int times = [] {
    auto n = ParseUint(Getenv("KILNCRAFT_TEST_HOLD_SIGNALS").value_or("1"), 10, 16);
    return n ? static_cast<int>(*n) : 1;
  }();
  if (hold.empty() || path.find(hold) == std::string_view::npos) return;
  while (gTold.load() < times) {
    // The wake descriptor stays readable once the run is cancelled: the
    // signals after the first are looked for every few milliseconds.
    pollfd p{CancelWakeFd(), POLLIN, 0};
    if (Cancelled()) {
      ::poll(nullptr, 0, 5);
    } else {
      ::poll(&p, 1, 1000);
    }
  }
}

std::string OwnerTag() {
  static const std::string tag = [] {
    const std::string pid = std::to_string(::getpid());
    return pid + "." + statOf(pid).start;
  }();
  return tag;
}

bool OwnerAlive(std::string_view tag) {
  const size_t dot = tag.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view pid = tag.substr(0, dot);
  const std::string_view start = tag.substr(dot + 1);
  if (!allDigits(pid) || !allDigits(start)) return false;
  const procStat s = statOf(pid);
  return !ended(s) && s.start == start;
}

bool ProcessAlive(pid_t pid) { return pid > 0 && !ended(statOf(std::to_string(pid))); }

void RemoveStaleScratch(const std::string& dir, std::string_view prefix) {
  auto entries = ReadDirSorted(dir);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (!e.is_dir() || !std::string_view(e.name).starts_with(prefix)) continue;
    // "<prefix><pid>.<start>-<random>"
    const std::string_view rest = std::string_view(e.name).substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    const std::string_view tag = rest.substr(0, dash);
    const size_t dot = tag.find('.');
    if (dot == std::string_view::npos || !allDigits(tag.substr(0, dot)) || !allDigits(tag.substr(dot + 1))) continue;
    if (tag == OwnerTag() || OwnerAlive(tag)) continue;
    (void)RemoveAll(path::Join(dir, e.name));
  }
}

}  // namespace kilncraft::base
