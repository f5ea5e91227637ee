// Child processes: argv exec (never through a shell), PATH lookup that
// refuses relative PATH entries, captured output read without deadlock, and
// the platform's texts for failures ("exit status 1", "signal: killed", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::base {

// One child process to run.
struct Command {
  // Where the child's standard output and error go.
  enum Output {
    Capture,          // stdout and stderr into ProcessResult::out and ::err (separate pipes)
    CaptureCombined,  // both through one pipe into ProcessResult::combined, in the order written
    CaptureStdout,    // stdout into ProcessResult::out; stderr shared with ours
    PassToStderr,     // both to our standard error
    Inherit,          // our standard output and error
  };
  std::vector<std::string> argv;        // argv[0] is looked up in PATH unless it contains "/"
  std::string dir;                      // working directory of the child; empty: ours
  std::vector<std::string> extra_env;   // "K=V" entries added to (and overriding) our environment
  Output output = Capture;
  std::optional<std::string> input;     // standard input text; unset: /dev/null
  int64_t timeout_ns = 0;               // > 0: the child is killed (SIGKILL) when it runs longer
  // The child's whole process group (what it starts, a downloader that
  // outlives it, one that ignores TERM) ends when the child has ended (TERM,
  // then KILL after the grace a cancellation gives), and when we end in any
  // way, SIGKILL included: then a guard process kills it at once. For a
  // child that writes what we read after it (a project script).
  bool end_group_with_us = false;
  // With end_group_with_us: one of our descriptors (the lock of the folder
  // the child writes into) that the guard holds too, until the group has
  // no process left after our end: no one takes the lock while any of it
  // may still write. -1: none.
  int guard_holds_fd = -1;
};

// What a finished child left.
struct ProcessResult {
  int exit_code = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;      // the ending signal, or 0
  bool core_dumped = false;
  bool timed_out = false;  // killed because Command::timeout_ns ran out
  std::string out;
  std::string err;
  std::string combined;
  // True when the child exited with status 0.
  bool ok() const { return exit_code == 0; }
  // Success, or the failure in words: "exit status 2", "signal: killed", "signal: aborted (core dumped)".
  Status status() const;
};

// The sentinel wrapped by LookPath when nothing is found ("executable file not found in $PATH").
const Error& ErrNotFound();
// The sentinel wrapped by LookPath for a hit in a relative PATH entry.
const Error& ErrDot();

// What LookPath does with a hit in a relative PATH entry (".", "bin", or an empty entry).
enum class RelativePathEntries {
  Refuse,  // fail with ErrDot()
  Skip,    // pass over the entry as if it held nothing and go on with the next
};

// The path of executable `name` through $PATH (or `name` itself when it holds "/"); errors
// `exec: "NAME": executable file not found in $PATH` and `exec: "NAME": cannot run executable found
// relative to current directory` (the latter only with RelativePathEntries::Refuse).
Result<std::string> LookPath(const std::string& name, RelativePathEntries relative = RelativePathEntries::Refuse);
// The first file named `name` that an absolute $PATH entry holds, when it
// cannot be run (no right to run it, a folder): its path and why (errno);
// none when there is none, or one that runs comes first. For naming what
// LookPath passed over.
std::optional<std::pair<std::string, int>> UnrunnableOnPath(const std::string& name);
// Runs the command to its end. Fails only when the child cannot be started ("exec: ...",
// "chdir DIR: ...", "fork/exec PATH: ..."); a non-zero exit is reported in the result.
Result<ProcessResult> RunProcess(const Command& cmd);
// Runs the command and returns its captured output (out, or combined for CaptureCombined);
// a non-zero exit fails with the status text ("exit status 1").
Result<std::string> ProcessOutput(const Command& cmd);
// A command running git, found through PATH, with `args` in `dir` (ours
// when empty).
Command GitCommand(const std::string& dir, const std::vector<std::string>& args);
// Runs the command with standard output and standard error captured apart
// (whatever `cmd.output` says) and returns the standard output. When the
// child cannot be started or exits non-zero, the error's text is what it
// wrote, standard output then standard error, trimmed of white space (it may
// be empty), and the start failure or exit status stays attached as the
// error's cause.
Result<std::string> CapturedOutput(Command cmd);
// The text for a signal number: "killed", "terminated", "segmentation fault", "signal 64".
std::string SignalName(int sig);

}  // namespace kilncraft::base
