/*
 * Writes small damage type registries into a throwaway project, compiles them and compares the
 * resulting 2da tables, lock file and error texts exactly. One registry feeds three tables: damage
 * types and hit visuals get a row per type, while the group table is put together from the group
 * members those types repeat. Row JSON is built by the helpers at the top, stored through the
 * project fixture and then compiled, so data has to be in place before Compile or CompileError
 * runs. Two tests also go beneath the compile step, reading the collected datasets and the id
 * assignment directly.
 */
#include "topdata/collect/internal/damagetypes_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_fixture.hpp"
#include "topdata/core/data_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;
using testing::RegistryProject;

// No id here, so fire depends on assignment. Both rows describe group 2 with the same label and
// color_r, which lets them share one group row; tests that need a conflict change one of these
// members.
constexpr const char* kFire =
    R"({"key":"damagetype:fire","label":"Fire","damage_type_group":2,"group_label":"Elemental","color_r":255,"charsheet_strref":5000})";
constexpr const char* kCold =
    R"({"key":"damagetype:cold","id":1,"label":"Cold","damage_type_group":2,"group_label":"Elemental","color_r":255})";

// Rows are joined as raw JSON in the order given, so a test controls file order and can pass a
// malformed row unchanged.
std::string Types(const std::vector<std::string>& rows) {
  std::string out = R"({"rows":[)";
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
  return out + "]}";
}

// `row` with `member` replaced (or added, or removed when `value` is "").
std::string With(const char* row, const std::string& member, const std::string& value) {
  // `value` is pasted in as raw JSON, so a string has to bring its own quotes, as in "\"two\"",
  // and null is written "null". The closing brace is dropped and the member appended last. At
  // least one other member must remain in the row, since the appended text starts with a comma.
  Value::Object obj = testing::Obj(row);
  obj.erase(member);
  std::string json = testing::JSON(Value(obj));
  if (value.empty()) return json;
  json.pop_back();
  return json + ",\"" + member + "\":" + value + "}";
}

TEST(DamagetypesRegistryTest, CompilesThreeTables) {
  RegistryProject p;
  p.Data("damagetypes/registry/types.json", Types({kFire, kCold}));
  auto r = p.Compile();
  ASSERT_TRUE(r) << r.error().text();
  // Cold's explicit 1 is reserved, so fire gets the lowest free id, 0. The lock lists keys in
  // sorted order, not in file or id order.
  EXPECT_EQ(p.Lock("damagetypes/registry"), "{\n  \"damagetype:cold\": 1,\n  \"damagetype:fire\": 0\n}\n");
  EXPECT_EQ(p.Table("damagetypes.2da"),
            "2DA V2.0\n\nLabel\tCharsheetStrref\tDamageTypeGroup\tDamageRangedProjectile\n"
            "0\tFire\t5000\t2\t****\n1\tCold\t****\t2\t****\n");
  // The row number is the group id itself, so group 2 needs filler rows 0 and 1 with **** in every
  // cell.
  EXPECT_EQ(p.Table("damagetypegroups.2da"),
            "2DA V2.0\n\nLabel\tFeedbackStrref\tColorR\tColorG\tColorB\n"
            "0\t****\t****\t****\t****\t****\n1\t****\t****\t****\t****\t****\n"
            "2\tElemental\t****\t255\t****\t****\n");
  EXPECT_EQ(p.Table("damagehitvisual.2da"),
            "2DA V2.0\n\nLabel\tVisualEffectID\tRangedEffectID\n0\tFire\t****\t****\n1\tCold\t****\t****\n");

  // A second compile: the same bytes, the lock untouched although cold's
  // explicit id is handed to the lock saver again.
  p.ExpectStableRecompile("damagetypes/registry", {"damagetypes.2da", "damagetypegroups.2da", "damagehitvisual.2da"});
}

TEST(DamagetypesRegistryTest, OrderAndGroupRows) {
  // File order is b, a, c with ids 5, 2, 4, so output that merely kept file order would fail the
  // checks below.
  RegistryProject p;
  // Out of id order in the file; group 1 described alike by two types, a
  // group member absent on one and "****" on the other.
  p.Data("damagetypes/registry/types.json",
         Types({R"({"key":"damagetype:b","id":5,"damage_type_group":3,"group_label":"G3"})",
                R"({"key":"damagetype:a","id":2,"damage_type_group":1,"group_label":"G1","color_g":"****"})",
                R"({"key":"damagetype:c","id":4,"damage_type_group":1,"group_label":"G1","visual_effect_id":12})"}));
  ASSERT_EQ(p.CompileError(), "");
  // The collector is called directly because the 2da text carries no row keys; the datasets come
  // back as types, groups, hit visuals.
  auto ds = collectDamagetypesRegistryDatasets(p.dataDir(), false);
  ASSERT_TRUE(ds) << ds.error().text();
  ASSERT_EQ(ds->size(), 3u);
  auto ids = [](const nativeCollectedDataset& d) {
    std::vector<std::string> out;
    for (const auto& row : d.Rows) out.push_back(std::to_string(row.at("id").integer()) + " " + row.at("key").str());
    return out;
  };
  EXPECT_EQ(ids((*ds)[0]), (std::vector<std::string>{"2 damagetype:a", "4 damagetype:c", "5 damagetype:b"}));
  // Types a and c share group 1, yet it yields one row, keyed after a. The ids are the group
  // numbers 1 and 3, not the type ids.
  EXPECT_EQ(ids((*ds)[1]), (std::vector<std::string>{"1 damagetypegroup:a", "3 damagetypegroup:b"}));
  EXPECT_EQ(ids((*ds)[2]),
            (std::vector<std::string>{"2 damagehitvisual:a", "4 damagehitvisual:c", "5 damagehitvisual:b"}));
  // Rows[1] is c, the second lowest id. The expected value is a double because numbers parsed from
  // JSON are held as floating point, whereas the row ids are read as integers.
  EXPECT_EQ((*ds)[2].Rows[1].at("VisualEffectID"), Value(12.0));
  // No type names group 0 or 2, so both come out as filler between the real rows.
  EXPECT_EQ(p.Table("damagetypegroups.2da"),
            "2DA V2.0\n\nLabel\tFeedbackStrref\tColorR\tColorG\tColorB\n"
            "0\t****\t****\t****\t****\t****\n1\tG1\t****\t****\t****\t****\n"
            "2\t****\t****\t****\t****\t****\n3\tG3\t****\t****\t****\t****\n");
}

TEST(DamagetypesRegistryTest, Refusals) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::string lock;  // "" for none
    std::string want;
  };
  // The row blamed is the later one, cold, whenever two rows disagree. With both color_b and
  // group_label differing, Label is reported because its column comes first. A null id is refused,
  // not treated as absent. In the last lock case z and fire both hold 0 and neither is in the
  // registry: locked ids stay reserved for absent keys, and the message names fire, the first in
  // key order, although z is written first.
  const std::vector<Case> cases{
      {"group conflict",
       {kFire, With(kCold, "color_r", "0")},
       "",
       "damagetype:cold: conflicting group projection for DamageTypeGroup 2 field ColorR"},
      {"first conflicting member in column order",
       {kFire, With(With(kCold, "color_b", "1").c_str(), "group_label", "\"X\"")},
       "",
       "damagetype:cold: conflicting group projection for DamageTypeGroup 2 field Label"},
      {"missing group",
       {kFire, With(kCold, "damage_type_group", "")},
       "",
       "damagetype:cold: missing damage_type_group"},
      {"bad group",
       {kFire, With(kCold, "damage_type_group", "\"two\"")},
       "",
       "damagetype:cold: parse integer \"two\": invalid syntax"},
      {"explicit id against lock",
       {With(kCold, "id", "3")},
       R"({"damagetype:cold": 4})",
       "damagetype:cold: explicit id 3 does not match lock id 4"},
      {"null id", {With(kCold, "id", "null")}, "", "damagetype:cold: invalid id: not an int"},
      {"explicit ids collide",
       {With(kFire, "id", "0"), With(kCold, "id", "0")},
       "",
       "damagetype:cold: explicit id 0 is already used by damagetype:fire"},
      {"explicit id on a locked key",
       {With(kCold, "id", "0")},
       R"({"damagetype:z": 0, "damagetype:fire": 0})",
       "damagetype:cold: explicit id 0 is already used by damagetype:fire"},
      {"missing key", {R"({"damage_type_group": 1})"}, "", "registry row is missing key"},
      {"wrong prefix", {R"({"key": "fire"})"}, "", R"(registry key "fire" must use prefix "damagetype:")"},
  };
  for (const Case& c : cases) {
    // A fresh project per case keeps one case's lock or rows from reaching the next.
    RegistryProject p;
    p.Data("damagetypes/registry/types.json", Types(c.rows));
    if (!c.lock.empty()) p.Data("damagetypes/registry/lock.json", c.lock);
    EXPECT_EQ(p.CompileError(), c.want) << c.name;
  }

  RegistryProject p;
  // With only a lock present, the compile has to fail on reading types.json. Just the start of the
  // message is compared, as the rest is the reason for the failed read.
  p.Data("damagetypes/registry/lock.json", "{}");
  auto missing = p.Compile();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("read " + p.DataPath("damagetypes/registry/types.json") + ": "))
      << missing.error().text();
}

TEST(DamagetypesRegistryTest, ExplicitIDs) {
  // An explicit id 12 and an empty lock: the others fill from 0, skipping 12.
  lockData lock;
  // Explicit ids are reserved before the gaps are filled: a takes 0, b finds 1 held by x and moves
  // on to 2. The id of x is the string "1", which is accepted as the number 1.
  std::vector<Value::Object> rows{Obj(R"({"key":"damagetype:a"})"), Obj(R"({"key":"damagetype:x","id":"1"})"),
                                  Obj(R"({"key":"damagetype:b"})"), Obj(R"({"key":"damagetype:c","id":12})")};
  auto got = assignDamagetypeRegistryIDs(rows, lock);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->IDs, (std::map<std::string, int64_t>{
                          {"damagetype:a", 0}, {"damagetype:b", 2}, {"damagetype:c", 12}, {"damagetype:x", 1}}));
  // The lock passed in is updated in place and ends up equal to the returned ids, which is what
  // the second call below starts from.
  EXPECT_EQ(lock, (lockData{{"damagetype:a", 0}, {"damagetype:b", 2}, {"damagetype:c", 12}, {"damagetype:x", 1}}));

  // An explicit id always reports a change, even when the lock agrees; a
  // key may repeat its own id.
  rows.push_back(Obj(R"({"key":"damagetype:c","id":12})"));
  // Five rows now produce the same four ids, since the repeated c agrees with itself and a, b and
  // x keep their locked numbers.
  auto again = assignDamagetypeRegistryIDs(rows, lock);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->Changed);
  EXPECT_EQ(again->IDs, got->IDs);
}

}  // namespace
}  // namespace kilncraft::topdata
