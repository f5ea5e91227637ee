// Scratch git repositories with a fixed identity and fixed commit dates, and
// a stand-in git that logs its calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/kit.hpp"

namespace kilncraft::testkit {

// The commit date Git uses unless told otherwise (seconds since the epoch).
constexpr int64_t kGitDate = 1700000000;

// Runs git with `args` in `dir` with a fixed identity, `date` as author and
// committer date, and no system or user configuration. Fails the test on a
// non-zero exit; returns the combined output.
std::string Git(const std::string& dir, std::vector<std::string> args, int64_t date = kGitDate);

// A new repository in `dir` on branch main, commits unsigned.
void GitInit(const std::string& dir);

// A directory holding a `git` that logs each call's arguments, then runs the
// real git. Put path() first on PATH.
class GitCounter {
 public:
  GitCounter();
  const std::string& path() const { return dir_.path(); }
  // How many calls had `first` as their first argument.
  int count(const std::string& first) const;

 private:
  TempDir dir_;
};

}  // namespace kilncraft::testkit
