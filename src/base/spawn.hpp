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

// Asks the process group `pgid` to end (TERM), and gives it `grace_ns`
// before the KILL; returns at once when the group has no process left.
void EndProcessGroup(pid_t pgid, int64_t grace_ns);

// A process of its own, started before a child, that ends the child's whole
// process group as a cancellation would (EndProcessGroup) once we end, in
// any way, SIGKILL included: it waits for the end of a pipe only we hold.
// It ignores the signals a terminal or a job control sends our group, and
// holds no descriptor of ours but that pipe.
class GroupGuard {
 public:
  GroupGuard() = default;
  ~GroupGuard();
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;

  // Starts the guard, which ends what is left of the group it is told of
  // (`grace_ns` as EndProcessGroup's); 0 or the errno of the failed step.
  int Start(int64_t grace_ns);
  // Tells the guard the group to end: the child's, now started.
  void Watch(pid_t pgid);
  // Lets the guard go (our end of the pipe closed) and waits for its end:
  // it ends what is left of the group first.
  void Release();

 private:
  pid_t pid_ = -1;
  int life_ = -1;  // our end of the pipe
};

}  // namespace kilncraft::base
