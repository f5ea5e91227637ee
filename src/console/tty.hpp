// Terminal detection for the console's writers.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "base/env.hpp"
#include "console/level.hpp"

namespace kilncraft::console {

// An unbuffered output stream over an open file descriptor that it does not
// own. Write errors are ignored (the stream's bad bit is set).
class FdStream : public std::ostream {
 public:
  explicit FdStream(int fd);
  int fd() const { return buf_.fd(); }

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(int fd) : fd_(fd) {}
    int fd() const { return fd_; }

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    int fd_;
  };
  Buf buf_;
};

// The file descriptor behind a writer: 1 for std::cout, 2 for std::cerr and
// std::clog, the descriptor of an FdStream; -1 for anything else.
int fdOf(const std::ostream& w);

// True only when the writer is an open file of the process that is a
// terminal (isatty). Files, pipes, /dev/null and in-memory writers are not.
bool isInteractiveTTY(const std::ostream& w);

// Makes the process's standard output line buffered also when it is a file
// or a pipe: every line (a phase line, a warning, a result row) reaches it
// whole as soon as it is written, so a run that is killed has shown what it
// got to. Called once, before anything is written.
void FlushOutputLines();

// The spinner decision for a command's standard error and level, reading
// DKH_TOOLS_TTY_MODE and CI through `env`.
bool spinnerEnabledFor(const std::ostream& w, logLevel level, const base::EnvLookup& env);

}  // namespace kilncraft::console
