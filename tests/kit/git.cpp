/*
 * Runs git for tests with a fixed identity and dates, and counts git calls through a shell script
 * that stands in for it. The script appends one line of arguments per call to a log in its
 * temporary directory, which count() later reads.
 */
#include "kit/git.hpp"

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "base/text.hpp"

namespace kilncraft::testkit {

std::string Git(const std::string& dir, std::vector<std::string> args, int64_t date) {
  base::Command cmd;
  cmd.argv = std::move(args);
  cmd.argv.insert(cmd.argv.begin(), "git");
  cmd.dir = dir;
  const std::string d = "@" + std::to_string(date) + " +0000";
  // HOME is the working directory, so the user's ~/.gitconfig is not read, while what GitInit
  // stores in the repository still applies.
  cmd.extra_env = {"GIT_AUTHOR_DATE=" + d,  "GIT_COMMITTER_DATE=" + d,  "GIT_AUTHOR_NAME=t",
                   "GIT_AUTHOR_EMAIL=t@e",  "GIT_COMMITTER_NAME=t",     "GIT_COMMITTER_EMAIL=t@e",
                   "GIT_CONFIG_NOSYSTEM=1", "HOME=" + dir};
  cmd.output = base::Command::CaptureCombined;
  auto r = base::RunProcess(cmd);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  if (!r) return "";
  EXPECT_EQ(r->exit_code, 0) << "git " << base::JoinStrings(cmd.argv, " ") << ": " << r->combined;
  return r->combined;
}

void GitInit(const std::string& dir) {
  Git(dir, {"init", "-q", "-b", "main"});
  Git(dir, {"config", "commit.gpgsign", "false"});
}

GitCounter::GitCounter() {
  auto real = base::LookPath("git");
  EXPECT_TRUE(real) << "git is needed for these tests";
  dir_.Write("git", "#!/bin/sh\necho \"$*\" >> '" + dir_("calls") + "'\nexec '" + (real ? *real : "git") + "' \"$@\"\n",
             0755);
}

int GitCounter::count(const std::string& first) const {
  int n = 0;
  for (const auto& line : base::Split(Slurp(dir_("calls")), "\n")) {
    // For "log", the lines "log" and "log -1" count, but "logs" does not.
    n += line == first || line.starts_with(first + " ");
  }
  return n;
}

}  // namespace kilncraft::testkit
