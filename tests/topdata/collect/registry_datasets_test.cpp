/*
 * Checks the helpers that registries share, and then the collector that runs the itemprops,
 * damagetypes and racialtypes registries in that order. The helper tests cover id assignment
 * against a lock, the reading and formatting of cell values, deep copies and the loading of row
 * files. The collector tests write registry sources into a scratch project and look at dataset
 * names, lock files and errors. Locks are state kept on disk between calls, so the order of calls
 * within a test matters.
 */
#include "topdata/collect/internal/registry_datasets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "registry_fixture.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;
using testing::RegistryProject;
using testing::Val;

// Order and repeats are kept, since ids are handed out in row order and one case needs the same
// key twice.
std::vector<Value::Object> KeyedRows(const std::vector<std::string>& keys) {
  std::vector<Value::Object> rows;
  for (const auto& k : keys) rows.push_back(Value::Object{{"key", k}});
  return rows;
}

TEST(AssignRegistryIDsTest, Ids) {
  // The field want lists ids for the given rows only, whereas wantLock also holds stale keys and
  // keys of other prefixes, which must survive the call.
  struct Case {
    const char* name;
    lockData lock;
    std::vector<std::string> keys;
    std::map<std::string, int64_t> want;
    bool changed;
    lockData wantLock;
  };
  // New keys take the lowest id not held under the same prefix. With 0 and 2 locked, x gets 1, and
  // y skips 2 and gets 3. A stale key still blocks its id: old holds 1, so b gets 2.
  const std::vector<Case> cases{
      {"empty lock",
       {},
       {"itemprop:a", "itemprop:b", "itemprop:c"},
       {{"itemprop:a", 0}, {"itemprop:b", 1}, {"itemprop:c", 2}},
       true,
       {{"itemprop:a", 0}, {"itemprop:b", 1}, {"itemprop:c", 2}}},
      {"stale key keeps its id",
       {{"itemprop:a", 0}, {"itemprop:old", 1}},
       {"itemprop:b", "itemprop:a"},
       {{"itemprop:a", 0}, {"itemprop:b", 2}},
       true,
       {{"itemprop:a", 0}, {"itemprop:b", 2}, {"itemprop:old", 1}}},
      {"other families reserve nothing",
       {{"cost_models:x", 0}},
       {"itemprop:y"},
       {{"itemprop:y", 0}},
       true,
       {{"cost_models:x", 0}, {"itemprop:y", 0}}},
      {"holes fill first",
       {{"itemprop:a", 0}, {"itemprop:c", 2}},
       {"itemprop:x", "itemprop:y"},
       {{"itemprop:x", 1}, {"itemprop:y", 3}},
       true,
       {{"itemprop:a", 0}, {"itemprop:c", 2}, {"itemprop:x", 1}, {"itemprop:y", 3}}},
      {"one key on two rows",
       {},
       {"itemprop:a", "itemprop:a", "itemprop:b"},
       {{"itemprop:a", 0}, {"itemprop:b", 1}},
       true,
       {{"itemprop:a", 0}, {"itemprop:b", 1}}},
      {"all locked", {{"itemprop:a", 5}}, {"itemprop:a"}, {{"itemprop:a", 5}}, false, {{"itemprop:a", 5}}},
  };
  for (const Case& c : cases) {
    // The call adds new ids to the lock it is given, so each case works on a copy.
    lockData lock = c.lock;
    auto got = assignRegistryIDs(KeyedRows(c.keys), lock, "itemprop:");
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->IDs, c.want) << c.name;
    EXPECT_EQ(got->Changed, c.changed) << c.name;
    EXPECT_EQ(lock, c.wantLock) << c.name;
    // The same sources against the saved lock give the same ids.
    auto again = assignRegistryIDs(KeyedRows(c.keys), lock, "itemprop:");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->IDs, c.want) << c.name;
    // The first call has put every key into the lock, so the second finds them all and must report
    // no change; a caller can then leave the file alone.
    EXPECT_FALSE(again->Changed) << c.name;
  }

  // Extra reservations are skipped too.
  lockData lock;
  // The set reserves 0, 1 and 3 on top of an empty lock, so a gets 2, and b passes over 3 and gets
  // 4.
  auto got = assignRegistryIDs(KeyedRows({"racialtypes:a", "racialtypes:b"}), lock, "racialtypes:", {0, 1, 3});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->IDs, (std::map<std::string, int64_t>{{"racialtypes:a", 2}, {"racialtypes:b", 4}}));
}

TEST(AssignRegistryIDsTest, Refusals) {
  struct Case {
    std::vector<Value::Object> rows;
    std::string want;
  };
  // A boolean key counts as missing, while the float 3.0 reads as the text "3" and fails only at
  // the prefix check.
  const std::vector<Case> cases{
      {KeyedRows({"prop:x"}), R"(registry key "prop:x" must use prefix "itemprop:")"},
      {{Value::Object{}}, "registry row is missing key"},
      {KeyedRows({""}), "registry row is missing key"},
      {{Value::Object{{"key", true}}}, "registry row is missing key"},
      {{Value::Object{{"key", 3.0}}}, R"(registry key "3" must use prefix "itemprop:")"},
  };
  for (const Case& c : cases) {
    lockData lock;
    auto got = assignRegistryIDs(c.rows, lock, "itemprop:");
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().text(), c.want);
    // A refused row must leave no entry behind in the caller's lock.
    EXPECT_TRUE(lock.empty());
  }
}

TEST(RegistryValueRulesTest, StringField) {
  struct Case {
    const char* json;
    std::string want;
  };
  // Whole floats lose their fraction, and 1e20 is written out in full digits although it is beyond
  // the 64-bit integer range. Text keeps its outer spaces. Other kinds of value read as empty, the
  // same as a missing field.
  const std::vector<Case> cases{
      {R"({"f": 3.0})", "3"},
      {R"({"f": -12.0})", "-12"},
      {R"({"f": 2.5})", "2.5"},
      {R"({"f": 0.125})", "0.125"},
      {R"({"f": 1e20})", "100000000000000000000"},
      {R"({"f": " a "})", " a "},
      {R"({"f": true})", ""},
      {R"({"f": {"a": 1}})", ""},
      {R"({"f": [1]})", ""},
      {R"({"f": null})", ""},
      {R"({})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(stringField(Obj(c.json), "f"), c.want) << c.json;
  // This 3 is built in code as an integer, not as the float a JSON parse yields, and it reads as
  // empty.
  EXPECT_EQ(stringField(Value::Object{{"f", 3}}, "f"), "") << "an integer-typed 3";
  // A null pointer and a value that is not an object both give the empty text, so callers need not
  // test for them first.
  EXPECT_EQ(stringField(nullptr, "f"), "");
  Value notObject("x");
  EXPECT_EQ(stringField(&notObject, "f"), "");
}

TEST(RegistryValueRulesTest, FormatRegistryScalar) {
  struct Case {
    Value v;
    std::string want;
  };
  // Blank text becomes ****, but " a " keeps its spaces: trimming decides only whether a cell is
  // empty. Object keys come out sorted, so {"b","a"} prints a first and the text does not depend
  // on source order.
  const std::vector<Case> cases{
      {Value("  "), "****"},
      {Value(" a "), " a "},
      {Value(""), "****"},
      {Value(), "****"},
      {Value(7), "7"},
      {Value(3.0), "3"},
      {Value(0.5), "0.5"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Val(R"({"b": "x", "a": 1})"), "map[a:1 b:x]"},
      {Val(R"(["a", "b"])"), "[a b]"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatRegistryScalar(&c.v), c.want) << c.want;
  EXPECT_EQ(formatRegistryScalar(nullptr), "****");
}

TEST(RegistryValueRulesTest, RefAndNullableFields) {
  struct Case {
    const char* json;
    std::string text;
    bool present;
  };
  // Only text that is not blank counts as a reference. The number 3 does not, although stringField
  // would accept it, and the text comes back untrimmed.
  const std::vector<Case> cases{
      {R"({"ref": "  "})", "  ", false},
      {R"({"ref": " a "})", " a ", true},
      {R"({"ref": 3})", "", false},
      {R"({"other": "a"})", "", false},
      {R"("a")", "", false},
  };
  for (const Case& c : cases) {
    Value v = Val(c.json);
    registryRef got = refField(&v);
    EXPECT_EQ(got.Present, c.present) << c.json;
    // The text is compared only for a present reference, so the expected texts of the absent ones
    // are not enforced.
    if (c.present) {
      EXPECT_EQ(got.Text, c.text) << c.json;
    }
  }
  EXPECT_FALSE(refField(nullptr).Present);

  Value::Object row = Obj(R"({"blank": "  ", "null": null, "text": " x ", "list": [1], "zero": 0})");
  EXPECT_EQ(nullableRegistryField(row, "blank"), Value("****"));
  EXPECT_EQ(nullableRegistryField(row, "null"), Value("****"));
  EXPECT_EQ(nullableRegistryField(row, "missing"), Value("****"));
  EXPECT_EQ(nullableRegistryField(row, "text"), Value(" x "));
  // Zero is a real value and must not turn into **** as blank, null and missing fields do.
  EXPECT_EQ(nullableRegistryField(row, "zero"), Value(0.0));
  EXPECT_EQ(nullableRegistryField(row, "list"), Val("[1]"));
}

TEST(RegistryValueRulesTest, DeepCopyValue) {
  // Integers come back as floats, as a JSON round trip gives them.
  Value list = Value::List{Value(3), Value("x"), Value::Object{{"n", Value(int64_t{-4})}}};
  Value copy = deepCopyValue(list);
  EXPECT_EQ(copy, (Value(Value::List{Value(3.0), Value("x"), Value::Object{{"n", Value(-4.0)}}})));
  // Independent of its source.
  copy.list()[2].object()["n"] = "changed";
  EXPECT_EQ(list.list()[2].object().at("n"), Value(int64_t{-4}));
  // A value JSON cannot hold is kept as it is.
  Value odd = Value::List{Value(1), Value(std::numeric_limits<double>::quiet_NaN())};
  // NaN has no JSON form, so the whole list is kept, not just the odd element: the 1 beside it
  // stays an integer where a round trip would have made it a float.
  Value kept = deepCopyValue(odd);
  ASSERT_TRUE(kept.isList());
  EXPECT_TRUE(kept.list()[0].isInt());
  // NaN is not equal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(kept.list()[1].number()));
}

TEST(LoadRegistryRowsTest, Shapes) {
  testkit::TempDir t;
  struct Case {
    const char* text;
    std::string want;  // "" when the load succeeds
  };
  // The second row of the first case has no key and still loads; a missing key is refused later,
  // by assignRegistryIDs. An object under rows and no rows at all give the same error.
  const std::vector<Case> cases{
      {R"({"rows": [{"key": "a"}, {}], "other": 1})", ""},
      {R"({"rows": {}})", "PATH: rows must be an array"},
      {R"({})", "PATH: rows must be an array"},
      {R"({"rows": [{}, 3]})", "PATH: row 1 must be an object"},
      {R"([])", "PATH must contain a JSON object"},
  };
  for (const Case& c : cases) {
    std::string path = t.Write("rows.json", c.text);
    auto got = loadRegistryRows(path);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->size(), 2u);
      EXPECT_EQ(got->front().at("key"), Value("a"));
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    std::string want = c.want;
    // PATH, the first four characters, stands for the scratch file's real path.
    want.replace(0, 4, path);
    EXPECT_EQ(got.error().text(), want);
  }
  auto missing = loadRegistryRows(t("none.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("read " + t("none.json") + ": ")) << missing.error().text();
}

TEST(CollectGeneratedRegistryDatasetsTest, Frame) {
  RegistryProject p;
  p.Data("skills.json", R"({"columns":["Label"],"rows":[{"Label":"x"}]})");
  // A project with no registry directories gives an empty list, not an error.
  auto none = collectGeneratedRegistryDatasets(p.dataDir(), true);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  // A registry directory that is a file.
  p.Data("itemprops/registry", "{}");
  auto file = collectGeneratedRegistryDatasets(p.dataDir(), false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "itemprops registry root must be a directory: " + p.DataPath("itemprops/registry"));
}

TEST(CollectGeneratedRegistryDatasetsTest, RegistriesInOrderAndCatalogWritesNoLock) {
  RegistryProject p;
  p.Data("racialtypes/registry/base.json", R"({"columns":["Label"],"rows":[{"Label":"Dwarf"}]})");
  p.Data("racialtypes/registry/races/gob.json", R"({"key":"racialtypes:gob","core":{"Label":"Gob"}})");
  p.Data("damagetypes/registry/types.json", R"({"rows":[{"key":"damagetype:fire","damage_type_group":1}]})");
  // All four itemprops sources are written with empty rows; properties.json is then overwritten
  // with a single row.
  for (const char* f : {"properties", "cost_models", "param_models", "subtype_models"}) {
    p.Data(std::string("itemprops/registry/") + f + ".json", R"({"rows":[]})");
  }
  p.Data("itemprops/registry/properties.json", R"({"rows":[{"key":"itemprop:a","label":"A"}]})");

  // This must run before the collect below: that call writes the locks, and the checks that none
  // exist would then fail.
  auto catalog = discoverNativeOutputCatalog(p.dataDir());
  ASSERT_TRUE(catalog) << catalog.error().text();
  EXPECT_EQ(catalog->at("itempropdef.2da"), "itemprops/registry/itempropdef");
  EXPECT_EQ(catalog->at("damagetypes.2da"), "damagetypes/registry/core");
  EXPECT_EQ(catalog->at("racialtypes.2da"), "racialtypes/registry/core");
  for (const char* reg : {"itemprops", "damagetypes", "racialtypes"}) {
    EXPECT_FALSE(base::Exists(p.DataPath(std::string(reg) + "/registry/lock.json"))) << reg;
  }

  auto ds = collectGeneratedRegistryDatasets(p.dataDir(), true);
  ASSERT_TRUE(ds) << ds.error().text();
  std::vector<std::string> names;
  // The ids come from each registry's own lock, so the datasets handed on are plain and name no
  // lock file.
  for (const auto& d : *ds) {
    names.push_back(d.Dataset.Name);
    EXPECT_EQ(d.Dataset.Kind, "plain");
    EXPECT_TRUE(d.Dataset.LockPath.empty());
    EXPECT_TRUE(d.TableKey.empty());
  }
  // The order is fixed across registries and within each one, and the indexes 0 and 4 used below
  // rely on it. The race has no feat output, so only its core table appears.
  EXPECT_EQ(names,
            (std::vector<std::string>{"itemprops/registry/itemprops", "itemprops/registry/itempropdef",
                                      "itemprops/registry/costtable_index", "itemprops/registry/paramtable_index",
                                      "damagetypes/registry/core", "damagetypes/registry/groups",
                                      "damagetypes/registry/hitvisual", "racialtypes/registry/core"}));
  EXPECT_EQ((*ds)[0].Dataset.Spec, specForDataset("itemprops"));
  EXPECT_TRUE((*ds)[4].Dataset.Spec.NameFields.empty());
  for (const char* reg : {"itemprops", "damagetypes", "racialtypes"}) {
    EXPECT_TRUE(base::Exists(p.DataPath(std::string(reg) + "/registry/lock.json"))) << reg;
  }

  // The first failing registry stops the rest: the racial lock stays as is.
  p.Data("damagetypes/registry/types.json", R"({"rows":[{"key":"fire"}]})");
  // The new race would add a key to the racial lock if its registry were reached. The bad damage
  // key fails earlier in the order, so that lock must stay byte for byte the same.
  p.Data("racialtypes/registry/races/elf.json", R"({"key":"racialtypes:elf","core":{"Label":"Elf"}})");
  std::string before = p.Lock("racialtypes/registry");
  auto failed = collectGeneratedRegistryDatasets(p.dataDir(), true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), R"(registry key "fire" must use prefix "damagetype:")");
  EXPECT_EQ(p.Lock("racialtypes/registry"), before);
}

// No ordinary dataset is present, so the compile has to work from generated tables alone.
TEST(CollectGeneratedRegistryDatasetsTest, RegistryAloneCompiles) {
  RegistryProject p;
  p.Data("damagetypes/registry/types.json", R"({"rows":[{"key":"damagetype:fire","damage_type_group":0}]})");
  auto r = p.Compile();
  ASSERT_TRUE(r) << r.error().text();
  // One source file gives three tables: core, groups and hitvisual.
  EXPECT_EQ(r->Compiled2DAFiles, 3);
  // The group 0 is printed as 0, while the fields the row leaves out become ****. The first id is
  // 0 because there is no lock yet.
  EXPECT_EQ(p.Table("damagetypes.2da"),
            "2DA V2.0\n\nLabel\tCharsheetStrref\tDamageTypeGroup\tDamageRangedProjectile\n0\t****\t****\t0\t****\n");
}

}  // namespace
}  // namespace kilncraft::topdata
