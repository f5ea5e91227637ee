// The feat generation context: the stable keys and ids of generated feats
// from the lock, the migration snapshot and the TLK state, and the keys that
// authored feat files hold or retired.
#include "topdata/collect/internal/feat_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feat_fixture.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;
using testing::Val;

using testing::FeatTree;

// Family and FamilyKey get the same text, and the children come from skills. With the default
// empty IdentitySource a feat is identified by family and child; the column matters only when the
// identity is to be read from the child's row.
familyExpansionSpec Spec(const std::string& familyKey, const std::string& identitySource = "",
                         const std::string& column = "") {
  familyExpansionSpec s;
  s.Family = familyKey;
  s.FamilyKey = familyKey;
  s.Template = "masterfeats:x";
  s.ChildSource = {"skills", column, ""};
  s.IdentitySource = identitySource;
  return s;
}

// Gives "key id", "key -" when there is no id, or "error: ...". The dash follows hasID and not the
// number, because 0 can be a real id.
std::string Identity(featGeneratedContext& ctx, const std::string& child, const familyExpansionSpec& spec,
                     const Value::Object& row = {}) {
  auto id = ctx.resolveGeneratedFeatIdentity(child, row, spec);
  if (!id) return "error: " + id.error().text();
  return id->hasID ? id->key + " " + std::to_string(id->id) : id->key + " -";
}

TEST(FeatGenerationContext, IdentitiesFromLockSnapshotAndTLKState) {
  struct Case {
    const char* name;
    lockData lock;
    std::string snapshot;  // lock.json text of the migration snapshot, "" for none
    std::string tlk;       // state entries, "" for none
    std::string family, child, want;
  };
  // The lock is asked first, then the snapshot. The TLK state supplies only a spelling: the entry
  // with id 4 still yields no id. For child AB both feat:f_a_b and feat:f_ab match once case and
  // underscores are ignored, and the one with fewer underscores wins, bringing id 2. Without any
  // match the child is kept as written, even with its space.
  const std::vector<Case> cases = {
      {"legacy family through the compatibility table", {{"feat:skillfocus_hide", 7}}, "", "", "skill_focus", "hide",
       "feat:skill_focus_hide 7"},
      {"older child name", {{"feat:skill_focus_heal", 5}}, "", "", "skill_focus", "medicine",
       "feat:skill_focus_medicine 5"},
      {"the lock's spelling of the child", {{"feat:skill_focus_hide", 3}}, "", "", "skill_focus", "Hide",
       "feat:skill_focus_hide 3"},
      {"the TLK state's spelling", {}, "", R"("feat:skill_focus_hide.name":{"id":0})", "skill_focus", "Hide",
       "feat:skill_focus_hide -"},
      {"a description key counts too", {}, "", R"("feat:skill_focus_move_silently.description":{"id":4})",
       "skill_focus", "MoveSilently", "feat:skill_focus_move_silently -"},
      {"fewer underscores win", {{"feat:f_a_b", 1}, {"feat:f_ab", 2}}, "", "", "f", "AB", "feat:f_ab 2"},
      {"the snapshot's id", {}, R"({"feat:f_x":9})", "", "f", "x", "feat:f_x 9"},
      {"a snapshot id of 0 is no id", {}, R"({"feat:f_x":0})", "", "f", "x", "feat:f_x -"},
      {"a lock id of 0 is an id", {{"feat:f_x", 0}}, R"({"feat:f_x":9})", "", "f", "x", "feat:f_x 0"},
      {"no entry at all", {}, "", "", "f", "Some Child", "feat:f_Some Child -"},
      {"legacy family under its compatibility key, older child",
       {{"feat:epicskillfocus_openlock", 11}}, "", "", "greater_skill_focus", "security",
       "feat:greater_skill_focus_security 11"},
  };
  for (const auto& c : cases) {
    // Snapshot and TLK state are files, so they are written into a fresh tree before the context
    // is made from it.
    FeatTree t;
    if (!c.snapshot.empty()) t.Snapshot(c.snapshot);
    if (!c.tlk.empty()) t.TLKState(c.tlk);
    auto ctx = t.Context(c.lock);
    EXPECT_EQ(Identity(*ctx, c.child, Spec(c.family)), c.want) << c.name;
  }
}

TEST(FeatGenerationContext, IdentitiesFromChildSourceValues) {
  FeatTree t;
  auto ctx = t.Context({{"feat:sf_hide", 4}, {"feat:sf_old", 6}, {"feat:other", 8}});
  // With child_source_value the FeatID column of the child's row can decide the identity. The spec
  // is the same for all cases; only the value in the row changes.
  const familyExpansionSpec spec = Spec("sf", "child_source_value", "FeatID");
  // An absent, blank, starred or zero value falls back to family and child, giving feat:sf_hide
  // with its lock id 4. A number is an id: 6 belongs to feat:sf_old, so the key changes to that,
  // while 12 belongs to nobody and goes with the preferred key. A string starting with feat:, bare
  // or inside an id object, is a reference.
  struct Case {
    const char* value;  // JSON of the FeatID field; "" for none
    const char* want;
  } cases[] = {
      {"", "feat:sf_hide 4"},
      {"0", "feat:sf_hide 4"},
      {R"("****")", "feat:sf_hide 4"},
      {R"(" ")", "feat:sf_hide 4"},
      {"6", "feat:sf_old 6"},           // the lock's key for that id
      {R"("12")", "feat:sf_hide 12"},   // no key holds 12: the preferred key
      {R"("feat:other")", "feat:other 8"},  // a reference keeps its key
      {R"({"id":"feat:other"})", "feat:other 8"},
      {"true", "error: cannot derive feat id from bool"},
      {"[1]", "error: cannot derive feat id from []interface {}"},
      {R"("x1")", "error: parse integer \"x1\": invalid syntax"},
  };
  for (const auto& c : cases) {
    Value::Object row;
    if (*c.value != '\0') row.emplace("featid", Val(c.value));  // found ignoring case
    EXPECT_EQ(Identity(*ctx, "hide", spec, row), c.want) << c.value;
  }
  // A reference whose id this family's lock keys hold takes that key.
  auto ref = ctx->resolveGeneratedFeatIdentityFromRef("sf", "feat:renamed");
  ASSERT_TRUE(ref);
  // No lock holds feat:renamed, so the reference keeps its key and hasID is 0; the id of 0 beside
  // it carries no meaning.
  EXPECT_EQ(ref->key + " " + std::to_string(ref->id) + " " + std::to_string(ref->hasID), "feat:renamed 0 0");
}

TEST(FeatGenerationContext, ReferencesMoveOntoTheFamilysKeyForTheirId) {
  FeatTree t;
  // Both keys hold id 8. A reference to feat:other therefore ends on feat:sf_hide, the key of the
  // asking family. In the test above no sf key held 8, so there feat:other was kept.
  auto ctx = t.Context({{"feat:sf_hide", 8}, {"feat:other", 8}});
  auto ref = ctx->resolveGeneratedFeatIdentityFromRef("sf", "feat:other");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->key + " " + std::to_string(ref->id), "feat:sf_hide 8");
}

TEST(FeatGenerationContext, KeysForIdsAndLegacyAliases) {
  FeatTree t;
  // Ids 20 and 21 are filed under the legacy family epicweaponfocus, one in the lock and one in
  // the snapshot, and 22 under the canonical family. The lookups must find all three and still
  // answer with the canonical spelling.
  t.Snapshot(R"({"feat:epicweaponfocus_club":21,"feat:arcane_x":30})");
  auto ctx = t.Context({{"feat:epicweaponfocus_longsword", 20}, {"feat:greater_weapon_focus_dagger", 22}});
  EXPECT_EQ(ctx->generatedFeatKeyForID("greater_weapon_focus", 22), "feat:greater_weapon_focus_dagger");
  EXPECT_EQ(ctx->generatedFeatKeyForID("greater_weapon_focus", 20), "feat:greater_weapon_focus_longsword");
  EXPECT_EQ(ctx->generatedFeatKeyForID("greater_weapon_focus", 21), "feat:greater_weapon_focus_club");
  // Zero is not looked up as an id. Id 20 below is known, but to another family, so weapon_focus
  // gets no key for it.
  EXPECT_EQ(ctx->generatedFeatKeyForID("greater_weapon_focus", 0), std::nullopt);
  EXPECT_EQ(ctx->generatedFeatKeyForID("weapon_focus", 20), std::nullopt);

  // The reverse direction: from a canonical key, trimmed first, to the id that its legacy spelling
  // holds. With no such alias, as for axe, the result is empty.
  auto alias = ctx->generatedFeatKeyFromCanonicalAlias(" feat:greater_weapon_focus_club ");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->key + " " + std::to_string(alias->id), "feat:greater_weapon_focus_club 21");
  EXPECT_FALSE(ctx->generatedFeatKeyFromCanonicalAlias("feat:greater_weapon_focus_axe"));

  // A family file's own legacy keys replace the compatibility table, also
  // for a family key spelt otherwise; the family stored last wins.
  familyExpansionSpec spec = Spec("arcane_focus");
  spec.LegacyFamilyKeys = {"arcane"};
  ctx->storeFamilySpec(spec);
  EXPECT_EQ(ctx->generatedFamilyLegacyAliases("ArcaneFocus"), std::vector<std::string>{"arcane"});
  // The snapshot's feat:arcane_x lends its id through the legacy family arcane. The child keeps
  // the capital X, as no canonical key offers another spelling.
  EXPECT_EQ(Identity(*ctx, "X", spec), "feat:arcane_focus_X 30");
  // Only a key is passed here, so the link to arcane can come from nowhere but the family stored
  // above. Without storeFamilySpec the result would be empty and reading it undefined.
  EXPECT_EQ(ctx->generatedFeatKeyFromCanonicalAlias("feat:arcane_focus_x")->id, 30);
  familyExpansionSpec other = Spec("arcanefocus");
  other.LegacyFamilyKeys = {"arc"};
  ctx->storeFamilySpec(other);
  EXPECT_EQ(ctx->generatedFamilyLegacyAliases("arcane_focus"), std::vector<std::string>{"arc"});
  // Storing the first family again makes it the latest, so its legacy keys answer once more for
  // both spellings.
  ctx->storeFamilySpec(spec);
  EXPECT_EQ(ctx->generatedFamilyLegacyAliases("arcane_focus"), std::vector<std::string>{"arcane"});

  EXPECT_EQ(ctx->skillsDatasetName(), "skills");
  // A skill focus family decides which dataset holds the skills, and its key is recognised in
  // spite of the capitals.
  familyExpansionSpec sf = Spec("Skill_Focus");
  sf.ChildSource.Dataset = "abilities";
  ctx->storeFamilySpec(sf);
  EXPECT_EQ(ctx->skillsDatasetName(), "abilities");
}

TEST(FeatGenerationContext, AuthoredAndRetiredKeys) {
  // feat:a and feat:b have no id and get 0 and 1, while feat:c keeps its 5. The bare 7 and the
  // empty key add no feat.
  FeatTree t(R"({"columns":["LABEL"],"rows":[{"key":"feat:a"},{"key":"feat:b"},{"id":5,"key":"feat:c"},7,
               {"key":""}]})");
  // The first override puts feat:b2 on id 1 and so retires feat:b; the null one retires feat:c.
  // Overrides for keys not seen before, such as feat:zz, retire nothing.
  t.Put("feat/modules/1.json", R"({"entries":{"feat:new":{},"feat:pinned":{"id":40}},
      "overrides":[{"id":1,"key":"feat:b2"},{"key":"feat:c","null":true},{"key":"feat:zz","LABEL":"x"},
                   {"id":99,"key":"feat:far"},{"key":"feat:unknown"}]})");
  // This file is replayed on top of the first. "****" takes id 0 from feat:a, which stays retired
  // in spite of its entry in the same file.
  t.Put("feat/modules/2.json", R"({"overrides":[{"key":"feat:new","key2":1},{"id":0,"key":"****"},
      {"id":40,"key":"feat:b"}],"entries":{"feat:a":{}}})");
  const std::string featDir = t("data/feat");
  auto retired = collectRetiredFeatKeys(featDir);
  ASSERT_TRUE(retired) << retired.error().text();
  // feat:new gets id 2 (the first free one); feat:pinned 40, which feat:b
  // takes over later, retiring feat:pinned.
  EXPECT_EQ(*retired, (std::map<std::string, int64_t>{
                          {"feat:a", 0}, {"feat:b", 1}, {"feat:c", 5}, {"feat:pinned", 40}}));
  auto existing = collectExistingFeatKeys(featDir);
  ASSERT_TRUE(existing) << existing.error().text();
  // Retired keys are still listed at this stage, as is "****": the set holds the non-empty keys
  // that the feat files mention, whatever became of them.
  EXPECT_EQ(*existing, (std::set<std::string>{"****", "feat:a", "feat:b", "feat:b2", "feat:c", "feat:far", "feat:new",
                                             "feat:pinned", "feat:unknown", "feat:zz"}));

  // The context's lock loses a retired key only while it holds the retired
  // id; the existing keys lose every retired key.
  auto ctx = t.Context({{"feat:a", 0}, {"feat:b", 3}, {"feat:c", 5}, {"feat:keep", 9}});
  // feat:a and feat:c hold the very ids they were retired with and are dropped. feat:b was retired
  // with id 1 but is locked at 3, so its entry stays.
  EXPECT_EQ(ctx->lockData, (lockData{{"feat:b", 3}, {"feat:keep", 9}}));
  EXPECT_FALSE(ctx->featKeyExists("feat:a"));
  EXPECT_FALSE(ctx->featKeyExists("feat:c"));
  EXPECT_TRUE(ctx->featKeyExists("feat:b2"));
  // feat:b itself is retired, and feat:b2 is no child of family b, so the family counts as having
  // no rows.
  EXPECT_FALSE(ctx->familyHasExistingRows("b"));
}

// Making the context replays the module files, so a bad one fails there and not at a later lookup.
// Overrides are counted from 0: the bare 3 is the second element and is reported as override 1.
TEST(FeatGenerationContext, UnreplayableModuleFiles) {
  struct Case {
    const char* module;
    const char* want;  // "@" stands for the module's path
  } cases[] = {
      {R"({"entries":{"feat:a":{"id":true}}})", "entry \"feat:a\" in @ has non-numeric id true"},
      {R"({"overrides":[{"key":"x"},3]})", "override 1 in @ must be an object"},
      {R"({"overrides":[{"id":"x1"}]})", "override 0 in @ has non-numeric id x1"},
  };
  for (const auto& c : cases) {
    FeatTree t;
    const std::string path = t.Put("feat/modules/m.json", c.module);
    auto ctx = newFeatGeneratedContext({}, t.Feat());
    ASSERT_FALSE(ctx) << c.module;
    std::string want = c.want;
    // The path is known only once the tree exists, hence the placeholder. Each expected text needs
    // its "@": without one find returns npos and replace throws.
    want.replace(want.find('@'), 1, path);
    EXPECT_EQ(ctx.error().text(), want);
  }
}

TEST(FeatGenerationContext, DatasetRowsAreCollectedOnce) {
  FeatTree t;
  auto ctx = t.Context();
  auto rows = ctx->datasetRows("skills");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ((*rows)->size(), 1u);
  EXPECT_EQ((*rows)->begin()->first, "skills:hide");
  t.Put("skills/base.json", "[");  // a second collection would fail
  auto again = ctx->datasetRows("skills");
  ASSERT_TRUE(again);
  // The handles compare equal, so the second call returned the stored index and did not read the
  // file that is now broken.
  EXPECT_EQ(*again, *rows);
  auto missing = ctx->datasetRows("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "generated feat family requires canonical dataset \"nope\"");
}

TEST(FeatGenerationContext, FeatIDsAndBestKeys) {
  // A null pointer and a blank string count as no value, while padded stars and the number 0 do
  // not. The fraction of 12.9 is cut off, not rounded.
  const Value blank(" "), paddedStars(" **** "), zeroNumber(0.0), f(12.9);
  EXPECT_TRUE(isNullishValue(nullptr));
  EXPECT_TRUE(isNullishValue(&blank));
  EXPECT_FALSE(isNullishValue(&paddedStars));
  EXPECT_FALSE(isNullishValue(&zeroNumber));
  EXPECT_EQ(*featSourceID(&f), 12);

  FeatTree t;
  t.Snapshot(R"({"feat:s":0,"feat:t":5})");
  auto ctx = t.Context({{"feat:l", 0}});
  // Turns "no id" into -1, which none of the expected ids uses. The test on got comes first so
  // that a failed lookup is reported and not dereferenced.
  auto id = [&](const char* key, const Value* v) {
    auto got = ctx->featID(key, v);
    EXPECT_TRUE(got);
    return got && *got ? **got : -1;
  };
  const Value zero(0.0), seven("7"), stars("****");
  // A lock id of 0 counts and a snapshot id of 0 does not. A usable value in the row, like "7",
  // beats the stored id 5, whereas 0 and "****" leave the stored id in force.
  EXPECT_EQ(id("feat:l", nullptr), 0);
  EXPECT_EQ(id("feat:s", nullptr), -1);
  EXPECT_EQ(id("feat:t", nullptr), 5);
  EXPECT_EQ(id("feat:t", &zero), 5);
  EXPECT_EQ(id("feat:t", &seven), 7);
  EXPECT_EQ(id("feat:t", &stars), 5);

  EXPECT_EQ(preferredExpandedKey({}), std::nullopt);
  // Fewer underscores decide first, then feat:abc is preferred to feat:abcd. In the next case
  // feat:abcde wins although feat:ab_c is shorter and sorts earlier, since it has no underscore.
  // On a full tie the alphabet decides: feat:x_a before feat:x_b, whatever order they are given
  // in.
  EXPECT_EQ(preferredExpandedKey({"feat:a_b_c", "feat:abcd", "feat:abc"}), "feat:abc");
  EXPECT_EQ(preferredExpandedKey({"feat:ab_d", "feat:ab_c", "feat:abcde"}), "feat:abcde");
  EXPECT_EQ(preferredExpandedKey({"feat:x_b", "feat:x_a"}), "feat:x_a");
}

}  // namespace
}  // namespace kilncraft::topdata
