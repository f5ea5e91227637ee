// Child processes for the tests: a program run with pipes for its output,
// the built program in particular, or a program on a pseudo-terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/env.hpp"

namespace kilncraft::testkit {

// What a finished child left.
struct Outcome {
  int code = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string dir;                              // working directory of the child; empty: ours
  std::map<std::string, std::string> setEnv;    // set in the child
  std::vector<std::string> unsetEnv;            // removed in the child (before setEnv)
  std::string stdinText;                        // given on standard input
  std::string stdoutPath;                       // standard output goes to this file instead
  std::vector<int> ignoredSignals;              // of INT, TERM and HUP, those the child starts ignoring
                                                // (the others start at their default)
  int openFiles = 0;                            // above 0: the child's limit on open files (soft and hard)
};

// The environment a run with `opts` sees, as a lookup for code in this
// process: the process environment as it is at each lookup, without
// unsetEnv and with setEnv. The process environment itself stays as it is.
base::EnvLookup EnvOf(const RunOptions& opts);

// Runs `argv` (argv[0] is a path, no PATH lookup) and collects its output. A
// child silent for a minute is killed and fails the test.
Outcome Run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Runs the built program (ProgramPath()) with `args`.
Outcome RunProgram(const std::vector<std::string>& args, const RunOptions& opts = {});

// A program started in the background, its standard output and error going
// to files (`out` and `err` in a scratch directory of its own), for tests
// that act on it while it runs: signal it once it reached an observable
// point, then wait for its end.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv, const RunOptions& opts = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  int pid() const { return pid_; }
  void signal(int sig) const;
  // Sends `sig` and waits until the process has taken it (it is pending no
  // more, or the process has ended), so that the same signal sent next is
  // one of its own, not merged with this one.
  void deliver(int sig) const;
  // What it has written to its standard output so far.
  std::string outputSoFar() const;
  // Waits for the end (killing the process after a generous guard, which
  // fails the test) and returns its status and what it wrote.
  Outcome wait();

 private:
  int pid_ = -1;
  std::string dir_;
  bool reaped_ = false;
};

// Calls `reached` until it answers true; false (and a test failure naming
// `what`) when a generous guard runs out first. For waiting on something a
// process under test does (a file appears, a fake sees a request), never
// for timing.
bool WaitUntil(const std::function<bool()>& reached, const std::string& what);

// True while process `pid` exists and has not ended (a zombie counts as
// ended): base::ProcessAlive.
bool ProcessAlive(int pid);

// The signal set `field` of /proc/<pid>/status ("SigIgn", "SigCgt",
// "ShdPnd", ...): bit sig-1 stands for signal sig; 0 when it cannot be read.
uint64_t SignalMask(int pid, const std::string& field);
// True while `sig`, sent to process `pid`, waits to be taken by a thread.
bool SignalPending(int pid, int sig);

// A program running on a pseudo-terminal (standard input, output and error).
class PtyProcess {
 public:
  explicit PtyProcess(const std::vector<std::string>& argv, const RunOptions& opts = {});
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Reads until the output seen so far contains `text`; false at end of
  // output (or after a generous guard against a hung child).
  bool readUntil(const std::string& text);
  // Types `text` on the terminal.
  void write(const std::string& text);
  void signal(int sig) const;
  // Reads to the end of output and returns the exit status (128 + 9 for a
  // child killed after the guard ran out).
  int wait();
  const std::string& output() const { return out_; }

 private:
  bool readSome();
  int master_ = -1;
  int pid_ = -1;
  std::string out_;
  bool eof_ = false;
  bool hung_ = false;  // the guard ran out: wait() kills the child
};

}  // namespace kilncraft::testkit
