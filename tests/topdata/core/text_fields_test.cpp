/*
 * Checks in two tables which columns a dataset name selects for its name and description texts,
 * and how fields and columns map to those roles. The role test builds on the "spells" spec that
 * specForDataset returns, so a change there moves both tests.
 */
#include "topdata/core/text_fields.hpp"
#include "topdata/core/internal/text_roles.hpp"

#include <gtest/gtest.h>

namespace kilncraft::topdata {
namespace {

TEST(SpecForDatasetTest, Table) {
  const datasetTextSpec classes{{"Short", "Name", "Plural", "Lower", "CLASS"}, {"Description"}};
  const datasetTextSpec feat{{"FEAT"}, {"DESCRIPTION"}};
  const datasetTextSpec none{};
  struct Case {
    std::string dataset;
    datasetTextSpec want;
  } cases[] = {
      {"classes", classes},
      {"classes/core", classes},
      {"classes/feats/cls_feat_barb", classes},
      {"classesx", none},
      {"Classes", none},
      {"feat", feat},
      {"feats", none},
      {"feat/extra", feat},
      {"spells", {{"Name", "SPELL"}, {"SpellDesc", "DESCRIPTION"}}},
      {"itemprops", {{"Name", "StringRef"}, {"Description", "GameStrRef"}}},
      {"masterfeats", {{"STRREF"}, {"DESCRIPTION"}}},
      {"x/classes", none},
      {"", none},
  };
  // The part before the first slash must match whole and in case: "classes/core" gives the classes
  // spec, while "classesx", "Classes" and "x/classes" give the blank one.
  for (const auto& c : cases) EXPECT_EQ(specForDataset(c.dataset), c.want) << c.dataset;
}

TEST(RolesTest, Table) {
  const datasetTextSpec spells = specForDataset("spells");
  EXPECT_EQ(roleForField(spells, "spelldesc"), "description");
  EXPECT_EQ(roleForField(spells, "Name"), "name");
  EXPECT_EQ(roleForField(spells, "spell"), "name");
  EXPECT_EQ(roleForField(spells, "Range"), "range");

  const std::vector<std::string> columns = {"Label", "name", "SPELL"};
  EXPECT_EQ(columnForRole(columns, spells, "name"), "name");
  // The match ignores case but returns the column's own spelling.
  EXPECT_EQ(columnForRole({"Label", "Spell"}, spells, "name"), "Spell");
  EXPECT_EQ(columnForRole(columns, spells, "Name"), "");
  EXPECT_EQ(columnForRole(columns, spells, "description"), "");
  // The spec's order decides, not the columns' order: SpellDesc stands first in the spec, so it
  // wins although DESCRIPTION is the earlier column.
  EXPECT_EQ(columnForRole({"DESCRIPTION", "SpellDesc"}, spells, "description"), "SpellDesc");
  EXPECT_EQ(columnForRole(columns, spells, "range"), "");
}

}  // namespace
}  // namespace kilncraft::topdata
