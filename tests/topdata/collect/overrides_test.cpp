/*
 * Exercises how overrides change the rows of a base dataset, together with the lock that ties keys
 * to ids and the set of retired keys. The tree-based tests write base rows, a lock and module or
 * global files through SpellsTree, run the collection, and compare rows, lock or error text.
 * Overrides run in order on shared state, so a later one sees the rows and lock entries an earlier
 * one left behind. The last two tests call the null check and the rekey step directly, without a
 * tree.
 */
#include "topdata/collect/internal/overrides.hpp"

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

// Row 5 states no School, which is why the expected rows for it show "****" there. The text is a
// run of members without braces, so more members can be appended after a comma.
std::string KeyedA12(int i) {
  if (i == 12) return R"("key": "spells:a", "Label": "A", "School": "V")";
  if (i == 5) return R"("key": "a:c", "Label": "C")";
  return "";
}

// Row 12 as above with metadata of its own.
std::string KeyedA12Meta(int i) {
  if (i == 12) return KeyedA12(i) + R"(, "meta": {"wiki": {"status": "draft"}})";
  return KeyedA12(i);
}

// The cases pin which id and key a row ends up with. A key in the lock is created at its locked id
// (x:y at 40), a key new to both gets the first id after the 20 base rows (20), and a stated id
// without a row creates one (900). If the stated id has no row and the lock disagrees, the lock
// wins: x:n stated at 30 lands on 31. Created rows carry only the members the override names, so
// they show no "****" for other columns.
TEST(OverridesTest, RowsTheyPatchCreateNullAndRekey) {
  struct Case {
    const char* name;
    const char* lock;
    const char* overrides;
    int64_t row;  // the row to look at
    // Compared as text, so members must be written in sorted order, capitals before small letters.
    const char* wantRow;
    // The whole lock after the run, including keys that only the base rows declare: an empty lock
    // file still ends with a:c at 5 and spells:a at 12 unless an override changes them.
    lockData wantLock;
    // Keys that lost their row and found no other. When row 3 takes a:c from row 5 the key lives
    // on and is not retired; when row 5 is renamed to a:b, a:c is.
    std::set<std::string> wantRetired;
  } cases[] = {
      {"null true", R"({"spells:a": 12, "a:c": 5})", R"([{"id": 12, "null": true}])", 12,
       R"({"Label":"****","School":"****","id":12})", {{"a:c", 5}}, {"spells:a"}},
      {"null Yes", R"({"spells:a": 12, "a:c": 5})", R"([{"id": 12, "null": " Yes "}])", 12,
       R"({"Label":"****","School":"****","id":12})", {{"a:c", 5}}, {"spells:a"}},
      {"null by key, then patched by id", R"({"spells:a": 12, "a:c": 5})",
       R"([{"key": "spells:a", "null": 1}, {"id": 12, "Label": "again"}])", 12,
       R"({"Label":"again","School":"****","id":12})", {{"a:c", 5}}, {"spells:a"}},
      {"key from the lock", R"({"spells:a": 12, "a:c": 5, "x:y": 40})", R"([{"key": "x:y", "Label": "Y"}])", 40,
       R"({"Label":"Y","id":40,"key":"x:y"})", {{"a:c", 5}, {"spells:a", 12}, {"x:y", 40}}, {}},
      {"new key gets the next id", R"({})", R"([{"key": "x:y"}])", 20, R"({"id":20,"key":"x:y"})",
       {{"a:c", 5}, {"spells:a", 12}, {"x:y", 20}}, {}},
      {"id without a row", R"({})", R"([{"id": 900}])", 900, R"({"id":900})", {{"a:c", 5}, {"spells:a", 12}}, {}},
      {"id as text", R"({})", R"([{"id": "12", "School": "X"}])", 12,
       R"({"Label":"A","School":"X","id":12,"key":"spells:a"})", {{"a:c", 5}, {"spells:a", 12}}, {}},
      {"rekey", R"({"a:c": 5})", R"([{"id": 5, "key": "a:b"}])", 5, R"({"Label":"C","School":"****","id":5,"key":"a:b"})",
       {{"a:b", 5}, {"spells:a", 12}}, {"a:c"}},
      {"key taken away", R"({"a:c": 5})", R"([{"id": 5, "key": " **** "}])", 5,
       R"({"Label":"C","School":"****","id":5})", {{"spells:a", 12}}, {"a:c"}},
      {"key taken from its holder", R"({})", R"([{"id": 3, "key": "a:c"}])", 5,
       R"({"Label":"C","School":"****","id":5})", {{"a:c", 3}, {"spells:a", 12}}, {}},
      {"new key with a stated id", R"({})", R"([{"id": 30, "key": "x:n", "Label": "N"}])", 30,
       R"({"Label":"N","id":30,"key":"x:n"})", {{"a:c", 5}, {"spells:a", 12}, {"x:n", 30}}, {}},
      {"lock beats a stated id", R"({"x:n": 31})", R"([{"id": 30, "key": "x:n"}])", 31, R"({"id":31,"key":"x:n"})",
       {{"a:c", 5}, {"spells:a", 12}, {"x:n", 31}}, {}},
  };
  for (const auto& c : cases) {
    SpellsTree t(BaseRows(20, KeyedA12));
    t.Lock(c.lock);
    t.Module("m.json", std::string(R"({"overrides": )") + c.overrides + "}");
    auto got = t.Collect();
    // ASSERT, because the lines below read the result. A failure here ends the whole test, so
    // later cases do not run.
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(RowJSON(RowByID(*got, c.row)), c.wantRow) << c.name;
    EXPECT_EQ(got->LockData, c.wantLock) << c.name;
    EXPECT_EQ(got->RetiredKeys, c.wantRetired) << c.name;
  }
}

// A patch changes the members it names and keeps the rest of the row,
// metadata included; metadata it names merges into the row's.
TEST(OverridesTest, PatchesKeepWhatTheyDoNotName) {
  // "metadata merged" adds generate beside the row's own status. "legacy wiki column" shows
  // WIKISTATUS landing in meta.wiki.status, where "done" replaces "draft", and not staying a
  // column. The last case reaches one row twice, by id and by key, and keeps both changes.
  struct Case {
    const char* name;
    const char* overrides;
    const char* wantRow;
  } cases[] = {
      {"column only", R"([{"id": 12, "School": "X"}])",
       R"({"Label":"A","School":"X","id":12,"key":"spells:a","meta":{"wiki":{"status":"draft"}}})"},
      {"metadata merged", R"([{"id": 12, "meta": {"wiki": {"generate": false}}}])",
       R"({"Label":"A","School":"V","id":12,"key":"spells:a","meta":{"wiki":{"generate":false,"status":"draft"}}})"},
      {"legacy wiki column", R"([{"id": 12, "WIKISTATUS": "done", "Label": "B"}])",
       R"({"Label":"B","School":"V","id":12,"key":"spells:a","meta":{"wiki":{"status":"done"}}})"},
      {"same key restated", R"([{"key": "spells:a", "Label": "K"}])",
       R"({"Label":"K","School":"V","id":12,"key":"spells:a","meta":{"wiki":{"status":"draft"}}})"},
      {"by id, then by key", R"([{"id": 12, "School": "Y"}, {"key": "spells:a", "Label": "Z"}])",
       R"({"Label":"Z","School":"Y","id":12,"key":"spells:a","meta":{"wiki":{"status":"draft"}}})"},
  };
  for (const auto& c : cases) {
    SpellsTree t(BaseRows(20, KeyedA12Meta));
    t.Module("m.json", std::string(R"({"overrides": )") + c.overrides + "}");
    auto got = t.Collect();
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(RowJSON(RowByID(*got, 12)), c.wantRow) << c.name;
  }
}

// Renaming or blanking a row leaves its source alone: rows 0 and 1 still match "BASE" and row 10
// still matches "entries". Only spells:o, which an override creates, matches "overrides".
TEST(OverridesTest, SourcesFollowTheRows) {
  // Defaults by source show where each row came from after the overrides.
  SpellsTree t(BaseRows(3, [](int i) -> std::string { return i == 1 ? R"("key": "spells:b")" : ""; }));
  // Puts the entry at 10, clear of base rows 0 to 2, so an override can reach it by that id. The
  // new key spells:o still gets 3, the first free id, and not 11.
  t.Lock(R"({"spells:e": 10})");
  t.Module("m.json", R"({"entries": {"spells:e": {}},
                         "overrides": [{"key": "spells:o"}, {"id": 1, "key": "spells:b2"}, {"id": 0, "null": true},
                                       {"id": 10, "key": "spells:e3"}]})");
  t.Global(R"({"defaults": [{"match": {"source": "overrides"}, "values": {"School": "O"}},
                            {"match": {"source": "entries"}, "values": {"School": "E"}},
                            {"match": {"source": "BASE"}, "values": {"School": "B"}}]})");
  auto got = t.Collect();
  ASSERT_TRUE(got) << got.error().text();
  // Defaults run after the overrides, so the nulled row gets School "B", while Label, which has no
  // default, stays "****".
  EXPECT_EQ(RowJSON(RowByID(*got, 0)), R"({"Label":"****","School":"B","id":0})");
  EXPECT_EQ(RowJSON(RowByID(*got, 1)), R"({"Label":"****","School":"B","id":1,"key":"spells:b2"})");
  EXPECT_EQ(RowJSON(RowByID(*got, 10)), R"({"Label":"****","School":"E","id":10,"key":"spells:e3"})");
  EXPECT_EQ(RowJSON(RowByKey(*got, "spells:o")), R"({"School":"O","id":3,"key":"spells:o"})");
  EXPECT_EQ(got->LockData, (lockData{{"spells:b2", 1}, {"spells:e3", 10}, {"spells:o", 3}}));
  // spells:b stands only in a base row and not in the lock file, yet renaming that row retires it
  // too.
  EXPECT_EQ(got->RetiredKeys, (std::set<std::string>{"spells:b", "spells:e"}));
}

TEST(OverridesTest, StatedIDsSeeLockEntriesMadeOnTheWay) {
  // The lock is looked up by id from the first override that states one
  // (a.json); b.json gives an alias key id 1 in the lock after that, and
  // the canonical key of c.json still takes id 1 over from it.
  SpellsTree t;
  t.Put("feat/base.json", R"({"columns": ["Label"], "rows": [{"Label": "r0"}, {"Label": "r1"}]})");
  // The lock file starts this key at 50. Once c.json has moved it to row 1, the lock must say 1
  // and nothing may be left at 50.
  t.Put("feat/lock.json", R"({"feat:skill_focus_medicine": 50})");
  t.Put("feat/modules/a.json", R"({"overrides": [{"id": 40, "key": "feat:first"}]})");
  t.Put("feat/modules/b.json", R"({"overrides": [{"id": 1, "key": "feat:skillfocus_heal"}]})");
  t.Put("feat/modules/c.json", R"({"overrides": [{"key": "feat:skill_focus_medicine", "id": 1, "Label": "M"}]})");
  auto got = collectBaseDataset(t.Dataset("", 0, "feat"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(RowJSON(RowByID(*got, 1)), R"({"Label":"M","id":1,"key":"feat:skill_focus_medicine"})");
  EXPECT_EQ(got->LockData, (lockData{{"feat:first", 40}, {"feat:skill_focus_medicine", 1}}));
  EXPECT_EQ(got->RetiredKeys, (std::set<std::string>{"feat:skillfocus_heal"}));
}

// The value "ALL " is accepted despite its capitals and trailing space. The override reaches the
// module's entry as well as the base rows.
TEST(OverridesTest, MatchAllInGlobalFiles) {
  SpellsTree t(BaseRows(3));
  t.Module("m.json", R"({"entries": {"spells:x": {}}})");
  t.Global(R"({"overrides": [{"match": "ALL ", "School": "Any"}]})");
  auto got = t.Collect();
  ASSERT_TRUE(got) << got.error().text();
  for (const auto& row : got->Rows) EXPECT_EQ(row.at("School"), Value("Any"));
  // Three base rows plus the entry spells:x: a match override patches rows and must not add one.
  EXPECT_EQ(got->Rows.size(), 4u);
}

// An unknown match value is reported even in a module file, so the value is checked before the
// file. A "null" that does not ask for a null row, such as "no", is taken for a column name and
// refused, as is one beside match. In the a:b case no row holds the key at its locked id 7, so the
// move that HolderWithTheLockedId allows is refused.
TEST(OverridesTest, Errors) {
  struct Case {
    const char* lock;
    const char* file;  // "modules/m.json" or "global.json"
    const char* overrides;
    const char* want;  // "<file>" stands for the file's path
  } cases[] = {
      {"{}", "modules/m.json", R"([{"match": "all", "School": "x"}])",
       "dataset spells: override 0 in <file> uses match, which is only supported in global.json"},
      {"{}", "modules/m.json", R"([{"id": 1}, {"match": "some"}])",
       "dataset spells: override 1 in <file> has unsupported match value some"},
      {"{}", "global.json", R"([{"match": 1}])", "dataset spells: override 0 in <file> has unsupported match value 1"},
      {"{}", "global.json", R"([{"match": "all", "null": true}])",
       "dataset spells: override field \"null\" is not a known column"},
      {"{}", "modules/m.json", R"([{"School": "x"}])", "dataset spells: override must specify id or key"},
      {"{}", "modules/m.json", R"([{"key": 7}])", "dataset spells: override key must be a string"},
      {"{}", "modules/m.json", R"([{"key": ""}])", "dataset spells: override key must be a string"},
      {"{}", "modules/m.json", R"([3])", "dataset spells: override 0 in <file> must be an object"},
      {"{}", "global.json", R"([{"id": true}])", "dataset spells: override id true is not numeric"},
      {"{}", "modules/m.json", R"([{"id": 2, "null": "no"}])",
       "dataset spells: override field \"null\" is not a known column"},
      {"{}", "modules/m.json", R"([{"id": 2, "null": false, "Colour": 1}])",
       "dataset spells: override field \"Colour\" is not a known column"},
      {R"({"spells:old": 7})", "modules/m.json", R"([{"id": 7, "key": "spells:new"}])",
       "dataset spells: override key \"spells:new\" id 7 collides with an existing lockfile id"},
      {R"({"a:b": 7})", "modules/m.json", R"([{"id": 3, "key": "a:b"}])",
       "dataset spells: key \"a:b\" is locked to id 7 and cannot be rewritten to id 3"},
      {"{}", "modules/m.json", R"([{"id": 1, "meta": 3}])", "dataset spells: meta must be an object"},
      {"{}", "modules/m.json", R"([{"id": 1, "_tlk": []}])", "dataset spells: _tlk must be an object"},
  };
  for (const auto& c : cases) {
    SpellsTree t(BaseRows(5));
    t.Lock(c.lock);
    // Names both locked keys, so neither lock entry belongs to a key the data does not mention.
    t.Put("refs.json", R"({"r": ["spells:old", "a:b"]})");
    std::string path = t.Put(std::string("spells/") + c.file, std::string(R"({"overrides": )") + c.overrides + "}");
    auto got = t.Collect();
    ASSERT_FALSE(got) << c.overrides;
    std::string want = c.want;
    if (auto at = want.find("<file>"); at != std::string::npos) want.replace(at, 6, path);
    EXPECT_EQ(got.error().text(), want);
  }
}

// Strings are trimmed and compared as words in any case, not read as numbers: "1" counts, " 1.0"
// does not. Numbers count unless they are zero.
TEST(OverrideRequestsNullRowTest, Values) {
  struct Case {
    const char* override;
    bool want;
  } cases[] = {
      {R"({"null": true})", true},   {R"({"null": 2})", true},      {R"({"null": 0.5})", true},
      {R"({"null": " TRUE "})", true}, {R"({"null": "1"})", true},  {R"({"null": false})", false},
      {R"({"null": 0})", false},     {R"({"null": "no"})", false},  {R"({"null": null})", false},
      {R"({})", false},              {R"({"null": [1]})", false},   {R"({"null": " 1.0"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(overrideRequestsNullRow(Obj(c.override)), c.want) << c.override;
  EXPECT_TRUE(overrideRequestsNullRow(Value::Object{{"null", int64_t{-1}}}));
}

TEST(UpdateOverrideRowKeyTest, HolderWithTheLockedId) {
  // The lock gives the new key the row's id when the row that held the key
  // has exactly the locked id.
  Value::Object holder{{"id", 7}, {"key", "a:b"}};
  Value::Object row{{"id", 3}, {"key", "a:c"}};
  // The index points at the rows themselves, which is how the call can strip the key from holder,
  // a row it is not handed directly. Both objects must outlive the index.
  nativeRowKeyIndex keys{{"a:b", &holder}, {"a:c", &row}};
  lockData lock{{"a:b", 7}, {"a:c", 3}};
  auto got = updateOverrideRowKey("d", row, Value::Object{{"id", 3}, {"key", "a:b"}}, keys, lock);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->LockChanged);
  EXPECT_EQ(got->Retired, "a:c");
  // a:b moves from 7 to 3 and the a:c entry goes, so id 3 does not end up under two keys.
  EXPECT_EQ(lock, (lockData{{"a:b", 3}}));
  EXPECT_EQ(findMember(holder, "key"), nullptr);
  EXPECT_EQ(keys, (nativeRowKeyIndex{{"a:b", &row}}));

  // Without a "key" nothing happens.
  got = updateOverrideRowKey("d", row, Value::Object{{"id", 3}}, keys, lock);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->LockChanged);
  // Still the key written by the first call, whose row, index and lock carry over into this one.
  EXPECT_EQ(row.at("key"), Value("a:b"));
}

}  // namespace
}  // namespace kilncraft::topdata
