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

std::vector<LegacyCommand> recording(Seen* seen, base::Status result = {}) {
  std::vector<LegacyCommand> table;
  for (const auto& c : commandTable()) {
    table.push_back({c.Name, c.Summary, [seen, result](CommandContext ctx) {
                       seen->ctx = std::move(ctx);
                       ++seen->calls;
                       return result;
                     }});
  }
  return table;
}

TEST(Run, HandsTheCleanedArgumentsAndLevel) {
  Seen seen;
  ScopedCommandTable table(recording(&seen));
  RunResult r = app::Run({"build-haks", "--hak", "x", "--debug", "--hak", "y"});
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

  r = app::Run({"validate-topdata", "--verbose", "--quiet"});
  EXPECT_EQ(seen.ctx.Args, (std::vector<std::string>{"validate-topdata"}));
  EXPECT_EQ(seen.ctx.Level, logLevel::Quiet);
}

TEST(Run, UnknownCommands) {
  Seen seen;
  ScopedCommandTable table(recording(&seen));
  for (const char* name : {"--quiet", "Build", "build_haks", "changelog"}) {
    RunResult r = app::Run({name, "--debug"});
    EXPECT_EQ(r.Code, 1);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->text(), std::string("unknown command \"") + name + "\"");
  }
  EXPECT_EQ(seen.calls, 0);
}

TEST(Run, HandlerErrorIsReturnedUnchanged) {
  Seen seen;
  base::Error cause = base::Error::New("load project: no modbench.yaml");
  ScopedCommandTable table(recording(&seen, base::Fail(cause)));
  RunResult r = app::Run({"validate"});
  EXPECT_EQ(r.Code, 1);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_TRUE(r.Err->Is(cause));
}

// The context comes first: without a working directory no handler runs, and
// not even the listing is printed.
TEST(Run, WorkingDirectoryGone) {
  Seen seen;
  ScopedCommandTable table(recording(&seen));
  testkit::TempDir dir;
  const std::string gone = dir("gone");
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  testkit::CurrentDir inside(gone);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  RunResult validate = app::Run({"validate"});
  std::ostringstream captured;
  auto* old = std::cout.rdbuf(captured.rdbuf());
  RunResult help = app::Run({"help"});
  std::cout.rdbuf(old);
  for (const RunResult& r : {validate, help}) {
    EXPECT_EQ(r.Code, 1);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->text(), "resolve working directory: getwd: no such file or directory");
  }
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(captured.str(), "");
}

TEST(Run, HelpPrintsTheListing) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"help"}, {"-h", "x"}, {"--help"}}) {
    std::ostringstream captured;
    auto* old = std::cout.rdbuf(captured.rdbuf());
    RunResult r = app::Run(args);
    std::cout.rdbuf(old);
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(captured.str().starts_with("test_app <command>\n\nCommands:\n")) << captured.str();
  }
}

TEST(PrintUsage, ListsEveryCommand) {
  std::ostringstream s;
  printUsage(s);
  std::string text = s.str();
  EXPECT_TRUE(text.starts_with("test_app <command>\n\nCommands:\n"
                               "  build    Build module, HAK, and configured top package outputs.\n"
                               "  build-module Build only the configured module archive.\n"))
      << text;
  EXPECT_TRUE(text.ends_with("  build-changelog Build a release changelog from tagged pushes and write it to stdout "
                             "or a file.\n"));
  EXPECT_NE(text.find("\n  extract  Extract built"), std::string::npos);
}

// Until their subsystems are built, the commands fail naming themselves.
TEST(CommandTable, SixteenCommandsInListingOrder) {
  std::vector<std::string> names;
  for (const auto& c : commandTable()) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"build", "build-module", "build-haks", "extract", "validate", "config",
                                             "compare", "apply-hak-manifest", "validate-topdata", "build-topdata",
                                             "build-top-package", "compare-topdata", "convert-topdata", "build-wiki",
                                             "deploy-wiki", "build-changelog"}));
}

// Outside any project no command may report success: each either fails
// closed (not built yet), or fails finding the project, or asks for usage.
TEST(CommandTable, NoCommandSucceedsOutsideAProject) {
  testkit::TempDir dir;
  testkit::CurrentDir inside(dir.path());
  for (const auto& c : commandTable()) {
    SCOPED_TRACE(c.Name);
    RunResult r = app::Run({c.Name, "--quiet"});
    EXPECT_EQ(r.Code, 1);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_FALSE(r.Err->text().empty());
  }
}

}  // namespace
}  // namespace kilncraft::app
