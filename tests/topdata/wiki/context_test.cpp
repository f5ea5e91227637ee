// The wiki data context: statuses, loading from a topdata tree, row values
// and row text.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "rows_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;
using testing::RowContext;
using testing::Val;

// ---------------------------------------------------------------- statuses

TEST(WikiStatuses, CollectedFromWhereRowsAreAuthored) {
  testkit::TempDir t;
  // A base row without a usable status is vanilla: "planned" is not a known word, so feat:a falls
  // back to that. " New " is trimmed and lower-cased. The row without a key and the bare 7 are
  // passed over.
  t.Write("feat/base.json",
          R"({"columns":["LABEL"],"rows":[{"key":"feat:a","meta":{"wiki":{"status":"planned"}}},)"
          R"({"key":"feat:b"},{"key":"feat:c","meta":{"wiki":{"status":" New "}}},{"LABEL":"keyless"},7]})");
  // A module entry for a row known from the base makes it modified, as with feat:b. feat:d is
  // first met here and would be new, but the override in generated/g.json touches it again.
  // feat:skip is not an object and gets no status.
  t.Write("feat/modules/m.json", R"({"entries":{"feat:b":{"LABEL":"B"},"feat:d":{},"feat:skip":3}})");
  // A file that does not parse is passed over; the other files still count.
  t.Write("feat/modules/broken.json", "{");
  t.Write("feat/generated/g.json", R"({"overrides":[{"key":"feat:d"},{"id":3},"x"]})");
  EXPECT_EQ(collectDatasetStatuses(t("feat")),
            (wikiStatusMap{{"feat:a", "vanilla"}, {"feat:b", "modified"}, {"feat:c", "new"}, {"feat:d", "modified"}}));

  // A module row stating a status keeps it; a later touch without one makes
  // it "modified".
  t.Write("feat/modules/n.json", R"({"entries":{"feat:e":{"meta":{"wiki":{"status":"VANILLA"}}}}})");
  auto got = collectDatasetStatuses(t("feat"));
  EXPECT_EQ(got["feat:e"], "vanilla");
  // This relies on modules being read in name order: z.json comes after n.json and so is the later
  // touch.
  t.Write("feat/modules/z.json", R"({"entries":{"feat:e":{}}})");
  EXPECT_EQ(collectDatasetStatuses(t("feat"))["feat:e"], "modified");

  // A missing directory gives an empty map, so a caller need not check for it first.
  EXPECT_TRUE(collectDatasetStatuses(t("none")).empty());
}

TEST(WikiStatuses, RaceRegistry) {
  testkit::TempDir t;
  // The dwarf is new in the base, but the race file touches it without a status, which makes it
  // modified. The goblin states two statuses, and the one under core wins over the one beside it.
  // The orc keeps the status it states, and d.json has no key and adds nothing. Race files are
  // also found in subdirectories and with an upper-case extension.
  t.Write("reg/base.json", R"({"rows":[{"key":"racialtypes:dwarf","meta":{"wiki":{"status":"new"}}}]})");
  t.Write("reg/races/a.json", R"({"key":"racialtypes:dwarf"})");
  t.Write("reg/races/b/goblin.JSON",
          R"({"key":"racialtypes:goblin","meta":{"wiki":{"status":"vanilla"}},"core":{"meta":{"wiki":{"status":"modified"}}}})");
  t.Write("reg/races/c.json", R"({"key":"racialtypes:orc","meta":{"wiki":{"status":"vanilla"}}})");
  t.Write("reg/races/d.json", R"({"core":{}})");
  EXPECT_EQ(collectRaceStatuses(t("reg")), (wikiStatusMap{{"racialtypes:dwarf", "modified"},
                                                          {"racialtypes:goblin", "modified"},
                                                          {"racialtypes:orc", "vanilla"}}));
}

TEST(WikiStatuses, PageStatusAndCallout) {
  wikiContext ctx;
  ctx.statuses["feat"] = {{"feat:a", "new"}, {"feat:blank", ""}};
  const Value::Object own = Obj(R"({"meta":{"wiki":{"status":"modified"}}})");
  const Value::Object bad = Obj(R"({"meta":{"wiki":{"nonsense":1}}})");
  // The row's own status comes first, then the collected map, then vanilla. Metadata with an
  // unknown field is set aside as if absent, so the second call falls through to "new". An empty
  // entry in the map counts as none, and the map is split by dataset, so feat:a is not found under
  // spells.
  EXPECT_EQ(ctx.pageStatus("feat", "feat:a", &own), "modified");
  EXPECT_EQ(ctx.pageStatus("feat", "feat:a", &bad), "new");
  EXPECT_EQ(ctx.pageStatus("feat", "feat:a", nullptr), "new");
  EXPECT_EQ(ctx.pageStatus("feat", "feat:blank", nullptr), "vanilla");
  EXPECT_EQ(ctx.pageStatus("spells", "feat:a", nullptr), "vanilla");
  EXPECT_EQ(ctx.pageStatus("feat", "feat:unknown", nullptr), "vanilla");

  // The status picks the sentence and the dataset the noun. "1" and empty text read like vanilla,
  // and a dataset without a noun of its own, such as appearance, is called a page.
  struct Case {
    std::string status, dataset, sentence;
  } cases[] = {
      {"new", "baseitems", "This is a new item type!"},
      {"1", "feat", "This feat is unchanged from vanilla."},
      {"modified", "classes", "This class has been altered from vanilla."},
      {"vanilla", "appearance", "This page is unchanged from vanilla."},
      {"new", "racialtypes", "This is a new race!"},
      {"modified", "skills", "This skill has been altered from vanilla."},
      {"", "spells", "This spell is unchanged from vanilla."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildWikiStatusBlock(c.status, c.dataset),
              "<p class=\"wiki-callout wiki-callout--status\">" + c.sentence + "</p>")
        << c.status << " " << c.dataset;
  }

  // Accepted values are text, compared without case or outer blanks. The JSON number 1 and the
  // boolean true in the next loop are not text and so give nothing.
  for (const char* v : {R"("0")", R"(" 1 ")", R"("Vanilla")", R"("NEW")", R"("modified")"}) {
    const Value value = Val(v);
    EXPECT_NE(normalizeWikiScalar(&value), "") << v;
  }
  for (const char* v : {"1", "true", R"("planned")", R"("")", "null", "[\"new\"]"}) {
    const Value value = Val(v);
    EXPECT_EQ(normalizeWikiScalar(&value), "") << v;
  }
  EXPECT_EQ(normalizeWikiScalar(nullptr), "");
}

// ---------------------------------------------------------------- loading

// A topdata source tree with every input the context reads.
struct WikiTree {
  testkit::TempDir t;
  std::string data() const { return t("data"); }
  // The path is taken from data/, so "../base_dialog.json" reaches the file beside that directory;
  // the error cases use this.
  void Data(const std::string& rel, const std::string& text) const { t.Write("data/" + rel, text); }

  // Writes both classes, replacing the file if it exists. wizardMeta is spliced in after the
  // wizard's last field, so it must be empty or start with a comma. The fighter has PlayerClass 1
  // and the wizard 0, which decides whose feats count as implemented.
  void Classes(const std::string& wizardMeta) const {
    Data("classes/core/base.json",
         R"({"columns":["Label","Name","PlayerClass","FeatsTable","BonusFeatsTable"],"rows":[)"
         R"({"id":0,"key":"classes:fighter","Label":"Fighter","Name":"Fighter","PlayerClass":1,"FeatsTable":"cls_feat_fight"},)"
         R"({"id":1,"key":"classes:wizard","Label":"Wizard","Name":"Wizard","PlayerClass":0,)"
         R"("FeatsTable":{"table":"cls_feat_wiz.2da"},"BonusFeatsTable":"cls_bfeat_wiz")" +
             wizardMeta + "}]}");
  }

  WikiTree() {
    t.Write("base_dialog.json", R"({"entries":[{"id":100,"text":"Power Attack"}]})");
    // Feat 0 takes its name from dialog entry 100. The two weapon focus feats point at the same
    // masterfeat, one by id 0 and one by key, so both spellings must lead to the same group.
    Data("feat/base.json",
         R"({"columns":["LABEL","FEAT","DESCRIPTION","MASTERFEAT"],"rows":[)"
         R"({"id":0,"key":"feat:power_attack","FEAT":100,"DESCRIPTION":"Hit hard"},)"
         R"({"id":1,"key":"feat:cleave","FEAT":"Cleave","DESCRIPTION":"Cleave"},)"
         R"({"id":2,"key":"feat:wf_longsword","FEAT":"Weapon Focus :: Longsword","MASTERFEAT":0},)"
         R"({"id":3,"key":"feat:wf_dagger","FEAT":"Weapon Focus :: Dagger","MASTERFEAT":"masterfeats:weapon_focus"},)"
         R"({"id":4,"key":"feat:dodge","FEAT":"Dodge"},)"
         R"({"id":5,"key":"feat:spell_focus","FEAT":"Spell Focus"},)"
         R"({"id":6,"key":"feat:scribe","FEAT":"Scribe Scroll"}]})");
    // The name is the same as in the base; being touched by a module is enough to make the status
    // modified.
    Data("feat/modules/m.json", R"({"entries":{"feat:dodge":{"FEAT":"Dodge"}}})");
    Data("masterfeats/base.json",
         R"({"columns":["LABEL","STRREF"],"rows":[{"id":0,"key":"masterfeats:weapon_focus","STRREF":"Weapon Focus"}]})");
    Data("skills/core/base.json",
         R"({"columns":["Label","Name"],"rows":[{"id":0,"key":"skills:hide","Name":"Hide"}]})");
    Classes("");
    // The rows mix a key, a numeric id, a masterfeat, a null cell and a row without the field. The
    // last two must be passed over without an error.
    Data("classes/feats/cls_feat_fight.json",
         R"({"output":"cls_feat_fight.2da","rows":[{"FeatIndex":"feat:power_attack"},{"FeatIndex":1.0},)"
         R"({"FeatIndex":"masterfeats:weapon_focus"},{"FeatIndex":"****"},{}]})");
    Data("classes/feats/cls_feat_wiz.json", R"({"rows":[{"FeatIndex":5}]})");
    // Neither this file nor Global.json has rows, which would be an error in a table, so both have
    // to be recognised by name, in either case.
    Data("classes/feats/lock.json", R"({"classes:x":1})");
    Data("classes/feats/Global.json", R"({"defaults":[]})");
    Data("classes/bfeat/cls_bfeat_wiz.json", R"({"rows":[{"FeatIndex":"feat:scribe"}]})");
    Data("racialtypes/registry/base.json",
         R"({"columns":["Label","Name","FeatsTable"],"rows":[{"id":0,"key":"racialtypes:dwarf","Label":"Dwarf","Name":"Dwarf"}]})");
    // A race file holds its row under core and its feats inline. The feats become a table filed
    // under the stem of feat_output.
    Data("racialtypes/registry/races/goblin.json",
         R"({"key":"racialtypes:goblin","core":{"Label":"Goblin","Name":"Goblin"},"feat_output":"race_feat_gob.2da",)"
         R"("feats":[{"FeatLabel":"Dodge","FeatIndex":4},{"FeatLabel":"Cleave","FeatIndex":"feat:cleave"}]})");
  }

  // Reads the tree as it is on disk at the time of the call, so a test can change files and load
  // again. The second argument is the directory that holds base_dialog.json.
  base::Result<wikiContext> Load() const { return loadWikiContext(data(), t.path()); }
};

// Returns the keys in the map's own order; the expected lists are written sorted and rely on that
// order.
std::vector<std::string> RowKeys(const wikiRowMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(LoadWikiContext, FromATopdataTree) {
  WikiTree tree;
  auto ctx = tree.Load();
  ASSERT_TRUE(ctx) << ctx.error().text();
  EXPECT_EQ(ctx->dialog.at("100"), "Power Attack");
  EXPECT_EQ(ctx->featRows.size(), 7u);
  EXPECT_EQ(ctx->featIDToKey.at(1), "feat:cleave");
  EXPECT_EQ(RowKeys(ctx->skillRows), std::vector<std::string>{"skills:hide"});
  EXPECT_EQ(ctx->classIDToKey.at(1), "classes:wizard");
  EXPECT_EQ(RowKeys(ctx->raceRows), (std::vector<std::string>{"racialtypes:dwarf", "racialtypes:goblin"}));
  EXPECT_EQ(ctx->raceIDToKey.at(0), "racialtypes:dwarf");
  EXPECT_EQ(RowKeys(ctx->masterfeatRows), std::vector<std::string>{"masterfeats:weapon_focus"});
  // In order: feats, skills, classes, races and masterfeats, which share this one map.
  EXPECT_EQ(ctx->rowsByKey.size(), 7u + 1 + 2 + 2 + 1);
  // One row, two maps.
  EXPECT_EQ(ctx->rowsByKey.at("feat:cleave"), ctx->featRows.at("feat:cleave"));
  EXPECT_EQ(ctx->row("classes:fighter"), ctx->classRows.at("classes:fighter"));

  // Tables by output stem and key; lock.json and global.json are none.
  std::vector<std::string> classTables;
  for (const auto& [name, table] : ctx->classFeatTables) classTables.push_back(name);
  EXPECT_EQ(classTables, (std::vector<std::string>{"cls_feat_fight", "cls_feat_wiz"}));
  // The file states no output, so the name is derived from the file name.
  EXPECT_EQ(ctx->classFeatTables.at("cls_feat_wiz")->Output, "cls_feat_wiz.2da");
  EXPECT_EQ(ctx->classBonusTables.count("cls_bfeat_wiz"), 1u);
  EXPECT_EQ(ctx->raceFeatTables.count("race_feat_gob"), 1u);

  // The dwarf comes from the registry's base and is vanilla; the goblin exists just in a race file
  // and is new.
  EXPECT_EQ(ctx->statuses.at("racialtypes"),
            (wikiStatusMap{{"racialtypes:dwarf", "vanilla"}, {"racialtypes:goblin", "new"}}));
  EXPECT_EQ(ctx->statuses.at("feat").at("feat:dodge"), "modified");
  EXPECT_EQ(ctx->statuses.at("classes").at("classes:fighter"), "vanilla");
  // Skill statuses are read from the skills directory, which holds no
  // base.json of its own here.
  EXPECT_TRUE(ctx->statuses.at("skills").empty());
  // The tree has no spells dataset, so no map is made for it, unlike skills, whose map exists but
  // is empty.
  EXPECT_EQ(ctx->statuses.count("spells"), 0u);

  // These come from the fighter alone, since the wizard is not a player class. Its table names
  // power_attack directly and cleave as 1.0, and the masterfeat brings in both of its feats. The
  // goblin's Dodge is missing, so a race's feats do not count here.
  EXPECT_EQ(ctx->implementedFeats,
            (std::set<std::string>{"feat:cleave", "feat:power_attack", "feat:wf_dagger", "feat:wf_longsword"}));

  // The race table rows are copies; the race's feats render through them.
  EXPECT_EQ(ctx->renderRaceFeatList(*ctx->raceRows.at("racialtypes:goblin")),
            "[[Feats/Dodge|Dodge]], [[Feats/Cleave|Cleave]]");
  // The dwarf's row names no feats table, which gives empty text.
  EXPECT_EQ(ctx->renderRaceFeatList(*ctx->raceRows.at("racialtypes:dwarf")), "");

  // The context moves without losing its rows.
  wikiContext moved = std::move(*ctx);
  // The name is found through the row pointer and the dialog text, so this would break if the move
  // left pointers to rows that are gone.
  EXPECT_EQ(moved.resolveFeatName("feat:power_attack"), "Power Attack");
}

TEST(LoadWikiContext, GenerateOverrideAddsAClassesFeats) {
  WikiTree tree;
  // The override "1" admits the wizard despite PlayerClass 0. That adds spell_focus, feat 5 of its
  // feats table, and scribe from its bonus table.
  tree.Classes(R"(,"meta":{"wiki":{"generate":"1"}})");
  auto ctx = tree.Load();
  ASSERT_TRUE(ctx) << ctx.error().text();
  EXPECT_EQ(ctx->implementedFeats,
            (std::set<std::string>{"feat:cleave", "feat:power_attack", "feat:scribe", "feat:spell_focus",
                                   "feat:wf_dagger", "feat:wf_longsword"}));
  // The fighter's override "0" drops its feats.
  tree.Data("classes/core/base.json",
            R"({"columns":["Name","PlayerClass","FeatsTable"],"rows":[{"id":0,"key":"classes:fighter",)"
            R"("PlayerClass":1,"FeatsTable":"cls_feat_fight","meta":{"wiki":{"generate":"0"}}}]})");
  ctx = tree.Load();
  ASSERT_TRUE(ctx) << ctx.error().text();
  // The override beats PlayerClass 1, and the rewritten file no longer has a wizard, so nothing
  // else can fill the set.
  EXPECT_TRUE(ctx->implementedFeats.empty());
}

TEST(LoadWikiContext, CoreRacialTypesAndEmptyTrees) {
  testkit::TempDir empty;
  auto ctx = loadWikiContext(empty("data"), empty.path());
  ASSERT_FALSE(ctx);  // discovery needs the data directory
  // One dataset is enough for discovery, even one that contributes no rows to the context.
  empty.Write("data/appearance.json", R"({"columns":["Label"],"rows":[]})");
  ctx = loadWikiContext(empty("data"), empty.path());
  ASSERT_TRUE(ctx) << ctx.error().text();
  EXPECT_TRUE(ctx->rowsByKey.empty());
  EXPECT_TRUE(ctx->dialog.empty());
  EXPECT_TRUE(ctx->statuses.at("racialtypes").empty());
  // The one map is that for racialtypes, which is made even when there is no such dataset.
  EXPECT_EQ(ctx->statuses.size(), 1u);

  // A racialtypes/core dataset stands before the registry, for rows and
  // statuses alike.
  WikiTree tree;
  tree.Data("racialtypes/core/base.json",
            R"({"output":"racialtypes.2da","columns":["Label"],"rows":[{"id":0,"key":"racialtypes:elf","Label":"Elf"}]})");
  tree.Data("racialtypes/core/modules/m.json", R"({"entries":{"racialtypes:orc":{"Label":"Orc"}}})");
  ctx = tree.Load();
  ASSERT_TRUE(ctx) << ctx.error().text();
  EXPECT_EQ(RowKeys(ctx->raceRows), (std::vector<std::string>{"racialtypes:elf", "racialtypes:orc"}));
  EXPECT_EQ(ctx->statuses.at("racialtypes"),
            (wikiStatusMap{{"racialtypes:elf", "vanilla"}, {"racialtypes:orc", "new"}}));
  // The goblin's table would be here if the registry were merged in; the core dataset replaces it
  // instead. Dwarf and goblin are gone from the rows above for the same reason.
  EXPECT_TRUE(ctx->raceFeatTables.empty());
}

TEST(LoadWikiContext, Errors) {
  // Each case writes one bad file into an otherwise valid tree. "classes/skills" is written as a
  // plain file where a directory is expected, and the spellbook case has two faults, which are
  // reported together, joined by a semicolon.
  struct Case {
    std::string name, rel, text, want;
  } cases[] = {
      {"rows not a list", "classes/skills/a.json", R"({"rows":{}})", "DATA/classes/skills/a.json: rows must be an array"},
      {"no rows", "classes/savthr/a.json", R"({"output":"a.2da"})", "DATA/classes/savthr/a.json: rows must be an array"},
      {"row not an object", "classes/spellsgained/x/a.json", R"({"rows":[{},1]})",
       "DATA/classes/spellsgained/x/a.json: row must be an object"},
      {"table not JSON", "classes/spellsknown/a.json", "[]", "DATA/classes/spellsknown/a.json must contain a JSON object"},
      {"file for a table directory", "classes/skills", "", "DATA/classes/skills must be a directory"},
      {"spellbooks", "classes/spellbooks/a.json", R"({"class":"wizard","levels":[]})",
       "load class spellbooks for wiki: class must use a classes: reference; class spellbook levels must be an "
       "object"},
      {"dialog", "../base_dialog.json", R"({"entries":7})", "base_dialog.json entries must be an object or array"},
  };
  for (const auto& c : cases) {
    // A tree of its own for each case, since a bad file left from an earlier one would fail the
    // load first.
    WikiTree tree;
    tree.Data(c.rel, c.text);
    auto ctx = tree.Load();
    ASSERT_FALSE(ctx) << c.name;
    std::string want = c.want;
    // DATA stands for the data directory, whose path is known just after the tree is made. The
    // dialog case has no such prefix and is compared as it is.
    if (want.starts_with("DATA")) want = tree.data() + want.substr(4);
    EXPECT_EQ(ctx.error().text(), want) << c.name;
  }
}

TEST(LoadWikiTables, LaterFilesAndDirectoriesWin) {
  testkit::TempDir t;
  t.Write("a/x.json", R"({"key":"y","rows":[{"v":"x"}]})");
  // Just the final .2da is cut from the output name, so the stem keeps its inner dot: y.two.
  t.Write("a/y.json", R"({"rows":[{"v":"y"}],"output":"y.two.2da"})");
  t.Write("a/notes.txt", "not a table");
  // The stem is x again, whatever the case of the extension, so this table replaces the one from
  // directory a.
  t.Write("b/x.JSON", R"({"rows":[{"v":"bx"}],"key":7})");
  auto a = loadWikiTables(t("a"));
  ASSERT_TRUE(a) << a.error().text();
  // x.json's key "y" is filed first; y.json, later in the walk, takes "y"
  // only under its stem "y.two"; so "y" stays x's.
  EXPECT_EQ(a->at("x")->Rows[0].at("v"), Value("x"));
  EXPECT_EQ(a->at("y")->Key, "y");
  EXPECT_EQ(a->at("y.two")->Output, "y.two.2da");
  // Numbers keep the JSON form.
  t.Write("c/n.json", R"({"rows":[{"FeatIndex":3}]})");
  auto c = loadWikiTables(t("c"));
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_TRUE(c->at("n")->Rows[0].at("FeatIndex").isFloat());

  // The missing directory in the middle is passed over without an error.
  auto merged = loadWikiTablesFromDirs({t("a"), t("missing"), t("b")});
  ASSERT_TRUE(merged) << merged.error().text();
  EXPECT_EQ(merged->at("x")->Rows[0].at("v"), Value("bx"));
  // A numeric key reads as its text (stringField).
  EXPECT_EQ(merged->at("x")->Key, "7");
  // Both names lead to one shared table, not to two equal copies.
  EXPECT_EQ(merged->at("7"), merged->at("x"));
}

// ---------------------------------------------------------------- rows

// A context built in memory.
TEST(WikiRowValues, StringValueReferenceKeysAndHelpers) {
  const Value::Object row = Obj(R"({"null":"****","zero":0,"twelve":12.0,"neg":-1.5,"t":true,"big":1e300,"s":" a ",)"
                                R"("FeatIndex":"f","obj":{},"nul":null})");
  // Parsed numbers are floats, so a cell of the integer kind has to be added by hand.
  Value::Object withInt = row;
  withInt["int"] = Value(int64_t{42});
  // Numbers lose their fraction toward zero, so -1.5 gives -1, and 1e300 gives nothing because it
  // does not fit an integer. Text is returned with its blanks, except that "****" reads as empty.
  // Booleans, objects, null and absent fields are empty too.
  struct Case {
    std::string field, want;
  } cases[] = {{"null", ""}, {"zero", "0"}, {"twelve", "12"}, {"neg", "-1"}, {"t", ""},  {"big", ""},
               {"s", " a "}, {"FEATINDEX", "f"}, {"obj", ""}, {"nul", ""}, {"missing", ""}, {"int", "42"}};
  for (const auto& c : cases) EXPECT_EQ(stringValue(withInt, c.field), c.want) << c.field;
  // The result points into the row itself, so it must not outlive the row.
  EXPECT_EQ(fieldValue(row, "featindex"), &row.at("FeatIndex"));

  const wikiIDMap ids{{12, "feat:twelve"}, {-3, "feat:neg"}};
  // An object's key is preferred if it has the form of a reference; the plain "x" has not, so the
  // id "feat:y" is used. Numbers are cut toward zero before the lookup: 12.9 finds 12 and -3.5
  // finds -3. Digits in text work too, but not with a leading blank. Without an id map, a key that
  // is written out is the one form that resolves.
  struct RefCase {
    std::string value;
    bool withMap;
    std::string want;
  } refs[] = {
      {R"({"key":"feat:x","id":12})", true, "feat:x"},
      {R"({"key":"x","id":"feat:y"})", true, "feat:y"},
      {R"({"id":12})", true, "feat:twelve"},
      {R"({"id":"12"})", true, "feat:twelve"},
      {R"({"id":12})", false, ""},
      {R"("feat:power_attack")", false, "feat:power_attack"},
      {R"("12")", true, "feat:twelve"},
      {R"("12")", false, ""},
      {R"(" 12")", true, ""},
      {R"("-3")", true, "feat:neg"},
      {"12.9", true, "feat:twelve"},
      {"-3.5", true, "feat:neg"},
      {"1e300", true, ""},
      {"13", true, ""},
      {"true", true, ""},
      {"[12]", true, ""},
  };
  for (const auto& c : refs) {
    EXPECT_EQ(resolveReferenceKey(Val(c.value), c.withMap ? &ids : nullptr), c.want) << c.value;
  }
  EXPECT_EQ(resolveReferenceKey(Value(int64_t{12}), &ids), "feat:twelve");
  EXPECT_EQ(resolveReferenceKey(Value(std::numeric_limits<double>::quiet_NaN()), &ids), "");

  // Zero, as number or text, and the null cell are left out. Positive values get a plus sign, and
  // the abilities are spelled out in full.
  EXPECT_EQ(formatAbilityAdjustments(Obj(R"({"StrAdjust":0,"DexAdjust":2,"ConAdjust":-2,"IntAdjust":"****",)"
                                         R"("WisAdjust":"0","ChaAdjust":"1"})")),
            "+2 Dexterity, -2 Constitution, +1 Charisma");
  EXPECT_EQ(formatAbilityAdjustments(Obj("{}")), "");

  EXPECT_TRUE(isToolLike({"DM Tool 3"}));
  EXPECT_TRUE(isToolLike({"Player Tools"}));
  // One matching text marks the row, wherever it stands in the list.
  EXPECT_TRUE(isToolLike({"", "x", "ACTIVATE_ITEM"}));
  EXPECT_TRUE(isToolLike({"dm", "tool"}));
  EXPECT_FALSE(isToolLike({"Toolkit"}));
  EXPECT_FALSE(isToolLike({}));
}

TEST(WikiRowValues, MasterfeatGroupsAndTables) {
  RowContext r;
  r.Add(r.ctx.masterfeatRows, nullptr, R"({"id":3,"key":"masterfeats:weapon_focus"})");
  // Add was given no id map above, so the id is filed by hand.
  r.ctx.masterfeatIDToKey[3] = "masterfeats:weapon_focus";
  // A key with the masterfeats: prefix is taken as it is, although no such row is loaded. An id
  // has to be in the map, so 4 gives nothing, and a key with another prefix is refused.
  EXPECT_EQ(r.ctx.masterfeatGroupKey(Val(R"("masterfeats:other")")), "masterfeats:other");
  EXPECT_EQ(r.ctx.masterfeatGroupKey(Val("3")), "masterfeats:weapon_focus");
  EXPECT_EQ(r.ctx.masterfeatGroupKey(Val(R"("3")")), "masterfeats:weapon_focus");
  EXPECT_EQ(r.ctx.masterfeatGroupKey(Val(R"("feat:x")")), "");
  EXPECT_EQ(r.ctx.masterfeatGroupKey(Val("4")), "");

  wikiTableMap tables;
  auto t = std::make_shared<wikiTable>();
  t->OutputStem = "cls_feat_fight";
  tables["cls_feat_fight"] = t;
  const Value name = Val(R"("cls_feat_fight")");
  const Value obj = Val(R"({"table":"cls_feat_fight.2da"})");
  const Value objStem = Val(R"({"table":"cls_feat_fight"})");
  // Just the object form has its .2da removed before the lookup. Plain text must match the stem as
  // written, so this one finds no table.
  const Value other = Val(R"("cls_feat_fight.2da")");
  EXPECT_EQ(wikiContext::tableForValue(&name, tables), t.get());
  EXPECT_EQ(wikiContext::tableForValue(&obj, tables), t.get());
  EXPECT_EQ(wikiContext::tableForValue(&objStem, tables), t.get());
  EXPECT_EQ(wikiContext::tableForValue(&other, tables), nullptr);
  EXPECT_EQ(wikiContext::tableForValue(nullptr, tables), nullptr);
}

// The rows of the row text tests: feats, a masterfeat, a class, skills.
struct TextContext : RowContext {
  // The rows cover the ways text can be found or be missing: a name from the dialog, a description
  // that refers to another row, no description at all, a null name, and a skill named under SKILL
  // instead of Name.
  TextContext() {
    ctx.dialog["100"] = "Power Attack";
    ctx.dialog["feat:dialog"] = "From Dialog";
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":0,"key":"feat:power_attack","FEAT":100,"DESCRIPTION":"PA"})");
    Add(ctx.featRows, &ctx.featIDToKey,
        R"({"id":1,"key":"feat:cleave","FEAT":"Cleave","DESCRIPTION":{"ref":"feat:power_attack","field":"DESCRIPTION"}})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":2,"key":"feat:dodge","FEAT":"Dodge"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":3,"key":"feat:mobility","FEAT":"Mobility"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":4,"key":"feat:nameless","FEAT":"****"})");
    Add(ctx.masterfeatRows, nullptr, R"({"id":0,"key":"masterfeats:wf","STRREF":"Weapon Focus"})");
    Add(ctx.classRows, &ctx.classIDToKey, R"({"id":4,"key":"classes:fighter","Short":"Ftr","Name":"Fighter"})");
    Add(ctx.skillRows, &ctx.skillIDToKey, R"({"id":0,"key":"skills:hide","Name":"Hide"})");
    Add(ctx.skillRows, &ctx.skillIDToKey, R"({"id":1,"key":"skills:spot","SKILL":"Spot"})");
  }
};

TEST(WikiRowText, ResolveTextValue) {
  TextContext r;
  const wikiContext& ctx = r.ctx;
  // In an object, text comes before key, and a ref is followed with its field matched in any case:
  // cleave's description leads on to power_attack's and gives PA. A number is looked up in the
  // dialog after its fraction is cut; without an entry it comes out as its digits, so 7 gives "7",
  // whereas a key without an entry gives nothing.
  struct Case {
    std::string value, want;
  } cases[] = {
      {"100", "Power Attack"},
      {"100.9", "Power Attack"},
      {R"(" 100 ")", "Power Attack"},
      {R"({"tlk":"100"})", "Power Attack"},
      {R"({"tlk":{"key":"100"}})", "Power Attack"},
      {R"({"key":"feat:dialog"})", "From Dialog"},
      {R"({"key":"feat:none"})", ""},
      {R"({"text":"Inline","key":"100"})", "Inline"},
      {R"({"ref":"feat:cleave","field":"description"})", "PA"},
      {R"({"ref":"feat:gone","field":"FEAT"})", ""},
      {R"({"ref":"feat:dodge","field":"DESCRIPTION"})", ""},
      {R"({"ref":"feat:dodge"})", ""},
      {R"({"text":7})", ""},
      {R"({"other":1})", ""},
      {"7", "7"},
      {"-7.9", "-7"},
      {"1e300", ""},
      {R"(" Plain ")", "Plain"},
      {R"(" **** ")", ""},
      {R"("")", ""},
      {"true", ""},
      {"[1]", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    const Value v = Val(c.value);
    EXPECT_EQ(ctx.resolveTextValue(&v), c.want) << c.value;
  }
  EXPECT_EQ(ctx.resolveTextValue(nullptr), "");

  // A caller's set holds only its own entries afterwards, and an entry it
  // holds cuts the chain.
  wikiVisitedSet visited{"feat:cleave.DESCRIPTION"};
  const Value viaCleave = Val(R"({"ref":"feat:cleave","field":"DESCRIPTION"})");
  // Entries have the form key.FIELD. The lookup finds its own entry already there, takes it for a
  // cycle and returns empty text instead of following the reference.
  EXPECT_EQ(ctx.resolveTextValue(&viaCleave, &visited), "");
  visited.clear();
  EXPECT_EQ(ctx.resolveTextValue(&viaCleave, &visited), "PA");
  EXPECT_TRUE(visited.empty());
}

TEST(WikiRowText, ReferenceCyclesAndLongChains) {
  RowContext r;
  r.Add(r.ctx.featRows, nullptr, R"({"key":"feat:a","DESCRIPTION":{"ref":"feat:b","field":"DESCRIPTION"}})");
  r.Add(r.ctx.featRows, nullptr, R"({"key":"feat:b","DESCRIPTION":{"ref":"feat:a","field":"DESCRIPTION"}})");
  // Row a refers to b and b back to a, so the lookup must notice the repeat and end with empty
  // text.
  EXPECT_EQ(r.ctx.resolveRowDescription("feat", r.ctx.row("feat:a")), "");

  // A chain through 100,000 rows ends at the last row's text.
  RowContext chain;
  // Long enough that a lookup which calls itself once for each row could run out of stack.
  constexpr int kRows = 100000;
  // The loop stores pointers to rows while it is still adding more, so the room is reserved first
  // to keep the outer storage from moving.
  chain.ctx.rowStorage.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    Value::Object row{{"key", "feat:r" + std::to_string(i)}};
    // Each row refers to the next one, and the last, 99999, holds the text.
    row["DESCRIPTION"] = i + 1 < kRows ? Value(Value::Object{{"ref", "feat:r" + std::to_string(i + 1)},
                                                             {"field", "DESCRIPTION"}})
                                       : Value("The end");
    chain.ctx.rowStorage.push_back({std::move(row)});
    chain.ctx.rowsByKey["feat:r" + std::to_string(i)] = &chain.ctx.rowStorage.back().front();
  }
  EXPECT_EQ(chain.ctx.resolveRowDescription("feat", chain.ctx.row("feat:r0")), "The end");
}

TEST(WikiRowText, NamesReferencesAndPrerequisites) {
  TextContext r;
  const wikiContext& ctx = r.ctx;
  EXPECT_EQ(ctx.resolveRowName("feat", ctx.row("feat:power_attack")), "Power Attack");
  EXPECT_EQ(ctx.resolveRowDescription("feat", ctx.row("feat:cleave")), "PA");
  // Classes: Name before Short.
  EXPECT_EQ(ctx.resolveClassName("classes:fighter"), "Fighter");
  // This row has no Name, so the name comes from SKILL.
  EXPECT_EQ(ctx.resolveSkillName("skills:spot"), "Spot");
  // Masterfeats are named through the same call, from STRREF instead of FEAT.
  EXPECT_EQ(ctx.resolveFeatName("masterfeats:wf"), "Weapon Focus");
  EXPECT_EQ(ctx.resolveFeatName("feat:gone"), "");
  EXPECT_EQ(ctx.resolveSpellName("spells:x"), "");

  // A null cell drops a condition but a zero does not, hence "Con 0" without any Dex. The
  // OrReqFeat cells form one item joined by "or", and the unknown 99 falls out of it. The second
  // skill has no ranks cell and is shown by name alone.
  const Value::Object feat = Obj(
      R"({"MINSTR":13,"MINDEX":"****","MINCON":0,"PREREQFEAT1":1,"PREREQFEAT2":"****","OrReqFeat0":"feat:dodge",)"
      R"("OrReqFeat1":{"key":"feat:mobility"},"OrReqFeat2":99,"MinLevelClass":4,"MinLevel":4,)"
      R"("REQSKILL":"skills:hide","ReqSkillMinRanks":5,"REQSKILL2":1})");
  EXPECT_EQ(ctx.renderFeatPrerequisites(feat),
            "Str 13, Con 0, [[Feats/Cleave|Cleave]], [[Feats/Dodge|Dodge]] or [[Feats/Mobility|Mobility]], "
            "Level 4 of [[Classes/Fighter|Fighter]], [[Skills/Hide|Hide]] 5 ranks, [[Skills/Spot|Spot]]");
  // A class without a MinLevel gives no condition. OrReqFeat3 is read although 0 to 2 are absent,
  // and a lone alternative has no "or".
  EXPECT_EQ(ctx.renderFeatPrerequisites(Obj(R"({"MINSTR":"****","MinLevelClass":4,"OrReqFeat3":"feat:dodge"})")),
            "[[Feats/Dodge|Dodge]]");
  EXPECT_EQ(ctx.renderFeatPrerequisites(Obj("{}")), "");

  auto featName = [&](const std::string& k) { return ctx.resolveFeatName(k); };
  // A masterfeat has no page to link to, so just its name is shown.
  EXPECT_EQ(ctx.renderReference(Val(R"("masterfeats:wf")"), nullptr, featName), "Weapon Focus");
  // For an unknown feat the key supplies both parts of the link, with its colon turned into an
  // underscore in the target.
  EXPECT_EQ(ctx.renderReference(Val(R"("feat:gone")"), nullptr, featName), "[[Feats/feat_gone|feat:gone]]");
  EXPECT_EQ(ctx.renderReference(Val(R"("feat:nameless")"), nullptr, featName),
            "[[Feats/feat_nameless|feat:nameless]]");
  // Without a naming function the link text is the key, while the target still uses the row's
  // name.
  EXPECT_EQ(ctx.renderReference(Val("0"), &ctx.featIDToKey, nullptr), "[[Feats/Power_Attack|feat:power_attack]]");
  EXPECT_EQ(ctx.renderReference(Val("0"), nullptr, featName), "");
  EXPECT_EQ(ctx.renderReference(Val(R"("appearance:x")"), nullptr, nullptr), "appearance:x");
  // Numbers and ids in the list are read as feat ids. "bad" resolves to nothing and is dropped
  // without leaving an empty item.
  EXPECT_EQ(ctx.renderReferenceList(Val(R"([0,"bad",{"id":2},"masterfeats:wf"])").list()),
            "[[Feats/Power_Attack|Power Attack]], [[Feats/Dodge|Dodge]], Weapon Focus");
  // The row's own name makes the target, not the "x" passed in. The next call has neither a row
  // name nor a usable second argument and falls back to the key.
  EXPECT_EQ(ctx.publicWikiTargetForKey("feat:power_attack", "x"), "Feats/Power_Attack");
  EXPECT_EQ(ctx.publicWikiTargetForKey("feat:nameless", " "), "Feats/feat_nameless");
  EXPECT_EQ(ctx.publicWikiTargetForKey("masterfeats:wf", "x"), "");
  // No row with this key exists; the prefix is enough.
  EXPECT_TRUE(ctx.canReferenceWikiKey("feat:anything"));
}

TEST(WikiRowText, OverridesRequiredFeatsAndRendering) {
  TextContext r;
  const wikiContext& ctx = r.ctx;
  // WIKIGENERATE has to be text, so the number 1 is ignored. A generate entry in the metadata
  // takes precedence even when its value is unknown, so "maybe" also hides the column's "1".
  // Metadata that is invalid as a whole, through an unknown field or by not being an object, is
  // set aside and the column is read.
  struct Case {
    std::string row, want;
  } cases[] = {
      {R"({"WIKIGENERATE":" 0 "})", "0"},
      {R"({"wikigenerate":"1"})", "1"},
      {R"({"WIKIGENERATE":1})", ""},
      {R"({"meta":{"wiki":{"generate":"maybe"}},"WIKIGENERATE":"1"})", ""},
      {R"({"meta":{"wiki":{"generate":"New"}}})", "new"},
      {R"({"meta":{"wiki":{"bogus":1}},"WIKIGENERATE":"1"})", "1"},
      {R"({"meta":7,"WIKIGENERATE":"0"})", "0"},
      {"{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ctx.wikiGenerateOverride(Obj(c.row)), c.want) << c.row;

  // The list is returned as authored, with the 1 still in it, so the caller has to deal with
  // entries that are not keys.
  EXPECT_EQ(ctx.wikiReqFeats(Obj(R"({"meta":{"wiki":{"reqfeats":["feat:a",1]}}})")), Val(R"(["feat:a",1])").list());
  EXPECT_TRUE(ctx.wikiReqFeats(Obj(R"({"meta":{"wiki":{"reqfeats":"feat:a"}}})")).empty());
  EXPECT_TRUE(ctx.wikiReqFeats(Obj("{}")).empty());

  const Value::Object tool = Obj(R"({"Name":"DM Tool 3","SpellDesc":"d"})");
  const Value::Object spell = Obj(R"({"Name":"Fireball","SpellDesc":"d"})");
  // Name and description are fine here, so the refusal below comes from the Constant field.
  const Value::Object labelled = Obj(R"({"Name":"Fireball","SpellDesc":"d","Constant":"SPELL_PLAYER_TOOL_1"})");
  const Value::Object undescribed = Obj(R"({"Name":"Fireball"})");
  // The row has a description, so its name alone rules it out.
  EXPECT_FALSE(ctx.wikiRowCanRender("spells", &tool));
  // Only spells and classes are refused as tools.
  const Value::Object featTool = Obj(R"({"FEAT":"DM Tool 3","DESCRIPTION":"d"})");
  EXPECT_TRUE(ctx.wikiRowCanRender("feat", &featTool));
  EXPECT_TRUE(ctx.wikiRowCanRender("spells", &spell));
  EXPECT_FALSE(ctx.wikiRowCanRender("spells", &labelled));
  // A spell with a name but no description gets no page.
  EXPECT_FALSE(ctx.wikiRowCanRender("spells", &undescribed));
  EXPECT_FALSE(ctx.wikiRowCanRender("spells", nullptr));
}

}  // namespace
}  // namespace kilncraft::topdata
