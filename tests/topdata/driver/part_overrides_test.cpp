// Armour part override files in the compile: applied to the parts
// datasets, refused before a table is written when they target no row or
// do not read; nothing to apply changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "project_fixture.hpp"
#include "topdata/driver/driver.hpp"

namespace kilncraft::topdata {
namespace {

using testing::PutSkillsAndRef;
using testing::TopdataProject;
using testing::TopdataYAML;

TEST(CompilePartOverrides, RefusedBeforeATableIsWritten) {
  struct Case {
    std::string name, extraYAML, file, text, want;
  };
  const std::vector<Case> cases{
      {"part overrides", "", "data/parts/overrides/chest.json", R"({"overrides":[{"id":7,"ACBONUS":1}]})",
       "parts/chest override 0 targets row id 7 which is neither a baseline row nor a discovered model row; "
       "author the row in data/parts/chest.json instead"},
      {"part modules", "", "data/parts/modules/chest.json", R"({"overrides":{}})",
       "ROOT/topdata/data/parts/modules/chest.json: overrides must be an array"},
  };
  for (const Case& c : cases) {
    TopdataProject p(TopdataYAML("topdata") + c.extraYAML);
    PutSkillsAndRef(p);
    if (c.name.starts_with("part")) p.Put("data/parts/chest.json", R"({"columns":["ACBONUS"],"rows":[{"ACBONUS":"0"}]})");
    if (!c.file.empty()) p.Put(c.file, c.text);
    auto r = buildNativeUnchecked(p.Load(), {});
    ASSERT_FALSE(r) << c.name;
    std::string want = c.want;
    if (want.starts_with("ROOT")) want.replace(0, 4, p.path());
    EXPECT_EQ(r.error().text(), want) << c.name;
    EXPECT_FALSE(base::Exists(p.Out("2da/skills.2da"))) << c.name;
  }
}

TEST(CompilePartOverrides, PassThroughWhenNothingIsThere) {
  // Override files without a parts dataset, a spellbook directory without
  // JSON files (no spellbook to apply), an empty consumer list.
  TopdataProject p(TopdataYAML("topdata") + "autogen:\n  consumers: []\n");
  PutSkillsAndRef(p);
  p.Put("data/parts/overrides/chest.json", "{}");
  p.Put("data/classes/spellbooks/readme.txt", "");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Compiled2DAFiles, 2);
}

TEST(CompilePartOverrides, AppliesPartOverrides) {
  TopdataProject p(TopdataYAML("topdata"));
  PutSkillsAndRef(p);
  p.Put("data/parts/chest.json", R"({"columns":["ACBONUS","COSTMODIFIER"],"rows":[{"ACBONUS":"0"},{"ACBONUS":"1"}]})");
  p.Put("data/parts/overrides/chest.json", R"({"overrides":[{"id":1,"ACBONUS":2.5,"COSTMODIFIER":4}]})");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(testkit::Slurp(p.Out("2da/chest.2da")), "2DA V2.0\n\nACBONUS\tCOSTMODIFIER\n0\t0\t****\n1\t2.5\t4\n");
}

}  // namespace
}  // namespace kilncraft::topdata
