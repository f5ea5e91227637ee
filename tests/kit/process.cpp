#include "kit/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/cancel.hpp"
#include "kit/kit.hpp"

namespace kilncraft::testkit {

namespace {

// A guard against a hung child, never a pass condition.
constexpr int kGuardMillis = 60000;

// Everything the child needs, prepared before it starts. The tests that
// start children run fake servers and worker threads, and a thread may hold
// a lock of the allocator or of the environment at the moment of a fork; the
// child inherits it held, so between fork and exec it only makes
// async-signal-safe calls: no allocation, no setenv.
struct ChildPlan {
  std::vector<std::string> argv;
  std::vector<char*> cargv;
  std::vector<std::string> env;  // "K=V": ours without unsetEnv and setEnv's keys, then setEnv
  std::vector<char*> cenv;
  std::string dir;
  std::vector<int> ignored;
  int openFiles;
  ChildPlan(const std::vector<std::string>& a, const RunOptions& opts)
      : argv(a), dir(opts.dir), ignored(opts.ignoredSignals), openFiles(opts.openFiles) {
    for (auto& s : argv) cargv.push_back(s.data());
    cargv.push_back(nullptr);
    const auto dropped = [&opts](std::string_view kv) {
      const std::string_view key = kv.substr(0, kv.find('='));
      return std::find(opts.unsetEnv.begin(), opts.unsetEnv.end(), key) != opts.unsetEnv.end() ||
             opts.setEnv.contains(std::string(key));
    };
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (!dropped(*e)) env.emplace_back(*e);
    }
    for (const auto& [k, v] : opts.setEnv) env.push_back(k + "=" + v);
    for (auto& s : env) cenv.push_back(s.data());
    cenv.push_back(nullptr);
  }
};

[[noreturn]] void execChild(const ChildPlan& plan) {
  // The child's INT, TERM and HUP start from the default, whatever the test
  // runner inherited (CI may start it with INT ignored), unless the test
  // asks for them ignored; nothing is blocked.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const bool ignored = std::find(plan.ignored.begin(), plan.ignored.end(), sig) != plan.ignored.end();
    ::signal(sig, ignored ? SIG_IGN : SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!plan.dir.empty() && ::chdir(plan.dir.c_str()) != 0) ::_exit(126);
  if (plan.openFiles > 0) {
    const struct rlimit limit{static_cast<rlim_t>(plan.openFiles), static_cast<rlim_t>(plan.openFiles)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
  }
  ::execve(plan.cargv[0], plan.cargv.data(), plan.cenv.data());
  ::_exit(127);
}

// Where one of the child's standard descriptors comes from: a descriptor of
// ours, else a file opened: read for the input, made or emptied for the
// outputs.
struct StdSource {
  int fd = -1;
  std::string path;
};

int openFlags(int stdFd) { return stdFd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC; }

// Starts the plan with `std` as its standard input, output and error; the
// child's id, or -1 when it could not be started (the failure added).
//
// The child is started as posix_spawn starts one, sharing our memory until
// it execs: a test process is large under the sanitizers, and a fork would
// copy its page tables and make its pages copy-on-write under the threads
// still running, for every program a test runs. posix_spawn cannot start a
// child with a signal ignored that we do not ignore, nor under a limit of
// its own: such a plan is forked.
pid_t startChild(const ChildPlan& plan, const std::array<StdSource, 3>& std) {
  if (!plan.ignored.empty() || plan.openFiles > 0) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return -1;
    }
    if (pid == 0) {
      for (int i = 0; i < 3; ++i) {
        const StdSource& s = std[static_cast<size_t>(i)];
        const int fd = s.path.empty() ? s.fd : ::open(s.path.c_str(), openFlags(i), 0644);
        if (fd < 0 || ::dup2(fd, i) < 0) ::_exit(126);
      }
      execChild(plan);
    }
    return pid;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  for (int i = 0; i < 3; ++i) {
    const StdSource& s = std[static_cast<size_t>(i)];
    if (s.path.empty()) {
      ::posix_spawn_file_actions_adddup2(&actions, s.fd, i);
    } else {
      ::posix_spawn_file_actions_addopen(&actions, i, s.path.c_str(), openFlags(i), 0644);
    }
  }
  // After the opens: a file named relative to the test is opened where the
  // test runs.
  if (!plan.dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, plan.dir.c_str());
  // INT, TERM and HUP start from the default (CI may start the runner with
  // INT ignored); nothing is blocked.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, plan.cargv[0], &actions, &attr, plan.cargv.data(), plan.cenv.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    ADD_FAILURE() << "start " << plan.argv[0] << ": " << std::strerror(err);
    return -1;
  }
  return pid;
}

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exitCode(status);
}

}  // namespace

base::EnvLookup EnvOf(const RunOptions& opts) {
  return [set = opts.setEnv, unset = opts.unsetEnv](std::string_view name) -> std::optional<std::string> {
    if (const auto it = set.find(std::string(name)); it != set.end()) return it->second;
    if (std::find(unset.begin(), unset.end(), name) != unset.end()) return std::nullopt;
    return base::Getenv(name);
  };
}

Outcome Run(const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty() || argv[0].empty()) {
    ADD_FAILURE() << "no program to run";
    return {};
  }
  const ChildPlan plan(argv, opts);
  int outPipe[2], errPipe[2], inPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t pid = startChild(plan, {StdSource{inPipe[0], ""}, StdSource{outPipe[1], opts.stdoutPath},
                                      StdSource{errPipe[1], ""}});
  if (pid < 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) ::close(fd);
    return {};
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  // The inputs used here are small enough for the pipe buffer.
  if (!opts.stdinText.empty()) {
    [[maybe_unused]] ssize_t n = ::write(inPipe[1], opts.stdinText.data(), opts.stdinText.size());
  }
  ::close(inPipe[1]);

  Outcome r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    const int n = ::poll(fds, 2, kGuardMillis);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << argv[0] << " wrote nothing for " << kGuardMillis / 1000 << " s: killed";
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  r.code = reap(pid);
  return r;
}

Outcome RunProgram(const std::vector<std::string>& args, const RunOptions& opts) {
  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, opts);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const RunOptions& opts) {
  char tmpl[] = "/tmp/kc-bg-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  dir_ = tmpl;
  const ChildPlan plan(argv, opts);
  const std::string out = opts.stdoutPath.empty() ? dir_ + "/out" : opts.stdoutPath;
  const std::string err = dir_ + "/err";
  const pid_t pid = startChild(plan, {StdSource{-1, "/dev/null"}, StdSource{-1, out}, StdSource{-1, err}});
  if (pid < 0) return;
  pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  if (!dir_.empty()) {
    ::unlink((dir_ + "/out").c_str());
    ::unlink((dir_ + "/err").c_str());
    ::rmdir(dir_.c_str());
  }
}

void BackgroundProcess::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

void BackgroundProcess::deliver(int sig) const {
  if (pid_ <= 0) return;
  ::kill(pid_, sig);
  // A process that has ended takes nothing more: a signal sent to it as it
  // exits may stay pending in its remains until it is reaped.
  WaitUntil([&] { return !SignalPending(pid_, sig) || !ProcessAlive(pid_); },
            "signal " + std::to_string(sig) + " taken");
}

std::string BackgroundProcess::outputSoFar() const { return Slurp(dir_ + "/out"); }

Outcome BackgroundProcess::wait() {
  Outcome r;
  if (pid_ <= 0 || reaped_) return r;
  if (!WaitUntil([this, &r] {
        int status = 0;
        const pid_t w = ::waitpid(pid_, &status, WNOHANG);
        if (w != pid_) return false;
        r.code = exitCode(status);
        return true;
      }, "the end of the program")) {
    ::kill(pid_, SIGKILL);
    r.code = reap(pid_);
  }
  reaped_ = true;
  r.out = Slurp(dir_ + "/out");
  r.err = Slurp(dir_ + "/err");
  return r;
}

bool WaitUntil(const std::function<bool()>& reached, const std::string& what) {
  for (int waited = 0; waited < kGuardMillis; waited += 5) {
    if (reached()) return true;
    ::usleep(5000);
  }
  if (reached()) return true;
  ADD_FAILURE() << "still waiting for " << what << " after " << kGuardMillis / 1000 << " s";
  return false;
}

bool ProcessAlive(int pid) { return base::ProcessAlive(pid); }

uint64_t SignalMask(int pid, const std::string& field) {
  const std::string status = Slurp("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
}

bool SignalPending(int pid, int sig) {
  // A signal sent to a process (not to one of its threads) waits in its
  // shared set until a thread takes it.
  return (SignalMask(pid, "ShdPnd") & (uint64_t{1} << (sig - 1))) != 0;
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const RunOptions& opts) {
  const ChildPlan plan(argv, opts);
  const pid_t pid = ::forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    eof_ = true;
    return;
  }
  if (pid == 0) execChild(plan);
  pid_ = pid;
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyProcess::readSome() {
  if (eof_) return false;
  pollfd p{master_, POLLIN, 0};
  const int n = ::poll(&p, 1, kGuardMillis);
  if (n <= 0) {
    hung_ = n == 0;
    eof_ = true;
    return false;
  }
  char buf[4096];
  const ssize_t got = ::read(master_, buf, sizeof buf);
  if (got <= 0) {  // EIO once the child has closed the terminal
    eof_ = true;
    return false;
  }
  out_.append(buf, static_cast<size_t>(got));
  return true;
}

bool PtyProcess::readUntil(const std::string& text) {
  while (out_.find(text) == std::string::npos) {
    if (!readSome()) return false;
  }
  return true;
}

void PtyProcess::write(const std::string& text) {
  [[maybe_unused]] ssize_t n = ::write(master_, text.data(), text.size());
}

void PtyProcess::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

int PtyProcess::wait() {
  while (readSome()) {
  }
  if (pid_ <= 0) return -1;
  if (hung_) ::kill(pid_, SIGKILL);
  const int code = reap(pid_);
  pid_ = -1;
  return code;
}

}  // namespace kilncraft::testkit
