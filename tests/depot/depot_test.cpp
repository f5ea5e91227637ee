#include <gtest/gtest.h>

#include <sstream>

#include "depot/depot.hpp"

namespace kilncraft::depot {
namespace {

const base::EnvLookup noEnv = base::MapEnv({});

TEST(Run, UsageAndSubcommands) {
  std::ostringstream out, err;
  EXPECT_EQ(depot::Run({}, out, err, noEnv), 64);
  EXPECT_EQ(err.str(), kUsage);
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 10);
  EXPECT_TRUE(kUsage.starts_with("usage:\n  depot status [--manifests DIR] --target bunny|cdn | --out DIR\n"));

  std::ostringstream out2, err2;
  EXPECT_EQ(depot::Run({"Status"}, out2, err2, noEnv), 64);
  EXPECT_EQ(err2.str(), "depot: unknown subcommand \"Status\"\n\n" + std::string(kUsage));

  for (const char* sub : {"status", "push", "verify", "get", "pull"}) {
    std::ostringstream o, e;
    EXPECT_EQ(depot::Run({sub, "--target", "cdn"}, o, e, noEnv), 70) << sub;
    EXPECT_EQ(e.str(), std::string("depot ") + sub + ": this subcommand is not available in this build yet\n");
    EXPECT_EQ(o.str(), "");
  }
}

}  // namespace
}  // namespace kilncraft::depot
