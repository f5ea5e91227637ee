// Child processes for the tests: a program run with pipes for its output,
// the built program in particular, or a program on a pseudo-terminal.
#pragma once

#include <map>
#include <string>
#include <vector>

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
};

// Runs `argv` (argv[0] is a path, no PATH lookup) and collects its output. A
// child silent for a minute is killed and fails the test.
Outcome Run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Runs the built program (ProgramPath()) with `args`.
Outcome RunProgram(const std::vector<std::string>& args, const RunOptions& opts = {});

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
