#include <gtest/gtest.h>

#include <sstream>

#include "assets/assets.hpp"

namespace kilncraft::assets {
namespace {

// The usage text byte for byte: each subcommand line is two blanks,
// "assets ", the name padded to 13 columns and the argument summary.
const std::string kUsageText =
    "usage:\n"
    "  assets compile      [--nwn INSTALL] [--non-recursive] <path>...\n"
    "  assets convert      [--to dds|png|tga] [--backend PATH] [--non-recursive] <path>...\n"
    "  assets upscale      [--scale N] [--backend PATH] [--non-recursive] <path>...\n"
    "  assets check-mdl    <path>...\n"
    "  assets fix-mdl      [--dry-run] <path>...\n"
    "  assets check-dupes  <dir>...\n"
    "  assets clean-dupes  [--dry-run] <primary> <clean>\n";

TEST(Run, UsageAndSubcommands) {
  std::ostringstream out, err;
  EXPECT_EQ(assets::Unrouted({}, out, err), 64);
  EXPECT_EQ(err.str(), kUsageText);

  std::ostringstream out2, err2;
  EXPECT_EQ(assets::Unrouted({"Check-mdl", "x"}, out2, err2), 64);
  EXPECT_EQ(err2.str(), "assets: unknown subcommand \"Check-mdl\"\n\n" + kUsageText);

}

}  // namespace
}  // namespace kilncraft::assets
