#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "base/cancel.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/spawn.hpp"
#include "base/text.hpp"

extern char** environ;

namespace kilncraft::base {

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

int MakePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return 0;
}

// A file (not a directory) we may execute.
int CheckExecutable(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0) return 0;
  const int err = errno;
  if (err != ENOSYS && err != EPERM) return err;
  return (st.st_mode & 0111) != 0 ? 0 : EACCES;
}

Error ExecError(const std::string& name, const Error& cause) {
  return Errorf("exec: %s: %w", Quote(name), cause);
}

// The environment of the child: ours with `extra` added, a later entry for
// the same key winning.
std::vector<std::string> ChildEnv(const std::vector<std::string>& extra) {
  const auto key_of = [](const std::string& kv) { return kv.substr(0, kv.find('=')); };
  std::vector<std::string> extras;
  std::set<std::string> keys;
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
    if (keys.insert(key_of(*it)).second) extras.push_back(*it);
  }
  std::reverse(extras.begin(), extras.end());
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string kv = *e;
    if (!keys.contains(key_of(kv))) env.push_back(std::move(kv));
  }
  env.insert(env.end(), extras.begin(), extras.end());
  return env;
}

int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Blocks SIGPIPE in this thread while input is written to the child, and
// swallows one raised by a child that stopped reading.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigpending(&pending_before_);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&pending_before_, SIGPIPE)) {
      timespec zero{};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_, pending_before_;
};

// The interpreter the first line of the script `file` names ("#!PATH ..."),
// when the script is there and that interpreter is not.
std::optional<std::string> MissingInterpreter(const std::string& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  char head[256];
  const ssize_t n = ::read(fd.get(), head, sizeof head);
  if (n < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
  std::string_view line(head + 2, static_cast<size_t>(n) - 2);
  line = line.substr(0, line.find('\n'));
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  line = line.substr(start);
  const std::string interpreter(line.substr(0, line.find_first_of(" \t\r")));
  struct stat st;
  if (interpreter.empty() || ::stat(interpreter.c_str(), &st) == 0) return std::nullopt;
  return interpreter;
}

// The failure to start the program `exe` (errno `err`): "fork/exec EXE:
// ...", naming what is missing where the system's word does not: the
// interpreter of a script that is there, or free file descriptors under
// the limit on open files. The errno stays attached.
Error StartFailure(const std::string& exe, int err) {
  const Error sys = Error::Sys("fork/exec", exe, err);
  std::string why;
  if (err == ENOENT) {
    if (auto interpreter = MissingInterpreter(exe)) {
      why = "the interpreter its first line names, " + *interpreter + ", is not there";
    }
  } else if (err == EMFILE || err == EBADF) {
    why = OpenFilesLimitReason();
  }
  if (why.empty()) return sys;
  return Error::Wrapping(sys.text() + " (" + why + ")", {sys});
}

// Whether we may make `dir` our working directory: 0, or the errno a chdir
// to it would meet.
int CheckEnterable(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

}  // namespace

const Error& ErrNotFound() {
  static const Error err = Error::New("executable file not found in $PATH");
  return err;
}

const Error& ErrDot() {
  static const Error err = Error::New("cannot run executable found relative to current directory");
  return err;
}

Status ProcessResult::status() const {
  if (signal != 0) {
    std::string text = "signal: " + SignalName(signal);
    if (core_dumped) text += " (core dumped)";
    return Fail(text);
  }
  if (exit_code != 0) return Fail("exit status " + std::to_string(exit_code));
  return {};
}

std::string SignalName(int sig) {
  static const char* const kNames[] = {
      nullptr, "hangup", "interrupt", "quit", "illegal instruction", "trace/breakpoint trap", "aborted",
      "bus error", "floating point exception", "killed", "user defined signal 1", "segmentation fault",
      "user defined signal 2", "broken pipe", "alarm clock", "terminated", "stack fault", "child exited",
      "continued", "stopped (signal)", "stopped", "stopped (tty input)", "stopped (tty output)",
      "urgent I/O condition", "CPU time limit exceeded", "file size limit exceeded", "virtual timer expired",
      "profiling timer expired", "window changed", "I/O possible", "power failure", "bad system call",
  };
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return "signal " + std::to_string(sig);
}

namespace {

// Each place a $PATH entry gives `name` (an empty entry: the current
// folder), in the entries' order, until `fn` answers true.
void eachPathCandidate(const std::string& name, const std::function<bool(const std::string&)>& fn) {
  const std::string path_var = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  size_t start = 0;
  while (start <= path_var.size() && !name.empty()) {
    size_t end = path_var.find(':', start);
    if (end == std::string::npos) end = path_var.size();
    std::string dir = path_var.substr(start, end - start);
    if (dir.empty()) dir = ".";  // an empty entry means the current directory
    if (fn(path::Join(dir, name))) return;
    start = end + 1;
  }
}

}  // namespace

Result<std::string> LookPath(const std::string& name, RelativePathEntries relative) {
  if (name.find('/') != std::string::npos) {
    if (const int err = CheckExecutable(name)) {
      return Fail(Error::Wrapping("exec: " + Quote(name) + ": " + ErrnoText(err), {Error::Sys("exec", name, err)}));
    }
    return name;
  }
  std::optional<Result<std::string>> found;
  eachPathCandidate(name, [&](const std::string& candidate) {
    if (!path::IsAbs(candidate) && relative == RelativePathEntries::Skip) return false;
    if (CheckExecutable(candidate) != 0) return false;
    found = path::IsAbs(candidate) ? Result<std::string>(candidate) : Result<std::string>(Fail(ExecError(name, ErrDot())));
    return true;
  });
  if (found) return *found;
  return Fail(ExecError(name, ErrNotFound()));
}

std::optional<std::pair<std::string, int>> UnrunnableOnPath(const std::string& name) {
  std::optional<std::pair<std::string, int>> found;
  eachPathCandidate(name, [&](const std::string& candidate) {
    struct stat st;
    if (!path::IsAbs(candidate) || ::stat(candidate.c_str(), &st) != 0) return false;
    const int err = CheckExecutable(candidate);
    if (err == 0) return true;  // one that runs comes first: none to name
    found = std::pair{candidate, err};
    return true;
  });
  return found;
}

namespace {

// A started child and our ends of its pipes, from StartChild to FinishChild.
struct RunningChild {
  pid_t pid = 0;
  Pipe in, out, err;
  std::optional<SigpipeGuard> guard;  // while input is written
  std::string_view pending_input;
  int64_t deadline = 0;  // 0: none
  bool killed = false;
  bool cancelled = false;  // the run was cancelled: the group was asked to end
  bool reaped = false;
  int wstatus = 0;

  // How long a cancelled child's group has to end after TERM before KILL.
  static constexpr int64_t kCancelGraceNs = 3'000'000'000;
  // With Command::end_group_with_us: the guard that ends the child's group
  // once we end.
  std::unique_ptr<GroupGuard> groupGuard;

  void kill() {
    if (!killed) ::kill(-pid, SIGKILL);
    killed = true;
  }
  void reap() {
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    ForgetChildGroup(pid);
  }
  // Once the run is cancelled: asks the child's group to end (TERM) and
  // gives it a grace period before the KILL.
  void stopIfCancelled() {
    if (cancelled || killed || !Cancelled()) return;
    cancelled = true;
    ::kill(-pid, SIGTERM);
    deadline = NowNs() + kCancelGraceNs;
  }
  // The deadline ran out: the time-out's, or a cancelled child's grace.
  void onDeadline(ProcessResult& result) {
    kill();
    if (!cancelled) result.timed_out = true;
  }
};

// Looks the program up, prepares its pipes and environment and starts it;
// on success only our ends of the pipes stay open.
Status StartChild(const Command& cmd, RunningChild& child) {
  if (cmd.argv.empty()) return Fail("exec: no command");
  if (auto st = CheckCancelled(); !st) return st;
  auto exe = LookPath(cmd.argv[0]);
  if (!exe) return Fail(exe.error());
  if (!cmd.dir.empty()) {
    struct stat st;
    if (::stat(cmd.dir.c_str(), &st) != 0) return Fail(Error::Sys("chdir", cmd.dir, errno));
  }

  // Everything the child needs is prepared before it starts.
  const std::vector<std::string> env = ChildEnv(cmd.extra_env);
  std::vector<char*> argv_c, env_c;
  for (const auto& a : cmd.argv) argv_c.push_back(const_cast<char*>(a.c_str()));
  argv_c.push_back(nullptr);
  for (const auto& e : env) env_c.push_back(const_cast<char*>(e.c_str()));
  env_c.push_back(nullptr);

  const auto sys_fail = [&](int err) { return Fail(StartFailure(*exe, err)); };
  Fd null_in;
  Pipe& in = child.in;
  Pipe& out = child.out;
  Pipe& err = child.err;
  if (cmd.input) {
    if (int e = MakePipe(in)) return sys_fail(e);
  } else {
    null_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_in.get() < 0) return sys_fail(errno);
  }
  const bool capture_out = cmd.output == Command::Capture || cmd.output == Command::CaptureCombined ||
                           cmd.output == Command::CaptureStdout;
  const bool capture_err = cmd.output == Command::Capture;
  if (capture_out) {
    if (int e = MakePipe(out)) return sys_fail(e);
  }
  if (capture_err) {
    if (int e = MakePipe(err)) return sys_fail(e);
  }

  const int child_in = cmd.input ? in.read.get() : null_in.get();
  const int child_out = capture_out ? out.write.get() : (cmd.output == Command::PassToStderr ? 2 : 1);
  const int child_err = capture_err ? err.write.get() : (cmd.output == Command::CaptureCombined ? child_out : 2);

  // The guard comes first: a child is never without it.
  if (cmd.end_group_with_us) {
    child.groupGuard = std::make_unique<GroupGuard>();
    if (int e = child.groupGuard->Start(RunningChild::kCancelGraceNs, cmd.guard_holds_fd)) return sys_fail(e);
  }
  // Not fork: the child shares our memory until it execs (Spawn).
  if (int e = Spawn(child.pid, exe->c_str(), cmd.dir, {child_in, child_out, child_err}, argv_c.data(),
                    env_c.data())) {
    // The child reports one number: a directory we cannot enter is named
    // as such, as a chdir before the exec would be.
    if (int d = cmd.dir.empty() ? 0 : CheckEnterable(cmd.dir)) return Fail(Error::Sys("chdir", cmd.dir, d));
    return sys_fail(e);
  }
  RegisterChildGroup(child.pid);
  if (child.groupGuard) child.groupGuard->Watch(child.pid);

  // Parent: drop the child's ends so end-of-file arrives when it is done.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  null_in.reset();

  if (cmd.input) {
    child.guard.emplace();
    child.pending_input = *cmd.input;
    SetNonBlocking(in.write.get());
    if (child.pending_input.empty()) in.write.reset();
  }
  child.deadline = cmd.timeout_ns > 0 ? NowNs() + cmd.timeout_ns : 0;
  return {};
}

// Feeds the child its input and collects its output until every pipe is
// closed, or, past the deadline, kills it, reaps it and takes only what is
// already buffered. A failed poll kills and reaps the child.
Status ReadChild(RunningChild& child, std::string* out_text, ProcessResult& result) {
  char buf[65536];
  for (;;) {
    pollfd fds[4];  // output, errors, input, and the cancellation's wake descriptor
    std::string* sinks[4] = {};
    int n = 0;
    if (child.out.read.get() >= 0) {
      fds[n] = {child.out.read.get(), POLLIN, 0};
      sinks[n++] = out_text;
    }
    if (child.err.read.get() >= 0) {
      fds[n] = {child.err.read.get(), POLLIN, 0};
      sinks[n++] = &result.err;
    }
    if (child.in.write.get() >= 0) fds[n++] = {child.in.write.get(), POLLOUT, 0};
    if (n == 0) return {};
    child.stopIfCancelled();
    const int pipes = n;
    if (!child.cancelled && CancelWakeFd() >= 0) fds[n++] = {CancelWakeFd(), POLLIN, 0};
    int wait_ms = -1;
    if (child.deadline != 0 && !child.killed) {
      const int64_t left = child.deadline - NowNs();
      if (left <= 0) {
        child.onDeadline(result);
        continue;
      }
      wait_ms = static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, 1000));
    }
    if (child.killed && !child.reaped) {
      // After a kill, stop waiting for descendants that still hold the pipes:
      // reap the child and take only what is already buffered.
      child.reap();
      for (int i = 0; i < pipes; ++i) {
        if (sinks[i] == nullptr) continue;
        SetNonBlocking(fds[i].fd);
        for (ssize_t r; (r = ::read(fds[i].fd, buf, sizeof buf)) > 0;) sinks[i]->append(buf, static_cast<size_t>(r));
      }
      child.out.read.reset();
      child.err.read.reset();
      child.in.write.reset();
      return {};
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      child.kill();
      child.reap();
      return Fail(Error::Sys("poll", "", e));
    }
    for (int i = 0; i < pipes; ++i) {
      if (fds[i].revents == 0) continue;
      if (sinks[i] != nullptr) {
        const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
        if (r > 0) {
          sinks[i]->append(buf, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          (fds[i].fd == child.out.read.get() ? child.out.read : child.err.read).reset();
        }
      } else {
        const ssize_t w = ::write(fds[i].fd, child.pending_input.data(), child.pending_input.size());
        if (w > 0) child.pending_input.remove_prefix(static_cast<size_t>(w));
        // A child that stops reading (EPIPE) just gets no more input.
        if (child.pending_input.empty() || (w < 0 && errno != EINTR && errno != EAGAIN)) child.in.write.reset();
      }
    }
  }
}

// With every pipe closed, waits for the child, still honouring the
// deadline and the cancellation, and records how it ended.
Status FinishChild(RunningChild& child, ProcessResult& result) {
  // The child's pidfd polls readable when it ends; where the kernel has
  // none, the wait looks again every 20 ms.
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  while (!child.reaped) {
    child.stopIfCancelled();
    const pid_t w = ::waitpid(child.pid, &child.wstatus, WNOHANG);
    if (w == child.pid) {
      child.reaped = true;
      ForgetChildGroup(child.pid);
      break;
    }
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::Sys("wait", "", errno));
    }
    int wait_ms = -1;
    if (child.deadline != 0 && !child.killed) {
      const int64_t left = child.deadline - NowNs();
      if (left <= 0) {
        child.onDeadline(result);
        continue;
      }
      wait_ms = static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, 1000));
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (pidfd.get() >= 0) {
      fds[n++] = {pidfd.get(), POLLIN, 0};
    } else {
      wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);
    }
    if (!child.cancelled && CancelWakeFd() >= 0) fds[n++] = {CancelWakeFd(), POLLIN, 0};
    ::poll(fds, n, wait_ms);
  }
  if (WIFEXITED(child.wstatus)) {
    result.exit_code = WEXITSTATUS(child.wstatus);
  } else if (WIFSIGNALED(child.wstatus)) {
    result.signal = WTERMSIG(child.wstatus);
    result.core_dumped = WCOREDUMP(child.wstatus);
  }
  return {};
}

}  // namespace

Result<ProcessResult> RunProcess(const Command& cmd) {
  RunningChild child;
  if (auto st = StartChild(cmd, child); !st) return Fail(st.error());
  ProcessResult result;
  std::string* const out_text = cmd.output == Command::CaptureCombined ? &result.combined : &result.out;
  if (auto st = ReadChild(child, out_text, result); !st) return Fail(st.error());
  if (auto st = FinishChild(child, result); !st) return Fail(st.error());
  // What the child started and left running ends with it.
  if (child.groupGuard) child.groupGuard->Release();
  if (child.cancelled) return Fail(ErrCancelled());
  return result;
}

Result<std::string> ProcessOutput(const Command& cmd) {
  auto r = RunProcess(cmd);
  if (!r) return Fail(r.error());
  if (auto st = r->status(); !st) return Fail(st.error());
  return cmd.output == Command::CaptureCombined ? std::move(r->combined) : std::move(r->out);
}

Command GitCommand(const std::string& dir, const std::vector<std::string>& args) {
  Command cmd;
  cmd.argv.reserve(args.size() + 1);
  cmd.argv.push_back("git");
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.dir = dir;
  return cmd;
}

Result<std::string> CapturedOutput(Command cmd) {
  cmd.output = Command::Capture;
  auto r = RunProcess(cmd);
  if (!r) return Fail(Error::Wrapping("", {r.error()}));
  if (auto st = r->status(); !st) {
    return Fail(Error::Wrapping(std::string(TrimSpace(r->out + r->err)), {st.error()}));
  }
  return std::move(r->out);
}

}  // namespace kilncraft::base
