/*
 * These tests follow wiki data providers from YAML text to finished rows and rendered HTML.
 * parseWikiDataProviders decodes and checks a text but keeps it as written, while
 * loadWikiDataProviders starts from a file and returns trimmed definitions. The row tests use
 * ProviderContext, which parses and normalizes definitions into a context and then asks
 * wikiDataProviderRows for the rows of one page. The page's category and row decide what a source
 * yields, so a test sets them before asking. The column splitter, the fact rows and the key
 * builder are also called directly, with inputs the load checks would not let through or that need
 * no provider.
 */
#include "topdata/wiki/internal/data_providers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../core/data_fixture.hpp"
#include "base/format.hpp"
#include "kit/kit.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "rows_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;
using testing::Val;

// Nothing is opened under this path: the parser gets its text from the caller and uses the path in
// error messages. Several expected messages below spell the same path out, so a change here has to
// be made there too.
const std::string kDataPath = "/w/data.yaml";

// Returns the error text, or an empty string when the YAML is accepted. A table case that wants ""
// therefore states that the definition must load.
std::string loadError(const std::string& yaml) {
  auto r = parseWikiDataProviders(yaml, kDataPath);
  return r ? "" : r.error().text();
}

TEST(WikiDataProviders, DecodesEverySource) {
  // The parser takes the padded ' facts ' as a known source and passes over unknown_key without an
  // error, so the checks look at a trimmed view while the result keeps the text as written.
  auto r = parseWikiDataProviders(
      "providers:\n"
      "  facts:\n"
      "    source: ' facts '\n"
      "    unknown_key: 1\n"
      "    facts:\n"
      "      rows:\n"
      "        - {label: Hit Die, value: '{{HitDie}}', when: '{{ present(HitDie) }}'}\n"
      "        - {key: k, label: L, value: v}\n"
      "  cols: {source: columns, provider: ' facts ', columns: 2, items_per_column: 3, force_columns: true}\n"
      "  prog:\n"
      "    source: class_progression\n"
      "    levels: '1-3'\n"
      "    class_feats: {fields: {Bonus: {when: '{{ List == 1 }}'}}}\n"
      "    attacks: {mode: fixed, attacks: 2}\n"
      "  sum: {source: class_summary}\n",
      kDataPath);
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // good result. The assertion also has to stop the test here, since the lines below read through
  // r.
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 4u);
  const auto& facts = r->at("facts").Facts.Rows;
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].Label, "Hit Die");
  EXPECT_EQ(facts[0].ValueText, "{{HitDie}}");
  EXPECT_EQ(facts[0].When, "{{ present(HitDie) }}");
  EXPECT_EQ(facts[1].Key, "k");
  const auto& cols = r->at("cols");
  // The padding survives parsing, yet the reference to facts was accepted. Code that compares this
  // name must work on the normalized definition instead.
  EXPECT_EQ(cols.Provider, " facts ");
  EXPECT_EQ(cols.Columns, 2);
  EXPECT_EQ(cols.ItemsPerColumn, 3);
  EXPECT_TRUE(cols.ForceColumns);
  const auto& prog = r->at("prog");
  EXPECT_EQ(prog.Levels, "1-3");
  EXPECT_EQ(prog.ClassFeats.Fields.at("Bonus").When, "{{ List == 1 }}");
  EXPECT_EQ(prog.Attacks.Mode, "fixed");
  EXPECT_EQ(prog.Attacks.Attacks, 2);

  // An empty file and a file without providers declare nothing.
  for (std::string_view yaml : {"", "other: 1\n", "providers: {}\n"}) {
    auto none = parseWikiDataProviders(yaml, kDataPath);
    ASSERT_TRUE(none) << yaml << ": " << none.error().text();
    EXPECT_TRUE(none->empty());
  }
}

TEST(WikiDataProviders, MissingUnreadableAndUndecodableFiles) {
  testkit::TempDir dir;
  // The file has not been written yet, and a missing file counts as no providers, not as an error.
  // This has to run before the Write below creates data.yaml.
  auto none = loadWikiDataProviders(dir("data.yaml"));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  // A path that exists but cannot be read as a file is an error, unlike a missing one. Its prefix
  // says "read", while faults in the content say "parse", so the two stages can be told apart.
  auto unreadable = loadWikiDataProviders(dir.path());  // a directory
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("read wiki data providers " + dir.path() + ": "))
      << unreadable.error().text();

  // The repeated key p must be refused and not silently settled in favor of one entry. The test
  // pins our prefix and the words "already defined", leaving the rest of the message free.
  const std::string file = dir.Write("data.yaml", "providers:\n  p: {source: facts}\n  p: {source: facts}\n");
  auto dup = loadWikiDataProviders(file);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().text().starts_with("parse wiki data providers " + file + ": ")) << dup.error().text();
  EXPECT_NE(dup.error().text().find("already defined"), std::string::npos) << dup.error().text();

  // "many" cannot be decoded as an integer. This is a decoding failure, so it carries the "parse
  // wiki data providers" prefix and not the "wiki data providers" prefix of the checks in
  // LoadChecks.
  const std::string text = loadError("providers:\n  c: {source: columns, provider: x, columns: many}\n");
  EXPECT_TRUE(text.starts_with("parse wiki data providers /w/data.yaml: ")) << text;
}

// The file is checked as written; the loader hands the rows the trimmed
// view, so padded names and keys still reach their provider.
TEST(WikiDataProviders, LoadTrimsWhatTheRowsCompare) {
  testkit::TempDir dir;
  const std::string file = dir.Write("data.yaml",
                                     "providers:\n"
                                     "  facts: {source: ' facts ', facts: {rows: [{key: ' hd ', label: L, value: v}]}}\n"
                                     "  cols: {source: ' columns ', provider: ' facts ', columns: 1, items_per_column: 1}\n"
                                     "  prog:\n"
                                     "    source: ' class_progression '\n"
                                     "    attacks: {mode: ' fixed ', attacks: 1, overrides: [{classes: [' classes:monk '], "
                                     "levels: 1, add: 1}]}\n");
  auto got = loadWikiDataProviders(file);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->at("facts").Source, "facts");
  EXPECT_EQ(got->at("facts").Facts.Rows.at(0).Key, "hd");
  EXPECT_EQ(got->at("cols").Source, "columns");
  EXPECT_EQ(got->at("cols").Provider, "facts");
  // Trimming reaches nested settings as well: the mode and each class name inside an override lose
  // their padding, so ' classes:monk ' can match the key classes:monk.
  const wikiDataProviderAttacksConfig& attacks = got->at("prog").Attacks;
  EXPECT_EQ(attacks.Mode, "fixed");
  EXPECT_EQ(attacks.Overrides.at(0).Classes, std::vector<std::string>{"classes:monk"});
}

// Each case compares the whole message, so wording and precedence are both fixed. Rows and
// overrides are counted from one: the fault in the second list entry is reported as row 2. Names
// are visited in byte order, not file order, so in the last case C (0x43) speaks before a (0x61)
// and b, although b stands first in the file.
TEST(WikiDataProviders, LoadChecks) {
  const std::string pre = "wiki data providers /w/data.yaml: ";
  // A valid provider f for the cases that need an existing target. Without it a columns case could
  // fail on the missing reference instead of the setting under test.
  const std::string facts = "  f: {source: facts, facts: {rows: [{label: L, value: v}]}}\n";
  // In the ring cases the reported name need not be part of the ring: with a pointing at c, and c
  // and d pointing at each other, a is named because it comes first and its chain runs into the
  // ring.
  struct Case {
    std::string yaml;
    std::string want;
  } cases[] = {
      {"providers:\n  ' ': {source: facts}\n", pre + "provider name must not be empty"},
      {"providers:\n  p: {source: '  '}\n", pre + "provider p missing source"},
      {"providers:\n  p: {source: bogus}\n", pre + "provider p has unknown source \"bogus\""},
      {"providers:\n  p: {source: Facts}\n", pre + "provider p has unknown source \"Facts\""},
      {"providers:\n  p: {source: facts}\n", pre + "provider p facts source requires rows"},
      {"providers:\n  p: {source: facts, facts: {rows: [{label: a, value: b}, {label: ' ', value: c}]}}\n",
       pre + "provider p facts row 2 missing label"},
      {"providers:\n  p: {source: facts, facts: {rows: [{label: a, value: b}, {label: c}]}}\n",
       pre + "provider p facts row 2 missing value"},
      // A facts provider is tested for its rows only.
      {"providers:\n  p: {source: facts, attacks: {mode: weird}, facts: {rows: [{label: a, value: b}]}}\n", ""},
      {"providers:\n  p: {source: class_feats, class_feats: {fields: {X: {when: a}}}}\n",
       pre + "provider p class feat projections require source class_progression"},
      {"providers:\n  p: {source: race_name_forms, attacks: {mode: fixed}}\n",
       pre + "provider p attacks config requires source class_progression"},
      {"providers:\n" + facts + "  p: {source: columns, class_feats: {fields: {X: {when: a}}}, provider: f}\n",
       pre + "provider p class feat projections require source class_progression"},
      {"providers:\n  p: {source: columns, columns: 1, items_per_column: 1}\n",
       pre + "provider p columns provider missing provider"},
      {"providers:\n  columns: {source: columns, provider: ' columns ', columns: 1, items_per_column: 1}\n",
       pre + "provider columns columns provider must not reference itself"},
      {"providers:\n" + facts + "  p: {source: columns, provider: f, items_per_column: 1}\n",
       pre + "provider p columns must be a positive integer"},
      {"providers:\n" + facts + "  p: {source: columns, provider: f, columns: 1, items_per_column: -1}\n",
       pre + "provider p items_per_column must be a positive integer"},
      {"providers:\n  p: {source: columns, provider: nope, columns: 1, items_per_column: 1}\n",
       pre + "provider p columns provider references missing provider \"nope\""},
      // Forced padding has a ceiling; without force_columns `columns` is a lower bound never used.
      {"providers:\n" + facts + "  p: {source: columns, provider: f, columns: 2000000000, items_per_column: 1, "
                                "force_columns: true}\n",
       pre + "provider p columns must not exceed 1000"},
      {"providers:\n" + facts + "  p: {source: columns, provider: f, columns: 1000, items_per_column: 1, "
                                "force_columns: true}\n",
       ""},
      {"providers:\n" + facts + "  p: {source: columns, provider: f, columns: 2000000000, items_per_column: 1}\n", ""},
      // Rings of columns providers are refused, named by the first provider whose chain meets one.
      {"providers:\n  b: {source: columns, provider: a, columns: 1, items_per_column: 1}\n"
       "  a: {source: columns, provider: b, columns: 1, items_per_column: 1}\n",
       pre + "provider a columns providers form a cycle"},
      {"providers:\n  a: {source: columns, provider: c, columns: 1, items_per_column: 1}\n"
       "  c: {source: columns, provider: d, columns: 1, items_per_column: 1}\n"
       "  d: {source: columns, provider: c, columns: 1, items_per_column: 1}\n",
       pre + "provider a columns providers form a cycle"},
      // A missing provider is reported before a ring.
      {"providers:\n  a: {source: columns, provider: b, columns: 1, items_per_column: 1}\n"
       "  b: {source: columns, provider: a, columns: 1, items_per_column: 1}\n"
       "  z: {source: columns, provider: gone, columns: 1, items_per_column: 1}\n",
       pre + "provider z columns provider references missing provider \"gone\""},
      // A chain of columns providers that ends is fine.
      {"providers:\n" + facts + "  a: {source: columns, provider: b, columns: 1, items_per_column: 1}\n"
                                "  b: {source: columns, provider: f, columns: 1, items_per_column: 1}\n",
       ""},
      {"providers:\n  p: {source: class_progression, class_feats: {fields: {' ': {when: a}}}}\n",
       pre + "provider p has class feat projection without field name"},
      {"providers:\n  p: {source: class_progression, class_feats: {fields: {X: {when: ' '}}}}\n",
       pre + "provider p class feat projection X missing when"},
      {"providers:\n  p: {source: class_progression, attacks: {mode: weird}}\n",
       pre + "provider p attacks has unknown mode \"weird\""},
      {"providers:\n  p: {source: class_progression, attacks: {mode: fixed, attacks: 1, overrides: "
       "[{classes: [c], levels: '3-1', add: 1}]}}\n",
       pre + "provider p attacks override 1 bad levels: bad row range \"3-1\""},
      // Levels wait for the rows.
      {"providers:\n  p: {source: class_progression, levels: '9-1'}\n", ""},
      // Several faults: the first name in byte order speaks.
      {"providers:\n  b: {source: bogus}\n  a: {source: facts}\n  C: {source: ''}\n",
       pre + "provider C missing source"},
  };
  for (const Case& c : cases) EXPECT_EQ(loadError(c.yaml), c.want) << c.yaml;
}

// Letters are lowercased, and a run of anything other than ASCII letters and digits becomes one
// underscore, with none left at either end. "A__b--c  d" gives a_b_c_d, and "Hit Die (d)" gives
// hit_die_d. The non-ASCII Ü counts as a separator and vanishes at the start, leaving ber_2. A
// label without usable characters gives an empty key.
TEST(WikiFactKeyFromLabel, Keys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Base Attack Bonus", "base_attack_bonus"},
      {"Hit Die (d)", "hit_die_d"},
      {" -x- ", "x"},
      {"A__b--c  d", "a_b_c_d"},
      {"Über 2", "ber_2"},
      {"(?)", ""},
      {"_a_", "a"},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(wikiFactKeyFromLabel(label), want) << label;
}

// A class page over a context with the data file named.
struct ProviderContext : testing::RowContext {
  // Row is a pointer to an object the test owns, so that object has to outlive the calls that read
  // the page.
  wikiTemplatePage page;
  // The path set here is what a "missing wiki data provider" error names. The page starts as a
  // class page, so class sources apply until a test changes Category.
  ProviderContext() {
    ctx.wikiDataPath = kDataPath;
    page.Category = "classes";
    page.PageID = "classes:fighter";
    page.Key = "classes:fighter";
    page.Title = "Fighter";
  }
  // Replaces the context's providers with those in the YAML. A failed ASSERT leaves this method
  // but not the calling test, so later failures in the same test may merely follow from it.
  void Providers(const std::string& yaml) {
    auto r = parseWikiDataProviders(yaml, kDataPath);
    ASSERT_TRUE(r) << r.error().text();
    // emplace keeps an entry that already exists, so without this a second call would leave old
    // definitions in place under reused names.
    ctx.wikiDataProviders.clear();
    // The parser keeps padding, so the definition is normalized here to match what the loader
    // hands out. The name itself is stored as spelled.
    for (auto& [name, def] : *r) ctx.wikiDataProviders.emplace(name, normalizedWikiDataProvider(std::move(def)));
  }
  // Folds rows and errors into one string, so a single comparison can cover either outcome. Rows
  // come back as a JSON list, and a failure starts with "error: ".
  std::string rows(std::string_view name) {
    auto r = wikiDataProviderRows(ctx, name, page);
    if (!r) return "error: " + r.error().text();
    Value::List list;
    for (auto& row : *r) list.emplace_back(std::move(row));
    return JSON(Value(std::move(list)));
  }
};

TEST(WikiFactRows, ValuesConditionsAndErrors) {
  ProviderContext p;
  // "****" stands for an empty cell. A fact whose value comes to this, or names a column the row
  // lacks, is dropped instead of being shown blank.
  const Value::Object fighter = Obj(R"({"HitDie":8,"Label":"Fighter","Blank":"****"})");
  p.page.Row = &fighter;
  // The label is the same in each case, so the key is always hit_die. Literal text is trimmed, but
  // a string produced by an expression keeps its spaces, as "  spaced " shows. A false or empty
  // condition drops the row, while a template that cannot be evaluated fails the whole call and
  // quotes the text it came from.
  struct Case {
    std::string value;
    std::string when;
    std::string want;  // the rows, or the error
  } cases[] = {
      {"{{HitDie}}", "", R"([{"Key":"hit_die","Label":"Hit Die","Value":"8"}])"},
      {"{{ Nope }}", "", "[]"},
      {"{{Blank}}", "", "[]"},
      {"****", "", "[]"},
      {"  plain text  ", "", R"([{"Key":"hit_die","Label":"Hit Die","Value":"plain text"}])"},
      {"{{ \"  spaced \" }}", "", R"([{"Key":"hit_die","Label":"Hit Die","Value":"  spaced "}])"},
      {"{{HitDie}}", "{{ present(Nope) }}", "[]"},
      {"{{HitDie}}", "{{ Nope }}", "[]"},
      {"{{HitDie}}", "{{ HitDie == 8 }}", R"([{"Key":"hit_die","Label":"Hit Die","Value":"8"}])"},
      // A condition without braces is literal text, hence true.
      {"{{HitDie}}", "HitDie == 9", R"([{"Key":"hit_die","Label":"Hit Die","Value":"8"}])"},
      {"d{{HitDie}}", "",
       "error: facts provider f row 1 value \"d{{HitDie}}\": mixed literal/expression templates are not supported"},
      {"{{ HitDie HitDie }}", "", "error: facts provider f row 1 value \"{{ HitDie HitDie }}\": unexpected token "
                                  "\"HitDie\""},
      {"{{HitDie}}", "{{ nope_helper(1) }}",
       "error: facts provider f row 1 condition \"{{ nope_helper(1) }}\": unknown helper \"nope_helper\""},
  };
  for (const Case& c : cases) {
    // The empty Key makes the function derive one from the label, and an empty When means the row
    // has no condition. Building the row by hand bypasses the load checks and normalization.
    std::vector<wikiDataProviderFactRow> facts{{.Key = "", .Label = "Hit Die", .ValueText = c.value, .When = c.when}};
    auto r = wikiFactRows(p.ctx, "f", facts, p.page);
    std::string got;
    if (r) {
      Value::List list;
      for (auto& row : *r) list.emplace_back(std::move(row));
      got = JSON(Value(std::move(list)));
    } else {
      got = "error: " + r.error().text();
    }
    EXPECT_EQ(got, c.want) << c.value << " when " << c.when;
  }

  // Keys as written win over the label; rows keep their order; the
  // expression context names the provider and the data file.
  p.Providers(
      "providers:\n  facts:\n    source: facts\n    facts:\n      rows:\n"
      "        - {key: ' hd ', label: Hit Die, value: '{{HitDie}}'}\n"
      "        - {label: Class, value: '{{ Label }}'}\n"
      "        - {label: Nothing, value: '{{ Missing }}'}\n");
  // ' hd ' arrives trimmed and replaces the derived hit_die, the second row gets its key from
  // "Class", and the third has no value on this page and leaves no gap.
  EXPECT_EQ(p.rows("facts"),
            R"([{"Key":"hd","Label":"Hit Die","Value":"8"},{"Key":"class","Label":"Class","Value":"Fighter"}])");
}

TEST(WikiColumnProviderRows, SplitsAndPads) {
  std::vector<Value::Object> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back(Obj(base::Sprintf(R"({"N":%d})", i)));
  // Writes each column as index:count, which shows the split at a glance: "3:1" is the third
  // column holding one item.
  auto counts = [](const std::vector<Value::Object>& cols) {
    std::string out;
    for (const auto& c : cols) out += JSON(c.at("Index")) + ":" + JSON(c.at("Count")) + " ";
    return out;
  };
  // The arguments after the rows are columns, items per column and forced padding. Seven rows at
  // three per column need three columns, so asking for one neither limits the split nor loses
  // rows.
  EXPECT_EQ(counts(wikiColumnProviderRows(seven, 1, 3, false)), "1:3 2:3 3:1 ");
  EXPECT_EQ(counts(wikiColumnProviderRows(seven, 5, 3, false)), "1:3 2:3 3:1 ");
  EXPECT_EQ(counts(wikiColumnProviderRows(seven, 2, 3, true)), "1:3 2:3 3:1 ");
  // Padding applies only when forced: the split needs three columns, and columns 4 and 5 are added
  // empty to reach five.
  EXPECT_EQ(counts(wikiColumnProviderRows(seven, 5, 3, true)), "1:3 2:3 3:1 4:0 5:0 ");
  EXPECT_EQ(counts(wikiColumnProviderRows(seven, 1, 7, false)), "1:7 ");
  EXPECT_EQ(counts(wikiColumnProviderRows({}, 3, 3, false)), "");
  EXPECT_EQ(counts(wikiColumnProviderRows({}, 2, 3, true)), "1:0 2:0 ");
  // Zero columns or zero items per column gives no columns at all, even when padding is forced.
  // The load checks refuse both values, but a direct call can still pass them.
  EXPECT_EQ(counts(wikiColumnProviderRows(seven, 0, 3, true)), "");
  EXPECT_EQ(counts(wikiColumnProviderRows(seven, 3, 0, true)), "");
  // Items stay in order and the last column takes the remainder, here only 7. The vector counts
  // from zero while Index counts from one, so cols[2] is column 3.
  const auto cols = wikiColumnProviderRows(seven, 1, 3, false);
  EXPECT_EQ(JSON(cols[2].at("Items")), R"([{"N":7}])");
  EXPECT_EQ(JSON(cols[0].at("Items")), R"([{"N":1},{"N":2},{"N":3}])");
}

TEST(WikiDataProviderRows, SourcesByPageCategory) {
  ProviderContext p;
  p.Add(p.ctx.skillRows, &p.ctx.skillIDToKey,
        R"({"id":0,"key":"skills:hide","Label":"Hide","Name":"Hide","KeyAbility":"DEX"})");
  p.Add(p.ctx.featRows, &p.ctx.featIDToKey, R"({"id":0,"key":"feat:alertness","FEAT":"Alertness"})");
  p.Add(p.ctx.featRows, &p.ctx.featIDToKey, R"({"id":1,"key":"feat:dodge","FEAT":"Dodge"})");
  p.Table(p.ctx.classSkillTables, "cls_skill_fight",
          R"([{"SkillIndex":0,"ClassSkill":1},{"SkillIndex":0,"ClassSkill":"1 "},{"SkillIndex":9,"ClassSkill":1},)"
          R"({"SkillIndex":"skills:gone","ClassSkill":"1"}])");
  // This table serves the race page further down. Feat 1 stands before feat 0 to show that table
  // order is kept, while the unknown 42 and the row without FeatIndex drop out.
  p.Table(p.ctx.raceFeatTables, "race_feat_elf", R"([{"FeatIndex":1},{"FeatIndex":0},{"FeatIndex":42},{}])");
  p.Table(p.ctx.classFeatTables, "cls_feat_fight", R"([{"FeatIndex":1,"GrantedOnLevel":1,"List":3}])");
  p.Providers(
      "providers:\n"
      "  prog: {source: class_progression, levels: '1-3'}\n"
      "  badprog: {source: class_progression, levels: '3-1'}\n"
      "  skills: {source: class_skills}\n"
      "  feats: {source: class_feats}\n"
      "  summary: {source: class_summary}\n"
      "  book: {source: class_spellbook}\n"
      "  racefeats: {source: race_feats}\n"
      "  forms: {source: race_name_forms}\n"
      "  cols: {source: columns, provider: summary, columns: 2, items_per_column: 2}\n");
  const Value::Object fighter =
      Obj(R"({"Label":"Fighter","AttackBonusTable":"CLS_ATK_1","HitDie":10,"SkillsTable":"cls_skill_fight",)"
          R"("FeatsTable":"cls_feat_fight","SkillPointBase":2,"PrimaryAbil":"STR"})");
  p.page.Row = &fighter;

  auto prog = wikiDataProviderRows(p.ctx, "prog", p.page);
  ASSERT_TRUE(prog) << prog.error().text();
  ASSERT_EQ(prog->size(), 3u);
  EXPECT_EQ(JSON((*prog)[2].at("BAB")), R"("+3")");
  // The definition loaded without complaint, because levels are parsed when rows are built. The
  // reversed range therefore surfaces here.
  EXPECT_EQ(p.rows("badprog"), "error: bad row range \"3-1\"");
  // Skill 0 is resolved to skills:hide through its id, and the unknown id 9 is dropped. A textual
  // key without a matching row is kept as its own SkillKey with an empty name.
  EXPECT_EQ(p.rows("skills"),
            R"([{"ClassSkill":1,"SkillAbility":"DEX","SkillIndex":0,"SkillKey":"skills:hide","SkillName":"Hide"},)"
            R"({"ClassSkill":"1","SkillIndex":"skills:gone","SkillKey":"skills:gone","SkillName":""}])");
  // The table still holds the plain number here, so the FeatKey checked below shows the id being
  // resolved: 1 is feat:dodge.
  EXPECT_EQ(JSON(p.ctx.classFeatTables.at("cls_feat_fight")->Rows.front().at("FeatIndex")), "1");
  auto feats = wikiDataProviderRows(p.ctx, "feats", p.page);
  ASSERT_TRUE(feats);
  ASSERT_EQ(feats->size(), 1u);
  EXPECT_EQ(JSON((*feats)[0].at("FeatKey")), R"("feat:dodge")");
  // The summary has three facts, so two per column gives columns of two and one. The columns
  // provider fetches its target's rows for the same page before splitting them.
  EXPECT_EQ(p.rows("cols"),
            R"([{"Count":2,"Index":1,"Items":[{"Label":"Hit Die","Value":"d10"},{"Label":"Skill Points","Value":"2"}]},)"
            R"({"Count":1,"Index":2,"Items":[{"Label":"Primary Ability","Value":"STR"}]}])");
  EXPECT_EQ(p.rows("book"), "[]");  // no spellbook
  // Race sources yield nothing on a class page.
  EXPECT_EQ(p.rows("racefeats"), "[]");
  EXPECT_EQ(p.rows("forms"), "[]");
  EXPECT_EQ(p.rows("nothing"), "error: missing wiki data provider \"nothing\" in /w/data.yaml");
  // The requested name is matched exactly, without trimming, so " prog" does not find prog.
  EXPECT_EQ(p.rows(" prog"), "error: missing wiki data provider \" prog\" in /w/data.yaml");

  // A race page: class sources yield nothing (even a failing progression).
  const Value::Object elf = Obj(R"({"Label":"Elf","FeatsTable":"race_feat_elf","NamePlural":"  Elves ",)"
                                R"("ConverName":"****","ConverNameLower":"elf"})");
  // Category and Row change together, since the category selects the sources that apply and the
  // row supplies their columns. badprog now gives no rows instead of an error, so the category is
  // tested before its range is parsed.
  p.page.Category = "racialtypes";
  p.page.Key = "racialtypes:elf";
  p.page.Row = &elf;
  for (std::string_view name : {"prog", "badprog", "skills", "feats", "summary", "book", "cols"}) {
    EXPECT_EQ(p.rows(name), "[]") << name;
  }
  EXPECT_EQ(p.rows("racefeats"), R"([{"FeatKey":"feat:dodge","FeatName":"Dodge"},)"
                                 R"({"FeatKey":"feat:alertness","FeatName":"Alertness"}])");
  // The plural is trimmed, the "****" name is left out, and the remaining form keeps its own
  // label.
  EXPECT_EQ(p.rows("forms"), R"([{"Label":"Plural","Value":"Elves"},{"Label":"Lower Name","Value":"elf"}])");
  // A FeatsTable list holds the references itself.
  const Value::Object listed = Obj(R"({"FeatsTable":[0,99,"",{"id":1}]})");
  // A list may mix plain ids and objects carrying an id: 0 gives alertness and {"id":1} gives
  // dodge. The unknown 99 and the empty string are skipped.
  const auto fromList = raceFeatRows(p.ctx, listed);
  ASSERT_EQ(fromList.size(), 2u);
  EXPECT_EQ(JSON(fromList[0].at("FeatKey")), R"("feat:alertness")");
  EXPECT_EQ(JSON(fromList[1].at("FeatKey")), R"("feat:dodge")");

  // A page without a row yields nothing.
  p.page.Row = nullptr;
  EXPECT_EQ(p.rows("racefeats"), "[]");

  // Sources only hand-made maps can hold.
  p.ctx.wikiDataProviders["odd"].Source = "Odd";
  // Loading refuses an unknown source, so the entry is placed in the map directly. The page still
  // has no row at this point, and the error must appear all the same.
  EXPECT_EQ(p.rows("odd"), "error: unknown wiki data provider source \"Odd\"");
}

TEST(WikiDataProviderRows, EachBlocksOverProviders) {
  ProviderContext p;
  p.Providers(
      "providers:\n"
      "  progression: {source: class_progression, levels: '1-3'}\n"
      "  facts: {source: facts, facts: {rows: [{label: Hit Die, value: 'd{{HitDie}}'}]}}\n");
  const Value::Object fighter = Obj(R"({"Label":"Fighter","AttackBonusTable":"CLS_ATK_1","HitDie":10})");
  p.page.Row = &fighter;
  const std::string each = "{{#each progression}}<i>{{Level}}:{{BAB}}</i>{{/each}}";
  auto html = renderWikiTemplateString(p.ctx, "t.html", each, p.page);
  ASSERT_TRUE(html) << html.error().text();
  // The body is rendered once per provider row, with Level and BAB read from that row, and the
  // results are joined without a separator.
  EXPECT_EQ(*html, "<i>1:+1</i><i>2:+2</i><i>3:+3</i>");

  // The copy keeps the same Row pointer, so the category alone makes the class source yield
  // nothing.
  wikiTemplatePage feat = p.page;
  feat.Category = "feat";
  feat.PageID = feat.Key = "feat:dodge";
  html = renderWikiTemplateString(p.ctx, "t.html", each, feat);
  ASSERT_TRUE(html) << html.error().text();
  // A provider that does not apply to the page renders as nothing and succeeds. An unknown
  // provider name, tested next, must fail the render.
  EXPECT_EQ(*html, "");

  html = renderWikiTemplateString(p.ctx, "t.html", "{{#each nothing}}x{{/each}}", p.page);
  ASSERT_FALSE(html);
  EXPECT_NE(html.error().text().find("missing wiki data provider \"nothing\" in /w/data.yaml"), std::string::npos)
      << html.error().text();
  // The mixed template passed the load checks and fails when the block asks for its rows. The
  // search for a substring leaves room for whatever context the renderer puts around the
  // provider's message.
  html = renderWikiTemplateString(p.ctx, "t.html", "{{#each facts}}x{{/each}}", p.page);
  ASSERT_FALSE(html);
  EXPECT_NE(html.error().text().find("facts provider facts row 1 value \"d{{HitDie}}\": mixed literal/expression "
                                     "templates are not supported"),
            std::string::npos)
      << html.error().text();
}

}  // namespace
}  // namespace kilncraft::topdata
