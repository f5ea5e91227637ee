// Runs the built program for the command-line tests: with pipes for its
// output, or on a pseudo-terminal.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kilncraft::testing {

struct ProcessResult {
  int code = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::pair<std::string, std::string>> setEnv;  // set in the child
  std::vector<std::string> unsetEnv;                        // removed in the child
  std::string stdinText;                                    // given on standard input
  std::string stdoutPath;                                   // redirect standard output to this file
};

// Runs `argv` (argv[0] is the program path) and collects its output.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// A program running on a pseudo-terminal (standard input, output and error).
class PtyProcess {
 public:
  explicit PtyProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Reads until the output seen so far contains `text`; false at end of
  // output (or after a generous guard against a hung child).
  bool readUntil(const std::string& text);
  // Types `text` on the terminal.
  void write(const std::string& text);
  // Reads to the end of output and returns the exit status.
  int wait();
  const std::string& output() const { return out_; }

 private:
  bool readSome();
  int master_ = -1;
  int pid_ = -1;
  std::string out_;
  bool eof_ = false;
};

}  // namespace kilncraft::testing
