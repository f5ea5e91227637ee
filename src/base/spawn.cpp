// The start of a child process and the guard of its process group.
#include "base/spawn.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// What runs in a child before its exec, or in the guard, runs in memory it
// shares with us or copied from us, whose threads (and sanitizer state)
// went on or were left behind: no sanitizer instruments it, and it makes
// raw system calls, none of the C library's wrappers the sanitizers
// intercept.
#define KC_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "thread")))

namespace kilncraft::base {

namespace {

// The kernel's own form of a signal action (rt_sigaction).
struct kernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};
constexpr unsigned long kSigsetSize = sizeof(unsigned long);
constexpr int kLastSignal = 64;

// Sets the action of `sig` to `handler` (SIG_DFL, SIG_IGN).
KC_UNINSTRUMENTED void setAction(int sig, void (*handler)(int)) {
  kernelSigaction act{handler, 0, nullptr, 0};
  ::syscall(SYS_rt_sigaction, sig, &act, nullptr, kSigsetSize);
}

// Unblocks every signal of the calling process.
KC_UNINSTRUMENTED void unblockAll() {
  const unsigned long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kSigsetSize);
}

// Closes every descriptor from `from` up (close_range, else one at a time up
// to the limit).
KC_UNINSTRUMENTED void closeFrom(unsigned from) {
  if (::syscall(SYS_close_range, from, ~0U, 0U) == 0) return;
  struct rlimit lim {};
  const bool known = ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY;
  const rlim_t top = known ? lim.rlim_cur : 65536;
  for (rlim_t fd = from; fd < top; ++fd) ::syscall(SYS_close, static_cast<int>(fd));
}

// What a child does between its start and the exec of its program: the
// plan, on our stack, which the child reads (and answers in `err`) while it
// shares our memory.
struct ChildPlan {
  const char* exe;
  char* const* argv;
  char* const* envp;
  const char* dir;  // null: ours
  std::array<int, 3> fds;
  pid_t parent;      // our process id
  volatile int err;  // the errno of the step that failed, or 0
};

// The child's failure: the errno left in the plan, and its end.
[[noreturn]] KC_UNINSTRUMENTED void childFail(ChildPlan* plan, int err) {
  plan->err = err;
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// The child's side of Spawn, run on a stack of its own in our memory until
// the exec (or its end).
KC_UNINSTRUMENTED int childMain(void* arg) {
  auto* plan = static_cast<ChildPlan*>(arg);
  // Our handlers mean nothing in the child (and would run in our memory):
  // every signal we catch goes back to its default, as does SIGPIPE.
  for (int sig = 1; sig <= kLastSignal; ++sig) {
    kernelSigaction old{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, kSigsetSize) != 0) continue;
    if (sig != SIGPIPE && (old.handler == SIG_IGN || old.handler == SIG_DFL)) continue;
    setAction(sig, SIG_DFL);
  }
  // Its own process group: a cancelled run stops the child and everything
  // it started with one kill of the group.
  if (::syscall(SYS_setpgid, 0, 0) != 0) childFail(plan, errno);
  // It ends with us: killed in any way, we leave no child writing on
  // without us (asked to end as a cancellation asks, TERM). Ended already,
  // we are no longer its parent.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0) childFail(plan, errno);
  if (::syscall(SYS_getppid) != plan->parent) ::syscall(SYS_exit_group, 127);
  // A source among 0, 1 and 2 that is not its own target goes first to the
  // lowest free number above them (fewest descriptors: a tight limit on
  // open files leaves room), so that no target overwrites a source before
  // it is used.
  std::array<int, 3> src = plan->fds;
  for (int fd = 0; fd < 3; ++fd) {
    int& from = src[static_cast<size_t>(fd)];
    if (from >= 3 || from == fd) continue;
    const long moved = ::syscall(SYS_fcntl, from, F_DUPFD, 3);
    if (moved < 0) childFail(plan, errno);
    from = static_cast<int>(moved);
  }
  for (int fd = 0; fd < 3; ++fd) {
    const int from = src[static_cast<size_t>(fd)];
    const long done = from == fd ? ::syscall(SYS_fcntl, fd, F_SETFD, 0) : ::syscall(SYS_dup3, from, fd, 0);
    if (done < 0) childFail(plan, errno);
  }
  if (plan->dir != nullptr && ::syscall(SYS_chdir, plan->dir) != 0) childFail(plan, errno);
  closeFrom(3);
  unblockAll();
  ::syscall(SYS_execve, plan->exe, plan->argv, plan->envp);
  childFail(plan, errno);
}

// Sleeps `ns` nanoseconds.
KC_UNINSTRUMENTED void nap(int64_t ns) {
  struct timespec t {ns / 1'000'000'000, ns % 1'000'000'000};
  ::syscall(SYS_nanosleep, &t, nullptr);
}

// The monotonic clock, in nanoseconds.
KC_UNINSTRUMENTED int64_t monotonicNs() {
  struct timespec t {};
  ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The decimal number at `p` (up to `end`), stepping past it.
KC_UNINSTRUMENTED long readNumber(const char*& p, const char* end) {
  long v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  return v;
}

// Whether the process whose /proc entry is `name` (in the open /proc `proc`)
// belongs to the group `pgid` and is no zombie: its stat line reads
// "PID (NAME) STATE PARENT GROUP ...", NAME possibly holding ')'.
KC_UNINSTRUMENTED bool livesInGroup(long proc, const char* name, pid_t pgid) {
  char path[32];
  size_t n = 0;
  for (; name[n] != 0 && n + 6 < sizeof path; ++n) {
    if (name[n] < '0' || name[n] > '9') return false;
    path[n] = name[n];
  }
  if (n == 0 || name[n] != 0) return false;
  for (const char c : {'/', 's', 't', 'a', 't', '\0'}) path[n++] = c;
  const long fd = ::syscall(SYS_openat, proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // gone meanwhile
  char line[512];
  const long got = ::syscall(SYS_read, fd, line, sizeof line);
  ::syscall(SYS_close, fd);
  if (got <= 0) return false;
  const char* end = line + got;
  const char* close = nullptr;
  for (const char* p = line; p < end; ++p) {
    if (*p == ')') close = p;
  }
  if (close == nullptr || end - close < 5) return false;
  const char state = close[2];
  const char* p = close + 4;
  readNumber(p, end);  // the parent
  if (p < end) ++p;
  return readNumber(p, end) == pgid && state != 'Z' && state != 'X';
}

// Whether a process of the group `pgid` is still there that is no zombie
// (a zombie writes nothing; its reaping is up to whoever adopted it). Any
// doubt answers yes.
KC_UNINSTRUMENTED bool groupLives(pid_t pgid) {
  if (::syscall(SYS_kill, -pgid, 0) != 0) return false;
  const long proc = ::syscall(SYS_openat, AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return true;
  struct entry {  // the kernel's linux_dirent64
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buf[4096];
  bool lives = false;
  for (long n; !lives && (n = ::syscall(SYS_getdents64, proc, buf, sizeof buf)) > 0;) {
    for (long off = 0; off < n && !lives;) {
      const auto* e = reinterpret_cast<const entry*>(buf + off);
      off += e->reclen;
      lives = livesInGroup(proc, e->name, pgid);
    }
  }
  ::syscall(SYS_close, proc);
  return lives;
}

// Asks the process group `pgid` to end (TERM), and gives it `grace_ns`
// before the KILL; returns at once when the group has no live process left.
void endGroup(pid_t pgid, int64_t grace_ns) {
  if (pgid <= 0 || !groupLives(pgid)) return;
  ::syscall(SYS_kill, -pgid, SIGTERM);
  const int64_t until = monotonicNs() + grace_ns;
  while (monotonicNs() < until) {
    if (!groupLives(pgid)) return;
    nap(20'000'000);
  }
  ::syscall(SYS_kill, -pgid, SIGKILL);
}

// The guard: a copy of us holding only its end `life` of the stream
// and, when `keep` is one of ours, that descriptor too. It learns the group
// to end, then waits for the stream's end. Released (we wrote a byte first:
// we ended the group ourselves, or will), it just exits. Otherwise we are
// gone, however we ended: no one is left to wait for a graceful end, so it
// kills the whole group at once and holds `keep` (the lock of what the
// group writes into) until the group has no process left, or `wait_ns` has
// passed.
[[noreturn]] KC_UNINSTRUMENTED void guardMain(int life, int keep, int64_t wait_ns) {
  // A terminal's INT or a job's TERM to our group, or our HUP, is for us:
  // the guard outlives them, in a group of its own, to do its work.
  for (int sig = 1; sig <= kLastSignal; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sig == SIGCHLD || sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE ||
        sig == SIGILL || sig == SIGABRT || sig == SIGTRAP) {
      continue;
    }
    setAction(sig, SIG_IGN);
  }
  unblockAll();
  ::syscall(SYS_setpgid, 0, 0);
  // The two descriptors kept go to 0 and 1, moved above those first so
  // that neither takes the other's place.
  constexpr long kAbove = 16;
  const long lifeAbove = ::syscall(SYS_fcntl, life, F_DUPFD, kAbove);
  const long keepAbove = keep >= 0 ? ::syscall(SYS_fcntl, keep, F_DUPFD, kAbove) : -1;
  if (lifeAbove >= 0) ::syscall(SYS_dup3, lifeAbove, 0, 0);
  if (keepAbove >= 0) ::syscall(SYS_dup3, keepAbove, 1, 0);
  closeFrom(keepAbove >= 0 ? 2 : 1);
  pid_t pgid = 0;
  size_t got = 0;
  char* into = reinterpret_cast<char*>(&pgid);
  while (got < sizeof pgid) {
    const long n = ::syscall(SYS_read, 0, into + got, sizeof pgid - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof pgid) {
    bool released = false;
    char byte;
    while (::syscall(SYS_read, 0, &byte, 1) > 0) released = true;
    if (!released && pgid > 0) {
      ::syscall(SYS_kill, -pgid, SIGKILL);
      const int64_t until = monotonicNs() + wait_ns;
      while (groupLives(pgid) && monotonicNs() < until) nap(2'000'000);
    }
  }
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

// The C library's own clone. A sanitizer may stand in for clone (the thread
// sanitizer does, and takes a clone that shares our memory for a vfork,
// whose child then rewrites the sanitizer's state of our threads in the
// memory it shares with them): the child of Spawn is started by the C
// library's, as posix_spawn starts its own.
using cloneFunc = int (*)(int (*)(void*), void*, int, void*, ...);
cloneFunc libcClone() {
  static const cloneFunc fn = [] {
    void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* sym = libc != nullptr ? ::dlsym(libc, "clone") : nullptr;
    return sym != nullptr ? reinterpret_cast<cloneFunc>(sym) : &::clone;
  }();
  return fn;
}

// Starts the guard as a copy of us (fork, made by the raw call: no handler
// of the C library or of a sanitizer runs in the copy); its pid, or -1
// with errno set.
KC_UNINSTRUMENTED pid_t forkGuard(int life, int keep, int64_t wait_ns) {
  const long pid = ::syscall(SYS_clone, SIGCHLD, 0, nullptr, nullptr, 0);
  if (pid == 0) guardMain(life, keep, wait_ns);
  return static_cast<pid_t>(pid);
}

}  // namespace

int Spawn(pid_t& pid, const char* exe, const std::string& dir, const std::array<int, 3>& std_fds, char* const* argv,
          char* const* envp) {
  // The child shares our memory until it execs (clone with CLONE_VM and
  // CLONE_VFORK, as posix_spawn starts one), so starting it costs the same
  // from a large heap as from a small one, and our pages are not made
  // copy-on-write under the threads still running; posix_spawn itself has
  // no way to make the child end with us.
  ChildPlan plan{exe, argv, envp, dir.empty() ? nullptr : dir.c_str(), std_fds, ::getpid(), 0};
  constexpr size_t kStack = size_t{64} << 10;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  // No signal of ours runs in the child before it has put our handlers
  // aside; ours wait until it has execed.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child =
      libcClone()(childMain, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int cloneErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStack);
  if (child < 0) return cloneErr;
  if (const int err = plan.err; err != 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err;
  }
  pid = child;
  return 0;
}

GroupGuard::~GroupGuard() { Release(); }

int GroupGuard::Start(int64_t grace_ns, int keep_fd) {
  // A stream socket, not a pipe: a byte sent to a guard that is gone (one
  // killed by hand) fails, without a SIGPIPE.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return errno;
  // No signal of ours runs in the copy before it has set its own aside.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = forkGuard(fds[0], keep_fd, grace_ns);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return err;
  }
  pid_ = pid;
  life_ = fds[1];
  grace_ns_ = grace_ns;
  return 0;
}

void GroupGuard::Watch(pid_t pgid) {
  if (life_ < 0) return;
  // Written whole (a few bytes into an empty stream); a guard already gone
  // leaves nothing to tell.
  if (::send(life_, &pgid, sizeof pgid, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof pgid)) pgid_ = pgid;
}

void GroupGuard::Release() {
  if (life_ >= 0) {
    // We live: what is left of the group is asked to end, with its grace;
    // then the guard is told it has nothing to do.
    if (pgid_ > 0) endGroup(pgid_, grace_ns_);
    (void)!::send(life_, "r", 1, MSG_NOSIGNAL);
    ::close(life_);
    life_ = -1;
    pgid_ = -1;
  }
  if (pid_ > 0) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

}  // namespace kilncraft::base
