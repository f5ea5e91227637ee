// The start of a child process, and the guard that ends a child's process
// group with us. Only for process.cpp: what runs in the child (or in the
// guard) makes raw system calls alone, in code no sanitizer instruments,
// since it runs in a copy or in the very memory of a process whose threads
// and sanitizer state it must not touch.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

namespace kilncraft::base {

// Starts `exe` with `std_fds` as its standard input, output and error, in
// `dir` when that is set, with an empty signal mask, our handled signals and
// SIGPIPE at their defaults, in a process group of its own, with no other
// descriptor of ours, and ending with us (PR_SET_PDEATHSIG); 0 or the errno
// of the failed step.
int Spawn(pid_t& pid, const char* exe, const std::string& dir, const std::array<int, 3>& std_fds, char* const* argv,
          char* const* envp);

// A process of its own, started before a child, that ends the child's whole
// process group once we end in any way, SIGKILL included: it waits for the
// end of a stream only we hold. Once we are gone no one waits for a graceful
// end: it kills the group at once. While we live, Release asks the group to
// end (TERM, then KILL after its grace) and lets the guard go. It ignores
// the signals a terminal or a job control sends our group, and holds no
// descriptor of ours but that stream and, when asked, one more: the lock of
// what the group writes into, held until the group has no process left.
class GroupGuard {
 public:
  GroupGuard() = default;
  ~GroupGuard();
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;

  // Starts the guard; `grace_ns`: what Release gives the group between TERM
  // and KILL, and the longest the guard holds `keep_fd` (one of our
  // descriptors, or -1) after it killed the group. 0 or the errno of the
  // failed step.
  int Start(int64_t grace_ns, int keep_fd = -1);
  // Tells the guard the group to end: the child's, now started.
  void Watch(pid_t pgid);
  // We live: ends what is left of the group (TERM, the grace, KILL), lets
  // the guard go (a byte, then our end of the stream closed) and waits for
  // its end.
  void Release();

 private:
  pid_t pid_ = -1;
  int life_ = -1;  // our end of the stream
  pid_t pgid_ = -1;  // the group told to the guard
  int64_t grace_ns_ = 0;
};

}  // namespace kilncraft::base
