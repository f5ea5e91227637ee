// The conversions of parsed 2DA tables: row keys and the three documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "topdata/convert/internal/conversions.hpp"

namespace kilncraft::topdata {
namespace {

using ::testing::ElementsAre;

// Checks how parsed tables become row keys and JSON text, with the expected keys and documents
// spelled out in full. Each test builds its input with the table helper, which pads short rows
// with "****" and leaves the keys empty, and the keys helper reads back what
// assignConvertedRowKeys stored in the rows. The tests go from the text of one cell, through the
// candidates of one row and collisions between rows, to whole documents.
convertTable table(std::vector<std::string> columns, std::vector<std::pair<int64_t, std::vector<Value>>> rows) {
  convertTable t;
  t.columns = std::move(columns);
  for (auto& [id, cells] : rows) {
    convertRow r;
    r.id = id;
    r.cells = std::move(cells);
    while (r.cells.size() < t.columns.size()) r.cells.emplace_back("****");
    t.rows.push_back(std::move(r));
  }
  return t;
}

// A row without a key gives an empty string, so the list stays in step with the rows.
std::vector<std::string> keys(const convertTable& t) {
  std::vector<std::string> out;
  for (const auto& r : t.rows) out.push_back(r.key);
  return out;
}

TEST(NormalizeConvertedKeyText, Examples) {
  struct Case {
    std::string in, want;
  };
  // The Kelvin literal is split because a hex escape takes every hex digit that follows: the E of
  // ELVIN would be read as part of \xAA.
  const Case cases[] = {
      {"Power Attack", "power_attack"},
      {"Str +2", "str_2"},
      {"!!!", ""},
      {"  Two\t\tWords  ", "two_words"},
      {"\"Two Words\"", "two_words"},
      {"__a__b__", "a__b"},
      {"Caf\xC3\xA9 Noir", "caf_noir"},
      {"\xE2\x84\xAA" "ELVIN", "kelvin"},  // the Kelvin sign lower-cases to k
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeConvertedKeyText(c.in), c.want) << c.in;
}

TEST(ConvertedRowKeyCandidates, GrowingPrefixes) {
  // Each usable cell lengthens the previous candidate. In row 1 "!!!" normalizes to nothing and is
  // passed over like "****", which leaves only "two_words".
  auto t = table({"LABEL", "Label", "Name", "Cost"},
                 {{0, {"PowerAttack", "****", 421}},
                  {1, {"!!!", "****", "Two Words"}},
                  {2, {"****", "****", "****"}},
                  {3, {"Same", "same", "Same"}}});
  EXPECT_THAT(convertedRowKeyCandidates(t, t.rows[0], {}), ElementsAre("powerattack", "powerattack_421"));
  EXPECT_THAT(convertedRowKeyCandidates(t, t.rows[1], {}), ElementsAre("two_words"));
  EXPECT_TRUE(convertedRowKeyCandidates(t, t.rows[2], {}).empty());
  // Equal parts are not merged: the three cells give three candidates of growing length.
  EXPECT_THAT(convertedRowKeyCandidates(t, t.rows[3], {}), ElementsAre("same", "same_same", "same_same_same"));
  // With key fields, every one must be set.
  EXPECT_TRUE(convertedRowKeyCandidates(t, t.rows[0], {"LABEL", "Label"}).empty());
  EXPECT_TRUE(convertedRowKeyCandidates(t, t.rows[0], {"LABEL", "Missing"}).empty());
  // Parts follow the order of the key fields, not of the columns, so Name comes before LABEL.
  EXPECT_THAT(convertedRowKeyCandidates(t, t.rows[0], {"Name", "LABEL"}), ElementsAre("421", "421_powerattack"));
}

TEST(AssignConvertedRowKeys, Collisions) {
  // Assigning writes the keys into the table, so this one stays const and is copied for each
  // policy.
  const auto dup = table({"LABEL", "Name"}, {{1, {"Foo", 10}}, {2, {"Foo", 10}}, {3, {"Foo", 10}}});

  auto t = dup;
  ASSERT_TRUE(assignConvertedRowKeys(t, "feat", {}, "suffix"));
  // Row 2 finds "foo" taken and uses its next candidate, "foo_10". Row 3 finds both taken and
  // falls back to the first candidate plus its row id, "foo_3".
  EXPECT_THAT(keys(t), ElementsAre("feat:foo", "feat:foo_10", "feat:foo_3"));

  t = dup;
  auto st = assignConvertedRowKeys(t, "feat", {}, "error");
  ASSERT_FALSE(st);
  // The message names the first candidate and the row that holds it, not the last one tried.
  EXPECT_EQ(st.error().text(), "duplicate generated key \"feat:foo\" for row 3 (already used by row 1)");

  // A suffixed key that an earlier row took as a candidate is refused too.
  t = table({"LABEL", "Name"}, {{1, {"Foo", 10}}, {2, {"Foo", 3}}, {3, {"Foo", 3}}});
  st = assignConvertedRowKeys(t, "feat", {}, "suffix");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "duplicate generated key \"feat:foo_3\" for row 3 (already used by row 2)");

  // The first free candidate wins under "error" as well; the namespace is trimmed.
  t = table({"LABEL", "Name"}, {{1, {"Foo", 1}}, {2, {"Foo", 2}}, {5, {"****", "****"}}});
  ASSERT_TRUE(assignConvertedRowKeys(t, "  feat ", {}, "error"));
  EXPECT_THAT(keys(t), ElementsAre("feat:foo", "feat:foo_2", ""));

  // A blank namespace gives no keys.
  ASSERT_TRUE(assignConvertedRowKeys(t, " \t", {}, "error"));
  // The table still held keys from the call before, so this also shows that they are cleared.
  EXPECT_THAT(keys(t), ElementsAre("", "", ""));
}

TEST(Convert2DAToJSON, CanonicalRows) {
  auto t = table({"LABEL", "Name"}, {{4, {"Fire Bolt", 12}}, {2, {"****", "****"}}});
  auto doc = convert2DAToJSON(t, convertOptions{.Namespace = "spell", .Collision = "suffix"});
  ASSERT_TRUE(doc);
  // Rows keep table order, 4 before 2, and null cells are written as "****". Members are in byte
  // order, which puts capitals before "id" and "key"; the row without a key has no "key" member.
  EXPECT_EQ(doc->json,
            "{\n"
            "  \"columns\": [\n    \"LABEL\",\n    \"Name\"\n  ],\n"
            "  \"rows\": [\n"
            "    {\n      \"LABEL\": \"Fire Bolt\",\n      \"Name\": 12,\n      \"id\": 4,\n"
            "      \"key\": \"spell:fire_bolt\"\n    },\n"
            "    {\n      \"LABEL\": \"****\",\n      \"Name\": \"****\",\n      \"id\": 2\n    }\n"
            "  ]\n"
            "}\n");
  // Without a namespace no row has a key; texts are escaped as JSON.
  t = table({"A"}, {{0, {"a<b&c"}}});
  doc = convert2DAToJSON(t, convertOptions{.Collision = "suffix"});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->json,
            "{\n  \"columns\": [\n    \"A\"\n  ],\n  \"rows\": [\n    {\n      \"A\": \"a\\u003cb\\u0026c\",\n"
            "      \"id\": 0\n    }\n  ]\n}\n");
}

TEST(Convert2DAToModule, EntriesAndOverrides) {
  auto t = table({"LABEL", "Name", "Icon"},
                 {{0, {"PowerAttack", 421, "****"}}, {2, {"Two Words", "", "ife"}}, {1, {"Cleave"}}});
  auto doc = convert2DAToModule(t, convertOptions{.Namespace = "feat", .Collision = "error"});
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->count, 3u);
  // Entries are sorted by key, not by row, and carry no id. Cells that are "****" or empty are
  // left out.
  EXPECT_EQ(doc->json,
            "{\n  \"entries\": {\n"
            "    \"feat:cleave\": {\n      \"LABEL\": \"Cleave\"\n    },\n"
            "    \"feat:powerattack\": {\n      \"LABEL\": \"PowerAttack\",\n      \"Name\": 421\n    },\n"
            "    \"feat:two_words\": {\n      \"Icon\": \"ife\",\n      \"LABEL\": \"Two Words\"\n    }\n"
            "  }\n}\n");

  const convertedDocument ov = toOverridesRows(t);
  EXPECT_EQ(ov.count, 3u);
  // Overrides keep the table order 0, 2, 1 and identify each row by id instead of key.
  EXPECT_EQ(ov.json,
            "{\n  \"overrides\": [\n"
            "    {\n      \"LABEL\": \"PowerAttack\",\n      \"Name\": 421,\n      \"id\": 0\n    },\n"
            "    {\n      \"Icon\": \"ife\",\n      \"LABEL\": \"Two Words\",\n      \"id\": 2\n    },\n"
            "    {\n      \"LABEL\": \"Cleave\",\n      \"id\": 1\n    }\n"
            "  ]\n}\n");

  // Rows without a key fail the conversion, naming every one.
  t = table({"LABEL", "Name"}, {{0, {"A"}}, {7, {"****", "****"}}, {9, {"!!!", "****"}}});
  doc = convert2DAToModule(t, convertOptions{.Namespace = "feat", .Collision = "error"});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(),
            "unable to generate keys for row ids 7, 9; declare --key-field or configure key_fields in "
            "topdata/templates/config.yaml");
}

}  // namespace
}  // namespace kilncraft::topdata
