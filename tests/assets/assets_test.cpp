#include <gtest/gtest.h>

#include <sstream>

#include "assets/assets.hpp"

namespace kilncraft::assets {
namespace {

const base::EnvLookup noEnv = base::MapEnv({});

TEST(Run, UsageAndSubcommands) {
  std::ostringstream out, err;
  EXPECT_EQ(assets::Run({}, out, err, noEnv), 64);
  EXPECT_EQ(err.str(), kUsage);
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 8);
  EXPECT_NE(kUsage.find("\n  assets clean-dupes  [--dry-run] <primary> <clean>\n"), std::string::npos);

  std::ostringstream out2, err2;
  EXPECT_EQ(assets::Run({"Check-mdl", "x"}, out2, err2, noEnv), 64);
  EXPECT_EQ(err2.str(), "assets: unknown subcommand \"Check-mdl\"\n\n" + std::string(kUsage));

  for (const char* sub : {"compile", "convert", "upscale", "check-mdl", "fix-mdl", "check-dupes", "clean-dupes"}) {
    std::ostringstream o, e;
    EXPECT_EQ(assets::Run({sub, "dir"}, o, e, noEnv), 70) << sub;
    EXPECT_EQ(e.str(), std::string("assets ") + sub + ": this subcommand is not available in this build yet\n");
  }
}

}  // namespace
}  // namespace kilncraft::assets
