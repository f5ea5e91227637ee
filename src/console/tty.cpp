/*
 * Writes streams to raw file descriptors, and decides from the descriptor, the environment and the
 * output level whether a spinner may be drawn.
 */
#include "console/tty.hpp"

#include <cstdio>

#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "base/text.hpp"

namespace kilncraft::console {

// The base is built before buf_, so it starts with no buffer and gets it here; rdbuf() also clears
// the bad state a null buffer causes.
FdStream::FdStream(int fd) : std::ostream(nullptr), buf_(fd) { rdbuf(&buf_); }

FdStream::Buf::int_type FdStream::Buf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize FdStream::Buf::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    // write() may take fewer bytes than asked, so the loop goes on from done; an interrupted call
    // is retried, and other errors return a short count.
    ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return done;
    }
    done += w;
  }
  return done;
}

int fdOf(const std::ostream& w) {
  if (&w == &std::cout) return STDOUT_FILENO;
  if (&w == &std::cerr || &w == &std::clog) return STDERR_FILENO;
  if (auto* f = dynamic_cast<const FdStream*>(&w)) return f->fd();
  return -1;
}

bool isInteractiveTTY(const std::ostream& w) {
  int fd = fdOf(w);
  return fd >= 0 && ::isatty(fd) == 1;
}

bool spinnerEnabledFor(const std::ostream& w, logLevel level, const base::EnvLookup& env) {
  std::string mode = base::ToLower(base::TrimSpace(env("DKH_TOOLS_TTY_MODE").value_or("")));
  if (mode == "0" || mode == "no" || mode == "off" || mode == "false" || mode == "plain") return false;
  // These words lift only the CI check; a terminal and the normal level are still required. An
  // unset or unrecognised mode goes to the last line, where a non-blank CI turns the spinner off.
  if (mode == "1" || mode == "on" || mode == "yes" || mode == "true" || mode == "spinner") {
    return level == logLevel::Normal && isInteractiveTTY(w);
  }
  return isInteractiveTTY(w) && base::IsBlank(env("CI").value_or("")) && level == logLevel::Normal;
}

void FlushOutputLines() {
  // std::cout writes through stdio's stdout (synced with it): a line
  // buffer there flushes at each line feed.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

}  // namespace kilncraft::console
