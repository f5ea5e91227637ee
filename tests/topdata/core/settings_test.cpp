/*
 * Checks how project settings reach datasets: value encodings, value defaults, row generation and
 * row extension. The first three are copied onto dataset descriptors before any rows exist, while
 * row extension works on collected rows and adds new ones. Entries with padding are passed through
 * the project's Normalized functions first, as the apply functions are given normalized input. The
 * matching rules differ between settings, and the tests fix which entry wins.
 */
#include "topdata/core/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data_fixture.hpp"
#include "project/settings.hpp"
#include "topdata/core/internal/dataset_settings.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;

std::vector<nativeDataset> descriptors(std::initializer_list<const char*> names) {
  std::vector<nativeDataset> out;
  for (const char* n : names) out.push_back({.Kind = "base", .Name = n});
  return out;
}

TEST(ApplyTopDataValueEncodingsTest, DatasetEntryBeatsWildcard) {
  // Padded configuration, read as the run reads it.
  const auto star = project::NormalizedValueEncoding({.Dataset = "*", .Column = "Cost", .Mode = "A"});
  const auto own = project::NormalizedValueEncoding({.Dataset = " baseitems ", .Column = " cost ", .Mode = "B"});
  // Both orders are tried, since the dataset's own entry must beat the "*" entry wherever it
  // stands in the list.
  for (const auto& entries : {std::vector{star, own}, std::vector{own, star}}) {
    auto ds = applyTopDataValueEncodings(descriptors({"baseitems", "feat"}), entries);
    ASSERT_EQ(ds[0].ValueEncodings.size(), 1u);
    // The map key is the trimmed, lower-case column name, so " cost " and "Cost" meet under "cost"
    // and leave one encoding.
    EXPECT_EQ(ds[0].ValueEncodings.at("cost").Mode, "B");
    EXPECT_EQ(ds[1].ValueEncodings.at("cost").Mode, "A");
  }
  auto none = applyTopDataValueEncodings(descriptors({"feat"}), {});
  EXPECT_TRUE(none[0].ValueEncodings.empty());
}

TEST(ApplyTopDataValueDefaultsTest, LastEntryWinsWithoutWildcard) {
  std::vector<project::TopDataValueDefaultConfig> entries{
      {.Dataset = "feat", .Column = "Icon", .Value = project::GenericValue("first")},
      {.Dataset = "feat\\", .Column = "x", .Value = project::GenericValue(1)},
      {.Dataset = "*", .Column = "Icon", .Value = project::GenericValue("star")},
      {.Dataset = "feat", .Column = " ICON ", .Value = project::GenericValue::parse(R"({"b": [1, 2.5, null]})")},
  };
  for (auto& e : entries) e = project::NormalizedValueDefault(std::move(e));
  auto ds = applyTopDataValueDefaults(descriptors({"feat", "skills"}), entries);
  // Both Icon entries for feat share the key "icon", and the later one replaces "first". The
  // entries for "feat\" and "*" add nothing here, as defaults have no wildcard.
  ASSERT_EQ(ds[0].ValueDefaults.size(), 1u);
  EXPECT_EQ(JSON(ds[0].ValueDefaults.at("icon")), R"({"b":[1,2.5,null]})");
  // Converting from the project's JSON type must keep 1 an integer and not turn it into a double.
  EXPECT_TRUE(ds[0].ValueDefaults.at("icon").find("b")->list()[0].isInt());
  EXPECT_TRUE(ds[1].ValueDefaults.empty());
}

TEST(ApplyTopDataRowGenerationTest, NamespaceStandsInForABlankDataset) {
  std::vector<project::TopDataRowGenerationConfig> entries{
      {.Dataset = " ", .Namespace = " feat ", .Mode = " ", .MinimumRow = 5},
      {.Dataset = "skills", .Namespace = "feat", .Mode = " first_null_row ", .MinimumRow = 2},
      {.Dataset = "", .Namespace = "", .Mode = "x"},
  };
  for (auto& e : entries) e = project::NormalizedRowGeneration(std::move(e));
  auto ds = applyTopDataRowGeneration(descriptors({"feat", "skills", "spells"}), entries);
  // The first entry has no dataset, so its namespace picks feat, and its blank mode comes out as
  // after_base. The second names skills, so its namespace is ignored and feat keeps minimum row 5.
  EXPECT_EQ(ds[0].RowGeneration, "after_base");
  EXPECT_EQ(ds[0].RowGenerationMinRow, 5);
  EXPECT_EQ(ds[1].RowGeneration, "first_null_row");
  EXPECT_EQ(ds[1].RowGenerationMinRow, 2);
  // An entry with neither dataset nor namespace matches nothing.
  EXPECT_EQ(ds[2].RowGeneration, "");
}

TEST(TopDataRowExtensionForDatasetTest, Patterns) {
  std::vector<project::TopDataRowExtensionConfig> entries{{.Dataset = "classes/*", .Mode = "first"},
                                                          {.Dataset = "*", .Mode = "second"}};
  struct Case {
    const char* name;
    const char* want;  // mode of the entry, null for none
  } cases[] = {{"classes/core", "first"}, {"classes\\core", "first"}, {"classes/feats/x", nullptr}, {"feat", "second"}};
  // A star does not cross a slash, so "classes/feats/x" fits neither pattern, and "classes/core"
  // fits only the first. A backslash in the name is read as a slash.
  for (const auto& c : cases) {
    auto e = topDataRowExtensionForDataset(c.name, entries);
    ASSERT_TRUE(e) << c.name;
    // No match is a success holding a null pointer; an error is kept for a malformed pattern such
    // as "[".
    if (c.want == nullptr) {
      EXPECT_EQ(*e, nullptr) << c.name;
    } else {
      ASSERT_NE(*e, nullptr) << c.name;
      EXPECT_EQ((*e)->Mode, c.want) << c.name;
    }
  }
  auto bad = topDataRowExtensionForDataset("x", {{.Dataset = "["}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "topdata row extension pattern \"[\" is invalid: syntax error in pattern");
}

// Rows are stored as written, without canonicalizing, so a test can leave out columns or add
// members that are no columns.
nativeCollectedDataset levelled(std::string_view rowsJSON, std::string kind = "plain") {
  nativeCollectedDataset d;
  d.Dataset.Kind = std::move(kind);
  d.Dataset.Name = "x";
  d.Columns = {"Level", "Bonus", "Note"};
  Value rows = testing::Val(rowsJSON);
  for (const auto& row : rows.list()) d.Rows.push_back(row.object());
  return d;
}

std::string rowsJSON(const nativeCollectedDataset& d) {
  Value::List rows;
  for (const auto& r : d.Rows) rows.push_back(r);
  return JSON(rows);
}

TEST(ExtendCollectedRowsByRepeatingLastLevelTest, RepeatsTheHighestLevel) {
  const char* rows = R"([{"id": 0, "Level": 1, "Bonus": "a", "Note": "****"},
                         {"id": 2, "key": "x:c", "Level": "3", "Bonus": {"v": [1]}, "meta": {}, "extra": 1},
                         {"id": 1, "Level": 2, "Bonus": "b", "Note": "n"}])";
  project::TopDataRowExtensionConfig entry = project::NormalizedRowExtension(
      {.Dataset = "x", .Mode = " repeat_last ", .LevelColumn = "level", .TargetLevel = 5});
  auto d = extendCollectedRowsByRepeatingLastLevel(entry, levelled(rows));
  ASSERT_TRUE(d) << d.error().text();
  // Rows come back in id order 0, 1, 2. The highest level is 3, read from the text "3", so levels
  // 4 and 5 are added with ids 3 and 4. Only column cells are repeated: key, meta and extra stay
  // behind.
  EXPECT_EQ(rowsJSON(*d),
            R"([{"Bonus":"a","Level":1,"Note":"****","id":0},{"Bonus":"b","Level":2,"Note":"n","id":1},)"
            R"({"Bonus":{"v":[1]},"Level":"3","extra":1,"id":2,"key":"x:c","meta":{}},)"
            R"({"Bonus":{"v":[1]},"Level":4,"id":3},{"Bonus":{"v":[1]},"Level":5,"id":4}])");

  entry.TargetLevel = 3;
  auto same = extendCollectedRowsByRepeatingLastLevel(entry, levelled(rows));
  ASSERT_TRUE(same);
  // A target equal to the highest level adds no rows and is no error.
  EXPECT_EQ(same->Rows.size(), 3u);

  // Of equal levels the first row is the template.
  entry.TargetLevel = 4;
  auto first = extendCollectedRowsByRepeatingLastLevel(
      entry, levelled(R"([{"id": 0, "Level": 1}, {"id": 1, "Level": 3, "Bonus": "first"}, {"id": 2, "Level": 3, "Bonus": "second"}])"));
  ASSERT_TRUE(first);
  EXPECT_EQ(JSON(first->Rows.back()), R"({"Bonus":"first","Level":4,"id":3})");
}

TEST(ExtendCollectedRowsByRepeatingLastLevelTest, Errors) {
  project::TopDataRowExtensionConfig entry{.Dataset = "x", .Mode = "repeat_last", .LevelColumn = "Level", .TargetLevel = 2};
  const char* rows = R"([{"id": 0, "Level": 1}, {"id": 1, "Level": 2}, {"id": 2, "Level": 3}])";
  struct Case {
    const char* name;
    nativeCollectedDataset data;
    // Some entries leave Dataset blank, which does no harm because matching is the caller's task;
    // the messages name the collected dataset instead.
    project::TopDataRowExtensionConfig entry;
    const char* want;
  } cases[] = {
      {"target below", levelled(rows), entry,
       "dataset x: topdata row extension target_level 2 is below highest authored Level 3"},
      {"level text", levelled(R"([{"id": 0, "Level": 1}, {"id": 1, "Level": "four"}])"), entry,
       "dataset x: row 1 level_column \"Level\" must be numeric for topdata row extension"},
      {"level missing", levelled(R"([{"id": 0}])"), entry,
       "dataset x: row 0 missing level_column \"Level\" for topdata row extension"},
      {"id text", levelled(R"([{"id": "z", "Level": 1}])"), entry,
       "dataset x: row 0 id must be numeric for topdata row extension"},
      {"base", levelled(rows, "base"), entry, "dataset x: topdata row extension supports only plain datasets"},
      {"mode", levelled(rows), {.Mode = "repeat"}, "dataset x: topdata row extension mode \"repeat\" is not supported"},
      {"column", levelled(rows), {.Mode = "repeat_last", .LevelColumn = "Tier"},
       "dataset x: topdata row extension level_column \"Tier\" is not present in columns"},
      {"no rows", levelled("[]"), entry, "dataset x: topdata row extension requires at least one authored row"},
  };
  for (auto& c : cases) {
    // The order of checks shows in the "base" case: its target 2 is also below level 3, but the
    // kind is reported first. The data is moved out, so a case can run only once.
    auto d = extendCollectedRowsByRepeatingLastLevel(c.entry, std::move(c.data));
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().text(), c.want) << c.name;
  }
}

TEST(ApplyTopDataRowExtensionsTest, ExtendsMatchingDatasetsOnly) {
  std::vector<nativeCollectedDataset> ds;
  ds.push_back(levelled(R"([{"id": 0, "Level": 1}])"));
  ds.push_back(levelled(R"([{"id": 0, "Level": 1}])", "base"));
  // Extending a base dataset would be an error, so the success below shows that y is passed over
  // by name before its kind is looked at.
  ds[1].Dataset.Name = "y";
  auto out = applyTopDataRowExtensions(std::move(ds), {{.Dataset = "x", .Mode = "repeat_last", .LevelColumn = "Level", .TargetLevel = 2}});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ((*out)[0].Rows.size(), 2u);
  EXPECT_EQ((*out)[1].Rows.size(), 1u);
}

}  // namespace
}  // namespace kilncraft::topdata
