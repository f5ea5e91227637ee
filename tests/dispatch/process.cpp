/*
 * Starts a program in a child process and gathers what it prints, over pipes or over a
 * pseudo-terminal. runProcess does it all in one call: fork, feed standard input, drain both
 * output pipes, reap the child. PtyProcess spreads the work over its lifetime; its reads all go
 * through readSome, which appends to one growing buffer and remembers the end of output. Both
 * paths share execChild and exitCode.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace kilncraft::testing {

namespace {

// A guard against a hung child, never a pass condition.
constexpr int kGuardMillis = 20000;

// Runs only in the child, so the parent's environment stays unchanged. Unsetting comes second, so
// a name in both lists ends up removed.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  for (const auto& [k, v] : opts.setEnv) ::setenv(k.c_str(), v.c_str(), 1);
  for (const auto& k : opts.unsetEnv) ::unsetenv(k.c_str());
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  ::execv(cargv[0], cargv.data());
  ::_exit(127);
}

// A child killed by SIGKILL, signal 9, gives 137, as a shell would report it.
int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  int outPipe[2], errPipe[2], inPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 || ::pipe(inPipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    if (opts.stdoutPath.empty()) {
      ::dup2(outPipe[1], 1);
    } else {
      int fd = ::open(opts.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
      ::close(fd);
    }
    ::dup2(errPipe[1], 2);
    // An inherited copy of inPipe[1] would keep the child from ever seeing end of file on its own
    // standard input.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) ::close(fd);
    execChild(argv, opts);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  // The inputs used here are small enough for the pipe buffer.
  if (!opts.stdinText.empty()) {
    [[maybe_unused]] ssize_t n = ::write(inPipe[1], opts.stdinText.data(), opts.stdinText.size());
  }
  ::close(inPipe[1]);

  ProcessResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  // Both pipes are served in one loop: a child blocked on a full error pipe would never finish its
  // standard output.
  while (open > 0) {
    int n = ::poll(fds, 2, kGuardMillis);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else {
        ::close(fds[i].fd);
        // poll skips a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = exitCode(status);
  return r;
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  pid_t pid = ::forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) execChild(argv, opts);
  pid_ = pid;
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyProcess::readSome() {
  if (eof_) return false;
  pollfd p{master_, POLLIN, 0};
  int n = ::poll(&p, 1, kGuardMillis);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  char buf[4096];
  ssize_t got = ::read(master_, buf, sizeof buf);
  if (got <= 0) {  // EIO once the child has closed the terminal
    eof_ = true;
    return false;
  }
  out_.append(buf, static_cast<size_t>(got));
  return true;
}

bool PtyProcess::readUntil(const std::string& text) {
  // Searches everything read so far, so text that has already appeared matches without another
  // read.
  while (out_.find(text) == std::string::npos) {
    if (!readSome()) return false;
  }
  return true;
}

void PtyProcess::write(const std::string& text) {
  [[maybe_unused]] ssize_t n = ::write(master_, text.data(), text.size());
}

int PtyProcess::wait() {
  while (readSome()) {
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Keeps the destructor from killing and reaping a child that is already gone.
  pid_ = -1;
  return exitCode(status);
}

}  // namespace kilncraft::testing
