// The build-haks argument parser and the inline option form.
#include <gtest/gtest.h>

#include "app/hak_command.hpp"

namespace kilncraft::app {
namespace {

// Both spellings of a value option are mixed on purpose. The inline form trims its value, so
// "--hak= tex " yields "tex", while the separate form keeps " A " with its spaces. Repeated --hak
// and --archive add up in the order given; of two --source-manifest values the later one stands.
TEST(BuildHAKArgsTest, ParsesInOrder) {
  auto a = parseBuildHAKArgs({"--hak", "core", "--hak= tex ", "--archive", " A ", "--archive=b",
                              "--source-manifest", "one", "--source-manifest=two", "--content-addressed-root",
                              "--plan-only", "--verbose", "--quiet=true"});
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->HAKs, (std::vector<std::string>{"core", "tex"}));
  EXPECT_EQ(a->Archives, (std::vector<std::string>{" A ", "b"}));
  EXPECT_EQ(a->SourceManifest, "two");
  EXPECT_EQ(a->ContentAddressedRoot, "--plan-only");  // a separate value is taken verbatim
  EXPECT_FALSE(a->PlanOnly);
  // The result is 1 although --verbose comes before --quiet=true; no option at all gives 0 and
  // --debug gives 3.
  EXPECT_EQ(a->Level, 1);

  auto empty = parseBuildHAKArgs({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->HAKs.empty());
  EXPECT_EQ(empty->Level, 0);

  // An empty separate value is accepted and kept as one empty name, unlike the inline "--hak= ",
  // which the table of errors below refuses.
  auto flags = parseBuildHAKArgs({"--plan-only", "--debug", "--hak", ""});
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->PlanOnly);
  EXPECT_EQ(flags->Level, 3);
  EXPECT_EQ(flags->HAKs, (std::vector<std::string>{""}));
}

// Option names are matched with their case, and an inline value is refused on --plan-only and for
// anything but a known form of --quiet. In the last case parsing goes from left to right: -h
// answers with the usage text before the trailing --hak is found to lack its value.
TEST(BuildHAKArgsTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--hak"}, "--hak requires a value"},
      {{"--archive"}, "--archive requires a value"},
      {{"--source-manifest"}, "--source-manifest requires a value"},
      {{"--content-addressed-root"}, "--content-addressed-root requires a value"},
      {{"--hak= "}, "--hak requires a value"},
      {{"--archive="}, "--archive requires a value"},
      {{"x"}, "unknown build-haks argument \"x\""},
      {{"--quiet=yes"}, "unknown build-haks argument \"--quiet=yes\""},
      {{"--plan-only=true"}, "unknown build-haks argument \"--plan-only=true\""},
      {{"--HAK=a"}, "unknown build-haks argument \"--HAK=a\""},
      {{"tab\there"}, "unknown build-haks argument \"tab\\there\""},
      {{"--help"},
       "usage: build-haks [--hak <hak-name> ...] [--archive <archive-name> ...] [--source-manifest <path>] "
       "[--content-addressed-root <path>] [--plan-only] [--quiet|--verbose|--debug]"},
      {{"--hak", "a", "-h", "--hak"}, "usage: build-haks [--hak <hak-name> ...] [--archive <archive-name> ...] "
                                      "[--source-manifest <path>] [--content-addressed-root <path>] [--plan-only] "
                                      "[--quiet|--verbose|--debug]"},
  };
  for (const auto& c : cases) {
    auto a = parseBuildHAKArgs(c.args);
    // The error is read only once the parse is known to have failed, so a case that parses stops
    // the test here.
    ASSERT_FALSE(a) << c.want;
    EXPECT_EQ(a.error().text(), c.want);
  }
}

}  // namespace
}  // namespace kilncraft::app
