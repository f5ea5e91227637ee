#include "base/filelock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "kit/kit.hpp"

namespace kilncraft::base {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;

// A second process that takes the build directory's lock, says so on a pipe
// and holds it until it is killed, or for `holdFor` when that is given.
class Holder {
 public:
  explicit Holder(const std::string& dir, std::chrono::milliseconds holdFor = 0ms) {
    int ready[2];
    if (::pipe(ready) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      auto lock = LockBuildDir(dir, 0ms);
      const char said = lock ? 'y' : 'n';
      if (::write(ready[1], &said, 1) != 1) ::_exit(2);
      if (holdFor > 0ms) {
        ::usleep(static_cast<useconds_t>(std::chrono::microseconds(holdFor).count()));
        ::_exit(0);
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    ok_ = ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~Holder() { Kill(); }
  bool ok() const { return ok_; }
  // Ends the holder the hard way: the kernel drops its lock.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

TEST(FileLock, BuildDirectoryIsLockedAgainstOtherProcesses) {
  TempDir tmp;
  const std::string dir = tmp("out/build");  // made on the way
  Holder holder(dir);
  ASSERT_TRUE(holder.ok());
  EXPECT_TRUE(IsRegular(tmp("out/build/.kilncraft.lock")));

  const auto start = std::chrono::steady_clock::now();
  auto busy = LockBuildDir(dir, 300ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "another build is running in " + dir);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "gave up without waiting";

  // A holder that dies, however it dies, leaves no stale lock behind.
  holder.Kill();
  auto mine = LockBuildDir(dir, 10s);
  ASSERT_TRUE(mine) << mine.error().text();
  EXPECT_TRUE(mine->held());
  EXPECT_EQ(mine->path(), dir + "/.kilncraft.lock");
}

TEST(FileLock, WaitsForARunThatFinishes) {
  TempDir tmp;
  Holder holder(tmp.path(), 300ms);
  ASSERT_TRUE(holder.ok());
  auto lock = LockBuildDir(tmp.path(), 30s);
  ASSERT_TRUE(lock) << lock.error().text();

  // Within one process too, a second lock of the same directory waits.
  auto again = LockBuildDir(tmp.path(), 0ms);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "another build is running in " + tmp.path());
}

TEST(FileLock, Failures) {
  TempDir tmp;
  tmp.Write("file", "x");
  auto notDir = LockBuildDir(tmp("file/build"), 0ms);
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().text(), "lock build directory: mkdir " + tmp("file") + ": not a directory");

  // The lock file is never created or opened through a link.
  ASSERT_TRUE(MkdirAll(tmp("b")));
  ASSERT_EQ(::symlink(tmp("elsewhere").c_str(), tmp("b/.kilncraft.lock").c_str()), 0);
  auto linked = LockBuildDir(tmp("b"), 0ms);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(),
            "lock build directory: open " + tmp("b/.kilncraft.lock") + ": too many levels of symbolic links");
  EXPECT_FALSE(Exists(tmp("elsewhere")));

  // The lock of a folder held goes in that folder, whatever its name leads
  // to by the time the lock is taken.
  ASSERT_TRUE(MkdirAll(tmp("safe")));
  ASSERT_TRUE(MkdirAll(tmp("user")));
  ASSERT_EQ(::symlink("safe", tmp("bl").c_str()), 0);
  auto held = HeldDir::Open(tmp("bl"), "", {});
  ASSERT_TRUE(held);
  ASSERT_EQ(::unlink(tmp("bl").c_str()), 0);
  ASSERT_EQ(::symlink("user", tmp("bl").c_str()), 0);
  auto inHeld = LockBuildDirIn(*held, 0ms);
  ASSERT_TRUE(inHeld) << inHeld.error().text();
  EXPECT_TRUE(IsRegular(tmp("safe/.kilncraft.lock")));
  EXPECT_FALSE(Exists(tmp("user/.kilncraft.lock")));
}

}  // namespace
}  // namespace kilncraft::base
