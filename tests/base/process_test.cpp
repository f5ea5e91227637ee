#include "base/process.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/env.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "kit/kit.hpp"

namespace kilncraft::base {
namespace {

using testkit::Slurp;
using testkit::TempDir;

// Puts a scratch bin directory first on PATH and writes fake tools into it.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(bin_); }
  // A fake executable `name` in the bin directory running `body` under /bin/sh.
  std::string Tool(const std::string& name, const std::string& body, mode_t mode = 0755) {
    return dir_.Write("bin/" + name, "#!/bin/sh\n" + body + "\n", mode);
  }
  Command Cmd(std::vector<std::string> argv, Command::Output output = Command::Capture) {
    Command c;
    c.argv = std::move(argv);
    c.output = output;
    return c;
  }

  TempDir dir_;
  std::string bin_ = dir_("bin");
  testkit::EnvGuard path_{"PATH", bin_ + ":/usr/bin:/bin"};
};

TEST_F(ProcessTest, CapturesSeparateAndCombinedOutput) {
  Tool("talk", "echo out1; echo err1 >&2; echo out2; echo err2 >&2; printf '%s|' \"$@\"");
  auto r = RunProcess(Cmd({"talk", "a b", "", "$HOME;*"}));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->out, "out1\nout2\na b||$HOME;*|");  // arguments reach the tool verbatim, no shell
  EXPECT_EQ(r->err, "err1\nerr2\n");
  EXPECT_EQ(r->combined, "");

  auto c = RunProcess(Cmd({"talk"}, Command::CaptureCombined));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->combined, "out1\nerr1\nout2\nerr2\n|");
  EXPECT_EQ(c->out, "");
  EXPECT_EQ(ProcessOutput(Cmd({"talk"}, Command::CaptureCombined)).value(), "out1\nerr1\nout2\nerr2\n|");
}

TEST_F(ProcessTest, ExitStatusAndSignals) {
  Tool("fail", "echo partial; echo why >&2; exit \"$1\"");
  Tool("die", "ulimit -c 0; kill -\"$1\" $$; sleep 5");
  struct Case { std::vector<std::string> argv; int code; int sig; std::string text; };
  const Case cases[] = {
      {{"fail", "0"}, 0, 0, ""},
      {{"fail", "1"}, 1, 0, "exit status 1"},
      {{"fail", "3"}, 3, 0, "exit status 3"},
      {{"fail", "255"}, 255, 0, "exit status 255"},
      {{"die", "KILL"}, -1, SIGKILL, "signal: killed"},
      {{"die", "TERM"}, -1, SIGTERM, "signal: terminated"},
      {{"die", "SEGV"}, -1, SIGSEGV, "signal: segmentation fault"},
      {{"die", "ABRT"}, -1, SIGABRT, "signal: aborted"},
      {{"die", "INT"}, -1, SIGINT, "signal: interrupt"},
      {{"die", "HUP"}, -1, SIGHUP, "signal: hangup"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(Cmd(c.argv));
    ASSERT_TRUE(r.has_value()) << c.argv[1] << ": " << r.error().text();
    EXPECT_EQ(r->exit_code, c.code) << c.argv[1];
    EXPECT_EQ(r->signal, c.sig) << c.argv[1];
    auto st = r->status();
    EXPECT_EQ(st.has_value(), c.text.empty()) << c.argv[1];
    if (!st) {
      EXPECT_EQ(st.error().text(), c.text);
    }
  }
  auto r = RunProcess(Cmd({"fail", "2"}));
  EXPECT_EQ(r->out, "partial\n");
  EXPECT_EQ(r->err, "why\n");
  auto o = ProcessOutput(Cmd({"fail", "2"}));
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().text(), "exit status 2");
  EXPECT_EQ(ProcessOutput(Cmd({"fail", "0"})).value(), "partial\n");
  EXPECT_EQ(SignalName(SIGPIPE), "broken pipe");
  EXPECT_EQ(SignalName(64), "signal 64");
}

TEST_F(ProcessTest, LookPath) {
  const std::string tool = Tool("mytool", "exit 0");
  EXPECT_EQ(LookPath("mytool").value(), tool);

  struct Case { std::string name, want; };
  const Case cases[] = {
      {"no-such-tool", R"(exec: "no-such-tool": executable file not found in $PATH)"},
      {"", R"(exec: "": executable file not found in $PATH)"},
  };
  for (const auto& c : cases) {
    auto r = LookPath(c.name);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_TRUE(r.error().Is(ErrNotFound()));
  }
  auto run = RunProcess(Cmd({"no-such-tool"}));
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().text(), R"(exec: "no-such-tool": executable file not found in $PATH)");

  // Skipped on the way: a file without execute permission and a directory.
  const std::string later = dir_("later");
  dir_.Write("later/shadowed", "#!/bin/sh\nexit 0\n", 0755);
  Tool("shadowed", "exit 0", 0644);
  std::filesystem::create_directories(bin_ + "/dirtool");
  dir_.Write("later/dirtool", "#!/bin/sh\nexit 0\n", 0755);
  ASSERT_TRUE(Setenv("PATH", bin_ + ":" + later).has_value());
  EXPECT_EQ(LookPath("shadowed").value(), later + "/shadowed");
  EXPECT_EQ(LookPath("dirtool").value(), later + "/dirtool");

  // Names with a slash are used as they are.
  EXPECT_EQ(LookPath(tool).value(), tool);
  auto nx = LookPath(bin_ + "/shadowed");
  ASSERT_FALSE(nx.has_value());
  EXPECT_EQ(nx.error().text(), "exec: \"" + bin_ + "/shadowed\": permission denied");
  auto missing = LookPath("./missing-tool");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), R"(exec: "./missing-tool": no such file or directory)");
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST_F(ProcessTest, LookPathRefusesRelativeEntries) {
  Tool("reltool", "exit 0");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string rel = path::Rel(cwd, bin_).value();
  ASSERT_FALSE(path::IsAbs(rel));
  const std::string want = R"(exec: "reltool": cannot run executable found relative to current directory)";
  for (const std::string& p : {rel, rel + ":/usr/bin"}) {
    ASSERT_TRUE(Setenv("PATH", p).has_value());
    auto r = LookPath("reltool");
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().text(), want);
    EXPECT_TRUE(r.error().Is(ErrDot()));
    EXPECT_FALSE(RunProcess(Cmd({"reltool"})).has_value());
  }
  // An absolute entry earlier in PATH wins over the relative one.
  ASSERT_TRUE(Setenv("PATH", bin_ + ":" + rel).has_value());
  EXPECT_EQ(LookPath("reltool").value(), bin_ + "/reltool");

  // Skipping relative entries: found only there is not found; a later absolute entry is used.
  ASSERT_TRUE(Setenv("PATH", rel + "::.").has_value());
  auto skipped = LookPath("reltool", RelativePathEntries::Skip);
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().text(), R"(exec: "reltool": executable file not found in $PATH)");
  EXPECT_TRUE(skipped.error().Is(ErrNotFound()));
  ASSERT_TRUE(Setenv("PATH", rel + ":" + bin_).has_value());
  EXPECT_EQ(LookPath("reltool", RelativePathEntries::Skip).value(), bin_ + "/reltool");
}

TEST_F(ProcessTest, DirEnvAndStdin) {
  Tool("where", "pwd -P");
  Tool("showenv", "printf '%s|%s|%s' \"$KC_A\" \"$KC_B\" \"$HOME\"");
  Tool("readin", "cat; echo end");
  const std::string work = dir_("work");
  std::filesystem::create_directories(work);
  Command c = Cmd({"where"});
  c.dir = work;
  EXPECT_EQ(ProcessOutput(c).value(), std::filesystem::canonical(work).string() + "\n");

  c.dir = dir_("missing");
  auto bad = RunProcess(c);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "chdir " + c.dir + ": no such file or directory");

  ASSERT_TRUE(Setenv("KC_A", "outer").has_value());
  Command e = Cmd({"showenv"});
  e.extra_env = {"KC_B=first", "KC_A=inner", "KC_B=second"};
  EXPECT_EQ(ProcessOutput(e).value(), "inner|second|" + Getenv("HOME").value_or(""));
  EXPECT_EQ(Getenv("KC_A").value(), "outer");  // our own environment is untouched
  ASSERT_TRUE(Unsetenv("KC_A").has_value());

  // Without input the child reads /dev/null and does not wait on us.
  EXPECT_EQ(ProcessOutput(Cmd({"readin"})).value(), "end\n");
  Command in = Cmd({"readin"});
  in.input = "line 1\nline 2";
  EXPECT_EQ(ProcessOutput(in).value(), "line 1\nline 2end\n");
  in.input = "";
  EXPECT_EQ(ProcessOutput(in).value(), "end\n");
}

TEST_F(ProcessTest, LargeOutputAndInputDoNotDeadlock) {
  // 4 MiB on each stream, well beyond any pipe buffer, while 4 MiB of input
  // is still being written.
  Tool("flood", "head -c 4194304 /dev/zero >&2; cat");
  Command c = Cmd({"flood"});
  c.input = std::string(4 << 20, 'x');
  auto r = RunProcess(c);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->err.size(), 4u << 20);
  EXPECT_EQ(r->out, *c.input);

  // A child that ignores its input ends normally; we are not killed by SIGPIPE.
  Tool("ignore", "exec true");
  Command i = Cmd({"ignore"});
  i.input = std::string(1 << 20, 'y');
  auto ri = RunProcess(i);
  ASSERT_TRUE(ri.has_value());
  EXPECT_TRUE(ri->ok());
}

// Makes this process the reaper of its orphaned descendants for the life of
// the guard, so a grandchild left behind can be waited for here.
class SubreaperGuard {
 public:
  SubreaperGuard() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~SubreaperGuard() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_F(ProcessTest, TimeoutKillsAndNoZombieRemains) {
  SubreaperGuard reaper;
  // The time-out is long enough for the shell to start the grandchild and
  // print its line however busy the machine is; then the child hangs in
  // `wait` while the grandchild holds the output pipes open.
  const std::string pidfile = dir_("grandchild.pid");
  Tool("hang", "sleep 30 & echo $! > '" + pidfile + "'; echo started; wait");
  Command c = Cmd({"hang"});
  c.timeout_ns = 2'000'000'000;
  auto r = RunProcess(c);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(r->status().error().text(), "signal: killed");
  EXPECT_EQ(r->out, "started\n");

  // The orphaned grandchild came to us: end it and see it gone.
  const int gpid = std::atoi(Slurp(pidfile).c_str());
  ASSERT_GT(gpid, 0) << "the child never started its grandchild";
  EXPECT_EQ(::kill(gpid, SIGKILL), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(gpid, &status, 0), gpid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // A quick child well inside its time-out is not marked.
  Tool("quick", "exit 4");
  Command q = Cmd({"quick"});
  q.timeout_ns = 60'000'000'000;
  auto rq = RunProcess(q);
  ASSERT_TRUE(rq.has_value());
  EXPECT_FALSE(rq->timed_out);
  EXPECT_EQ(rq->exit_code, 4);

  // Every child and orphaned descendant was reaped.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, PassedThroughOutput) {
  Tool("talk", "echo to-out; echo to-err >&2");
  // Runs with our standard output and error pointed at files; returns
  // what the child left in each and in its result.
  const auto run_redirected = [&](Command::Output mode) {
    std::fflush(nullptr);
    std::string got[2];
    int saved[2];
    for (int fd : {1, 2}) {
      saved[fd - 1] = ::dup(fd);
      const int file = ::open(dir_("sink" + std::to_string(fd)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(file, fd);
      ::close(file);
    }
    auto r = RunProcess(Cmd({"talk"}, mode));
    for (int fd : {1, 2}) {
      ::dup2(saved[fd - 1], fd);
      ::close(saved[fd - 1]);
      got[fd - 1] = Slurp(dir_("sink" + std::to_string(fd)));
    }
    EXPECT_TRUE(r.has_value() && r->ok());
    return got[0] + "/" + got[1] + "/" + (r ? r->out + r->err + r->combined : "");
  };
  EXPECT_EQ(run_redirected(Command::PassToStderr), "/to-out\nto-err\n/");
  EXPECT_EQ(run_redirected(Command::Inherit), "to-out\n/to-err\n/");
  EXPECT_EQ(run_redirected(Command::CaptureStdout), "/to-err\n/to-out\n");
}

TEST_F(ProcessTest, ChildStartsClean) {
  // Descriptors of ours (with or without close-on-exec), the signal mask and
  // an ignored SIGPIPE do not reach the child.
  Tool("fds", "exec ls -l /proc/self/fd");  // the shell's descriptors, as the shell got them
  Tool("sigs", "grep -E '^Sig(Blk|Ign)' /proc/$$/status | tr '\\t\\n' ' '");
  const std::string marker = dir_.Write("marker", "");
  const int stray = ::open(marker.c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(stray, 3);
  auto listing = ProcessOutput(Cmd({"fds"}));
  ::close(stray);
  ASSERT_TRUE(listing.has_value()) << listing.error().text();
  // "fd -> target" for each descriptor but the one ls opened to list them.
  std::string fds;
  for (const std::string_view line : Split(*listing, "\n")) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string_view::npos || line.ends_with("/fd")) continue;
    const size_t name = line.rfind(' ', arrow - 1) + 1;
    const std::string_view target = line.substr(arrow + 4);
    fds += std::string(line.substr(name, arrow - name)) + " " +
           std::string(target.starts_with("pipe:") ? "pipe" : target) + "\n";
  }
  EXPECT_EQ(fds, "0 /dev/null\n1 pipe\n2 pipe\n");

  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  auto sigs = ProcessOutput(Cmd({"sigs"}));
  ::sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(sigs.has_value()) << sigs.error().text();
  EXPECT_NE(sigs->find("SigBlk: 0000000000000000"), std::string::npos) << *sigs;
  EXPECT_EQ(sigs->find("SigIgn: 0000000000001000"), std::string::npos) << *sigs;  // SIGPIPE (13)

  // With our standard input closed, the next descriptor opened is 0: the
  // child still gets /dev/null there and our output where it belongs.
  Tool("readin", "cat; echo end");
  const int saved = ::dup(0);
  ::close(0);
  auto r = ProcessOutput(Cmd({"readin"}));
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(r.value(), "end\n");

  // A working directory that is a file is refused as a chdir.
  const std::string file = dir_.Write("plain", "x");
  Command c = Cmd({"readin"});
  c.dir = file;
  auto bad = RunProcess(c);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "chdir " + file + ": not a directory");
}

TEST_F(ProcessTest, StartFailures) {
  auto empty = RunProcess(Command{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "exec: no command");
  // An executable the kernel cannot start.
  const std::string bad = dir_.Write("bin/badexe", "not a program", 0755);
  auto r = RunProcess(Cmd({bad}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "fork/exec " + bad + ": exec format error");
  const std::string noint = dir_.Write("bin/noint", "#!/nonexistent/interp\n", 0755);
  auto n = RunProcess(Cmd({noint}));
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text(), "fork/exec " + noint +
                                  ": no such file or directory (the interpreter its first line names, "
                                  "/nonexistent/interp, is not there)");
  EXPECT_EQ(n.error().sys_errno(), ENOENT);
  // Under a tight limit on open files: a child starts with the descriptors
  // it needs (its output pipes and /dev/null, five), none more; with fewer
  // the failure names what is missing.
  Tool("ok", "echo ok");
  ::chmod(dir_.path().c_str(), 0755);  // the child below runs unprivileged
  ::chmod(bin_.c_str(), 0755);
  struct Case {
    int spare;
    std::string want;
  };
  for (const Case& c : {Case{5, "ok\n"}, Case{1, "fork/exec " + dir_.path() + "/bin/ok: too many open files (too few "
                                                  "file descriptors are free under the limit on open files; raise it "
                                                  "(ulimit -n))"}}) {
    const std::string got = testkit::RunAsNobody([&] {
      testkit::LeaveDescriptors(c.spare);
      auto out = ProcessOutput(Cmd({"ok"}));
      return out ? *out : out.error().text();
    });
    EXPECT_EQ(got, c.want) << c.spare;
  }
}

// Wherever the limit on open files stopped a command, what to do is said
// once: as a hint line after a failure that does not say it yet.
TEST(OpenFilesLimit, WhatToDoIsSaidOnce) {
  const std::string reason = std::string(OpenFilesLimitReason());
  const Error open = Error::Sys("open", "/p/build", EMFILE);
  const struct {
    Error err;
    std::string want;
  } cases[] = {
      {open, "open /p/build: too many open files\nhint: " + reason},
      {Errorf("create tlk output dir: %w", open),
       "create tlk output dir: open /p/build: too many open files\nhint: " + reason},
      {Error::Wrapping("fork/exec /bin/x: too many open files (" + reason + ")", {open}),
       "fork/exec /bin/x: too many open files (" + reason + ")"},
      {Error::Sys("open", "/p/build", ENOENT), "open /p/build: no such file or directory"},
  };
  for (const auto& c : cases) {
    const Error got = WithOpenFilesLimitHint(c.err);
    EXPECT_EQ(got.text(), c.want);
    EXPECT_EQ(got.sys_errno(), c.err.sys_errno()) << "the cause stays attached";
  }
}

}  // namespace
}  // namespace kilncraft::base
