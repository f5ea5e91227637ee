/*
 * Takes exclusive flock locks on lock files and waits for another holder only up to a limit.
 * Locking ends in lockOpened, which polls on a descriptor its caller has just opened: LockFile
 * opens by path, the build directory functions go through LockBuildDirIn, which opens relative to
 * a held directory. A timeout is an empty optional until LockBuildDirIn turns it into an error.
 */
#include "base/filelock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "base/format.hpp"
#include "base/paths.hpp"

namespace kilncraft::base {

namespace {

// Takes the lock of the lock file open as `fd` (named `path`), as LockFile.
Result<std::optional<FileLock>> lockOpened(UniqueFd fd, const std::string& path, std::chrono::milliseconds wait) {
  // errno still belongs to the caller's open here; a call slipped in between could overwrite it.
  if (fd.get() < 0) return Fail(Error::Sys("open", path, errno));
  constexpr std::chrono::milliseconds kRetry{20};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(FileLock(std::move(fd), path));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Fail(Error::Sys("flock", path, errno));
    // Tested after a try, so a zero wait still makes one; a wait of 50 ms tries at about 0, 20, 40
    // and 60 ms.
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<FileLock>{};
    std::this_thread::sleep_for(kRetry);
  }
}

}  // namespace

Result<std::optional<FileLock>> LockFile(const std::string& path, std::chrono::milliseconds wait) {
  return lockOpened(UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)), path, wait);
}

Result<FileLock> LockBuildDir(const std::string& dir, std::chrono::milliseconds wait) {
  auto held = HeldDir::Open(dir, "", {.create = true});
  if (!held) return Fail(Errorf("lock build directory: %w", held.error()));
  return LockBuildDirIn(*held, wait);
}

Result<FileLock> LockBuildDirIn(const HeldDir& dir, std::chrono::milliseconds wait) {
  const std::string path = path::Join(dir.path(), kBuildLockName);
  const std::string name(kBuildLockName);
  auto lock = lockOpened(UniqueFd(::openat(dir.fd(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)),
                         path, wait);
  if (!lock) return Fail(Errorf("lock build directory: %w", lock.error()));
  if (!*lock) return Fail(Errorf("another build is running in %s", dir.path()));
  return std::move(**lock);
}

Result<FileLock> LockBuildDirInUnlessHeld(const HeldDir& dir, const FileLock* held, std::chrono::milliseconds wait) {
  // flock sets two separate opens of one file against each other even within one process, so
  // locking again would time out on the caller's own lock.
  if (held != nullptr && held->held()) return FileLock();
  return LockBuildDirIn(dir, wait);
}

}  // namespace kilncraft::base
