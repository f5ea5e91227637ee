// The tree-wide topdata checks on small data trees: output catalog, entry
// keys, unread files beside base.json, lock allocation, authoring warnings,
// feat families, class feat accessibility and the top package assets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "project/settings.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/validate/internal/tree_checks.hpp"

namespace kilncraft::topdata {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// A topdata source: "data" and "assets" below the temporary directory.
struct CheckTree : testing::DataTree {
  // The one-letter content is enough because the asset check is expected to report on names and
  // locations alone. Tests compare the returned path with the path in a diagnostic.
  std::string Asset(const std::string& rel) const { return Write("assets/" + rel, "x"); }
};

// "severity|path|message" per diagnostic, in report order.
Strings Findings(const ValidationReport& r) {
  // Report order is kept, so an ElementsAre on this list pins the order of the diagnostics as well
  // as their text. An extra diagnostic fails the test too.
  Strings out;
  for (const Diagnostic& d : r.Diagnostics) out.push_back(d.Severity + "|" + d.Path + "|" + d.Message);
  return out;
}

// Leaves out severity and path, for tests where only the wording and order matter.
Strings Messages(const ValidationReport& r) {
  Strings out;
  for (const Diagnostic& d : r.Diagnostics) out.push_back(d.Message);
  return out;
}

// Goes through NormalizedRowGeneration so that a check receives settings in normalized form rather
// than as typed. An empty mode is allowed: the last LockAllocation case passes "" and expects the
// after_base result.
project::TopDataRowGenerationConfig RowGeneration(const std::string& dataset, const std::string& mode,
                                                  int64_t minimumRow = 0) {
  project::TopDataRowGenerationConfig c;
  c.Dataset = dataset;
  c.Mode = mode;
  c.MinimumRow = minimumRow;
  return project::NormalizedRowGeneration(c);
}

// Three clashes: a/t with b/t by the same name, c/T2 with d/t2 by letter case only, and a plain
// table with a registry's output. Each error sits on the later producer and names the earlier one,
// and the output name is quoted in lower case even where the table is spelled T2.
TEST(OutputCatalog, DuplicatesIgnoreLetterCaseAndRegistriesComeLast) {
  CheckTree t;
  t.Put("a/t.json", R"({"columns":["V"],"rows":[]})");
  t.Put("b/t.json", R"({"columns":["V"],"rows":[]})");
  t.Put("c/T2.json", R"({"columns":["V"],"rows":[]})");
  t.Put("d/t2.json", R"({"columns":["V"],"rows":[]})");
  t.Put("Damagetypes.json", R"({"columns":["V"],"rows":[]})");
  // The row has a key but no id, and no lock.json is written for the registry. Working out its
  // outputs may therefore need an id to be allocated, which the last expectation of this test
  // relies on.
  t.Put("damagetypes/registry/types.json",
        R"({"rows":[{"key":"damagetype:fire","label":"Fire","damage_type_group":2,"group_label":"E"}]})");
  ValidationReport r;
  validateNativeOutputCatalog(t.data(), r);
  EXPECT_THAT(Findings(r),
              ElementsAre("error|b/t|duplicate 2da output \"t.2da\" also produced by a/t",
                          "error|d/t2|duplicate 2da output \"t2.2da\" also produced by c/T2",
                          "error|damagetypes/registry/core|duplicate 2da output \"damagetypes.2da\" also produced by "
                          "Damagetypes"));
  // Validation must leave the source tree as it was: an id allocated for damagetype:fire during
  // the check may not be saved to a lockfile.
  EXPECT_FALSE(base::Exists(t.data() + "/damagetypes/registry/lock.json"));
}

// A JSON file beside a dataset's base.json is counted as a data file but
// never read: one warning each; the dataset's own files, module files, the
// data directory's files and the registry sources are passed over.
TEST(FilesBesideBaseJSON, EachUnreadFileIsWarned) {
  CheckTree t;
  // This base.json is what makes spells a single dataset, and so makes the stray JSON files beside
  // it worth a warning.
  t.Put("spells/base.json", R"({"columns":["Label"],"rows":[]})");
  t.Put("spells/lock.json", "{}");
  t.Put("spells/global.json", R"({"defaults":[]})");
  const std::string extra = t.Put("spells/extra.json", R"({"rows":[{"key":"spells:x"}]})");
  // The extension is matched without regard to letter case, so More.JSON counts as a JSON file and
  // is warned about.
  const std::string upper = t.Put("spells/More.JSON", "{}");
  // Differs from the accepted global.json only in its capital, and is still expected to be
  // reported: the dataset's own file names are matched exactly. The test needs a case-sensitive
  // file system, since elsewhere this call would overwrite global.json.
  const std::string global = t.Put("spells/Global.json", "{}");
  t.Put("spells/notes.txt", "x");
  t.Put("spells/modules/m.json", R"({"rows":[]})");
  // Lies one directory below base.json, not beside it, so it gives no warning.
  t.Put("spells/sub/plain.json", R"({"rows":[]})");
  // A base.json directly in the data directory does not turn that directory into a dataset, so
  // top.json next to it must stay quiet.
  t.Put("base.json", "{}");
  t.Put("top.json", R"({"rows":[]})");
  t.Put("racialtypes/registry/base.json", R"({"rows":[]})");
  t.Put("racialtypes/registry/other.json", "{}");
  ValidationReport r;
  validationTree tree(t.data());
  validateFilesBesideBaseJSON(tree, r);
  const std::string unread =
      "file is not read: a directory with base.json is one dataset, whose rows come from base.json and the files "
      "under modules and generated";
  // The order is by byte value, capitals before small letters: Global.json, More.JSON, extra.json.
  EXPECT_THAT(Findings(r), ElementsAre("warning|" + global + "|" + unread, "warning|" + upper + "|" + unread,
                                       "warning|" + extra + "|" + unread));
}

TEST(EntryKeyUniqueness, ModulesBeforeGeneratedAndPerDataset) {
  CheckTree t;
  t.Put("spells/base.json", R"({"columns":["Label"],"rows":[]})");
  // The keys stand in the order b, a, while the errors are expected as a, b, so the report does
  // not follow the order within the module. The empty key must not produce an error of its own.
  const std::string m = t.Put("spells/modules/m.json", R"({"entries":{"spells:b":{},"spells:a":{},"":{}}})");
  const std::string g = t.Put("spells/generated/g.json", R"({"entries":{"spells:a":{},"spells:b":{}}})");
  t.Put("items/base.json", R"({"columns":["Label"],"rows":[]})");
  // Repeats spells:a in another dataset. No error is expected, because keys are compared within
  // one dataset only.
  t.Put("items/modules/m.json", R"({"entries":{"spells:a":{}},"overrides":[]})");
  // Here entries is an array instead of an object. The check has to pass over it without a
  // diagnostic.
  t.Put("items/modules/n.json", R"({"entries":[]})");
  ValidationReport r;
  validateNativeEntryKeyUniqueness(t.data(), r);
  // Both errors sit on the generated file and name the module first, although "generated" sorts
  // before "modules". Reading the directories in plain name order would swap the two paths.
  EXPECT_THAT(Findings(r),
              ElementsAre("error|" + g + "|duplicate entries key \"spells:a\" declared by " + m + " and " + g,
                          "error|" + g + "|duplicate entries key \"spells:b\" declared by " + m + " and " + g));
}

TEST(LockAllocation, CountsLockEntriesTheAllocationWouldRenumber) {
  // Base rows: 0 keyed, 1 unkeyed and all null, 2 keyed.
  const std::string base =
      R"({"columns":["Label"],"rows":[{"key":"s:a","Label":"A"},{"Label":"****"},{"key":"s:c","Label":"C"}]})";
  struct Case {
    std::string name;
    std::string lock;
    std::vector<project::TopDataRowGenerationConfig> settings;
    std::string want;  // the count, "" for no warning
  };
  // Base rows take ids 0 to 2 and the module pins s:m to 1. In the third case s:x at 1 and s:y at
  // 2 fall inside the base rows while s:z at 3 is the first row after them, so the count is 2.
  // With a minimum row of 10, s:x at 7 counts and s:y at 12 does not. An id beyond the end is
  // accepted even with a gap, as with 7.
  const std::vector<Case> cases = {
      {"base keys and explicit ids", R"({"s:a":0,"s:c":2,"s:m":1})", {}, ""},
      {"an explicit id elsewhere counts", R"({"s:m":2})", {}, "1"},
      {"within the base rows without a setting", R"({"s:x":1,"s:y":2,"s:z":3})", {}, "2"},
      {"above the base rows", R"({"s:x":7})", {}, ""},
      {"below the minimum row", R"({"s:x":7,"s:y":12})", {RowGeneration("s", "after_base", 10)}, "1"},
      {"first_null_row takes the null row", R"({"s:x":1})", {RowGeneration("s", "first_null_row")}, ""},
      {"after_base does not", R"({"s:x":1})", {RowGeneration("s", "")}, "1"},
  };
  // Each case gets a tree and a report of its own, so no lockfile or diagnostic carries over to
  // the next one.
  for (const Case& c : cases) {
    CheckTree t;
    t.Put("s/base.json", base);
    t.Put("s/modules/m.json", R"({"entries":{"s:m":{"id":1,"Label":"M"}}})");
    const std::string lock = t.Put("s/lock.json", c.lock);
    ValidationReport r;
    validateNativeLockAllocation(t.data(), c.settings, r);
    if (c.want.empty()) {
      EXPECT_THAT(Findings(r), IsEmpty()) << c.name;
    } else {
      // The count is spliced in as text, so a case checks the exact number of mismatched entries
      // and that they share one warning on the lockfile.
      EXPECT_THAT(Findings(r), ElementsAre("warning|" + lock + "|" + c.want +
                                           " lock entrie(s) do not match configured generated-row allocation and "
                                           "will be regenerated"))
          << c.name;
    }
  }
}

TEST(AuthoringWarnings, KeyOnlyOverridesThatCreateRows) {
  CheckTree t;
  // The key s:fire_bolt and the override's "s:Fire Bolt" differ only in letter case and in
  // underscore against space. That makes them relatives, so the warning names the live key instead
  // of saying that no row owns it.
  t.Put("s/base.json", R"({"columns":["Label"],"rows":[{"key":"s:fire_bolt","Label":"A"}]})");
  // a.json: a relative of a live key, a key nobody owns, a key b.json
  // introduces later; b.json: its own entry, then an override of it.
  const std::string a =
      t.Put("s/modules/a.json", R"({"overrides":[{"key":"s:Fire Bolt"},{"key":"s:ghost"},{"key":"s:later"}]})");
  // Nothing in this file may warn. Its entry s:later is live before its own overrides are looked
  // at, the bare 7 is not an object, and the last override selects its row by id, so it is not
  // key-only.
  t.Put("s/modules/b.json", R"({"entries":{"s:later":{}},"overrides":[{"key":"s:later"},7,{"id":0,"Label":"B"}]})");
  ValidationReport r;
  validateNativeAuthoringWarnings(t.data(), {}, r);
  const std::string tail = "; this key-only override will create or retarget a new row";
  // The override numbers are zero-based positions in the array. Override 2 is reported although
  // b.json introduces s:later, because the files are taken in name order and only rows live at
  // that point count.
  EXPECT_THAT(Findings(r),
              ElementsAre("warning|" + a +
                              "|override 0 targets key \"s:Fire Bolt\", but the live canonical key at that point is "
                              "\"s:fire_bolt\"" + tail,
                          "warning|" + a + "|override 1 targets key \"s:ghost\", but no live row owns that key at that point" +
                              tail,
                          "warning|" + a + "|override 2 targets key \"s:later\", but no live row owns that key at that point" +
                              tail));
}

// In first_null_row mode the new entry takes the free null row, so
// re-keying that row takes the entry's key away; in after_base mode the
// entry has a row of its own.
TEST(AuthoringWarnings, FirstNullRowReusesTheNullBaseRow) {
  for (const std::string mode : {"first_null_row", "after_base"}) {
    CheckTree t;
    t.Put("s/base.json", R"({"columns":["Label"],"rows":[{"key":"s:a","Label":"A"},{"Label":"****"}]})");
    t.Put("s/modules/a.json", R"({"entries":{"s:new":{"Label":"N"}}})");
    // The order of the two overrides matters: row 1 must be re-keyed before s:new is looked up.
    // The first one carries an id as well as a key, so it is not key-only and gives no warning in
    // either mode.
    const std::string b = t.Put("s/modules/b.json", R"({"overrides":[{"id":1,"key":"s:renamed"},{"key":"s:new"}]})");
    ValidationReport r;
    validateNativeAuthoringWarnings(t.data(), {RowGeneration("s", mode)}, r);
    // In first_null_row mode s:new lands on null row 1, override 0 renames that row to s:renamed,
    // and override 1 then finds no owner. In after_base mode s:new gets row 2, the rename touches
    // only row 1, and s:new is still live.
    if (mode == "first_null_row") {
      EXPECT_THAT(Messages(r), ElementsAre("override 1 targets key \"s:new\", but no live row owns that key at that "
                                           "point; this key-only override will create or retarget a new row"));
    } else {
      EXPECT_THAT(Messages(r), IsEmpty());
    }
  }
}

TEST(AuthoringWarnings, NormalizedLockKeysAndGhostRows) {
  CheckTree t;
  // Row 0 has two filled fields and row 1 has four. Row 2 holds only a blank and the null marker,
  // and row 3 has a value but no key from the start. Of these, only row 0 is expected to be
  // reported once the module has removed the keys.
  const std::string base = t.Put(
      "s/base.json",
      R"({"columns":["A","B","C","D"],"rows":[{"key":"s:two","A":"1","B":"2"},{"key":"s:four","A":"1","B":"2","C":"3","D":"4"},)"
      R"({"key":"s:blank","A":" ","B":"****"},{"A":"5"}]})");
  // Two spellings of taking a key away: a JSON null for rows 0 and 1, and the null marker "****"
  // for row 2.
  t.Put("s/modules/m.json",
        R"({"overrides":[{"id":0,"key":null},{"id":1,"key":null},{"id":2,"key":"****"}]})");
  // Only s:Power_Attack and "s:power attack" are equivalent, as letter case and underscore against
  // space are ignored. The trailing 2 makes s:PowerAttack2 a different key, u:Power_Attack has
  // another prefix, and the key without a colon must be tolerated.
  const std::string lock = t.Put(
      "s/lock.json",
      R"({"s:two":0,"s:four":1,"s:blank":2,"s:Power_Attack":5,"s:power attack":6,"t:x":7,"s:PowerAttack2":8,"nocolon":9,"u:Power_Attack":10})");
  ValidationReport r;
  validateNativeAuthoringWarnings(t.data(), {}, r);
  // The second warning sits on base.json, where row 0 and its leftover values come from, and not
  // on the module whose override removed the key.
  EXPECT_THAT(Findings(r),
              ElementsAre("warning|" + lock + "|lockfile keeps multiple normalized-equivalent keys alive: "
                                              "s:Power_Attack, s:power attack",
                          "warning|" + base +
                              "|row id 0 has no canonical key but still carries fields A, B; this usually indicates a "
                              "key-only override hit a retired row or a row was partially de-identified"));
}

// ---------------------------------------------------------------- feat families

// The six production weapon families and the column each takes its
// children from.
constexpr std::pair<const char*, const char*> kWeaponFamilies[] = {
    {"weaponfocus", "WeaponFocusFeat"},
    {"weaponspecialization", "WeaponSpecializationFeat"},
    {"improvedcritical", "WeaponImprovedCriticalFeat"},
    {"greaterweaponfocus", "EpicWeaponFocusFeat"},
    {"greaterweaponspecialization", "EpicWeaponSpecializationFeat"},
    {"overwhelmingcritical", "EpicWeaponOverwhelmingCriticalFeat"},
};

// A family file of the feat dataset.
std::string Family(const std::string& key, const std::string& childSource, const std::string& extra = "") {
  // Builds the JSON by plain concatenation. childSource must be a complete JSON object, and extra
  // must start with a comma because it goes right before the closing brace. For the key
  // weaponfocus the template becomes "masterfeats:weaponfocus".
  return R"({"family":"F )" + key + R"(","family_key":")" + key + R"(","template":"masterfeats:)" + key +
         R"(","child_source":)" + childSource + extra + "}";
}

// Gives the family checks a known set of eligible children. With accessible, skills offers only
// skills:hide, since skills:secret is hidden from level up. WeaponOfChoiceFeat is filled for the
// axe alone, so weapon of choice has exactly one child.
struct FeatCheckTree : CheckTree {
  FeatCheckTree() {
    Put("feat/base.json", R"({"columns":["LABEL","MASTERFEAT"],"rows":[]})");
    Put("skills/base.json",
        R"({"columns":["Label","HideFromLevelUp"],"rows":[{"key":"skills:hide","Label":"Hide","HideFromLevelUp":0},)"
        R"({"key":"skills:secret","Label":"Secret","HideFromLevelUp":1}]})");
    // Two full weapons and a club without any weapon feat.
    std::string cols = R"(["Label","WeaponOfChoiceFeat")";
    std::string full;
    // Column names and filled cells come from the same table, so a sword or axe row has all six
    // weapon columns set whatever the table holds. Each piece starts with a comma because it
    // follows an earlier array element or member.
    for (const auto& [family, c] : kWeaponFamilies) {
      cols += std::string(",\"") + c + "\"";
      full += std::string(",\"") + c + "\":\"1\"";
    }
    // The sword has the six weapon feats but no weapon of choice, the axe has both, and the club
    // has none. Full and empty coverage are both acceptable, so these rows cause no partial
    // coverage error.
    Put("baseitems/base.json", R"({"columns":)" + cols + R"(],"rows":[{"key":"baseitems:sword","Label":"Sword")" + full +
                                   R"(},{"key":"baseitems:axe","Label":"Axe","WeaponOfChoiceFeat":"1")" + full +
                                   R"(},{"key":"baseitems:club","Label":"Club"}]})");
  }
  // Returns the path of the written family file, which the checks put on diagnostics about that
  // family.
  std::string Generated(const std::string& name, const std::string& text) const {
    return Put("feat/generated/" + name, text);
  }
};

TEST(FeatFamilies, KnownFamiliesMustUseTheirChildSource) {
  FeatCheckTree t;
  t.Generated("sf.json", Family("Skill_Focus", R"({"dataset":"skills","predicate":"accessible"})"));
  // Asks for accessible children where this family has to take them from a column. The empty
  // predicate in the expected error means that the family must not set one. The wrong source gives
  // this single error, with no further ones about its children.
  const std::string wf = t.Generated("wf.json", Family("weaponfocus", R"({"dataset":"baseitems","predicate":"accessible"})"));
  const std::string woc =
      t.Generated("woc.json", Family("weaponofchoice", R"({"dataset":"baseitems","column":"WeaponOfChoiceFeat"})"));
  ValidationReport r;
  validateGeneratedFeatFamilies(t.data(), r);
  // Skill focus (any dataset, "accessible") and weapon of choice expand
  // completely; weapon focus names the wrong predicate and column.
  EXPECT_THAT(Findings(r), ElementsAre("error|" + wf +
                                       "|generated feat family \"weaponfocus\" must use child source "
                                       "dataset=\"baseitems\" column=\"WeaponFocusFeat\" predicate=\"\""));
}

TEST(FeatFamilies, EmittedSourcesMustMatchTheEligibleChildren) {
  FeatCheckTree t;
  // Default fields that overwrite the family metadata: every row claims one
  // made-up source, then none at all.
  const std::string sf = t.Generated(
      "sf.json", Family("skillfocus", R"({"dataset":"skills","predicate":"accessible"})",
                        R"(,"default_fields":{"meta":{"family":{"parent":"skillfocus","source":"skills:other"}}})"));
  const std::string woc = t.Generated(
      "woc.json", Family("weaponofchoice", R"({"dataset":"baseitems","column":"WeaponOfChoiceFeat"})",
                         R"(,"default_fields":{"meta":{"family":{"parent":"weaponofchoice"}}})"));
  ValidationReport r;
  validateGeneratedFeatFamilies(t.data(), r);
  // Skill focus has one eligible child, skills:hide, but its row claims skills:other, which gives
  // one missing and one unexpected source. The weapon of choice row claims no source at all, so
  // the row itself is reported and then its only child, baseitems:axe, as missing.
  EXPECT_THAT(Findings(r),
              ElementsAre("error|" + sf + "|generated family \"skillfocus\" is missing source \"skills:hide\"",
                          "error|" + sf + "|generated family \"skillfocus\" includes unexpected source \"skills:other\"",
                          "error|" + woc + "|generated family \"weaponofchoice\" row 0 is missing family source metadata",
                          "error|" + woc + "|generated family \"weaponofchoice\" is missing source \"baseitems:axe\""));
}

TEST(FeatFamilies, RepeatedSourceAndRepeatedDeclaration) {
  FeatCheckTree t;
  // Adds a second eligible skill through a module, so the family emits two rows. Both then claim
  // skills:hide because of the default fields below, which repeats one source and leaves
  // skills:lore without a row.
  t.Put("skills/modules/m.json", R"({"entries":{"skills:lore":{"Label":"Lore","HideFromLevelUp":0}}})");
  const std::string sf = t.Generated(
      "sf.json", Family("skillfocus", R"({"dataset":"skills","predicate":"accessible"})",
                        R"(,"default_fields":{"meta":{"family":{"parent":"skillfocus","source":"skills:hide"}}})"));
  ValidationReport r;
  validateGeneratedFeatFamilies(t.data(), r);
  // The first row is named by its key and the second by its row number, so both forms of naming a
  // row in the message are covered.
  EXPECT_THAT(Messages(r), ElementsAre("generated family \"skillfocus\" emits source \"skills:hide\" more than once "
                                       "(feat:skillfocus_hide and row 1)",
                                       "generated family \"skillfocus\" is missing source \"skills:lore\""));

  // Declares the same family again in a file that sorts after sf.json, so the error names sf.json
  // first. Loading the specs then fails as a whole: one error on the directory replaces the two
  // row errors from above.
  const std::string again = t.Generated("z.json", Family("skillfocus", R"({"dataset":"skills"})"));
  // A fresh report is needed because the first one still holds its two diagnostics.
  ValidationReport twice;
  validateGeneratedFeatFamilies(t.data(), twice);
  EXPECT_THAT(Findings(twice), ElementsAre("error|" + t.data() + "/feat/generated|load generated family specs: "
                                           "generated family \"skillfocus\" is declared by both " +
                                           sf + " and " + again));
}

TEST(FeatFamilies, WeaponColumnsAndTheWeaponOfChoiceFamily) {
  for (const bool withChoice : {false, true}) {
    // Five leaves out overwhelmingcritical, the last in the table. The coverage rules are expected
    // to apply only when all six weapon families are declared, so with five even the incomplete
    // dagger passes.
    for (const size_t declared : {size_t{5}, size_t{6}}) {
      FeatCheckTree t;
      // A dagger with two of the six weapon feat columns.
      t.Put("baseitems/modules/m.json",
            R"({"entries":{"baseitems:dagger":{"Label":"Dagger","WeaponFocusFeat":"1","WeaponSpecializationFeat":"1"}}})");
      // Takes the families from the front of the table, each with its matching column, so none of
      // them is reported for a wrong child source.
      for (size_t i = 0; i < declared; ++i) {
        const auto& [key, column] = kWeaponFamilies[i];
        t.Generated(std::string(key) + ".json",
                    Family(key, std::string(R"({"dataset":"baseitems","column":")") + column + "\"}"));
      }
      if (withChoice) {
        t.Generated("woc.json", Family("weaponofchoice", R"({"dataset":"baseitems","column":"WeaponOfChoiceFeat"})"));
      }
      ValidationReport r;
      validateGeneratedFeatFamilies(t.data(), r);
      Strings want;
      // The dagger fills two of the six columns, so the other four are listed, in the order of the
      // family table. Sword and axe are complete and the club is empty, so none of them appears.
      if (declared == 6) {
        want.push_back("error|" + t.data() +
                       "/feat/generated|baseitems row \"baseitems:dagger\" declares partial core weapon feat "
                       "coverage; missing WeaponImprovedCriticalFeat, EpicWeaponFocusFeat, "
                       "EpicWeaponSpecializationFeat, EpicWeaponOverwhelmingCriticalFeat");
        // Weapon of choice becomes compulsory only together with the six weapon families. Its
        // error follows the one about the dagger.
        if (!withChoice) {
          want.push_back("error|" + t.data() + "/feat/generated|missing generated feat family \"weaponofchoice\"");
        }
      }
      EXPECT_EQ(Findings(r), want) << declared << " " << withChoice;
    }
  }
}

// ---------------------------------------------------------------- class feats

TEST(ClassFeatAccessibility, OneWarningPerGrantingRow) {
  // The two runs differ only in feat:closed having a MinLevelClass. With it the feat can be
  // obtained despite ALLCLASSESCANUSE=0, and every warning has to disappear.
  for (const bool minLevelClass : {false, true}) {
    CheckTree t;
    t.Put("feat/base.json",
          std::string(R"({"columns":["LABEL","MASTERFEAT","ALLCLASSESCANUSE","MinLevelClass"],"rows":[)") +
              R"({"key":"feat:open","MASTERFEAT":{"id":"masterfeats:mf"},"ALLCLASSESCANUSE":"1"},)" +
              R"({"key":"feat:closed","MASTERFEAT":{"id":"masterfeats:mf"},"ALLCLASSESCANUSE":"0")" +
              (minLevelClass ? R"(,"MinLevelClass":{"id":"classes:wizard"})" : "") + "}]}");
    t.Put("masterfeats/base.json", R"({"columns":["LABEL"],"rows":[{"key":"masterfeats:mf","LABEL":"MF"}]})");
    // Only the fighter has a row here, yet the rogue table is expected to be reported as
    // classes:rogue. The class in the message therefore follows the name of the feat table and
    // needs no matching class row.
    t.Put("classes/core/base.json", R"({"columns":["Label"],"rows":[{"key":"classes:fighter","Label":"F"}]})");
    // Two rows granting the masterfeat, one spelled differently, and a
    // plain feat number that is never examined.
    const std::string fighter = t.Put(
        "classes/feats/fighter.json",
        R"({"columns":["FeatIndex","List"],"rows":[{"FeatIndex":{"id":"masterfeats:mf"},"List":"1"},)"
        R"({"FeatIndex":{"id":"masterfeats:MF"},"List":"3"},{"FeatIndex":1,"List":"0"}]})");
    // This table has no List column, so a granting row is recognized by its FeatIndex alone.
    const std::string rogue = t.Put("classes/feats/rogue.json",
                                    R"({"columns":["FeatIndex"],"rows":[{"FeatIndex":{"id":"masterfeats:mf"}}]})");
    ValidationReport r;
    validateClassFeatMasterfeatAccessibility(t.data(), r);
    if (minLevelClass) {
      EXPECT_THAT(Findings(r), IsEmpty());
      continue;
    }
    const std::string tail =
        " references masterfeats:mf but feat:closed is excluded from expansion (ALLCLASSESCANUSE=0 with no "
        "MinLevelClass makes it unobtainable); override ALLCLASSESCANUSE or set MinLevelClass";
    // The fighter's two granting rows give two identical warnings: they are not merged, and the
    // row that spells the key masterfeats:MF is reported with the masterfeat's own spelling. The
    // numeric row adds nothing, and feat:open is not mentioned because all classes can use it.
    EXPECT_THAT(Findings(r), ElementsAre("warning|" + fighter + "|classes:fighter" + tail,
                                         "warning|" + fighter + "|classes:fighter" + tail,
                                         "warning|" + rogue + "|classes:rogue" + tail));
  }
}

// ---------------------------------------------------------------- top package assets

TEST(TopPackageAssets, CollisionsByResourceNameAndWithOutputs) {
  CheckTree t;
  // The output is spelled with a capital while the asset x/feat.2da is not, so the collision is
  // found only if the names are compared without letter case.
  t.Put("feat/base.json", R"({"output":"Feat.2da","columns":["LABEL"],"rows":[]})");
  t.Put("plain.json", R"({"compare_reference":false,"columns":["V"],"rows":[]})");
  t.Asset("a/Foo.tga");
  // Same resource as a/Foo.tga, in another directory and with different capitals. Directories do
  // not keep resources apart, so the later file is reported and the earlier one is named by its
  // path below assets.
  const std::string second = t.Asset("b/foo.TGA");
  const std::string feat = t.Asset("x/feat.2da");
  t.Asset("x/plain.2da");      // its dataset is not compared: no clash
  t.Asset("2da/feat.2da");     // the 2DA asset directory: neither examined nor counted
  t.Asset("notes/README.md");  // left out of the package: counted only
  t.Asset("c/.hidden.tga");
  t.Asset("p/a.itp.json");
  ValidationReport r;
  validateTopPackageAssets(t.path(), t.data(), r);
  EXPECT_THAT(Findings(r),
              ElementsAre("error|" + second + "|duplicate topdata asset resource \"foo.tga\" also defined by a/Foo.tga",
                          "error|" + feat +
                              "|topdata asset resource \"feat.2da\" collides with compiled topdata output from feat"));
  // Seven of the eight assets count: two tga files, two 2da files under x, the README, the hidden
  // file and the itp.json. Only 2da/feat.2da is missing from the total.
  EXPECT_EQ(r.Files, 7);

  // No assets directory: nothing; a file in its place: one error.
  CheckTree none;
  // One report serves both calls below. This works because the first call must add nothing, so the
  // final expectation sees only what the second call reports.
  ValidationReport empty;
  validateTopPackageAssets(none.path(), none.data(), empty);
  EXPECT_THAT(Findings(empty), IsEmpty());
  // Uses Write directly to create a plain file named assets. The tree must not have received an
  // asset before this, or a directory of that name would already be there.
  none.Write("assets", "x");
  validateTopPackageAssets(none.path(), none.data(), empty);
  EXPECT_THAT(Findings(empty), ElementsAre("error|" + none("assets") + "|must be a directory"));
}

}  // namespace
}  // namespace kilncraft::topdata
