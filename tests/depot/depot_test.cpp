/*
 * Checks how depot::Run answers its argument list, comparing the exit code and the exact text on
 * both streams, with an environment that holds no variables.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "depot/depot.hpp"

namespace kilncraft::depot {
namespace {

const base::EnvLookup noEnv = base::MapEnv({});

const std::string kUsageText =
    "usage:\n"
    "  depot status [--manifests DIR] --target bunny|cdn | --out DIR\n"
    "  depot push   [--manifests DIR] --source LOCAL_DEPOT --target bunny\n"
    "  depot verify [--manifests DIR] --target bunny|cdn   [--sample N]\n"
    "  depot get    <sha> <dest>      --target cdn|bunny   | --out DIR\n"
    "  depot pull   [--manifests DIR] --dest DIR           --target cdn|bunny\n"
    "\n"
    "--out DIR reads and writes a depot tree on disk at DIR instead of a remote\n"
    "backend. --target names a remote backend only; the two are mutually exclusive.\n"
    "--target local is a deprecated alias for --out $DEPOT_DIR.\n";

TEST(Run, UsageAndSubcommands) {
  std::ostringstream out, err;
  // An empty argument list counts as a usage mistake: code 64 and the bare usage text, with no
  // message line before it.
  EXPECT_EQ(depot::Run({}, out, err, noEnv), 64);
  EXPECT_EQ(err.str(), kUsageText);

  // Subcommand names are matched by case, so "Status" is unknown; its message and a blank line
  // come before the usage.
  std::ostringstream out2, err2;
  EXPECT_EQ(depot::Run({"Status"}, out2, err2, noEnv), 64);
  EXPECT_EQ(err2.str(), "depot: unknown subcommand \"Status\"\n\n" + kUsageText);

  for (const char* sub : {"status", "push", "verify", "get", "pull"}) {
    // Fresh streams in each round, since the texts are compared whole.
    std::ostringstream o, e;
    EXPECT_EQ(depot::Run({sub, "--target", "cdn"}, o, e, noEnv), 70) << sub;
    EXPECT_EQ(e.str(), std::string("depot ") + sub + ": this subcommand is not available in this build yet\n");
    EXPECT_EQ(o.str(), "");
  }
}

}  // namespace
}  // namespace kilncraft::depot
