// Class feat, save, summary and spellbook rows, the spellcasting tests and
// the wording helpers of class pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "topdata/core/data_fixture.hpp"
#include "topdata/wiki/internal/class_rows.hpp"
#include "topdata/wiki/internal/context.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;

// Builds a table in memory from JSON row texts and keeps their order, which the expected results
// depend on. The caller files it in the context under its stem.
std::shared_ptr<const wikiTable> ClassTable(std::string_view stem, std::vector<std::string_view> rows) {
  auto t = std::make_shared<wikiTable>();
  t->OutputStem = std::string(stem);
  t->Output = t->OutputStem + ".2da";
  for (auto r : rows) t->Rows.push_back(Obj(r));
  return t;
}

// A context with six feats and one class feat table. The eight table rows vary how a feat is named
// (number, key text, object with an id) and how level and list are written.
struct ClassContext {
  wikiContext ctx;
  ClassContext() {
    AddFeat(1, "light_armor", "Light Armor Proficiency");
    AddFeat(2, "martial_proficiency", "Martial Weapons");
    AddFeat(3, "heavy_armor", "Heavy Armor Proficiency");
    AddFeat(6, "cleave", "Cleave");
    AddFeat(7, "dodge", "Dodge");
    AddFeat(8, "toughness", "Toughness");
    // Proficiency links: the first two rows name the same feat and give one link,
    // martial_proficiency qualifies by its key since its label lacks the word, and heavy_armor is
    // dropped for level 2. Selectable links: cleave passes with 1.0 and dodge with "2", while feat
    // 99 has List 1 but no key to link.
    ctx.classFeatTables["cls_feat_fight"] = ClassTable(
        "cls_feat_fight", {
                              R"({"FeatIndex":1,"GrantedOnLevel":1,"List":3})",
                              R"({"FeatIndex":"feat:light_armor","GrantedOnLevel":"1","List":0})",
                              R"({"FeatIndex":2,"GrantedOnLevel":1.0})",
                              R"({"FeatIndex":3,"GrantedOnLevel":2})",
                              R"({"FeatIndex":99,"GrantedOnLevel":1,"List":1})",
                              R"({"FeatIndex":6,"GrantedOnLevel":-1,"List":1.0})",
                              R"({"FeatIndex":7,"List":"2"})",
                              R"({"FeatIndex":{"id":8},"GrantedOnLevel":"1 ","List":"x"})",
                          });
  }
  // Files the feat under both its key and its id, so table rows can name it either way. The label
  // is pasted into JSON unescaped and must not contain quotes or backslashes.
  void AddFeat(int64_t id, const std::string& name, const std::string& label) {
    Add(ctx.featRows, "feat:" + name, Obj(R"({"FEAT":")" + label + R"("})"));
    ctx.featIDToKey[id] = "feat:" + name;
  }
  void AddSpell(const std::string& key, const std::string& name) {
    Add(ctx.spellRows, key, Obj(R"({"Name":")" + name + R"("})"));
  }
  void Add(wikiRowMap& rows, const std::string& key, Value::Object row) {
    // The row is stored first because the maps hold pointers to it, not copies. Each row sits in
    // an inner container of its own, so back().front() is the row just added.
    ctx.rowStorage.push_back({std::move(row)});
    rows[key] = &ctx.rowStorage.back().front();
    ctx.rowsByKey[key] = rows[key];
  }
};

TEST(WikiClassRows, FeatRowsAndLinks) {
  ClassContext cc;
  // The field name is in lower case here and in mixed case further down; the lookup accepts both.
  const Value::Object fighter = Obj(R"({"featstable":"cls_feat_fight"})");
  auto rows = classFeatRows(cc.ctx, fighter);
  // Each table row comes back in table order, even the one whose feat is unknown. Filtering by
  // level and list is left to the link functions.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].at("FeatKey"), Value("feat:light_armor"));
  EXPECT_EQ(rows[0].at("FeatName"), Value("Light Armor Proficiency"));
  EXPECT_EQ(rows[0].at("List"), Value(3.0));  // the table row's fields are kept
  EXPECT_EQ(rows[4].at("FeatKey"), Value(""));  // unresolvable: a row, no key, no name
  EXPECT_EQ(rows[4].at("FeatName"), Value(""));
  // An object holding just an id is resolved through featIDToKey, 8 to feat:toughness.
  EXPECT_EQ(rows[7].at("FeatKey"), Value("feat:toughness"));

  // Proficiencies: granted at level 1 (1, 1.0, "1"), "proficiency" in the
  // name or key; the same feat twice is linked once.
  EXPECT_EQ(classProficiencyLinks(cc.ctx, fighter),
            (std::vector<std::string>{"[[Feats/Light_Armor_Proficiency|Light Armor Proficiency]]",
                                      "[[Feats/Martial_Weapons|Martial Weapons]]"}));
  // Selectable: List 1 or 2 as asInt reads it; "x" and a missing List drop the row.
  EXPECT_EQ(classSelectableFeatLinks(cc.ctx, fighter),
            (std::vector<std::string>{"[[Feats/Cleave|Cleave]]", "[[Feats/Dodge|Dodge]]"}));

  // A class may name a table that is not loaded; that reads as no rows, not as an error.
  const Value::Object none = Obj(R"({"FeatsTable":"cls_feat_none"})");
  EXPECT_TRUE(classFeatRows(cc.ctx, none).empty());
  EXPECT_TRUE(classProficiencyLinks(cc.ctx, none).empty());
  EXPECT_TRUE(classSelectableFeatLinks(cc.ctx, none).empty());
}

TEST(WikiClassRows, SaveSummary) {
  // A save is high when its value in the level 1 row is above 0, as number or text; "****" and -1
  // are not. In the first case the level 2 row is passed over although it comes first, and 1.0
  // counts as level 1. A level of " 1" with a blank does not, so that table has no level 1 row and
  // gives empty text, not "Low".
  struct Case {
    std::string name;
    std::vector<std::string_view> rows;
    std::string want;
  } cases[] = {
      {"fort and will",
       {R"({"Level":2,"FortSave":3})", R"({"Level":1.0,"FortSave":2,"RefSave":0,"WillSave":"2"})"},
       "High Fortitude and Will"},
      {"one", {R"({"Level":"1","FortSave":1})"}, "High Fortitude"},
      {"three", {R"({"Level":1,"FortSave":1,"RefSave":1,"WillSave":1})"}, "High Fortitude, Reflex, and Will"},
      {"low", {R"({"Level":1,"FortSave":0,"RefSave":"****","WillSave":-1})"}, "Low"},
      {"first level 1 row only", {R"({"Level":1})", R"({"Level":1,"FortSave":2})"}, "Low"},
      {"no level 1", {R"({"Level":2,"FortSave":2})", R"({"Level":" 1","FortSave":2})"}, ""},
  };
  for (const auto& c : cases) {
    wikiContext ctx;
    ctx.classSaveTables["cls_savthr_x"] = ClassTable("cls_savthr_x", c.rows);
    // The reference carries .2da while the map is keyed by the bare stem, so the extension must be
    // cut before the lookup.
    EXPECT_EQ(classSaveSummary(ctx, Obj(R"({"SavingThrowTable":{"table":"cls_savthr_x.2da"}})")), c.want) << c.name;
  }
  wikiContext empty;
  EXPECT_EQ(classSaveSummary(empty, Obj(R"({"SavingThrowTable":"cls_savthr_x"})")), "");
}

TEST(WikiClassRows, SummaryRows) {
  // The float 8.0 has to print as a whole number, giving d8.
  auto rows = classSummaryRows(Obj(R"({"HitDie":8.0,"SkillPointBase":2,"PrimaryAbil":"STR"})"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Value::Object{{"Label", Value("Hit Die")}, {"Value", Value("d8")}}));
  EXPECT_EQ(rows[1], (Value::Object{{"Label", Value("Skill Points")}, {"Value", Value("2")}}));
  EXPECT_EQ(rows[2], (Value::Object{{"Label", Value("Primary Ability")}, {"Value", Value("STR")}}));
  // The d is put before whatever the cell yields, so a class without a HitDie still gets the row,
  // with a bare d.
  EXPECT_EQ(classSummaryRows(Value::Object{})[0].at("Value"), Value("d"));
}

TEST(WikiClassRows, SpellbookRows) {
  ClassContext cc;
  cc.AddSpell("spells:bolt", "Bolt");
  cc.AddSpell("spells:acid", "acid");
  cc.AddSpell("spells:cure", "Cure");
  // The levels are filled out of order, 2 before 0, while the rows must come back in ascending
  // order.
  auto& levels = cc.ctx.classSpellbooks["classes:wizard"].Levels;
  levels[2] = {"spells:cure", "spells:bolt", "spells:acid"};
  levels[0] = {"spells:acid", "spells:acid"};  // duplicates stay
  levels[3] = {};
  levels[4] = {""};  // no link: no row
  const Value::Object wizard = Obj(R"({"SpellCaster":"1"})");

  auto rows = classSpellbookRows(cc.ctx, "classes:wizard", wizard);
  // Level 3 has no spells and level 4 just an empty key, which leaves levels 0 and 2.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("SpellLevel"), Value(int64_t{0}));
  EXPECT_EQ(rows[0].at("SpellLevelLabel"), Value("0-level spells"));
  EXPECT_EQ(rows[0].at("Spells").list().size(), 2u);
  EXPECT_EQ(rows[1].at("SpellLevel"), Value(int64_t{2}));
  EXPECT_EQ(rows[1].at("SpellLevelLabel"), Value("2nd-level spells"));
  // Names sort without regard to case: acid comes before Bolt, although byte order would put the
  // capitals first.
  EXPECT_EQ(rows[1].at("Spells"),
            Value(Value::List{"[[Spells/acid|acid]]", "[[Spells/Bolt|Bolt]]", "[[Spells/Cure|Cure]]"}));

  // A spell without a row is named by its key; names tie-break on the link.
  EXPECT_EQ(renderClassSpellbookLevel(cc.ctx, {"misc:b", "spells:bolt", "misc:a"}),
            (std::vector<std::string>{"[[Spells/Bolt|Bolt]]", "misc:a", "misc:b"}));

  // Not a caster, no spellbook, or only empty levels: no rows.
  EXPECT_TRUE(classSpellbookRows(cc.ctx, "classes:wizard", Obj(R"({"SpellCaster":"1 "})")).empty());
  // The row passed is a caster's, so the missing spellbook is what empties the result.
  EXPECT_TRUE(classSpellbookRows(cc.ctx, "classes:sorcerer", wizard).empty());
  cc.ctx.classSpellbooks["classes:empty"].Levels[1] = {};
  EXPECT_TRUE(classSpellbookRows(cc.ctx, "classes:empty", wizard).empty());
}

TEST(WikiClassRows, SpellcastingTests) {
  wikiContext ctx;
  ctx.classSpellGainTables["cls_spgn_wiz"] = ClassTable("cls_spgn_wiz", {});
  // Three tests of growing strictness on one row. A caster has SpellCaster equal to 1 as number or
  // exact text, so "1 " fails. Progression needs a caster whose gain or known cell names a table,
  // loaded or not. The per-day test also needs the named gain table to be in the context.
  struct Case {
    std::string name, row;
    bool caster, progression, perDay;
  } cases[] = {
      {"text", R"({"SpellCaster":"1","SpellGainTable":"cls_spgn_wiz"})", true, true, true},
      {"float caster", R"({"SpellCaster":1.0,"SpellGainTable":"cls_spgn_wiz"})", true, true, true},
      {"with extension", R"({"SpellCaster":"1","SpellGainTable":"cls_spgn_wiz.2da"})", true, true, true},
      {"object", R"({"SpellCaster":"1","SpellGainTable":{"table":"cls_spgn_wiz.2da"}})", true, true, true},
      {"unknown table", R"({"SpellCaster":"1","SpellGainTable":{"table":"other"}})", true, true, false},
      {"known only", R"({"SpellCaster":"1","SpellGainTable":"****","SpellKnownTable":"x"})", true, true, false},
      {"null cell", R"({"SpellCaster":"1","SpellGainTable":" **** "})", true, false, false},
      {"blank object", R"({"SpellCaster":"1","SpellGainTable":{"table":" "}})", true, false, false},
      {"trailing blank", R"({"SpellCaster":"1 ","SpellGainTable":"cls_spgn_wiz"})", false, false, false},
      {"true", R"({"SpellCaster":"true","SpellGainTable":"cls_spgn_wiz"})", false, false, false},
  };
  for (const auto& c : cases) {
    const Value::Object row = Obj(c.row);
    EXPECT_EQ(isClassSpellcaster(row), c.caster) << c.name;
    EXPECT_EQ(hasSpellProgression(row), c.progression) << c.name;
    // This call looks at SpellGainTable alone, so the "known only" row fails here although it
    // passed the test above through SpellKnownTable.
    EXPECT_EQ(hasClassSpellProgressionTable(row, ctx.classSpellGainTables, "SpellGainTable"), c.perDay) << c.name;
  }
  const Value stars("****");
  EXPECT_FALSE(hasTableReference(&stars));
  // A null pointer, as for an absent cell, counts as no reference, just like the null cell.
  EXPECT_FALSE(hasTableReference(nullptr));

  const Value::Object wizard = Obj(R"({"SpellCaster":"1"})");
  // The context may be null, which means no spellbook.
  EXPECT_FALSE(hasClassSpellbook(nullptr, "classes:wizard", wizard));
  // An entry whose levels are empty is not yet a spellbook; one spell, added below at level 9, is
  // enough.
  ctx.classSpellbooks["classes:wizard"].Levels[0] = {};
  EXPECT_FALSE(hasClassSpellbook(&ctx, "classes:wizard", wizard));
  ctx.classSpellbooks["classes:wizard"].Levels[9] = {"spells:wish"};
  EXPECT_TRUE(hasClassSpellbook(&ctx, "classes:wizard", wizard));
}

TEST(WikiClassRows, Wording) {
  // Outer blanks, case and the cls_ prefix do not matter. A name outside the three known ones
  // gives empty text instead of a default.
  struct BAB {
    std::string in, want;
  } babs[] = {{" CLS_ATK_2 ", "+3/4"}, {"atk_1", "+1/1"}, {"cls_atk_3", "+1/2"}, {"cls_atk_4", ""}, {"", ""}};
  for (const auto& c : babs) EXPECT_EQ(classBABLabel(c.in), c.want) << c.in;

  // An unknown ability comes back trimmed but otherwise as written, so " luck " gives luck.
  struct Ability {
    std::string in, want;
  } abilities[] = {{"wis", "Wisdom"}, {" Str ", "Strength"}, {"CHA", "Charisma"}, {" luck ", "luck"}};
  for (const auto& c : abilities) EXPECT_EQ(wikiAbilityName(c.in), c.want) << c.in;

  // The choice goes by the first letter after trimming, not by sound, so Unicorn takes "an". Empty
  // text takes "a".
  struct Article {
    std::string in, want;
  } articles[] = {{"Elf", "an"}, {"elf", "an"}, {"human", "a"}, {"", "a"}, {"Unicorn", "an"}, {" orc", "an"}};
  for (const auto& c : articles) EXPECT_EQ(wikiIndefiniteArticle(c.in), c.want) << c.in;

  EXPECT_EQ(formatWikiEnglishList({}), "");
  EXPECT_EQ(formatWikiEnglishList({"a"}), "a");
  EXPECT_EQ(formatWikiEnglishList({"a", "b"}), "a and b");
  // From three items on there is a comma before "and"; two items have none.
  EXPECT_EQ(formatWikiEnglishList({"a", "b", "c", "d"}), "a, b, c, and d");
  EXPECT_EQ(spellbookLevelLabel(0), "0-level spells");
  EXPECT_EQ(spellbookLevelLabel(1), "1st-level spells");
  EXPECT_EQ(spellbookLevelLabel(3), "3rd-level spells");
}

}  // namespace
}  // namespace kilncraft::topdata
