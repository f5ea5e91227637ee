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
  auto produced = ProduceAutogenManifests(p);
  ASSERT_TRUE(produced);
  EXPECT_TRUE(produced->empty());
  EXPECT_TRUE(BuildGenerated2DAAssets(p, nullptr));
}

TEST(GeneratedTest, ConfiguredGroupsAndProducersAreRefusedByName) {
  project::Project p;
  p.Config.Generated.TopData2DA.push_back({});
  p.Config.Generated.TopData2DA.back().ID = "armour";
  auto generated = BuildGenerated2DAAssets(p, nullptr);
  ASSERT_FALSE(generated);
  EXPECT_NE(generated.error().text().find("generated_assets.topdata_2da"), std::string::npos);
  EXPECT_NE(generated.error().text().find("\"armour\""), std::string::npos);

  p.Config.Autogen.Producers.push_back({});
  p.Config.Autogen.Producers.back().ID = "vfx";
  auto produced = ProduceAutogenManifests(p);
  ASSERT_FALSE(produced);
  EXPECT_NE(produced.error().text().find("autogen.producers"), std::string::npos);
  EXPECT_NE(produced.error().text().find("\"vfx\""), std::string::npos);
}

}  // namespace
}  // namespace kilncraft::topdata
