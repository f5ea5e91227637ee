// Class spellbooks: the spell levels of data/classes/spellbooks written into
// the class columns of the spells table, their errors in a compile and in
// the validation, and the spell module warnings.
#include "topdata/generation/internal/class_spellbooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "kit/kit.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/driver/project_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;
using testing::TopdataProject;
using testkit::Slurp;

// This book puts magicmissile at level 1 and fireball at level 3. It does not list spells:heal, so
// applying it has to clear the Wiz_Sorc 2 that heal authors in its own row.
constexpr std::string_view kWizard =
    R"({"class":"classes:wizard","levels":{"1":["spells:magicmissile"],"3":["spells:fireball"]}})";

// classes/core with a wizard (column `wizardColumn`) and a cleric (column
// Cleric); spells with fireball, magicmissile and heal, heal authoring
// Wiz_Sorc 2 when the spells columns hold it.
struct SpellbookProject : TopdataProject {
  // `spellColumns` is pasted unchanged between the brackets of a JSON array, so it must be a list
  // of quoted names such as "Label","Wiz_Sorc". `wizardColumn` lands inside quotes that are
  // already there and must come without any.
  explicit SpellbookProject(const std::string& spellColumns = R"("Label","Wiz_Sorc")",
                            const std::string& wizardColumn = "Wiz_Sorc") {
    // The fighter's "****" is the 2DA mark for an empty cell; the error cases rely on it being
    // read as a class that has no column.
    Put("data/classes/core/base.json",
        R"({"columns":["Label","SpellTableColumn"],"rows":[)"
        R"({"key":"classes:wizard","Label":"Wizard","SpellTableColumn":")" + wizardColumn + R"("},)"
        R"({"key":"classes:cleric","Label":"Cleric","SpellTableColumn":"Cleric"},)"
        R"({"key":"classes:fighter","Label":"Fighter","SpellTableColumn":"****"}]})");
    // The search is case-sensitive, and heal authors its level just when the table has that exact
    // column. With "Label","Innate" no row holds a Wiz_Sorc value, so the column can come from the
    // book alone.
    const bool wizSorc = spellColumns.find("Wiz_Sorc") != std::string::npos;
    Put("data/spells/base.json", "{\"columns\":[" + spellColumns + R"(],"rows":[)"
                                 R"({"key":"spells:fireball","Label":"Fireball"},)"
                                 R"({"key":"spells:magicmissile","Label":"Missile"},)"
                                 R"({"key":"spells:heal","Label":"Heal")" +
                                     (wizSorc ? R"(,"Wiz_Sorc":2)" : "") + "}]}");
  }
  // Returns the path that Put gives back, which the tests compare with the path of a diagnostic.
  std::string Book(const std::string& name, std::string_view text) const {
    return Put("data/classes/spellbooks/" + name, std::string(text));
  }
  std::string data() const { return Source("data"); }
  // The project is loaded again on each call, so a book must be put before Build for the compile
  // to see it.
  base::Result<NativeBuildResult> Build() const { return buildNativeUnchecked(Load(), {}); }
  // Reads the written table back, so it needs a build that succeeded; after a spellbook error
  // there is no spells.2da to read.
  std::string Spells() const { return Slurp(Out("2da/spells.2da")); }
};

// Runs whole compiles and compares the complete text of the table. A book owns its column
// outright: listed spells get their level and the rest get "****", which is why heal's 2 is gone
// from the expected rows.
TEST(ClassSpellbooksCompile, WritesTheManagedColumn) {
  struct Case {
    std::string name, columns, wizardColumn, want;
  };
  // In the last case the table has no Wiz_Sorc, so the column is added behind Innate, whose cells
  // stay "****"; fireball then reads "****" for Innate and 3 for Wiz_Sorc.
  const std::vector<Case> cases{
      {"column present", R"("Label","Wiz_Sorc")", "Wiz_Sorc",
       "Label\tWiz_Sorc\n0\tFireball\t3\n1\tMissile\t1\n2\tHeal\t****\n"},
      // The class spells the column in lower case: the dataset's spelling
      // is written, so heal's authored level does not survive.
      {"column in another case", R"("Label","Wiz_Sorc")", "wiz_sorc",
       "Label\tWiz_Sorc\n0\tFireball\t3\n1\tMissile\t1\n2\tHeal\t****\n"},
      {"column appended", R"("Label","Innate")", "Wiz_Sorc",
       "Label\tInnate\tWiz_Sorc\n0\tFireball\t****\t3\n1\tMissile\t****\t1\n2\tHeal\t****\t****\n"},
  };
  for (const Case& c : cases) {
    // A new project for each case keeps one case's book and output from reaching the next.
    SpellbookProject p(c.columns, c.wizardColumn);
    p.Book("wizard.json", kWizard);
    auto r = p.Build();
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(p.Spells(), "2DA V2.0\n\n" + c.want) << c.name;
  }

  // Without any book the column is left as authored, so heal keeps its 2. This shows that the
  // "****" above comes from applying the book.
  SpellbookProject none;
  ASSERT_TRUE(none.Build());
  EXPECT_EQ(none.Spells(), "2DA V2.0\n\nLabel\tWiz_Sorc\n0\tFireball\t****\n1\tMissile\t****\n2\tHeal\t2\n");
}

// Calls the apply step directly on collected rows, where one row can hold the same column under
// two spellings at once. Both must give way to a single field named as in the dataset's column
// list.
TEST(ClassSpellbooksCompile, ApplyDropsOtherSpellingsOfTheColumn) {
  nativeCollectedDataset classes, spells;
  classes.Dataset.Name = "classes/core";
  // The name has blanks around it and differs in case from the dataset's Wiz_Sorc, so it has to be
  // trimmed and then matched without regard to case.
  classes.Rows = {Obj(R"({"key":"classes:wizard","SpellTableColumn":" wiz_sorc "})")};
  spells.Dataset.Name = "spells";
  spells.Columns = {"Label", "Wiz_Sorc"};
  spells.Rows = {Obj(R"({"key":"spells:fireball","Wiz_Sorc":"****","WIZ_SORC":"9"})")};
  testing::DataTree tree;
  tree.Put("classes/spellbooks/wizard.json", R"({"class":"classes:wizard","levels":{"3":["spells:fireball"]}})");
  // The result keeps the order of the datasets passed in, so index 1 below is spells.
  auto applied = applyClassSpellbooks(tree.path(), {classes, spells});
  ASSERT_TRUE(applied) << applied.error().text();
  // The level is stored as the number 3, and neither the "****" nor the "9" survives.
  EXPECT_EQ(testing::JSON(Value((*applied)[1].Rows[0])), R"({"Wiz_Sorc":3,"key":"spells:fireball"})");
  // The column was matched to the existing one, so the list does not grow by a second spelling.
  EXPECT_EQ((*applied)[1].Columns, (std::vector<std::string>{"Label", "Wiz_Sorc"}));
}

// Several level names can mean the same number: "+3", "03" and "3" are merged into level 3, with
// their spells joined in the byte order of the names. Blanks around the key, the class and each
// spell are trimmed.
TEST(ClassSpellbooks, LevelNames) {
  auto [spec, diags] = parseClassSpellbookSpec(
      "b.json", Obj(R"({"key":" book ","class":" classes:wizard ","levels":{"3":["spells:c"],"+3":["spells:a"],)"
                    R"("03":[" spells:b "],"0":[]}})"));
  // Repeating a level under another spelling is accepted, not reported.
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(spec.Key, "book");
  EXPECT_EQ(spec.Class, "classes:wizard");
  // "+3" < "03" < "3" in byte order.
  EXPECT_EQ(spec.Levels.at(3), (std::vector<std::string>{"spells:a", "spells:b", "spells:c"}));
  // A level with an empty spell list still has its entry, so 0 appears next to 3.
  EXPECT_EQ(sortedIntKeys(spec.Levels), (std::vector<int64_t>{0, 3}));
}

// Holds validation and compile to the same messages in the same order, so that a change to one of
// them cannot drift from the other unnoticed.
TEST(ClassSpellbooks, ErrorsInValidationAndCompile) {
  // Each case: spellbook files (name -> text), then the messages in order.
  struct Case {
    std::string name;
    // A vector of pairs keeps the books in the order written here, and the file names sort the
    // same way.
    std::vector<std::pair<std::string, std::string>> books;
    std::vector<std::string> want;
  };
  // Level names are visited in byte order, hence "-1", "2", "4", "abc" in the bad levels case.
  // Spells are counted from 0 within their level: the number 1 and the blank string are no
  // reference at all, while "wizard:x" is one with the wrong prefix. Errors add up instead of
  // stopping at the first, so the fighter's missing column does not hide the unknown spell.
  const std::vector<Case> cases{
      {"no class", {{"a.json", R"({"levels":{}})"}}, {"class spellbook requires class"}},
      {"blank class and no levels", {{"a.json", R"({"class":"  "})"}},
       {"class spellbook requires class", "class spellbook levels must be an object"}},
      {"class without prefix", {{"a.json", R"({"class":"wizard","levels":{}})"}},
       {"class must use a classes: reference", "unknown class \"wizard\""}},
      {"bad levels",
       {{"a.json", R"({"class":"classes:wizard","levels":{"-1":[],"abc":[],"2":"x",)"
                   R"("4":[1,"  ","wizard:x","spells:heal"]}})"}},
       {"level key \"-1\" must be a nonnegative integer", "level 2 must be an array",
        "level 4 spell 0 must be a spells: reference", "level 4 spell 1 must be a spells: reference",
        "level 4 spell 2 must use a spells: reference", "level key \"abc\" must be a nonnegative integer"}},
      {"file checks before plan checks",
       {{"a.json", R"({"class":"classes:nobody","levels":{"x":[]}})"},
        {"b.json", R"({"class":"classes:fighter","levels":{"1":["spells:nope"]}})"}},
       {"level key \"x\" must be a nonnegative integer", "unknown class \"classes:nobody\"",
        "class \"classes:fighter\" has no SpellTableColumn", "unknown spell \"spells:nope\""}},
      {"one spell at two levels",
       {{"a.json", R"({"class":"classes:wizard","levels":{"1":["spells:heal"],"3":["spells:heal"]}})"}},
       {"spell \"spells:heal\" appears at both level 1 and level 3"}},
  };
  for (const Case& c : cases) {
    SpellbookProject p;
    std::vector<std::string> paths;
    for (const auto& [name, text] : c.books) paths.push_back(p.Book(name, text));

    ValidationReport report;
    validateClassSpellbooks(p.data(), report);
    std::vector<std::string> messages;
    for (const Diagnostic& d : report.Diagnostics) {
      EXPECT_EQ(d.Severity, kSeverityError) << c.name;
      // This accepts the path of any book in the case; the exact pairing of book and message is
      // checked in the next test.
      EXPECT_NE(std::find(paths.begin(), paths.end(), d.Path), paths.end()) << c.name << ": " << d.Path;
      messages.push_back(d.Message);
    }
    EXPECT_EQ(messages, c.want) << c.name;

    auto r = p.Build();
    ASSERT_FALSE(r) << c.name;
    // The compile joins all messages with "; " behind one prefix, so the whole list can be
    // compared as one string.
    EXPECT_EQ(r.error().text(), "class spellbook validation failed: " + base::JoinStrings(c.want, "; ")) << c.name;
    // The errors have to stop the compile before the spells table is written.
    EXPECT_FALSE(base::Exists(p.Out("2da/spells.2da"))) << c.name;
  }
}

// Covers errors that lie between books or in the datasets around them. Each one has to carry a
// path that helps: the second book for a clash, the data folder when no single book is at fault.
TEST(ClassSpellbooks, ColumnClaimedTwiceAndMissingDatasets) {
  SpellbookProject p;
  // Replaces the fixture's classes. The two column names differ in case alone and must still count
  // as one column.
  p.Put("data/classes/core/base.json",
        R"({"columns":["SpellTableColumn"],"rows":[{"key":"classes:wizard","SpellTableColumn":"Wiz_Sorc"},)"
        R"({"key":"classes:sorcerer","SpellTableColumn":"WIZ_SORC"}]})");
  const std::string first = p.Book("a_wizard.json", kWizard);
  // This book lists no spells, yet it clashes: naming the class is enough to claim its column. The
  // prefixes a_ and b_ settle which book comes first and which one gets the error.
  const std::string second = p.Book("b_sorcerer.json", R"({"class":"classes:sorcerer","levels":{}})");
  ValidationReport report;
  validateClassSpellbooks(p.data(), report);
  ASSERT_EQ(report.Diagnostics.size(), 1u);
  EXPECT_EQ(report.Diagnostics[0].Path, second);
  EXPECT_EQ(report.Diagnostics[0].Message, "SpellTableColumn \"WIZ_SORC\" is already managed by " + first);

  // Each dataset is removed from a project of its own. Exactly one message is expected, so a
  // missing table must not also produce an unknown class or spell for every reference to it.
  for (const std::string dataset : {"classes/core", "spells"}) {
    SpellbookProject q;
    q.Book("wizard.json", kWizard);
    ASSERT_TRUE(base::RemoveAll(q.Source("data/" + dataset)));
    ValidationReport r;
    validateClassSpellbooks(q.data(), r);
    ASSERT_EQ(r.Diagnostics.size(), 1u) << dataset;
    EXPECT_EQ(r.Diagnostics[0].Path, q.data());
    EXPECT_EQ(r.Diagnostics[0].Message, "class spellbooks require canonical dataset \"" + dataset + "\"");
  }

  // A spells dataset that fails to collect.
  SpellbookProject broken;
  broken.Put("data/spells/base.json", "{");
  ValidationReport r;
  validateClassSpellbooks(broken.data(), r);
  ASSERT_EQ(r.Diagnostics.size(), 1u);
  EXPECT_EQ(r.Diagnostics[0].Path, broken.data());
  // Just the start is compared, since the rest of the text comes from the parse failure.
  EXPECT_TRUE(r.Diagnostics[0].Message.starts_with("validate class spellbooks: parse ")) << r.Diagnostics[0].Message;
}

TEST(ClassSpellbooks, SpellModuleWarnings) {
  SpellbookProject p;
  p.Book("wizard.json", kWizard);
  p.Book("cleric.json", R"({"class":"classes:cleric","levels":{"1":["spells:heal"]}})");
  // Replaces the spells table with one that has both managed columns.
  p.Put("data/spells/base.json", R"({"columns":["Label","Wiz_Sorc","Cleric"],"rows":[)"
                                 R"({"key":"spells:fireball"},{"key":"spells:magicmissile"},{"key":"spells:heal"}]})");
  // The module names Wiz_Sorc in two entries and, in lower case, in an override. The expected list
  // still has one warning for each column, not one for each row.
  const std::string module = p.Put(
      "data/spells/modules/extra.json",
      R"({"entries":{"spells:new":{"Wiz_Sorc":3,"Cleric":"1"},"spells:quiet":{"Wiz_Sorc":"****","Cleric":""}},)"
      R"("overrides":[{"id":0,"wiz_sorc":null}]})");
  ValidationReport report;
  validateClassSpellbooks(p.data(), report);
  // The quotes around the column are part of the first argument, and the book's file name is
  // passed twice.
  const std::string want =
      "spell module authors class spell column %s managed by class spellbook topdata/data/classes/spellbooks/%s; "
      "use topdata/data/classes/spellbooks/%s instead";
  std::vector<std::string> messages;
  for (const Diagnostic& d : report.Diagnostics) {
    EXPECT_EQ(d.Severity, kSeverityWarning);
    EXPECT_EQ(d.Path, module);
    messages.push_back(d.Message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{base::Sprintf(want, "\"Cleric\"", "cleric.json", "cleric.json"),
                                                base::Sprintf(want, "\"Wiz_Sorc\"", "wizard.json", "wizard.json")}));

  // Any spellbook error leaves the warnings out.
  p.Book("zz.json", R"({"levels":{}})");
  // A separate report makes the count cover this run alone.
  ValidationReport failed;
  validateClassSpellbooks(p.data(), failed);
  ASSERT_EQ(failed.Diagnostics.size(), 1u);
  EXPECT_EQ(failed.Diagnostics[0].Message, "class spellbook requires class");
}

TEST(ClassSpellbooks, PathsAndTexts) {
  // The extension matches in any case, and the next line adds backslashes and a subfolder.
  EXPECT_TRUE(isClassSpellbookPath("src/topdata/data/classes/spellbooks/wizard.JSON"));
  EXPECT_TRUE(isClassSpellbookPath(R"(C:\src\data\classes\spellbooks\sub\wizard.json)"));
  // Refused because no folder comes before "data"; the match needs a separator in front of it.
  EXPECT_FALSE(isClassSpellbookPath("data/classes/spellbooks/wizard.json"));
  EXPECT_FALSE(isClassSpellbookPath("src/data/classes/spellbooks/wizard.yaml"));
  EXPECT_EQ(displayTopdataPath("/p/topdata/data", "/p/topdata/data/classes/spellbooks/w.json"),
            "topdata/data/classes/spellbooks/w.json");
  // A path that is not below the data folder comes back unchanged.
  EXPECT_EQ(displayTopdataPath("/p/topdata/data", "rel/w.json"), "rel/w.json");
  // Severity and path are dropped: the warning's text is joined just like the error's.
  EXPECT_EQ(diagnosticsTextForError({{"error", "a", "one"}, {"warning", "b", "two"}}), "one; two");
  EXPECT_EQ(diagnosticsTextForError({}), "");
}

}  // namespace
}  // namespace kilncraft::topdata
