/*
 * Checks how default values from a global file fill the empty cells of collected rows, and how the
 * "{id}" and "{key}" format strings behind them are parsed. The collection tests build a small
 * spells dataset from base rows, a lock, a module and a global file, collect it, and compare rows
 * as JSON or the error text. Defaults run late, after entries and overrides have made their rows,
 * and a filled cell is closed to later defaults. The last two tests call the format walker and the
 * value formatter directly, without a dataset.
 */
#include "topdata/collect/internal/defaults.hpp"

#include <gtest/gtest.h>

#include "base_datasets_fixture.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {
namespace {

using testing::BaseRows;
using testing::Obj;
using testing::RowByID;
using testing::RowByKey;
using testing::RowJSON;
using testing::SpellsTree;
using testing::Val;

TEST(GlobalDefaultsTest, FillEmptyCells) {
  // Blank text, "****" and null count as empty here, while 0, false and an object are real values
  // that a default must leave alone.
  SpellsTree t(R"({"columns": ["Label", "School", "Range", "Icon"], "rows": [
      {"Label": " ", "School": "****", "Range": 0, "Icon": false},
      {"Label": "", "School": null, "Range": {"a": 1}, "Icon": "keep"}]})");
  // The lock pins the row that the override creates for x:y to id 40, far from the base rows, so
  // it can be looked up by id.
  t.Lock(R"({"x:y": 40})");
  t.Module("m.json", R"({"entries": {"spells:e": {"School": "mine"}}, "overrides": [{"key": "x:y"}]})");
  // Column names match in any letter case, and " Entries " is accepted despite its spaces and
  // capital. Defaults apply in file order and the first to fill a cell wins, so neither "late" nor
  // "second" may show up in a row. The Icon object has no format member and is therefore stored as
  // a literal value.
  t.Global(R"({"defaults": [
      {"values": {"label": {"format": "spell_{id}"}, "SCHOOL": "any", "Range": 5, "Icon": {"one": {"level": 1}}}},
      {"match": {"source": " Entries "}, "values": {"School": "late", "Label": "late"}},
      {"match": "all", "values": {"Icon": "second"}}]})");
  auto got = t.Collect();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(RowJSON(RowByID(*got, 0)), R"({"Icon":false,"Label":"spell_0","Range":0,"School":"any","id":0})");
  EXPECT_EQ(RowJSON(RowByID(*got, 1)), R"({"Icon":"keep","Label":"spell_1","Range":{"a":1},"School":"any","id":1})");
  // The entry follows base rows 0 and 1, so it gets id 2 and its label becomes spell_2. Its own
  // School, "mine", survives the default "any".
  EXPECT_EQ(RowJSON(RowByKey(*got, "spells:e")),
            R"({"Icon":{"one":{"level":1}},"Label":"spell_2","Range":5,"School":"mine","id":2,"key":"spells:e"})");
  // A row an override created lacks the columns: each is filled.
  EXPECT_EQ(RowJSON(RowByID(*got, 40)),
            R"({"Icon":{"one":{"level":1}},"Label":"spell_40","Range":5,"School":"any","id":40,"key":"x:y"})");
}

TEST(GlobalDefaultsTest, SeeTheGlobalFilesOwnOverrides) {
  // Defaults come after the file's own overrides: a row nulled there is
  // filled again (kept as it is: a null row receives every default).
  SpellsTree t(BaseRows(13, [](int i) -> std::string { return i == 12 ? R"("key": "spells:a", "Label": "A")" : ""; }));
  t.Global(R"({"overrides": [{"id": 12, "null": true}],
               "defaults": [{"values": {"Label": {"format": "feat_{id}"}}}]})");
  auto got = t.Collect();
  ASSERT_TRUE(got) << got.error().text();
  // The label is filled again from the id, School stays **** because no default names it, and the
  // key is gone after the nulling.
  EXPECT_EQ(RowJSON(RowByID(*got, 12)), R"({"Label":"feat_12","School":"****","id":12})");
}

TEST(GlobalDefaultsTest, Errors) {
  // The rows flag separates checks made up front from those made per row. An unknown column, a bad
  // token or a malformed format object fails even with no rows, but a match is looked at only when
  // there is a row to test: "some" is an error with one row and passes with none. The {key} case
  // needs a row too, as it fails on the missing key. Default numbers in messages count from 0.
  struct Case {
    const char* defaults;
    bool rows;  // the dataset has a row
    const char* want;  // "" for success; "<global>" stands for the file's path
  } cases[] = {
      {R"({})", true, "dataset spells: defaults in <global> must be an array"},
      {R"([1])", true, "dataset spells: default 0 in <global> must be an object"},
      {R"([{"values": {}}, {}])", true, "dataset spells: default 1 in <global> must contain values"},
      {R"([{"values": []}])", true, "dataset spells: default 0 values in <global> must be an object"},
      {R"([{"values": {"Colour": 1}, "match": {"source": "overrides"}}])", false,
       "dataset spells: default 0 field \"Colour\" in <global> is not a known column"},
      {R"([{"values": {"School": {"format": "{key}"}}}])", true,
       "dataset spells: default 0 field \"School\" in <global>: default format token {key} requires row key"},
      {R"([{"values": {"Label": {"format": "{ID}"}}, "match": {"source": "overrides"}}])", false,
       "dataset spells: default 0 field \"Label\" in <global>: default format token {ID} is not supported"},
      {R"([{"values": {"Label": {"format": "a", "x": 1}}}])", false,
       "dataset spells: default 0 field \"Label\" in <global>: default format object must contain only format"},
      {R"([{"values": {"Label": {"format": 3}}}])", false,
       "dataset spells: default 0 field \"Label\" in <global>: default format must be a string"},
      {R"([{"values": {"Label": 1}, "match": "some"}])", true,
       "dataset spells: default 0 in <global>: unsupported defaults match value \"some\""},
      {R"([{"values": {"Label": 1}, "match": "some"}])", false, ""},
      {R"([{"values": {"Label": 1}, "match": {}}])", true,
       "dataset spells: default 0 in <global>: defaults match object must contain source"},
      {R"([{"values": {"Label": 1}, "match": {"source": " "}}])", true,
       "dataset spells: default 0 in <global>: defaults match source must be a non-empty string"},
      {R"([{"values": {"Label": 1}, "match": {"source": "base", "kind": 1}}])", true,
       "dataset spells: default 0 in <global>: defaults match field \"kind\" is not supported"},
      {R"([{"values": {"Label": 1}, "match": {"source": " Modules"}}])", true,
       "dataset spells: default 0 in <global>: defaults match source \" Modules\" is not supported"},
      {R"([{"values": {"Label": 1}, "match": 1}])", true,
       "dataset spells: default 0 in <global>: defaults match must be \"all\" or an object"},
  };
  for (const auto& c : cases) {
    SpellsTree t(BaseRows(c.rows ? 1 : 0));
    // Global returns the path it wrote, which the messages quote and which is not known when the
    // table is written.
    std::string global = t.Global(std::string(R"({"defaults": )") + c.defaults + "}");
    auto got = t.Collect();
    std::string want = c.want;
    // 8 is the length of "<global>". A want holds the marker at most once, so a single replacement
    // is enough; an empty want has none and is left alone.
    if (auto at = want.find("<global>"); at != std::string::npos) want.replace(at, 8, global);
    if (want.empty()) {
      EXPECT_TRUE(got) << c.defaults << ": " << got.error().text();
      continue;
    }
    // A fatal check, because the next line reads the error and there is none when the collection
    // succeeded.
    ASSERT_FALSE(got) << c.defaults;
    EXPECT_EQ(got.error().text(), want);
  }
}

// Text before a fault has already been handed out when the walk stops: "a}b" yields the run "a"
// and then the error. A token reaches to the first closing brace, so "{a{id}" is read as one token
// named "a{id". An empty format makes no callback at all.
TEST(WalkTopDataRowFormatTest, TokensAndRuns) {
  struct Case {
    const char* format;
    const char* walked;  // runs as "[text]", tokens as "<token>"
    const char* error;
  } cases[] = {
      {"feat_{id}_{key}!", "[feat_]<id>[_]<key>[!]", ""},
      {"", "", ""},
      {"{ID}", "", "default format token {ID} is not supported"},
      {"{}", "", "default format token {} is not supported"},
      {"a}b", "[a]", "unexpected default format token terminator in \"a}b\""},
      {"x{id", "[x]", "unterminated default format token in \"x{id\""},
      {"{a{id}", "", "default format token {a{id} is not supported"},
  };
  for (const auto& c : cases) {
    std::string walked;
    auto st = walkTopDataRowFormat(
        c.format, [&](std::string_view t) { walked += "[" + std::string(t) + "]"; },
        [&](std::string_view t) -> base::Status {
          // The token callback returns a status; the empty one reports success and lets the walk
          // go on.
          walked += "<" + std::string(t) + ">";
          return {};
        });
    EXPECT_EQ(walked, c.walked) << c.format;
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error) << c.format;
    // Without callbacks the walk only checks.
    EXPECT_EQ(bool(walkTopDataRowFormat(c.format, nullptr, nullptr)), bool(st)) << c.format;
  }
}

TEST(FormatTopDataRowValueTest, RowValues) {
  // An empty key is still a string and formats to nothing, giving "|12".
  EXPECT_EQ(*formatTopDataRowValue("{key}|{id}", Value::Object{{"id", 12}, {"key", ""}}), "|12");
  // The id parsed from JSON is a floating-point 12 and is refused, while the integer 12 above is
  // accepted; a row needs an integer id before it is formatted.
  auto floatID = formatTopDataRowValue("{id}", Obj(R"({"id": 12})"));
  ASSERT_FALSE(floatID);
  EXPECT_EQ(floatID.error().text(), "default format token {id} requires numeric row id");
  // A key that is present but not a string gets the same error as a missing one.
  auto keyless = formatTopDataRowValue("{key}", Value::Object{{"id", 1}, {"key", 3}});
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error().text(), "default format token {key} requires row key");
  // An object without a format member is returned unchanged, so an empty row is enough here.
  auto literal = evaluateGlobalDefaultValue(Val(R"({"a": 1})"), "", false, {});
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal, Val(R"({"a": 1})"));
}

}  // namespace
}  // namespace kilncraft::topdata
