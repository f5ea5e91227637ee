// Generated feat modules: the rows a family expansion file gives, legacy
// family files, display names, and the generated feats through a whole
// compile.
#include "topdata/collect/internal/feat_modules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "topdata/collect/internal/base_datasets.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/collect/base_datasets_fixture.hpp"
#include "topdata/driver/project_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;
using testing::TopdataProject;

// Each case calls its function while the table is being built, so the loop below only compares
// finished strings.
TEST(GeneratedFeatNames, DisplayNameRules) {
  struct Case {
    std::string got, want;
  };
  // These values are named because displayTextFromValue takes a pointer; they have to outlive the
  // building of the table.
  const Value plainName("Knowledge (Arcana)"), numeric("12"), stars("****"),
      tlk(Obj(R"({"tlk":{"text":" Spot  it "}})"));
  // A slug that starts with knowledge or craft puts its remaining words in parentheses, while
  // open_lock stays plain and knowledge alone gets none. normalizeDisplayName splits at
  // underscores and inner capitals and keeps words such as "of", "and" and "vs" small. A word that
  // opens with a parenthesis gets no capital, which is why "(WATER)" ends as "(water)". A "-"
  // stands for no text at all, as for a number in a string or "****".
  const std::vector<Case> cases = {
      {displayNameFromSlug("knowledge_arcana"), "Knowledge (Arcana)"},
      {displayNameFromSlug("knowledge"), "Knowledge"},
      {displayNameFromSlug("craft_weapon_smithing"), "Craft (Weapon Smithing)"},
      {displayNameFromSlug(" open_lock"), "Open Lock"},
      {upperSnake("Knowledge (Arcana)"), "KNOWLEDGE_ARCANA"},
      {upperSnake("anti-magic_field"), "ANTI_MAGIC_FIELD"},
      {applyFamilyExpansionTitleStyle("Knowledge (Arcana)", "preserve", "comma"), "Knowledge, Arcana"},
      {applyFamilyExpansionTitleStyle("Knowledge (Arcana)", "lower", "comma"), "knowledge, arcana"},
      {applyFamilyExpansionTitleStyle("Knowledge (Arcana)", "lower", "preserve"), "knowledge (arcana)"},
      {flattenGeneratedTitleChildParenthetical(" (Arcana) "), "(Arcana)"},
      {flattenGeneratedTitleChildParenthetical("A (b) (c)"), "A (b) (c)"},
      {flattenGeneratedTitleChildParenthetical("A ()"), "A ()"},
      {normalizeDisplayName("MoveSilently"), "Move Silently"},
      {normalizeDisplayName("SleightOfHand"), "Sleight of Hand"},
      {normalizeDisplayName("  fire_and_ICE vs (WATER) "), "Fire and Ice vs (water)"},
      {displayTextFromValue(&plainName).value_or("-"), "Knowledge (arcana)"},
      {displayTextFromValue(&numeric).value_or("-"), "-"},
      {displayTextFromValue(&stars).value_or("-"), "-"},
      {displayTextFromValue(&tlk).value_or("-"), "Spot  it"},
      {displayNameForSkill(Obj(R"({"key":"skills:move_silently","Label":" "})")), "Move Silently"},
      {displayNameForSkill(Obj(R"({"Name":"****"})")), "Unknown Skill"},
      {displayNameForBaseitem(Obj(R"({"key":"baseitems:long_sword","label":"LongSword"})")), "Long Sword"},
      {displayNameForRaceFile(Obj(R"({"key":"racialtypes:half_elf"})")), "Half Elf"},
      {displayNameForRaceFile(Obj(R"({"core":{"Label":"HalfOrc"}})")), "Half Orc"},
      {displayNameForRaceFile(Obj(R"({"core":5})")), "Unknown Race"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Digits alone count, so a leading zero passes while a space in front or an empty text does not.
  EXPECT_TRUE(isNumericText("0123"));
  EXPECT_FALSE(isNumericText(" 12"));
  EXPECT_FALSE(isNumericText(""));
}

TEST(GeneratedFeatModules, OverrideMergeAndEligibility) {
  // The override is merged into a row that already has a key, and the order shows in the result.
  // The text key "feat:a.name" is built from the row's old key, although the override then changes
  // the key to feat:b. The name is trimmed to "N", the blank description adds nothing, and the
  // null icon is kept as a null ICON.
  Value::Object row = Obj(R"({"key":"feat:a","FEAT":1,"LABEL":"L"})");
  const Value::Object o = Obj(R"({"name":" N ","description_text":" ","icon":null,"LABEL":"X","key":"feat:b"})");
  mergeGeneratedOverride(row, &o);
  EXPECT_EQ(JSON(Value(row)),
            R"({"FEAT":{"tlk":{"key":"feat:a.name","text":"N"}},"ICON":null,"LABEL":"X","key":"feat:b"})");
  // An explicit FEAT beats the text that `name` would have produced, so a row can point at a
  // string by number.
  const Value::Object featWins = Obj(R"({"name":"N","FEAT":5})");
  mergeGeneratedOverride(row, &featWins);
  EXPECT_EQ(row.at("FEAT"), Value(5.0));

  familyExpansionSpec spec;
  // The three members are the dataset, the column a source row must fill, and the predicate it
  // must meet.
  spec.ChildSource = {"skills", "FeatID", "accessible"};
  // The column is found whatever its case, so featid fills FeatID. Null, a blank text and "****"
  // count as unfilled. HideFromLevelUp hides a row when it is 1, either as a number or as text
  // with spaces around it; 0 leaves the row eligible.
  struct Case {
    const char* row;
    bool want;
  } cases[] = {
      {R"({"featid":3})", true},
      {R"({"FeatID":3,"HideFromLevelUp":" 1 "})", false},
      {R"({"FeatID":3,"HideFromLevelUp":1})", false},
      {R"({"FeatID":3,"HideFromLevelUp":0})", true},
      {R"({"FeatID":"****"})", false},
      {R"({"FeatID":" "})", false},
      {R"({"FeatID":null})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    auto got = familyExpansionSourceEligible(Obj(c.row), spec);
    ASSERT_TRUE(got) << c.row;
    EXPECT_EQ(*got, c.want) << c.row;
  }
  // The predicate's name is looked at only after the column test. An empty row is therefore simply
  // not eligible, and the unsupported name becomes an error with the first row that fills FeatID.
  spec.ChildSource.Predicate = "visible";
  EXPECT_FALSE(*familyExpansionSourceEligible(Obj("{}"), spec));  // the column fails first
  EXPECT_EQ(familyExpansionSourceEligible(Obj(R"({"FeatID":1})"), spec).error().text(),
            "unsupported child_source.predicate \"visible\"");
}

// A topdata source with a skills base dataset and a feat dataset.
struct FeatModulesTree : testing::DataTree {
  // Each skill serves a different rule: hide already has an authored feat below, move_silently
  // needs its label split into words, secret is dropped by the accessible predicate, lore is named
  // through a dialog number, and the last row has no key to build a feat from. The boolean FeatID
  // of hide is there for the test of ids that cannot be derived.
  FeatModulesTree() {
    Put("skills/base.json", R"({"columns":["Label","Name","HideFromLevelUp","FeatID"],"rows":[
        {"key":"skills:hide","Label":"Hide","FeatID":true},
        {"key":"skills:move_silently","Label":"MoveSilently"},
        {"key":"skills:secret","Label":"Secret","HideFromLevelUp":"1"},
        {"key":"skills:lore","Name":12},
        {"Label":"NoKey"}]})");
    // Resolves the Name 12 of skills:lore to "lore_of_ages", so the displayed name differs from
    // the key and a test can tell which of the two was used.
    Write("base_dialog.json", R"({"entries":[{"id":12,"text":"lore_of_ages"}]})");
    Put("feat/base.json", R"({"columns":["LABEL","FEAT","MASTERFEAT"],"rows":[{"key":"feat:sf_hide","LABEL":"SF_HIDE"}]})");
  }
  // `members` follows a comma, so it must hold at least one JSON member. It may repeat
  // child_source, and the later one then replaces the plain one given here. Calling this again
  // with the same name overwrites the file. Returns the path, which is also the name of the
  // resulting module.
  std::string Family(const std::string& name, const std::string& members) const {
    return Put("feat/generated/" + name,
               R"({"family":"F","template":"masterfeats:sf","child_source":{"dataset":"skills"},)" + members + "}");
  }
  // Discovers the datasets anew at each call, so files put between two calls are seen by the
  // second.
  nativeDataset Dataset(const std::string& name = "feat") const {
    auto ds = discoverNativeDatasets(data());
    EXPECT_TRUE(ds) << ds.error().text();
    for (const auto& d : *ds) {
      if (d.Name == name) return d;
    }
    ADD_FAILURE() << "no dataset " << name;
    return {};
  }
  base::Result<std::vector<nativeGeneratedModule>> Modules(const lockData& lock = {}) const {
    return collectGeneratedModules(lock, Dataset());
  }
};

TEST(GeneratedFeatModules, FamilyExpansionRows) {
  FeatModulesTree t;
  const std::string a = t.Family("a.json", R"("family_key":"sf","child_source":{"dataset":"skills",
      "predicate":"accessible"},"name_prefix":"Skill Focus","label_prefix":"FEAT_SF","constant_prefix":"FEAT_SF_C",
      "template_fields":["ICON"],"default_fields":{"PREREQ":"1"},"child_ref_field":"SKILL",
      "auto_prereq_fields":{"SUCCESSOR":"gsf","NONE":"unknown"},"title_style":{"child_case":"lower"},
      "overrides":{"skills:hide":{"name":" Hidden ","icon":"ife_x","LABEL":"MINE"},"skills:secret":{"LABEL":"NO"}})");
  // A later file: its family is known to the prerequisites of the first.
  const std::string b = t.Family("b.json", R"("family_key":"gsf","apply_after_modules":true,
      "child_source":{"dataset":"skills","column":"Label"})");
  // A file in a subdirectory and with an upper-case extension is still picked up. Of its members
  // only the entries reach the module; the columns are left out.
  t.Put("feat/generated/c/legacy.JSON", R"({"family":"Old","entries":{"feat:old":{}},"columns":["X"]})");
  // The lock plays two parts: feat:sf_lore hands its id 7 to the generated row, and
  // feat:gsf_Move_Silently fixes a spelling that differs from the skill's key.
  auto modules = t.Modules({{"feat:sf_lore", 7}, {"feat:gsf_Move_Silently", 9}});
  ASSERT_TRUE(modules) << modules.error().text();
  ASSERT_EQ(modules->size(), 3u);
  // Modules come in path order, and each is named by its path: a.json, b.json, then the file in c.
  EXPECT_EQ((*modules)[0].Name, a);
  EXPECT_FALSE((*modules)[0].ApplyAfterModules);
  EXPECT_EQ((*modules)[1].Name, b);
  EXPECT_TRUE((*modules)[1].ApplyAfterModules);
  EXPECT_EQ(JSON(Value((*modules)[2].Data)), R"({"entries":{"feat:old":{}}})");

  // The rows are ordered by source key, not as the skills file lists them; there lore comes after
  // move_silently.
  const Value::List& rows = (*modules)[0].Data.at("overrides").list();
  ASSERT_EQ(rows.size(), 3u);  // hide, lore, move_silently; the hidden skill and the keyless row give none
  // An authored feat gets no label, constant or template fields; the
  // override's members come last.
  EXPECT_EQ(JSON(rows[0]),
            R"({"FEAT":{"tlk":{"key":"feat:sf_hide.name","text":"Hidden"}},"ICON":"ife_x","LABEL":"MINE",)"
            R"("MASTERFEAT":{"id":"masterfeats:sf"},"PREREQ":"1","SKILL":{"id":"skills:hide"},)"
            R"("SUCCESSOR":{"id":"feat:gsf_hide"},"key":"feat:sf_hide","meta":{"family":{"child":"hide",)"
            R"("parent":"sf","source":"skills:hide","template":"masterfeats:sf"}}})");
  // The feat's key comes from the skill's key, sf_lore, while its texts come from the resolved
  // name: "lore_of_ages" gives the label's LORE_OF_AGES and, through child_case lower, "lore of
  // ages". ICON becomes a reference to the template's field instead of a copied value. No member
  // NONE appears, because no family has the key "unknown".
  EXPECT_EQ(JSON(rows[1]),
            R"({"Constant":"FEAT_SF_C_LORE_OF_AGES","FEAT":{"tlk":{"key":"feat:sf_lore.name",)"
            R"j("text":"Skill Focus (lore of ages)"}},"ICON":{"field":"ICON","ref":"masterfeats:sf"},)j"
            R"("LABEL":"FEAT_SF_LORE_OF_AGES","MASTERFEAT":{"id":"masterfeats:sf"},"PREREQ":"1",)"
            R"("SKILL":{"id":"skills:lore"},"SUCCESSOR":{"id":"feat:gsf_lore"},"id":7,"key":"feat:sf_lore",)"
            R"("meta":{"family":{"child":"lore","parent":"sf","source":"skills:lore","template":"masterfeats:sf"}}})");
  EXPECT_EQ(rows[2].find("SUCCESSOR")->find("id")->str(), "feat:gsf_Move_Silently");  // the lock's spelling

  // The second family: only rows that fill Label, keys in the lock's spelling.
  const Value::List& second = (*modules)[1].Data.at("overrides").list();
  // lore has no Label and drops out. secret stays this time, since this family sets no predicate,
  // so the rows are hide, Move_Silently and secret.
  ASSERT_EQ(second.size(), 3u);
  // The id and the child's spelling come from the lock, but `source` keeps the skill's own key.
  // Without prefixes in the family there is no FEAT, LABEL or Constant.
  EXPECT_EQ(JSON(second[1]),
            R"({"MASTERFEAT":{"id":"masterfeats:sf"},"id":9,"key":"feat:gsf_Move_Silently","meta":{"family":)"
            R"({"child":"Move_Silently","parent":"gsf","source":"skills:move_silently","template":"masterfeats:sf"}}})");
}

TEST(GeneratedFeatModules, ExistingOnlyFamiliesAndDefaultFields) {
  FeatModulesTree t;
  // The label prefix gives nothing to an authored feat, so the default LABEL is what remains in
  // the row.
  t.Family("a.json", R"("family_key":"sf","allow_existing_only":true,"label_prefix":"P","default_fields":{"LABEL":"D"})");
  auto modules = t.Modules();
  ASSERT_TRUE(modules) << modules.error().text();
  const Value::List& rows = (*modules)[0].Data.at("overrides").list();
  ASSERT_EQ(rows.size(), 1u);  // feat:sf_hide exists, so only it
  EXPECT_EQ(rows[0].find("LABEL")->str(), "D");

  // This replaces the first family file. No authored feat belongs to "other", so the restriction
  // is not applied: the four skills with a key are expanded, secret among them because no
  // predicate is set.
  t.Family("a.json", R"("family_key":"other","allow_existing_only":true)");
  modules = t.Modules();
  ASSERT_TRUE(modules) << modules.error().text();
  EXPECT_EQ((*modules)[0].Data.at("overrides").list().size(), 4u);  // no row of the family yet: every child
}

TEST(GeneratedFeatModules, OnlyTheFeatDatasetGetsModules) {
  FeatModulesTree t;
  // Broken JSON on purpose: had the skills dataset's generated directory been read, the collection
  // would fail instead of returning an empty list.
  t.Put("skills/generated/x.json", "[");
  auto modules = collectGeneratedModules({}, t.Dataset("skills"));
  ASSERT_TRUE(modules) << modules.error().text();
  EXPECT_TRUE(modules->empty());
  // For the feat dataset, too, a missing generated directory is an empty result and not an error.
  modules = t.Modules();  // no generated directory, no race files
  ASSERT_TRUE(modules) << modules.error().text();
  EXPECT_TRUE(modules->empty());
}

TEST(GeneratedFeatModules, Errors) {
  struct Case {
    std::string file, want;  // "@" stands for the file's path
  };
  // Ends with a comma, so that each case adds its remaining members and the closing brace.
  const std::string head = R"({"family":"F","family_key":"sf","template":"masterfeats:sf",)";
  // The shape of a file depends on its kind. In a legacy file, `overrides` is an array; in a
  // family expansion it is an object keyed by source row. The keys of an expansion, such as
  // family_key, also select the checks: {"family":"X"} is told that it lacks entries, whereas
  // {"family_key":"sf"} is told that its family is missing. In the FeatID case only skills:hide
  // fills the column, and its value true cannot become part of a feat key.
  const std::vector<Case> cases = {
      {R"({"entries":{}})", "generated feat file @ is missing family"},
      {R"({"family":"X"})", "generated feat file @ must contain entries and/or overrides"},
      {R"({"family":"X","entries":[]})", "generated feat file @ entries must be an object"},
      {R"({"family":"X","overrides":{}})", "generated feat file @ overrides must be an array"},
      {head + R"("child_source":{"dataset":"skills"},"overrides":[]})",
       "generated feat file @: overrides must be an object keyed by source dataset key"},
      {head + R"("child_source":{"dataset":"skills"},"overrides":{"skills:hide":1}})",
       "generated feat file @: override \"skills:hide\" must be an object"},
      {head + R"("child_source":{"dataset":"skills","predicate":"visible"}})",
       "generated feat file @: unsupported child_source.predicate \"visible\""},
      {head + R"("child_source":{"dataset":"nope"}})", "generated feat family requires canonical dataset \"nope\""},
      {head + R"("child_source":{"dataset":"feat"}})",
       "generated file @: child_source.dataset \"feat\" must not be the feat dataset"},
      {head + R"("child_source":{"dataset":"skills","column":"FeatID"},"identity_source":"child_source_value"})",
       "generated feat file @: cannot derive feat id from bool"},
      {R"({"family_key":"sf"})", "generated file @: family must be a non-empty string"},
      {"[]", "@ must contain a JSON object"},
  };
  for (const auto& c : cases) {
    // A fresh tree for each case keeps f.json the only generated file, so the error can come from
    // no other.
    FeatModulesTree t;
    const std::string path = t.Put("feat/generated/f.json", c.file);
    auto modules = t.Modules();
    ASSERT_FALSE(modules) << c.file;
    std::string want = c.want;
    // The temporary directory differs from run to run, so the path is put into the expected text
    // here.
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, path);
    EXPECT_EQ(modules.error().text(), want);
  }
}

TEST(GeneratedFeatModules, AppliedBeforeOrAfterTheAuthoredModules) {
  // Both sources set FEAT on the same feat, and the one applied last wins. With the family first,
  // the module's "AUTHORED" replaces the generated name; with apply_after_modules the generated
  // name replaces "AUTHORED".
  for (bool after : {false, true}) {
    FeatModulesTree t;
    t.Family("a.json", std::string(R"("family_key":"sf","name_prefix":"SF","apply_after_modules":)") +
                           (after ? "true" : "false"));
    t.Put("feat/modules/m.json", R"({"overrides":[{"key":"feat:sf_move_silently","FEAT":"AUTHORED"}]})");
    auto got = collectBaseDataset(t.Dataset());
    ASSERT_TRUE(got) << got.error().text();
    const Value::Object* row = testing::RowByKey(*got, "feat:sf_move_silently");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(JSON(row->at("FEAT")), after ? R"j({"tlk":{"key":"feat:sf_move_silently.name","text":"SF (Move Silently)"}})j"
                                           : R"("AUTHORED")")
        << after;
  }
}

// The compile of the acceptance tree: skills and masterfeats as plain
// datasets, one authored feat and one skill focus family.
struct SkillFocusProject : TopdataProject {
  // Ids are fixed for the skills, the master feat and feat:alertness, which holds 0. The two
  // generated feats therefore start from id 1 when no lock is present.
  SkillFocusProject() {
    Put("data/skills.json",
        R"({"columns":["Label"],"rows":[{"key":"skills:hide","id":0,"Label":"Hide"},)"
        R"({"key":"skills:move_silently","id":1,"Label":"MoveSilently"}]})");
    Put("data/masterfeats.json",
        R"({"columns":["LABEL"],"rows":[{"key":"masterfeats:skill_focus","id":0,"LABEL":"SkillFocus"}]})");
    Put("data/feat/base.json",
        R"({"columns":["LABEL","FEAT","MASTERFEAT","Constant"],"rows":[{"key":"feat:alertness","id":0,)"
        R"("LABEL":"Alertness","Constant":"FEAT_ALERTNESS"}]})");
    Put("data/feat/generated/skill_focus.json",
        R"({"family":"Skill Focus","family_key":"skill_focus","template":"masterfeats:skill_focus",)"
        R"("child_source":{"dataset":"skills"},"name_prefix":"Skill Focus","label_prefix":"FEAT_SKILL_FOCUS",)"
        R"("constant_prefix":"FEAT_SKILL_FOCUS"})");
  }
  // Returns the error's text, or an empty string on success, so that a comparison with "" prints
  // the reason when a compile fails.
  std::string Compile() const {
    auto r = buildNativeUnchecked(Load(), {});
    return r ? "" : r.error().text();
  }
  // A file that cannot be read marks the test failed and reads as empty, so the remaining checks
  // still run.
  std::string Read(const std::string& path) const {
    auto text = base::ReadFile(path);
    EXPECT_TRUE(text) << path;
    return text ? *text : "";
  }
};

TEST(GeneratedFeatCompile, SkillFocusFamily) {
  SkillFocusProject p;
  ASSERT_EQ(p.Compile(), "");
  // The generated rows follow the authored one in the order of the skills. MASTERFEAT shows 0, the
  // id behind masterfeats:skill_focus, and the FEAT cells are two consecutive string references,
  // one for each name. Alertness sets neither, so both cells are "****".
  EXPECT_EQ(p.Read(p.Out("2da/feat.2da")),
            "2DA V2.0\n\nLABEL\tFEAT\tMASTERFEAT\tConstant\n0\tAlertness\t****\t****\tFEAT_ALERTNESS\n"
            "1\tFEAT_SKILL_FOCUS_HIDE\t16777216\t0\tFEAT_SKILL_FOCUS_HIDE\n"
            "2\tFEAT_SKILL_FOCUS_MOVE_SILENTLY\t16777217\t0\tFEAT_SKILL_FOCUS_MOVE_SILENTLY\n");
  // The lock records the authored feat along with the generated ones, which keeps their ids the
  // same in later compiles.
  EXPECT_EQ(p.Read(p.Source("data/feat/lock.json")),
            "{\n  \"feat:alertness\": 0,\n  \"feat:skill_focus_hide\": 1,\n  \"feat:skill_focus_move_silently\": 2\n}\n");
  const std::string state = p.Read(p.Source(".tlk_state.json"));
  EXPECT_NE(state.find("\"feat:skill_focus_hide.name\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"feat:skill_focus_move_silently.name\""), std::string::npos) << state;
  const std::string tlk = p.Read(p.Out("dkh_tlk.tlk"));
  EXPECT_NE(tlk.find("Skill Focus (Hide)"), std::string::npos);
  EXPECT_NE(tlk.find("Skill Focus (Move Silently)"), std::string::npos);

  // The collected row carries its family.
  auto ds = discoverNativeDatasets(p.Source("data"));
  ASSERT_TRUE(ds) << ds.error().text();
  for (const auto& d : *ds) {
    if (d.Name != "feat") continue;
    // The family data is checked on the collected rows because the 2da has no column that would
    // show it.
    auto feat = collectNativeDataset(d);
    ASSERT_TRUE(feat) << feat.error().text();
    const Value::Object* hide = testing::RowByKey(*feat, "feat:skill_focus_hide");
    ASSERT_NE(hide, nullptr);
    EXPECT_EQ(JSON(hide->at("meta")), R"({"family":{"child":"hide","parent":"skill_focus","source":"skills:hide",)"
                                      R"("template":"masterfeats:skill_focus"}})");
  }
}

TEST(GeneratedFeatCompile, LegacyLockKeysGiveTheirIds) {
  SkillFocusProject p;
  // The old key writes the family as skillfocus, without the underscore. Its id 7 must pass to
  // feat:skill_focus_hide, since a new id would move the feat to another row.
  p.Put("data/feat/lock.json", R"({"feat:alertness":0,"feat:skillfocus_hide":7})");
  ASSERT_EQ(p.Compile(), "");
  const std::string table = p.Read(p.Out("2da/feat.2da"));
  // Move Silently is new and takes the lowest free id, 1. Nothing holds ids 2 to 6, so the table
  // fills them with empty rows to keep Hide on row 7.
  EXPECT_NE(table.find("\n1\tFEAT_SKILL_FOCUS_MOVE_SILENTLY\t"), std::string::npos) << table;
  EXPECT_NE(table.find("\n2\t****\t****\t****\t****\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\n6\t****\t****\t****\t****\n7\tFEAT_SKILL_FOCUS_HIDE\t"), std::string::npos) << table;
  // The old key is gone from the lock: its id now belongs to the current key and is not listed
  // twice.
  EXPECT_EQ(p.Read(p.Source("data/feat/lock.json")),
            "{\n  \"feat:alertness\": 0,\n  \"feat:skill_focus_hide\": 7,\n  \"feat:skill_focus_move_silently\": 1\n}\n");

  // A child spelt otherwise keeps the lock's spelling.
  SkillFocusProject q;
  // The child is now "Hide", which would give feat:skill_focus_Hide. The lock has the lower-case
  // key with id 1, so that key is reused and no second entry appears.
  q.Put("data/skills.json", R"({"columns":["Label"],"rows":[{"key":"skills:Hide","id":0,"Label":"Hide"}]})");
  q.Put("data/feat/lock.json", R"({"feat:alertness":0,"feat:skill_focus_hide":1})");
  ASSERT_EQ(q.Compile(), "");
  EXPECT_EQ(q.Read(q.Source("data/feat/lock.json")),
            "{\n  \"feat:alertness\": 0,\n  \"feat:skill_focus_hide\": 1\n}\n");
}

TEST(GeneratedFeatCompile, RetiredStringsOfDeclaredFamiliesArePruned) {
  SkillFocusProject p;
  // No skill has this column, so the family yields no feats at all. It still counts as declared,
  // which is what makes its old strings eligible for pruning.
  p.Put("data/feat/generated/weapon_focus.json",
        R"({"family":"Weapon Focus","family_key":"weapon_focus","template":"masterfeats:skill_focus",)"
        R"("child_source":{"dataset":"skills","column":"NoSuchColumn"}})");
  // Both strings are retired, but only the first key starts with the key of a declared family. The
  // other is kept in the state, where it still holds id 6.
  p.Put(".tlk_state.json", R"({"version":1,"entries":{"feat:weapon_focus_longsword.name":{"id":5,"retired":true},)"
                           R"("feat:other.name":{"id":6,"retired":true}}})");
  ASSERT_EQ(p.Compile(), "");
  const std::string state = p.Read(p.Source(".tlk_state.json"));
  EXPECT_EQ(state.find("feat:weapon_focus_longsword"), std::string::npos) << state;
  EXPECT_NE(state.find("feat:other.name"), std::string::npos) << state;
}

TEST(GeneratedFeatCompile, ExplicitModuleIdsStopTheCompileFirst) {
  SkillFocusProject p;
  // A boolean id is refused rather than read as 1, and the message names the dataset, the entry
  // and the value.
  p.Put("data/feat/modules/m.json", R"({"entries":{"feat:a":{"id":true}}})");
  EXPECT_EQ(p.Compile(), "dataset feat: entry \"feat:a\" id true is not numeric");
}

}  // namespace
}  // namespace kilncraft::topdata
