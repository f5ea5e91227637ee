/*
 * Checks how the level flags are taken out of an argument list, and how app::Run passes what is
 * left to a handler and turns the handler's status into an exit code and an optional error. The
 * Run tests pass in a handler that stores the context it receives in a Seen owned by the test, so
 * the checks can read it once Run has returned.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "kit/kit.hpp"

namespace kilncraft::app {
namespace {

// The last level flag decides, whatever its level: "--quiet --debug --verbose" gives Verbose. Only
// exact spellings count, so "--quiet=true" stays in the arguments and "--debug" sets the level.
TEST(ParseGlobalFlags, RemovesLevelFlagsAnywhere) {
  using L = logLevel;
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> kept;
    L level;
  };
  const Case cases[] = {
      {{}, {}, L::Normal},
      {{"--verbose", "--quiet"}, {}, L::Quiet},
      {{"--hak", "x", "--debug", "--hak", "y"}, {"--hak", "x", "--hak", "y"}, L::Debug},
      {{"--quiet", "--debug", "--verbose"}, {}, L::Verbose},
      {{"--quiet=true", "-quiet", "--Quiet", "--debug"}, {"--quiet=true", "-quiet", "--Quiet"}, L::Debug},
  };
  for (const auto& c : cases) {
    auto [kept, level] = parseGlobalFlags(c.in);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(level, c.level);
  }
}

struct Seen {
  CommandContext ctx;
  int calls = 0;
};

// The handler keeps the bare pointer, so `seen` must outlive the Run call. A second call
// overwrites the context but adds to the count.
Handler recording(Seen* seen, base::Status result = {}) {
  return [seen, result](CommandContext ctx) {
    seen->ctx = std::move(ctx);
    ++seen->calls;
    return result;
  };
}

TEST(Run, HandsTheCleanedArgumentsAndLevel) {
  Seen seen;
  RunResult r = app::Run(recording(&seen), {"build-haks", "--hak", "x", "--debug", "--hak", "y"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_FALSE(r.Err.has_value());
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.ctx.Args, (std::vector<std::string>{"build-haks", "--hak", "x", "--hak", "y"}));
  EXPECT_EQ(seen.ctx.Level, logLevel::Debug);
  EXPECT_EQ(seen.ctx.Stdout, &std::cout);
  EXPECT_EQ(seen.ctx.Stderr, &std::cerr);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(seen.ctx.WorkDir, cwd);

  r = app::Run(recording(&seen), {"validate-topdata", "--verbose", "--quiet"});
  EXPECT_EQ(seen.ctx.Args, (std::vector<std::string>{"validate-topdata"}));
  EXPECT_EQ(seen.ctx.Level, logLevel::Quiet);
}

TEST(Run, HandlerErrorIsReturnedUnchanged) {
  Seen seen;
  base::Error cause = base::Error::New("load project: no modbench.yaml");
  RunResult r = app::Run(recording(&seen, base::Fail(cause)), {"validate"});
  EXPECT_EQ(r.Code, 1);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_TRUE(r.Err->Is(cause));
}

// The context comes first: without a working directory no handler runs.
TEST(Run, WorkingDirectoryGone) {
  Seen seen;
  testkit::TempDir dir;
  const std::string gone = dir("gone");
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  testkit::CurrentDir inside(gone);
  // Removed only once it is the current directory: getcwd then fails with ENOENT, the text
  // expected below.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  RunResult r = app::Run(recording(&seen), {"validate"});
  EXPECT_EQ(r.Code, 1);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "resolve working directory: getwd: no such file or directory");
  EXPECT_EQ(seen.calls, 0);
}

}  // namespace
}  // namespace kilncraft::app
