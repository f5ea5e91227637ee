// Exclusive locks between processes (flock on a lock file), and the lock of
// a build directory that every command writing into one takes.
//
//   auto lock = base::LockBuildDirIn(heldBuild);  // waits a little
//   if (!lock) return Fail(lock.error());         // "another build is running in DIR"
//   ... write; hand `&*lock` to the steps, which then take no lock of their own
//
// A lock lives as long as its object; the kernel also drops it when the
// process ends, however it ends, so a killed run never leaves a stale lock.
// The lock file itself stays in place.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "base/held_dir.hpp"

namespace kilncraft::base {

// A held exclusive lock on one file; an empty object holds nothing.
class FileLock {
 public:
  FileLock() = default;
  FileLock(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  bool held() const { return fd_.get() >= 0; }
  // The descriptor the lock is held on (-1 for none): another that shares
  // it (a copy in a child) keeps the lock while it is open.
  int fd() const { return fd_.get(); }
  // The lock file.
  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

// Takes an exclusive lock on `path` (created with mode 0644 when missing,
// never truncated), trying again every few milliseconds for up to `wait`.
// Nothing when another holder keeps it all that time; errors "open PATH:
// ..." and "flock PATH: ...".
Result<std::optional<FileLock>> LockFile(const std::string& path, std::chrono::milliseconds wait);

// The lock file of a build directory.
inline constexpr std::string_view kBuildLockName = ".kilncraft.lock";
// How long a command waits for another one to finish with the build directory.
inline constexpr std::chrono::milliseconds kBuildLockWait{3000};

// Locks the build directory `dir` (created with its parents, mode 0755, when
// missing, and held while its lock file is opened in it: LockBuildDirIn). Fails with "another build is running in
// DIR" when another process keeps it locked for `wait`, and with "lock build
// directory: %w" when the lock file cannot be made or locked.
Result<FileLock> LockBuildDir(const std::string& dir, std::chrono::milliseconds wait = kBuildLockWait);

// LockBuildDir of the build directory the caller holds open (HeldDir): the
// lock file is opened in that folder, never through its path again, so a
// link turned on the way after the hold cannot put it elsewhere. Same errors
// as LockBuildDir.
Result<FileLock> LockBuildDirIn(const HeldDir& dir, std::chrono::milliseconds wait = kBuildLockWait);
// LockBuildDirIn unless `held` is a lock the caller holds already (a step of
// a larger run handed it down): then nothing is taken and an empty FileLock
// comes back.
Result<FileLock> LockBuildDirInUnlessHeld(const HeldDir& dir, const FileLock* held,
                                          std::chrono::milliseconds wait = kBuildLockWait);

}  // namespace kilncraft::base
