// The process-wide cancellation as the long loops see it (child waits, the
// worker pool, hashing, atomic writes), the register of temporary paths and
// the removal of scratch trees whose owner is gone. Each case cancels from
// another thread once the work has reached an observable point.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/cancel.hpp"
#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/process.hpp"
#include "base/workpool.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::base {
namespace {

namespace fs = std::filesystem;
using testkit::Slurp;
using testkit::TempDir;

// Every case starts and ends with the run not cancelled.
class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetCancelForTest(); }
  void TearDown() override {
    ResetCancelForTest();
    for (const auto& p : RegisteredTemps()) ForgetTemp(p);
  }
  // Cancels with `sig` once `reached` answers true, on a thread of its own.
  std::jthread cancelWhen(std::function<bool()> reached, int sig = SIGINT) {
    return std::jthread([reached = std::move(reached), sig] {
      if (testkit::WaitUntil(reached, "the point to cancel at")) RequestCancel(sig);
    });
  }
  TempDir dir;
};

TEST_F(CancelTest, ExitCodesAndMessages) {
  EXPECT_EQ(CancelExitCode(), 0);
  EXPECT_TRUE(CheckCancelled());
  struct {
    int sig;
    int code;
    std::string message;
  } cases[] = {{SIGINT, 130, "interrupted"}, {SIGTERM, 143, "terminated"}, {SIGHUP, 129, "hangup"}};
  for (const auto& c : cases) {
    ResetCancelForTest();
    RequestCancel(c.sig);
    RequestCancel(SIGHUP);  // the first signal counts
    EXPECT_EQ(CancelExitCode(), c.code);
    EXPECT_EQ(CancelMessage(), c.message);
    auto st = CheckCancelled();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrCancelled()));
  }
}

// A child and a grandchild sleeping until signalled: the wait gives up with
// the cancellation and the whole process group is gone, whichever way the
// output goes.
TEST_F(CancelTest, ChildWaitStopsTheChildsGroup) {
  for (const auto output : {Command::Capture, Command::PassToStderr}) {
    ResetCancelForTest();
    const std::string rec = dir("rec-" + std::to_string(output));
    fs::create_directories(rec);
    Command cmd;
    cmd.argv = {"/bin/sh", "-c", "sleep 600 & echo $! > " + rec + "/grandchild; echo $$ > " + rec + "/child; wait"};
    cmd.output = output;
    auto canceller = cancelWhen([&] { return !Slurp(rec + "/child").empty() && !Slurp(rec + "/grandchild").empty(); });
    auto r = RunProcess(cmd);
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrCancelled())) << r.error().text();
    EXPECT_FALSE(testkit::ProcessAlive(std::stoi(Slurp(rec + "/child"))));
    const int grandchild = std::stoi(Slurp(rec + "/grandchild"));
    EXPECT_TRUE(testkit::WaitUntil([&] { return !testkit::ProcessAlive(grandchild); }, "the grandchild's end"));
  }
  // Once cancelled, nothing more starts.
  auto r = RunProcess(Command{.argv = {"/bin/true"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrCancelled()));
}

// A child that ignores TERM is killed once its grace is over; a time-out is
// still a time-out, not a cancellation.
TEST_F(CancelTest, TimeOutIsNotCancellation) {
  auto r = RunProcess(Command{.argv = {"/bin/sh", "-c", "sleep 600"}, .timeout_ns = 50'000'000});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
}

// A wait for input ends when input comes or when the run is cancelled, also
// by a cancellation that came before the wait began (a read started then
// would block for good).
TEST_F(CancelTest, WaitForInputEndsOnCancellation) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(WaitReadableUnlessCancelled(fds[0]));  // input there
  char c;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  RequestCancel(SIGTERM);
  EXPECT_FALSE(WaitReadableUnlessCancelled(fds[0]));  // cancelled before the wait
  ResetCancelForTest();
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RequestCancel(SIGTERM);
  });
  EXPECT_FALSE(WaitReadableUnlessCancelled(fds[0]));  // cancelled during it
  later.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(CancelTest, PoolStopsTakingJobs) {
  std::atomic<int> ran{0};
  const Status st = RunPoolFirstFailure(100, 1, [&](size_t i) -> Status {
    ++ran;
    if (i == 4) RequestCancel(SIGTERM);
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCancelled()));
  EXPECT_EQ(ran, 5);
}

TEST_F(CancelTest, HashAndAtomicWriteGiveUp) {
  const std::string file = dir.Write("big.bin", std::string(3 << 20, 'x'));
  RequestCancel(SIGINT);
  auto sum = SHA256FileHex(file);
  ASSERT_FALSE(sum.has_value());
  EXPECT_TRUE(sum.error().Is(ErrCancelled()));

  // A write already under way publishes nothing: the target and its
  // directory are as they were.
  const std::string target = dir.Write("out/target", "old");
  auto w = WriteFileAtomic(target, "new");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Is(ErrCancelled())) << w.error().text();
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir("out")), fs::directory_iterator()), 1);
  EXPECT_TRUE(RegisteredTemps().empty());

  // One told to finish runs to its end, its temporary file gone.
  const AtomicOptions finish{.finish_when_cancelled = true};
  ASSERT_TRUE(WriteFileAtomic(target, AtomicData("put back"), finish));
  EXPECT_EQ(Slurp(target), "put back");
  dir.Write("out/target.tmp", "left by a killed run");
  auto changed = WriteFileAtomicIfChanged(target, "put back again", finish);
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(Slurp(target), "put back again");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir("out")), fs::directory_iterator()), 1);
  EXPECT_TRUE(RegisteredTemps().empty());
  EXPECT_TRUE(Cancelled());
}

TEST_F(CancelTest, RegisterRemovesOnlyWhatIsStillRegistered) {
  const std::string kept = dir.Write("kept.tmp", "renamed into place meanwhile");
  const std::string left = dir.Write("left.tmp", "abandoned");
  const std::string tree = dir.Write("staging/a/b.txt", "staged");
  const std::string before = dir.Write("before.txt", "existed before the run");
  RegisterTemp(kept);
  RegisterTemp(left);
  RegisterTemp(dir("staging"));
  RegisterTemp(dir("never-made"));
  ForgetTemp(kept);
  {
    TempRegistration scoped(before);  // forgotten when the guard goes
  }
  RemoveRegisteredTemps();
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(before));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_FALSE(fs::exists(dir("staging")));
  EXPECT_TRUE(RegisteredTemps().empty());
}

// A second INT stops the run at once and still finishes its bookkeeping:
// each registered action runs to its end while more INT, TERM and HUP
// arrive (they change nothing), a failing one is told, the registered
// temporary paths go and the process ends with 130, having said so once.
// The child takes each signal before the next is sent.
TEST(CancelDeathTest, StopAtOnceFinishesTheBookkeeping) {
  TempDir dir;
  const std::string left = dir.Write("left.tmp", "abandoned");
  const std::string record = dir("record");
  const auto deliver = [](int sig) {
    ::kill(::getpid(), sig);
    while (testkit::SignalPending(::getpid(), sig)) ::usleep(1000);
  };
  const auto stoppedRun = [&] {
    // The child's INT, TERM and HUP start from the default, whatever the
    // test runner inherited.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    InstallCancelHandlers();
    RegisterTemp(left);
    const StopAction failing([] { return Status(Fail("put back: disk full")); });
    const StopAction putBack([&] {  // newest: runs first
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGINT}) deliver(sig);
      return WriteFile(record, "finished");
    });
    deliver(SIGTERM);
    deliver(SIGINT);
    for (;;) ::pause();
  };
  EXPECT_EXIT(stoppedRun(), ::testing::ExitedWithCode(130),
              "^kilncraft: interrupted again: stopped at once\nkilncraft: put back: disk full\n$");
  EXPECT_EQ(Slurp(record), "finished");
  EXPECT_FALSE(fs::exists(left));
}

// Scratch trees are named after their owner; the next MkdirScratch of the
// same prefix removes those whose owner is gone and nothing else. An owner
// that has ended but is not reaped yet (a zombie) is gone.
TEST_F(CancelTest, StaleScratchTreesOfDeadOwners) {
  // A finished child, left a zombie until the end: its pid with the start
  // time it had.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipefd[1]);
    char c;
    [[maybe_unused]] auto n = ::read(pipefd[0], &c, 1);
    ::_exit(0);
  }
  ::close(pipefd[0]);
  const std::string stat = Slurp("/proc/" + std::to_string(child) + "/stat");
  size_t pos = stat.rfind(')') + 2;
  for (int field = 3; field < 22; ++field) pos = stat.find(' ', pos) + 1;
  const std::string deadTag = std::to_string(child) + "." + stat.substr(pos, stat.find(' ', pos) - pos);
  EXPECT_TRUE(OwnerAlive(deadTag));
  EXPECT_TRUE(ProcessAlive(child));
  ::close(pipefd[1]);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  const std::string zombie = Slurp("/proc/" + std::to_string(child) + "/stat");
  ASSERT_EQ(zombie.substr(zombie.rfind(')') + 2, 1), "Z") << zombie;
  EXPECT_FALSE(OwnerAlive(deadTag));
  EXPECT_FALSE(ProcessAlive(child));
  struct Reap {
    pid_t pid;
    ~Reap() { ::waitpid(pid, nullptr, 0); }
  } reap{child};

  const std::string ownTag = OwnerTag();
  const std::string pidOnly = ownTag.substr(0, ownTag.find('.'));
  struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"kc-scratch-" + deadTag + "-aaaaaa", true},
      {"kc-scratch-" + ownTag + "-bbbbbb", false},                 // ours, live
      {"kc-scratch-" + pidOnly + ".1-cccccc", true},               // our pid, another start: a reused pid
      {"kc-scratch-dddddd", false},                                // not named by an owner
      {"kc-scratch-12x.5-eeeeee", false},                          // not a pid
      {"other-" + deadTag + "-ffffff", false},                     // another prefix
  };
  for (const auto& c : cases) fs::create_directories(dir(c.name + "/inner"));
  dir.Write("kc-scratch-" + deadTag + "-file", "a file, not a tree");

  auto made = MkdirScratch(dir.path(), "kc-scratch-*");
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_TRUE(fs::path(*made).filename().string().starts_with("kc-scratch-" + ownTag + "-")) << *made;
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir("kc-scratch-" + deadTag + "-file")));
  EXPECT_EQ(RegisteredTemps(), std::vector<std::string>{*made});
  ASSERT_TRUE(RemoveTemp(*made));
  EXPECT_FALSE(fs::exists(*made));
  EXPECT_TRUE(RegisteredTemps().empty());
}

}  // namespace
}  // namespace kilncraft::base
