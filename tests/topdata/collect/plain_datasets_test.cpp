/*
 * Checks how a plain dataset becomes rows with final ids, a lock and a column list, and how rows
 * injected by global files join it. The collection tests write JSON files into a DataTree, let
 * discovery describe the dataset and pass that description to collectPlainDataset, so the files
 * must be in the tree before discovered() is called. The last two tests call the condition parser
 * and the reference matching directly; these bear on whether an injected row is added.
 */
#include "topdata/collect/internal/plain_datasets.hpp"

#include <gtest/gtest.h>

#include "../core/data_fixture.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {
namespace {

using testing::DataTree;
using testing::JSON;
using testing::Obj;

// The one dataset named `name` of the tree, as discovery describes it.
nativeDataset discovered(const DataTree& t, std::string_view name) {
  auto ds = discoverNativeDatasets(t.data());
  // EXPECT, because gtest's ASSERT macros only work in functions returning void. The test of ds
  // below then keeps a failed result from being read.
  EXPECT_TRUE(ds) << ds.error().text();
  if (ds) {
    for (const auto& d : *ds) {
      if (d.Name == name) return d;
    }
  }
  // Also reached when discovery itself failed. The test is marked as failed but carries on with an
  // empty dataset, so a second failure may follow from it.
  ADD_FAILURE() << "no dataset " << name;
  return {};
}

// "id=key" (or "id" for a keyless row) for every row, in order.
std::vector<std::string> ids(const nativeCollectedDataset& d) {
  std::vector<std::string> out;
  for (const auto& row : d.Rows) {
    std::string s = std::to_string(row.at("id").integer());
    // A keyless row has no "key" member at all, so a blank key still shows: the key " " at id 1
    // gives "1= ".
    if (const Value* key = findMember(row, "key")) s += "=" + key->str();
    out.push_back(s);
  }
  return out;
}

using Strings = std::vector<std::string>;

// An id from the lock beats one stated in the row, and a new key gets the lowest id from zero up
// that nothing holds. In "stale entry stays reserved" the lock keeps 0 for x:old, which has no
// row, and 2 for x:a, so x:new gets 1. A keyless row without an id takes its position in the list.
// Rows come out in id order, not file order.
TEST(CollectPlainDatasetTest, Ids) {
  struct Case {
    const char* name;
    const char* lock;  // null: no lockfile
    const char* rows;
    Strings want;
    // Filled even when there is no lockfile. Keyless rows get no entry, and entries whose key has
    // no row stay.
    lockData wantLock;
  } cases[] = {
      {"new keys", nullptr, R"([{"key": "x:a"}, {"key": "x:b"}])", {"0=x:a", "1=x:b"}, {{"x:a", 0}, {"x:b", 1}}},
      {"locked first", R"({"x:a": 0})", R"([{"key": "x:b"}, {"key": "x:a"}])", {"0=x:a", "1=x:b"},
       {{"x:a", 0}, {"x:b", 1}}},
      {"lock beats authored id", R"({"x:a": 3})", R"([{"id": 7, "key": "x:a"}])", {"3=x:a"}, {{"x:a", 3}}},
      {"authored id recorded", R"({})", R"([{"id": 7, "key": "x:a"}])", {"7=x:a"}, {{"x:a", 7}}},
      {"stale entry stays reserved", R"({"x:old": 0, "x:a": 2})", R"([{"key": "x:new"}, {"key": "x:a"}])",
       {"1=x:new", "2=x:a"}, {{"x:a", 2}, {"x:new", 1}, {"x:old", 0}}},
      {"keyless by place", nullptr, R"([{"A": "a"}, {"A": "b"}])", {"0", "1"}, {}},
      // A new key never takes the place of a keyless row.
      {"keyless places reserved", R"({})", R"([{"A": 1}, {"A": 2}, {"key": "x:a"}])", {"0", "1", "2=x:a"},
       {{"x:a", 2}}},
      {"authored ids reserved", R"({})", R"([{"key": "x:a"}, {"id": 0, "A": 1}, {"id": 1, "key": "x:b"}])",
       {"0", "1=x:b", "2=x:a"}, {{"x:a", 2}, {"x:b", 1}}},
      {"blank key is a key", R"({})", R"([{"A": 1}, {"key": " "}])", {"0", "1= "}, {{" ", 1}}},
      // Ids far beyond the rows or below zero hold no low place; every low
      // one taken pushes a new key to the first free place above them.
      {"far and negative ids", R"({"x:far": 1000000, "x:neg": -5, "x:z": 0})",
       R"([{"key": "x:n1"}, {"id": 900, "key": "x:a"}, {"key": "x:n2"}])", {"1=x:n1", "2=x:n2", "900=x:a"},
       {{"x:a", 900}, {"x:far", 1000000}, {"x:n1", 1}, {"x:n2", 2}, {"x:neg", -5}, {"x:z", 0}}},
      {"every low id taken", R"({"x:p": 0, "x:q": 1})", R"([{"id": 2, "A": 1}, {"key": "x:n"}])", {"2", "3=x:n"},
       {{"x:n", 3}, {"x:p", 0}, {"x:q", 1}}},
  };
  for (const auto& c : cases) {
    DataTree t;
    t.Put("x.json", std::string(R"({"columns": ["A"], "key": "x_table", "rows": )") + c.rows + "}");
    if (c.lock) t.Put("lock.json", c.lock);
    nativeDataset d = discovered(t, "x");
    auto got = collectPlainDataset(d);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(ids(*got), c.want) << c.name;
    EXPECT_EQ(got->LockData, c.wantLock) << c.name;
    EXPECT_EQ(got->TableKey, "x_table");
    // These trees hold no global.json, so the flag must stay false; GlobalInjections checks the
    // other side.
    EXPECT_FALSE(got->Dataset.HasGlobalInjections);
  }
}

// A keyless row does not move aside for a locked one: x:a is locked to 1 and the keyless row
// stands at position 1, so both claim id 1. Messages name a keyless row by dataset and id, and
// count rows from zero.
TEST(CollectPlainDatasetTest, SharedIdsAreRefused) {
  struct Case {
    const char* lock;
    const char* rows;
    const char* want;
  } cases[] = {
      {R"({"x:a": 1})", R"([{"key": "x:a"}, {"A": 1}])", "dataset x: rows x:a and x:id:1 share id 1"},
      {R"({})", R"([{"id": 4, "A": 1}, {"id": 4, "A": 2}])", "dataset x: rows x:id:4 and x:id:4 share id 4"},
      // A key two rows of the file carry is refused before any id is given.
      {R"({})", R"([{"key": "x:a"}, {"key": "x:b"}, {"key": "x:a"}])",
       "dataset x: %s: row 2 repeats key \"x:a\" already declared by row 0"},
  };
  for (const auto& c : cases) {
    DataTree t;
    const std::string file = t.Put("x.json", std::string(R"({"columns": ["A"], "rows": )") + c.rows + "}");
    t.Put("lock.json", c.lock);
    auto got = collectPlainDataset(discovered(t, "x"));
    ASSERT_FALSE(got) << c.rows;
    std::string want = c.want;
    // Only the repeated-key message quotes the file's path; 2 is the length of "%s".
    if (const size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, file);
    EXPECT_EQ(got.error().text(), want);
  }
}

TEST(CollectPlainDatasetTest, GlobalInjections) {
  DataTree t;
  // The position is accepted despite its spaces and capital. Column B, added here, is also open to
  // the injections of x/global.json, where x:e sets it.
  t.Put("global.json", R"({"position": " Prepend ", "columns": ["B"],
                          "injections": [{"row": {"A": "injected"}}]})");
  // Injections are tried in order against the rows gathered so far, earlier injected ones
  // included. The first is dropped because its key equals feat:powerattack once case and
  // underscores are ignored. x:c goes in because column A holds feat:cleave. That makes feat:c
  // present, so x:d is dropped, and so is the keyless row with id 9, whose reference x:c already
  // holds. x:e needs only one of its conditions, and the second is met.
  t.Put("x/global.json", R"({"injections": [
      {"row": {"key": "Feat:Power_Attack", "A": "dup"}},
      {"row": {"key": "x:c", "A": {"id": "feat:c"}}, "require_present": [{"field": " a ", "id": "FEAT:Cleave"}]},
      {"row": {"key": "x:d"}, "unless_present": [{"field": "A", "id": "feat:c"}]},
      {"row": {"id": 9, "A": {"id": "feat:c"}}},
      {"row": {"key": "x:e", "B": 1}, "any_present": [{"field": "A", "id": "feat:none"}, {"field": "a", "id": "feat:c"}]}
  ]})");
  t.Put("x/t.json", R"({"columns": ["A"], "rows": [
      {"A": "first"}, {"key": "feat:powerattack", "A": {"id": "feat:cleave"}}]})");
  auto got = collectPlainDataset(discovered(t, "x/t"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->Dataset.HasGlobalInjections);
  EXPECT_EQ(got->Columns, (Strings{"A", "B"}));
  // The prepended row comes first, so the file's rows move up by one.
  EXPECT_EQ(ids(*got), (Strings{"0", "1", "2=feat:powerattack", "3=x:c", "4=x:e"}));
  EXPECT_EQ(JSON(got->Rows[0]), R"({"A":"injected","B":"****","id":0})");
  EXPECT_EQ(got->LockData, (lockData{{"feat:powerattack", 2}, {"x:c", 3}, {"x:e", 4}}));
}

// The injected row is appended, yet its stated id 0 is reserved before new keys are numbered.
// Otherwise x:a would take 0 and the two rows would collide.
TEST(CollectPlainDatasetTest, InjectedStatedIdsAreReserved) {
  DataTree t;
  t.Put("global.json", R"({"injections": [{"row": {"id": 0, "A": "stated"}}]})");
  t.Put("t.json", R"({"columns": ["A"], "rows": [{"key": "x:a"}]})");
  auto got = collectPlainDataset(discovered(t, "t"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(ids(*got), (Strings{"0", "1=x:a"}));
}

// Two problems within one injection are reported together, joined by a newline. Across injections
// the first bad one ends the run: the empty object is reported, and the "row": [] after it is not.
TEST(CollectPlainDatasetTest, Errors) {
  struct Case {
    const char* global;  // null: none
    const char* file;
    const char* want;  // "<global>" stands for the global file's path
  } cases[] = {
      {R"({"injections": [{"row": {}, "any_present": []}]})", R"({"columns": [], "rows": []})",
       "dataset d: injection 0 in <global>: global injection any_present must contain at least one condition"},
      {R"({"injections": [{"row": {}, "rows": []}]})", R"({"columns": [], "rows": []})",
       "dataset d: injection 0 in <global>: global injection contains unsupported key \"rows\" (supported keys: row, "
       "require_present, any_present, unless_present)"},
      {R"({"position": 5, "injections": []})", R"({"columns": [], "rows": []})",
       "dataset d: position in <global> must be a string"},
      {R"({"position": "middle", "injections": []})", R"({"columns": [], "rows": []})",
       "dataset d: position in <global> must be append or prepend"},
      {R"({"defaults": []})", R"({"columns": [], "rows": []})",
       "dataset d: defaults in <global> are only supported for base datasets"},
      {R"({"injections": {}})", R"({"columns": [], "rows": []})", "dataset d: injections in <global> must be an array"},
      {R"({"injections": [1]})", R"({"columns": [], "rows": []})", "dataset d: injection 0 in <global> must be an object"},
      {R"({"injections": [{}, {"row": []}]})", R"({"columns": [], "rows": []})",
       "dataset d: injection 0 in <global> must contain row object"},
      {R"({"injections": [{"row": {"Colour": 1}}]})", R"({"columns": [], "rows": []})",
       "dataset d: injection 0 in <global>: unknown column \"Colour\""},
      {R"({"injections": [{"row": {}, "require_present": [{"field": "A", "id": 3}]}]})",
       R"({"columns": [], "rows": []})",
       "dataset d: injection 0 in <global>: global injection require_present[0].id is required"},
      {R"({"injections": [{"row": {}, "x": 1, "unless_present": {}}]})", R"({"columns": [], "rows": []})",
       "dataset d: injection 0 in <global>: global injection contains unsupported key \"x\" (supported keys: row, "
       "require_present, any_present, unless_present)\nglobal injection unless_present must be an array"},
      {R"({"columns": "A"})", R"({"columns": [], "rows": []})", "dataset d: columns in <global> must be an array"},
      {nullptr, R"({"columns": []})", "dataset d: rows must be an array"},
      {nullptr, R"({"columns": [], "rows": [3]})", "dataset d: row 0 must be an object"},
      {nullptr, R"({"columns": [], "rows": [{"id": "x"}]})", "dataset d: row id x is not numeric"},
  };
  for (const auto& c : cases) {
    DataTree t;
    std::string global = c.global ? t.Put("global.json", c.global) : "";
    t.Put("d.json", c.file);
    auto got = collectPlainDataset(discovered(t, "d"));
    ASSERT_FALSE(got) << c.want;
    std::string want = c.want;
    // 8 is the length of "<global>". The cases without a global file do not use the placeholder.
    if (auto at = want.find("<global>"); at != std::string::npos) want.replace(at, 8, global);
    EXPECT_EQ(got.error().text(), want);
  }

  // A lock that cannot be read.
  DataTree t;
  t.Put("d.json", R"({"columns": [], "rows": []})");
  // An entry that is not a number fails the collection even though no row here uses x:a.
  t.Put("lock.json", R"({"x:a": "one"})");
  auto got = collectPlainDataset(discovered(t, "d"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "dataset d: lock entry \"x:a\" is not numeric");
}

TEST(GlobalConditionsTest, ParsingAndReporting) {
  std::vector<std::string> reported;
  globalConditionGroups groups;
  // Field and id are stored trimmed but with their case kept, so " A " becomes "A". The 5 in
  // any_present is the one bad condition.
  auto injection = Obj(R"({"row": {}, "require_present": [{"field": " A ", "id": " feat:x "}], "any_present": [5]})");
  auto st = parseGlobalConditionGroups(&injection, groups, "global injection 2",
                                       [&](const base::Error& e) { reported.push_back(e.text()); });
  // The error reaches both the callback and the returned status, and the valid require_present
  // group is stored all the same.
  ASSERT_FALSE(st);
  EXPECT_EQ(reported, (Strings{"global injection 2 any_present[0] must be an object"}));
  EXPECT_EQ(groups.RequirePresent, (std::vector<globalCondition>{{"A", "feat:x"}}));
  EXPECT_TRUE(groups.AnyPresent.empty());
  // Records that the list was given even though none of its conditions parsed, which an empty
  // AnyPresent alone could not tell from a missing list.
  EXPECT_TRUE(groups.HasAnyPresent);

  struct Case {
    const char* list;
    const char* want;
  } lists[] = {
      {"null", "L must be an array"},
      {R"([{"field": "A", "id": "x", "extra": 1}])", "L[0] contains unsupported key \"extra\" (supported keys: field, id)"},
      {R"([{"field": " ", "id": "x"}])", "L[0].field is required"},
      {R"([{"field": "A"}])", "L[0].id is required"},
  };
  for (const auto& c : lists) {
    Value v = testing::Val(c.list);
    auto got = parseGlobalConditionList("L", &v, false);
    ASSERT_FALSE(got) << c.list;
    EXPECT_EQ(got.error().text(), c.want);
  }
  Value empty = testing::Val("[]");
  // With false as the last argument an empty list passes, unlike the empty any_present in the
  // Errors test, which must have a condition.
  EXPECT_TRUE(parseGlobalConditionList("L", &empty, false));
}

TEST(GlobalConditionsTest, ReferencesAndIdentity) {
  EXPECT_EQ(normalizeGlobalReferenceID(" Feat:Power_Attack "), "feat:powerattack");
  EXPECT_EQ(normalizeGlobalReferenceID("Plain_Name"), "plainname");
  // Only the text after the first colon loses its underscores; the "a_b" before it keeps its own.
  // Without a colon, as in "Plain_Name", the whole text loses them.
  EXPECT_EQ(normalizeGlobalReferenceID("a_b:c_d:e_f"), "a_b:cd:ef");

  std::vector<Value::Object> rows{Obj(R"({"key": "x:a", "FeatIndex": {"id": "Feat:Power_Attack"}})")};
  globalRowContext ctx{rows};
  // The field name is matched trimmed and in any case, and the cell's Feat:Power_Attack is
  // normalized before it is compared.
  EXPECT_TRUE(globalReferencePresent(ctx, " featindex ", "feat:powerattack"));
  EXPECT_FALSE(globalReferencePresent(ctx, "FeatIndex", "feat:other"));
  EXPECT_FALSE(globalReferencePresent(ctx, " ", "feat:powerattack"));
  EXPECT_TRUE(globalRowIdentityPresent(Obj(R"({"key": "X:A"})"), ctx));
  EXPECT_TRUE(globalRowIdentityPresent(Obj(R"({"FEATINDEX": {"id": "feat:power_attack"}})"), ctx));
  // A row with a key is judged by that key alone, so sharing a FeatIndex does not make x:b a
  // duplicate. The keyless row just above is judged by its reference instead.
  EXPECT_FALSE(globalRowIdentityPresent(Obj(R"({"key": "x:b", "FeatIndex": {"id": "feat:powerattack"}})"), ctx));
}

}  // namespace
}  // namespace kilncraft::topdata
