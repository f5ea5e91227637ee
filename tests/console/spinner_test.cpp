#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "console/console.hpp"
#include "console/spinner.hpp"
#include "console/tty.hpp"

namespace kilncraft::console {
namespace {

// A pseudo-terminal pair in raw mode; the slave stands for standard error.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  // Everything written to the terminal so far: a marker written after it
  // arrives after it (the terminal passes output on asynchronously).
  std::string drain() const {
    static const std::string kMarker = "\x01sync\x01";
    [[maybe_unused]] ssize_t n = ::write(slave, kMarker.data(), kMarker.size());
    std::string out = readFrames(kMarker, 1);
    size_t at = out.find(kMarker);
    return at == std::string::npos ? out : out.substr(0, at);
  }
  // Reads until `count` occurrences of `marker` were seen; the poll time-out
  // only guards against a spinner that never draws.
  std::string readFrames(const std::string& marker, int count) const {
    std::string out;
    auto seen = [&] {
      int n = 0;
      for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) ++n;
      return n;
    };
    while (seen() < count) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fds, O_NONBLOCK) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::string drain() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

base::EnvLookup envOf(const std::map<std::string, std::string>& vars) {
  return base::MapEnv({vars.begin(), vars.end()});
}

TEST(TTY, OnlyTerminalsAreInteractive) {
  Pty pty;
  Pipe pipe;
  int devnull = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(devnull, 0);
  FdStream term(pty.slave), piped(pipe.fds[1]), null(devnull), closed(987);
  std::ostringstream memory;
  EXPECT_TRUE(isInteractiveTTY(term));
  EXPECT_FALSE(isInteractiveTTY(piped));
  EXPECT_FALSE(isInteractiveTTY(null));  // a character device, but no terminal
  EXPECT_FALSE(isInteractiveTTY(closed));
  EXPECT_FALSE(isInteractiveTTY(memory));
  ::close(devnull);
}

TEST(TTY, SpinnerDecision) {
  Pty pty;
  Pipe pipe;
  FdStream term(pty.slave), piped(pipe.fds[1]);
  struct Case {
    std::map<std::string, std::string> env;
    bool terminal;
    logLevel level;
    bool want;
  };
  using L = logLevel;
  const Case cases[] = {
      {{}, true, L::Normal, true},
      {{}, true, L::Quiet, false},
      {{}, true, L::Verbose, false},
      {{}, true, L::Debug, false},
      {{}, false, L::Normal, false},
      {{{"CI", "true"}}, true, L::Normal, false},
      {{{"CI", "  \t"}}, true, L::Normal, true},
      {{{"DKH_TOOLS_TTY_MODE", "auto"}, {"CI", "1"}}, true, L::Normal, false},
      {{{"DKH_TOOLS_TTY_MODE", " OFF "}}, true, L::Normal, false},
      {{{"DKH_TOOLS_TTY_MODE", "plain"}}, true, L::Normal, false},
      {{{"DKH_TOOLS_TTY_MODE", "Spinner"}, {"CI", "true"}}, true, L::Normal, true},
      {{{"DKH_TOOLS_TTY_MODE", "spinner"}}, false, L::Normal, false},
      {{{"DKH_TOOLS_TTY_MODE", "yes"}}, true, L::Quiet, false},
      {{{"DKH_TOOLS_TTY_MODE", "1"}}, true, L::Debug, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spinnerEnabledFor(c.terminal ? static_cast<std::ostream&>(term) : piped, c.level, envOf(c.env)), c.want)
        << (c.env.empty() ? "" : c.env.begin()->first + "=" + c.env.begin()->second) << " terminal=" << c.terminal
        << " level=" << static_cast<int>(c.level);
  }
}

Console spinnerConsole(spinner& spin, std::ostream& stderrWriter, logLevel level, const base::EnvLookup& env,
                       std::ostream& out) {
  Console c;
  c.out = &out;
  c.commandLabel = "Build Module";
  c.level = level;
  c.spin = &spin;
  c.spinnerEnabled = spinnerEnabledFor(stderrWriter, level, env);
  return c;
}

TEST(Spinner, DrawsCyclingFramesOnATerminalAndErasesOnStop) {
  Pty pty;
  FdStream err(pty.slave);
  std::ostringstream out;
  spinner spin;
  Console c = spinnerConsole(spin, err, logLevel::Normal, envOf({{"DKH_TOOLS_TTY_MODE", "spinner"}}), out);
  ASSERT_TRUE(c.spinnerEnabled);
  {
    spinnerSession session(c, err);
    // Six frame starts: the fifth frame is then complete even when a read
    // ended right after a "\r[".
    std::string frames = pty.readFrames("\r[", 6);
    EXPECT_TRUE(frames.starts_with("\r[-] Build Module: starting")) << frames;
    EXPECT_NE(frames.find("\r[-] Build Module: starting\r[\\] Build Module: starting\r[|] Build Module: "
                          "starting\r[/] Build Module: starting\r[-] "),
              std::string::npos)
        << frames;
    c.progress("Writing module archive build/m.mod");
    pty.readFrames("writing module archive", 1);
    c.block("Build Module").Field("project", "x");
  }
  // stop() joined the drawing thread: the line is erased and nothing follows.
  std::string rest = pty.drain();
  EXPECT_TRUE(rest.ends_with("\r\033[K")) << rest;
  EXPECT_FALSE(spin.on());
  EXPECT_EQ(out.str(), "Build Module ----------\nproject: x\n");
  EXPECT_EQ(pty.drain(), "");
}

TEST(Spinner, LinebreakErasesAPaintedFrame) {
  Pty pty;
  FdStream err(pty.slave);
  spinner spin;
  spin.configure(&err, true);
  spin.start("Build HAKs: starting");
  pty.readFrames("\r[-] Build HAKs: starting", 1);
  spin.linebreak();
  std::string after = pty.readFrames("\r\033[K", 1);
  EXPECT_NE(after.find("\r\033[K"), std::string::npos);
  spin.stop();
  spin.stop();  // a second stop is harmless
  // A stopped spinner starts again with a new thread.
  spin.start("Build HAKs: again");
  EXPECT_NE(pty.readFrames("again", 1).find("\r[-] Build HAKs: again"), std::string::npos);
  spin.stop();
}

TEST(Spinner, NothingWhereTheSpinnerIsOff) {
  Pipe pipe;
  FdStream piped(pipe.fds[1]);
  Pty pty;
  FdStream term(pty.slave);
  std::ostringstream out;
  struct Case {
    std::ostream* err;
    logLevel level;
    std::map<std::string, std::string> env;
    const char* what;
  };
  const Case cases[] = {
      {&piped, logLevel::Normal, {{"DKH_TOOLS_TTY_MODE", "spinner"}}, "pipe"},
      {&term, logLevel::Quiet, {{"DKH_TOOLS_TTY_MODE", "spinner"}}, "quiet"},
      {&term, logLevel::Verbose, {}, "verbose"},
      {&term, logLevel::Debug, {}, "debug"},
      {&term, logLevel::Normal, {{"CI", "1"}}, "CI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spinner spin;
    Console con = spinnerConsole(spin, *c.err, c.level, envOf(c.env), out);
    EXPECT_FALSE(con.spinnerEnabled);
    {
      spinnerSession session(con, *c.err);
      EXPECT_FALSE(spin.on());
      EXPECT_EQ(spin.text(), "Build Module: starting");
      con.progress("Validating project");
      EXPECT_EQ(spin.text(), "Build Module: validating project");
    }
    EXPECT_EQ(pipe.drain(), "");
    EXPECT_EQ(pty.drain(), "");
  }
}

}  // namespace
}  // namespace kilncraft::console
