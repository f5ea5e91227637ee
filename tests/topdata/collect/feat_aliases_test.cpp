// Legacy spellings of generated feat keys: the alias table, the split of a
// key into family and child, and the tests by which a canonical key takes
// an id over from an alias.
#include "topdata/collect/internal/feat_aliases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "topdata/core/data_fixture.hpp"
#include "topdata/collect/feat_generation.hpp"

namespace kilncraft::topdata {
namespace {

using Strings = std::vector<std::string>;

// A key is trimmed and, if it starts with feat:, matched to a key of the map ignoring case and
// underscores. Without a match, or in another namespace, the trimmed key comes back as it was
// written.
TEST(GeneratedFamilyAliases, CanonicalDatasetKeys) {
  const lockData one{{"feat:powerattack", 1}, {"spells:x", 2}};
  // Both spellings of one feat are present here. feat:Power_Attack then goes to feat:power_attack,
  // from which it differs by case alone, and not to feat:powerattack.
  const lockData both{{"feat:power_attack", 3}, {"feat:powerattack", 1}, {"feat:zz", 4}};
  struct Case {
    const lockData* map;
    const char* key;
    const char* want;
  } cases[] = {
      {&one, "feat:Power_Attack", "feat:powerattack"},
      {&both, " feat:Power_Attack ", "feat:power_attack"},
      {&both, "spells:Power_Attack", "spells:Power_Attack"},
      {&both, "Feat:powerattack", "Feat:powerattack"},  // the namespace is exact
      {&one, " power_attack ", "power_attack"},
      {&one, "feat:", "feat:"},
      {&one, "  ", ""},
      {&both, "feat:zz", "feat:zz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveCanonicalDatasetKey(c.key, *c.map), c.want) << c.key;
    // The overload taking a prebuilt index has to give the same answers as the one taking the map,
    // so each case runs through both.
    const canonicalDatasetKeyIndex index(*c.map);
    EXPECT_EQ(resolveCanonicalDatasetKey(c.key, index), c.want) << c.key << " (indexed)";
  }
}

TEST(GeneratedFamilyAliases, KnownKeysAndSplits) {
  const generatedFamilyAliases none;
  const Strings known = knownGeneratedFamilyKeys(none);
  // The count and the two ends pin the built-in list. Adding or removing a built-in family changes
  // this number and the 28 below.
  ASSERT_EQ(known.size(), 26u);
  EXPECT_EQ(known.front(), "greater_weapon_specialization");
  EXPECT_EQ(known.back(), "skillfocus");

  const generatedFamilyAliases table{{"skill_focus_greater", {"old_sfg", " "}}};
  EXPECT_EQ(table.knownFamilyKeys(), knownGeneratedFamilyKeys(table));
  // The 26 built-in keys are joined by skill_focus_greater and its legacy key old_sfg, since old
  // spellings must be recognised as families too.
  EXPECT_EQ(table.knownFamilyKeys().size(), 28u);  // the blank key is dropped

  // A known family is matched as a whole prefix, and the longer one wins: skill_focus_greater_hide
  // splits after skill_focus until the table makes skill_focus_greater known. A key with no known
  // family splits at its first underscore, as toughness_x_y does, and one without an underscore is
  // all family. The feat: prefix may be absent.
  struct Case {
    const generatedFamilyAliases* aliases;
    const char* key;
    const char* family;
    const char* child;
  } cases[] = {
      {&none, "feat:weapon_of_choice_longsword", "weapon_of_choice", "longsword"},
      {&none, " feat:skill_focus ", "skill_focus", ""},
      {&none, "feat:skill_focus_greater_hide", "skill_focus", "greater_hide"},
      {&table, "feat:skill_focus_greater_hide", "skill_focus_greater", "hide"},
      {&table, "old_sfg_hide", "old_sfg", "hide"},
      {&none, "feat:powerattack", "powerattack", ""},
      {&none, "feat:toughness_x_y", "toughness", "x_y"},
  };
  for (const auto& c : cases) {
    auto [family, child] = splitKnownGeneratedFamilyIdentity(c.key, *c.aliases);
    EXPECT_EQ(family, c.family) << c.key;
    EXPECT_EQ(child, c.child) << c.key;
  }
}

TEST(GeneratedFamilyAliases, LegacyFamilyKeysAndChildNames) {
  EXPECT_EQ(compatibilityGeneratedFamilyLegacyAliases("Skill_Focus"), Strings{"skillfocus"});
  EXPECT_EQ(compatibilityGeneratedFamilyLegacyAliases("greater_weapon_focus"), Strings{"epicweaponfocus"});
  EXPECT_EQ(compatibilityGeneratedFamilyLegacyAliases("weapon_focus"), Strings{});

  // Of two family keys with one identity, the one set last answers.
  generatedFamilyAliases table;
  // skill_focus and skillfocus differ only by the underscore, so they share one identity, and the
  // order of these calls decides which list is returned.
  table.set("skill_focus", {"a"});
  table.set("skillfocus", {"b"});
  table.set("weapon_focus", {});
  // A space is ignored like an underscore when the family is looked up.
  EXPECT_EQ(configuredGeneratedFamilyLegacyAliases("Skill Focus", table), Strings{"b"});
  // The table says nothing about this family, so the answer comes from the built-in compatibility
  // list.
  EXPECT_EQ(configuredGeneratedFamilyLegacyAliases("greaterskillfocus", table), Strings{"epicskillfocus"});
  EXPECT_EQ(configuredGeneratedFamilyLegacyAliases("weapon_focus", table), Strings{});
  EXPECT_EQ(table.entries().size(), 2u);

  // Older skill names come first and the child itself last, in the caller's spelling. They apply
  // to the skill focus families only: under weapon_focus, diplomacy has no other name.
  EXPECT_EQ(legacyFamilyChildAliases("greater_skill_focus", "diplomacy"),
            (Strings{"influence", "persuade", "diplomacy"}));
  EXPECT_EQ(legacyFamilyChildAliases("skillfocus", "Sleight_Of_Hand"), (Strings{"pickpocket", "Sleight_Of_Hand"}));
  EXPECT_EQ(legacyFamilyChildAliases("weapon_focus", "diplomacy"), Strings{"diplomacy"});
  EXPECT_EQ(legacyFamilyChildAliases("skill_focus", "hide"), Strings{"hide"});
}

TEST(GeneratedFamilyAliases, AliasTestsAndLockMoves) {
  const generatedFamilyAliases none;
  const generatedFamilyAliases table{{"arcane_focus", {"old_arcane"}}};
  // Two keys are aliases when both the family and the child agree. The family may be a legacy
  // spelling and the child an older skill name, as with medicine and heal; case and underscores in
  // the child do not matter. A bare "feat:" matches nothing.
  struct Case {
    const generatedFamilyAliases* aliases;
    const char* canonical;
    const char* other;
    bool want;
  } cases[] = {
      {&none, "feat:skill_focus_medicine", "feat:skillfocus_heal", true},
      {&none, "feat:greater_weapon_focus_longsword", "feat:epicweaponfocus_longsword", true},
      {&none, "feat:skill_focus_hide", "feat:skill_focus_Hide", true},
      {&none, "feat:skill_focus_hide", "skill_focus_h_i_d_e", true},
      {&none, "feat:skill_focus_hide", "feat:skill_focus_spot", false},
      {&none, "feat:weapon_focus_longsword", "feat:weaponfocus_longsword", false},  // no legacy family
      {&none, "feat:powerattack", "feat:power_attack", false},
      {&none, "feat:", "feat:skill_focus_hide", false},
      {&table, "feat:arcane_focus_fire", "feat:old_arcane_Fire", true},
      {&none, "feat:arcane_focus_fire", "feat:old_arcane_fire", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generatedAliasLockForKey(c.canonical, c.other, *c.aliases), c.want) << c.canonical << " / " << c.other;
  }

  const lockData lock{{"feat:skillfocus_heal", 7}, {"feat:skillfocus_zero", 0}, {"feat:spot", 8}};
  // Id 7 belongs to feat:skillfocus_heal, an alias of the canonical key, so it may move. Id 8
  // belongs to feat:spot, which is no alias, and taking it would rob another feat. Id 0 does not
  // move even though an alias holds it.
  EXPECT_TRUE(generatedCanonicalLockCanMove("feat:skill_focus_medicine", 7, lock, none));
  EXPECT_FALSE(generatedCanonicalLockCanMove("feat:skill_focus_medicine", 8, lock, none));
  EXPECT_FALSE(generatedCanonicalLockCanMove("feat:skill_focus_zero", 0, lock, none));
}

TEST(GeneratedFamilyAliases, CollectedFromFamilyFiles) {
  testing::DataTree t;
  const std::string dir = t("data/feat/generated");
  auto empty = collectGeneratedFamilyAliases(dir);  // missing directory
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());

  // Left without its closing brace so that each file below can append its own family_key and end
  // the object.
  const std::string head = R"({"family":"F","template":"masterfeats:x","child_source":{"dataset":"skills"},)";
  t.Put("feat/generated/a.json", head + R"("family_key":"arcane","legacy_family_keys":["old1"]})");
  // Sub-directories and a .JSON ending in capitals are read as well. For the repeated family_key
  // the list of this file replaces the one from a.json; the two are not merged, so old1 is gone
  // from the result.
  t.Put("feat/generated/b/c.JSON", head + R"("family_key":"arcane","legacy_family_keys":["old2"]})");
  // A family without legacy keys leaves no entry.
  t.Put("feat/generated/d.json", head + R"("family_key":"plain"})");
  // A file with overrides and no family description is passed over without an error.
  t.Put("feat/generated/legacy.json", R"({"family":"L","overrides":[]})");
  // The text is broken JSON on purpose: the collection would fail if it parsed files of other
  // types.
  t.Put("feat/generated/notes.txt", "{");
  auto got = collectGeneratedFamilyAliases(dir);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->entries(), (std::map<std::string, Strings>{{"arcane", {"old2"}}}));

  const std::string bad = t.Put("feat/generated/e.json", head + R"("family_key":"x","legacy_family_keys":[1]})");
  got = collectGeneratedFamilyAliases(dir);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "generated file " + bad + ": legacy_family_keys must contain only non-empty strings");
  // Replaces the previous bad file with text that does not parse, so here the failure comes from
  // reading the JSON and not from checking its members.
  t.Put("feat/generated/e.json", "[");
  EXPECT_FALSE(collectGeneratedFamilyAliases(dir));
}

}  // namespace
}  // namespace kilncraft::topdata
