/*
 * Checks the generated 2da step from both sides: with no group configured it succeeds with an
 * empty list, and with one configured it fails with an error naming both the setting and the
 * group's ID.
 */
#include <gtest/gtest.h>

#include "topdata/generated.hpp"

namespace kilncraft::topdata {
namespace {

TEST(GeneratedTest, NothingConfiguredGivesEmptyListsAndTouchesNothing) {
  project::Project p;
  p.Root = "/nonexistent/project";  // nothing under it is looked at
  int calls = 0;
  auto generated = BuildGenerated2DAAssets(p, [&](std::string_view) { ++calls; });
  ASSERT_TRUE(generated);
  EXPECT_TRUE(generated->empty());
  EXPECT_EQ(calls, 0);
  // A null progress function must be accepted as well, not just one that is never called.
  EXPECT_TRUE(BuildGenerated2DAAssets(p, nullptr));
}

TEST(GeneratedTest, ConfiguredGroupsAreRefusedByName) {
  project::Project p;
  p.Config.Generated.TopData2DA.push_back({});
  p.Config.Generated.TopData2DA.back().ID = "armour";
  auto generated = BuildGenerated2DAAssets(p, nullptr);
  ASSERT_FALSE(generated);
  EXPECT_NE(generated.error().text().find("generated_assets.topdata_2da"), std::string::npos);
  EXPECT_NE(generated.error().text().find("\"armour\""), std::string::npos);
}

}  // namespace
}  // namespace kilncraft::topdata
