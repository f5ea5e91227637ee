/*
 * Covers configured wiki tables on their way from YAML to HTML. Definitions are parsed, checked
 * and trimmed; the attack settings turn a base attack bonus into a count and a sequence;
 * progression rows join these with the save, feat, bonus and spell tables level by level;
 * rendering then picks rows and columns and writes the cells. The tests follow that path and build
 * on two contexts, one that holds the tables and one that adds parsed definitions and a fighter
 * page. Errors are compared by their text, so a change of wording fails here.
 */
#include "topdata/wiki/internal/tables.hpp"
#include "topdata/wiki/internal/template_expr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/data_fixture.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/rows.hpp"
#include "kit/kit.hpp"
#include "rows_fixture.hpp"
#include "tables_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;
using testing::Val;

// ---------------------------------------------------------------- loading

TEST(WikiTableDefinitions, DecodesTablesColumnsAndAttacks) {
  // Mixes forms the decoder must take: flow and block style, an unknown key, a nested column
  // group, and a level list with a range, an integer and a float.
  const std::string yaml = R"(
tables:
  progression:
    source: " class_progression "
    class: " wiki-table "
    unknown_key: ignored
    rows: {levels: "1-5", when: "{{ Level > 1 }}"}
    class_feats:
      fields:
        Bonus: {when: "{{ List == 1 }}"}
    attacks:
      mode: bab_thresholds
      step: -3
      thresholds: [{min_bab: 0, attacks: 1}, {min_bab: 4, attacks: 2}]
      overrides:
        - {classes: [classes:monk], levels: ["1-2", 4, 5.0], add: 1}
    columns:
      - {key: Level, value: "{{Level}}", allow_wiki_markup: true}
      - key: Saves
        label: Saving Throws
        children:
          - {key: Fort, value: "{{FortSave}}", empty: "-"}
  feats:
    source: class_feats
    attacks: {step: 2}
    columns: [{key: Name}]
)";
  auto defs = parseWikiTableDefinitions(yaml, "tables.yaml");
  ASSERT_TRUE(defs) << defs.error().text();
  ASSERT_EQ(defs->size(), 2u);
  const wikiTableDefinition& p = defs->at("progression");
  // Parsing keeps the blanks around a value. Trimming is a separate step, so code that compares
  // such a text must not rely on the parser for it.
  EXPECT_EQ(p.Source, " class_progression ");
  EXPECT_EQ(p.Class, " wiki-table ");
  EXPECT_EQ(p.Rows.Levels, "1-5");
  EXPECT_EQ(p.Rows.When, "{{ Level > 1 }}");
  ASSERT_EQ(p.ClassFeats.Fields.size(), 1u);
  EXPECT_EQ(p.ClassFeats.Fields.at("Bonus").When, "{{ List == 1 }}");
  EXPECT_EQ(p.Attacks.Step, -3);
  ASSERT_EQ(p.Attacks.Thresholds.size(), 2u);
  EXPECT_EQ(p.Attacks.Thresholds[1].MinBAB, 4);
  ASSERT_EQ(p.Attacks.Overrides.size(), 1u);
  // The levels are reached through a pointer, so this has to hold before the lines below follow
  // it.
  ASSERT_NE(p.Attacks.Overrides[0].Levels.get(), nullptr);
  // As JSON the float 5.0 prints as 5, which is why the kinds of the two numbers are checked
  // separately.
  EXPECT_EQ(JSON(*p.Attacks.Overrides[0].Levels.get()), R"(["1-2",4,5])");
  EXPECT_TRUE(p.Attacks.Overrides[0].Levels.get()->list()[1].isInt());
  EXPECT_TRUE(p.Attacks.Overrides[0].Levels.get()->list()[2].isFloat());
  ASSERT_EQ(p.Columns.size(), 2u);
  EXPECT_TRUE(p.Columns[0].AllowWikiMarkup);
  EXPECT_EQ(p.Columns[1].Label, "Saving Throws");
  ASSERT_EQ(p.Columns[1].Children.size(), 1u);
  EXPECT_EQ(p.Columns[1].Children[0].Empty, "-");
  // A step alone does not count as an attacks config, so it is accepted with a source other than
  // class_progression.
  EXPECT_EQ(defs->at("feats").Attacks.Step, 2);
}

// The loader trims the attacks block the progression rows compare; the
// source stays as written, for the render error that quotes it.
TEST(WikiTableDefinitions, LoadTrimsTheAttacksBlock) {
  testkit::TempDir t;
  t.Write("tables.yaml",
          "tables:\n  p:\n    source: ' class_progression '\n"
          "    attacks: {mode: ' bab_thresholds ', thresholds: [{min_bab: 0, attacks: 1}], "
          "overrides: [{classes: [' classes:monk ', x], levels: 1, add: 1}]}\n"
          "    columns: [{key: A}]\n");
  auto defs = loadWikiTableDefinitions(t("tables.yaml"));
  ASSERT_TRUE(defs) << defs.error().text();
  const wikiTableDefinition& p = defs->at("p");
  EXPECT_EQ(p.Source, " class_progression ");
  EXPECT_EQ(p.Attacks.Mode, "bab_thresholds");
  // The names must be free of blanks because a class key is compared with them as a whole.
  EXPECT_EQ(p.Attacks.Overrides.at(0).Classes, (std::vector<std::string>{"classes:monk", "x"}));
}

TEST(WikiTableDefinitions, NoFileOrNoTablesMeansNoTables) {
  testkit::TempDir t;
  // A missing file is no error and gives an empty set of tables.
  auto missing = loadWikiTableDefinitions(t("none.yaml"));
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_TRUE(missing->empty());
  for (const std::string text : {"", "tables:\n", "tables: {}\n", "other: 1\n"}) {
    t.Write("tables.yaml", text);
    auto defs = loadWikiTableDefinitions(t("tables.yaml"));
    ASSERT_TRUE(defs) << text << ": " << defs.error().text();
    EXPECT_TRUE(defs->empty()) << text;
  }
  t.Write("tables.yaml", "tables: [1]\n");
  auto bad = loadWikiTableDefinitions(t("tables.yaml"));
  ASSERT_FALSE(bad);
  // Only the start of the message is compared, because what follows is the detail of the decoder.
  EXPECT_EQ(bad.error().text().rfind("parse wiki table definitions " + t("tables.yaml") + ": yaml: decode errors:", 0),
            0u)
      << bad.error().text();
  // Writing a file below dir makes dir a directory. Reading it as a file fails, which unlike a
  // missing file must be reported.
  t.Write("dir/tables.yaml", "");
  auto dir = loadWikiTableDefinitions(t("dir"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text().rfind("read wiki table definitions " + t("dir") + ": ", 0), 0u) << dir.error().text();
}

TEST(WikiTableDefinitions, LoadChecks) {
  // The smallest valid column list, so that a case using it fails for its own reason and not for
  // missing columns.
  const std::string cols = "    columns: [{key: A}]\n";
  const std::string w = "wiki table definitions t.yaml: table ";
  // Errors in the attacks block speak of providers, in the same words as
  // validateWikiDataProviderAttacks further down, although the file defines tables.
  const std::string d = "wiki data providers t.yaml: provider ";
  // Overrides are looked at only when a mode is set: the levels 3-1 load without a mode and are
  // refused with mode fixed. A column may have a value or children but not both, at each depth,
  // and one with neither is fine.
  struct Case {
    std::string body;  // the tables map's entries
    std::string want;  // "" loads
  } cases[] = {
      {"  x:\n    source: \"  \"\n" + cols, w + "x missing source"},
      {"  x:\n    source: class_feats\n    attacks: {mode: fixed, attacks: 2}\n" + cols,
       w + "x attacks config requires source class_progression"},
      {"  x:\n    source: class_feats\n    attacks: {step: 3, overrides: [{}]}\n" + cols, ""},
      {"  x:\n    source: class_summary\n    class_feats: {fields: {A: {when: x}}}\n" + cols,
       w + "x class feat projections require source class_progression"},
      {"  x:\n    source: class_progression\n    class_feats: {fields: {\" \": {when: x}}}\n" + cols,
       w + "x has class feat projection without field name"},
      {"  x:\n    source: class_progression\n    class_feats: {fields: {B: {when: x}, A: {when: \" \"}}}\n" + cols,
       w + "x class feat projection A missing when"},
      {"  x:\n    source: class_progression\n    attacks: {overrides: [{levels: 3-1}]}\n" + cols, ""},
      {"  x:\n    source: class_progression\n    attacks: {mode: fixed}\n" + cols,
       d + "x attacks fixed mode requires positive attacks"},
      {"  x:\n    source: class_progression\n    attacks: {mode: fixed, attacks: 1, overrides: [{classes: [a], "
       "levels: 3-1, add: 1}]}\n" +
           cols,
       d + "x attacks override 1 bad levels: bad row range \"3-1\""},
      {"  x:\n    source: class_progression\n    attacks: {mode: fixed, attacks: 1, overrides: [{classes: [a], "
       "levels: 2.5, add: 1}]}\n" +
           cols,
       d + "x attacks override 1 bad levels: level must be a positive integer"},
      {"  x:\n    source: class_progression\n    attacks: {mode: fixed, attacks: 1, overrides: [{classes: [a], "
       "levels: true, add: 1}]}\n" +
           cols,
       d + "x attacks override 1 bad levels: unsupported level value"},
      {"  x:\n    source: class_progression\n    attacks: {mode: fixed, attacks: 1, overrides: [{classes: [a], "
       "levels: [1, \"4-6\", 10], add: 1}]}\n" +
           cols,
       ""},
      {"  x:\n    source: class_progression\n", w + "x missing columns"},
      {"  x:\n    source: class_feats\n    columns: [{key: A}, {key: \" \"}]\n", w + "x has column without key"},
      {"  x:\n    source: class_feats\n    columns: [{key: G, children: [{value: v}]}]\n",
       w + "x has column without key"},
      {"  x:\n    source: class_feats\n    columns: [{key: G, value: v, children: [{key: C}]}]\n",
       w + "x column G cannot have both value and children"},
      {"  x:\n    source: class_feats\n    columns: [{key: G, children: [{key: C, value: v, children: [{key: "
       "D}]}]}]\n",
       w + "x column C cannot have both value and children"},
      {"  x:\n    source: class_feats\n    columns: [{key: G, children: [{key: C}]}, {key: E}]\n", ""},
      // Tables are checked in ascending byte order of name.
      {"  b:\n    source: class_feats\n" + cols + "  B:\n    source: \"\"\n" + cols + "  a:\n    source: \"\"\n" +
           cols,
       w + "B missing source"},
  };
  for (const auto& c : cases) {
    // The case holds only the entries, so the indentation of its body must fit below this line.
    auto defs = parseWikiTableDefinitions("tables:\n" + c.body, "t.yaml");
    if (c.want.empty()) {
      EXPECT_TRUE(defs) << c.body << defs.error().text();
    } else {
      ASSERT_FALSE(defs) << c.body;
      EXPECT_EQ(defs.error().text(), c.want) << c.body;
    }
  }
}

// Builds an override rule in one expression. A zero for attacks or add stands for a value that was
// not set.
wikiDataProviderAttackOverrideRule Override(std::vector<std::string> classes, Value levels, int64_t attacks,
                                            int64_t add) {
  wikiDataProviderAttackOverrideRule r;
  r.Classes = std::move(classes);
  r.Levels = wikiYAMLValue(std::move(levels));
  r.Attacks = attacks;
  r.Add = add;
  return r;
}

TEST(ValidateWikiDataProviderAttacks, FirstViolation) {
  const std::string p = "wiki data providers d.yaml: provider p attacks ";
  struct Case {
    std::string name;
    wikiDataProviderAttacksConfig cfg;
    std::string want;
  };
  std::vector<Case> cases;
  // Each case starts from a valid config, mode fixed with 2 attacks, and `edit` changes it, so the
  // message wanted is tied to that one change.
  const auto add = [&](std::string name, auto edit, std::string want) {
    wikiDataProviderAttacksConfig cfg;
    cfg.Mode = "fixed";
    cfg.Attacks = 2;
    edit(cfg);
    cases.push_back({std::move(name), std::move(cfg), std::move(want)});
  };
  add("fixed", [](auto&) {}, "");
  // A blank mode ends the check at once; the negative attacks and the empty override behind it are
  // not looked at.
  add("blank mode passes", [](auto& c) { c.Mode = " "; c.Attacks = -1; c.Overrides.push_back({}); }, "");
  // Modes are compared with their case, so "Fixed" is unknown even after trimming, and the message
  // shows the text untrimmed.
  add("unknown mode quoted as written", [](auto& c) { c.Mode = " Fixed "; }, p + "has unknown mode \" Fixed \"");
  add("trimmed mode", [](auto& c) { c.Mode = " fixed\t"; }, "");
  add("fixed needs attacks", [](auto& c) { c.Attacks = 0; }, p + "fixed mode requires positive attacks");
  add("thresholds needed", [](auto& c) { c.Mode = "bab_thresholds"; }, p + "bab_thresholds mode requires thresholds");
  // Positions in messages count from 1. The first threshold is valid and the second has min_bab
  // -1, so the message says threshold 2.
  add("threshold min_bab",
      [](auto& c) {
        c.Mode = "bab_thresholds";
        c.Thresholds = {{0, 1}, {-1, 1}};
      },
      p + "threshold 2 min_bab must be non-negative");
  add("threshold attacks",
      [](auto& c) {
        c.Mode = "bab_thresholds";
        c.Thresholds = {{0, 0}};
      },
      p + "threshold 1 attacks must be positive");
  // The first override is valid, which proves that the number in the message is that of the faulty
  // one.
  add("override classes", [](auto& c) { c.Overrides = {Override({"a"}, Value(1), 2, 0), Override({}, Value(1), 2, 0)}; },
      p + "override 2 missing classes");
  add("override blank class", [](auto& c) { c.Overrides = {Override({"a", " "}, Value(1), 2, 0)}; },
      p + "override 1 has empty class");
  add("override no levels", [](auto& c) { c.Overrides = {Override({"a"}, Value(), 2, 0)}; },
      p + "override 1 bad levels: levels is required");
  // Attacks 2 and add 1 are both set. An override either replaces the count or changes it, so one
  // of them must be zero.
  add("override both", [](auto& c) { c.Overrides = {Override({"a"}, Value(1), 2, 1)}; },
      p + "override 1 must not set both attacks and add");
  add("override neither", [](auto& c) { c.Overrides = {Override({"a"}, Value(1), 0, 0)}; },
      p + "override 1 must set attacks or add");
  // A value of -2 counts as set, since only zero means unset, and is then refused for not being
  // positive.
  add("override negative attacks", [](auto& c) { c.Overrides = {Override({"a"}, Value(1), -2, 0)}; },
      p + "override 1 attacks must be positive");
  // A negative add is allowed and lowers the count; classAttackCount keeps the result at 1 or
  // more.
  add("override negative add", [](auto& c) { c.Overrides = {Override({"a"}, Value(1), 0, -2)}; }, "");
  for (const auto& c : cases) {
    auto st = validateWikiDataProviderAttacks("d.yaml", "p", c.cfg);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text(), c.want) << c.name;
    }
  }
  // The level error stays attached as the cause.
  wikiDataProviderAttacksConfig cfg;
  cfg.Mode = "fixed";
  cfg.Attacks = 1;
  cfg.Overrides = {Override({"a"}, Value("x-1"), 1, 0)};
  auto st = validateWikiDataProviderAttacks("d.yaml", "p", cfg);
  ASSERT_FALSE(st);
  // The cause carries the range error alone, without the file, provider and override number that
  // the outer message puts before it.
  ASSERT_EQ(st.error().causes().size(), 1u);
  EXPECT_EQ(st.error().causes()[0].text(), "bad row range \"x-1\"");
}

TEST(ParseWikiAttackLevels, ValuesListsAndRanges) {
  // Lists may mix numbers and ranges, and the result is sorted without duplicates: 1, "4-6", 10
  // and 4 give 1, 4, 5, 6, 10. A whole float such as 3.0 passes as a level. An integer 0 and a
  // float 0.0 are both refused, but with different messages.
  struct Case {
    Value levels;
    std::string want;  // the levels as JSON, or the error
  } cases[] = {
      {Value(3), "[3]"},
      {Value(3.0), "[3]"},
      {Value(" 7 "), "[7]"},
      {Value("+7"), "[7]"},
      {Value("2 - 4"), "[2,3,4]"},
      {Val(R"([1,"4-6",10,4])"), "[1,4,5,6,10]"},
      {Value(), "levels is required"},
      {Val("[]"), "levels must not be empty"},
      {Value(0), "level must be positive"},
      {Value(-2), "level must be positive"},
      {Value(2.5), "level must be a positive integer"},
      {Value(0.0), "level must be a positive integer"},
      {Value(1e30), "level must be a positive integer"},
      {Value(-1e30), "level must be a positive integer"},
      {Value("0"), "level must be a positive integer"},
      {Value("x"), "level must be a positive integer"},
      {Value(" "), "level must not be empty"},
      {Value("3-1"), "bad row range \"3-1\""},
      {Value("1-1001"), "bad row range \"1-1001\""},
      {Value(true), "unsupported level value"},
      {Val(R"([1,{"a":1}])"), "unsupported level value"},
      {Val(R"([1,null])"), "unsupported level value"},
      {Val(R"([1,"0-2"])"), "bad row range \"0-2\""},
  };
  for (const auto& c : cases) {
    auto got = parseWikiAttackLevels(&c.levels);
    std::string text;
    if (got) {
      // Turns a result into JSON and a failure into its message, so that one comparison serves
      // both kinds of case.
      Value::List l;
      for (int64_t n : *got) l.emplace_back(n);
      text = JSON(Value(l));
    } else {
      text = got.error().text();
    }
    EXPECT_EQ(text, c.want) << JSON(c.levels);
  }
  // A null pointer is treated like a null value and must not be followed.
  EXPECT_EQ(parseWikiAttackLevels(nullptr).error().text(), "levels is required");
}

TEST(ParseLevelRange, RangesAndTheLevelCap) {
  // Blank text means levels 1 to 20 and a single number n means n to n. The cap of 1000 holds for
  // both ends: "1000" passes, while "1001" and "1-1001" fail.
  struct Case {
    std::string text;
    // Zero can mark a failure because a valid range starts at 1 or higher.
    int64_t first, last;  // 0: fails with "bad row range %q" of the trimmed text
  } cases[] = {
      {"", 1, 20},       {"  ", 1, 20},   {"5", 5, 5},       {" 2 - 4 ", 2, 4},   {"1-40", 1, 40},
      {"1-1000", 1, 1000}, {"1000", 1000, 1000}, {"+2-3", 2, 3},
      {"0", 0, 0},       {"-3", 0, 0},    {"4-2", 0, 0},     {"x", 0, 0},         {"1-x", 0, 0},
      {"1-", 0, 0},      {"1-2-3", 0, 0}, {"1-1001", 0, 0},  {"1-2000000000", 0, 0},
      {"1001", 0, 0},    {"1-99999999999999999999", 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parseLevelRange(c.text);
    if (c.first == 0) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), base::Sprintf("bad row range %q", base::TrimSpace(c.text))) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(r->first, c.first) << c.text;
      EXPECT_EQ(r->second, c.last) << c.text;
    }
  }
}

// ---------------------------------------------------------------- attacks

TEST(WikiAttacks, BaseAttackBonusAndSequences) {
  EXPECT_EQ(classBABAtLevel("cls_atk_1", 20), 20);
  // The table name is matched without regard to case or outer blanks. This table gives three
  // quarters of the level, rounded down: 20 gives 15 and 3 gives 2.
  EXPECT_EQ(classBABAtLevel(" CLS_ATK_2 ", 20), 15);
  EXPECT_EQ(classBABAtLevel("cls_atk_2", 3), 2);
  // This table gives half the level, rounded down: 20 gives 10 and 3 gives 1.
  EXPECT_EQ(classBABAtLevel("cls_atk_3", 20), 10);
  EXPECT_EQ(classBABAtLevel("cls_atk_3", 3), 1);
  EXPECT_EQ(classBABAtLevel("", 20), 0);

  // Left without a mode, so the count follows from the bonus alone.
  wikiDataProviderAttacksConfig builtin;
  const int64_t bab = classBABAtLevel("cls_atk_2", 20);
  EXPECT_EQ(formatSignedInt(bab), "+15");
  // A bonus of 15 gives three attacks, each 5 lower than the one before: 15, 10, 5.
  EXPECT_EQ(formatAttackSequence(bab, classAttackCount("classes:x", bab, 20, builtin), attackStep(builtin)),
            "+15/+10/+5");
  // The first value is written even for a count of 0 or -4. Zero has no sign, and a step past the
  // largest integer wraps to the smallest.
  struct Case {
    int64_t bab, count, step;
    std::string want;
  } cases[] = {
      {0, 1, -5, "0"},
      {6, 2, -5, "+6/+1"},
      {16, 4, -5, "+16/+11/+6/+1"},
      {4, 2, -5, "+4/-1"},
      {10, 4, -3, "+10/+7/+4/+1"},
      {3, 0, -5, "+3"},
      {-2, -4, -5, "-2"},
      {INT64_MAX, 2, 1, "+9223372036854775807/-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatAttackSequence(c.bab, c.count, c.step), c.want) << c.bab;
  // The count rises at 6, 11 and 16 and stays at 4 from there on. The bonuses lie on both sides of
  // each step.
  for (int64_t b : {0, 1, 5, 6, 10, 11, 15, 16, 40}) {
    const int64_t want = b < 6 ? 1 : b < 11 ? 2 : b < 16 ? 3 : 4;
    EXPECT_EQ(baseClassAttackCount(b, builtin), want) << b;
  }

  wikiDataProviderAttacksConfig fixed;
  fixed.Mode = "fixed";
  fixed.Attacks = 4;
  fixed.Step = -3;
  EXPECT_EQ(attackStep(fixed), -3);
  // A config that sets no step gives -5.
  EXPECT_EQ(attackStep(builtin), -5);
  EXPECT_EQ(formatAttackSequence(10, classAttackCount("k", 10, 1, fixed), attackStep(fixed)), "+10/+7/+4/+1");
  // A fixed mode without a positive count falls back to one attack.
  fixed.Attacks = 0;
  EXPECT_EQ(baseClassAttackCount(10, fixed), 1);
  fixed.Mode = "other";
  // An unknown mode gives one attack too. It does not fall back to the rule by bonus, which would
  // give 4 for a bonus of 20.
  EXPECT_EQ(baseClassAttackCount(20, fixed), 1);
}

TEST(WikiAttacks, ThresholdsAndOverrides) {
  wikiDataProviderAttacksConfig cfg;
  cfg.Mode = "bab_thresholds";
  // Descending: the last applicable threshold in list order wins.
  cfg.Thresholds = {{10, 3}, {5, 2}, {0, 1}};
  // At 12 all three thresholds apply, and the last in the list is {0, 1}, so the count is 1 and
  // not 3. Lists therefore have to be written in ascending order.
  EXPECT_EQ(baseClassAttackCount(12, cfg), 1);
  cfg.Thresholds = {{0, 1}, {5, 2}, {10, 3}, {3, 0}};
  // The entry {3, 0} applies at 12 and comes last, but a count of zero is passed over and {10, 3}
  // stands.
  EXPECT_EQ(baseClassAttackCount(12, cfg), 3);
  EXPECT_EQ(baseClassAttackCount(4, cfg), 1);
  EXPECT_EQ(attackCountFromThresholds({}, 30), 1);

  wikiDataProviderAttacksConfig o;
  o.Mode = "fixed";
  o.Attacks = 1;
  // Rules are applied in list order. At level 3 the first sets the count to 2 and the second adds
  // 1, giving 3.
  o.Overrides = {Override({" classes:monk "}, Value("2-4"), 2, 0), Override({"classes:monk"}, Value(3), 0, 1)};
  // Matching compares the class names as they stand, so the blanks around classes:monk have to be
  // trimmed first.
  o = normalizedWikiAttacks(std::move(o));
  EXPECT_EQ(classAttackCount("classes:monk", 0, 3, o), 3);
  EXPECT_EQ(classAttackCount("classes:monk", 0, 2, o), 2);
  EXPECT_EQ(classAttackCount("classes:monk", 0, 5, o), 1);
  // Class keys are compared with their case, so no rule applies and the fixed count remains.
  EXPECT_EQ(classAttackCount("classes:Monk", 0, 3, o), 1);
  // With the order turned round, 1 + 1 = 2 comes first and is then replaced by 2, so the added
  // attack is lost.
  std::swap(o.Overrides[0], o.Overrides[1]);
  EXPECT_EQ(classAttackCount("classes:monk", 0, 3, o), 2);
  // Unreadable levels never match; the count never falls below 1.
  o.Overrides = {Override({"classes:monk"}, Value("9-1"), 5, 0), Override({"classes:monk"}, Value(1), 0, -7)};
  EXPECT_FALSE(wikiAttackOverrideMatches(o.Overrides[0], "classes:monk", 9));
  EXPECT_TRUE(wikiAttackOverrideMatches(o.Overrides[1], "classes:monk", 1));
  EXPECT_FALSE(wikiAttackOverrideMatches(o.Overrides[1], "classes:fighter", 1));
  // The fixed count 1 with -7 added gives -6, which is raised to 1.
  EXPECT_EQ(classAttackCount("classes:monk", 0, 1, o), 1);
  // Counts wrap instead of overflowing.
  o.Overrides = {Override({"k"}, Value(1), INT64_MAX, 0), Override({"k"}, Value(1), 0, 1)};
  // The largest integer plus 1 wraps to the smallest, which the lower limit then raises to 1.
  EXPECT_EQ(classAttackCount("k", 0, 1, o), 1);
}

// ---------------------------------------------------------------- rows

struct ProgressionContext : testing::RowContext {
  // Files three feats under the ids 0 to 2 and one table of each kind, under names without the
  // .2da ending. The tables also hold rows that must have no effect: a save level of "****", a
  // feat index without a feat, the grant levels -1 and "x", a bonus row without an id, and a spell
  // row for level 0. Levels appear both as numbers and as text, and both must match.
  ProgressionContext() {
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":0,"key":"feat:power_attack","FEAT":"Power Attack"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":1,"key":"feat:cleave","FEAT":"Cleave"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"id":2,"key":"feat:dodge","FEAT":"Dodge"})");
    Table(ctx.classSaveTables, "cls_savthr_fight",
          R"([{"Level":1,"FortSave":2,"WillSave":0},{"Level":"3","FortSave":3,"WillSave":1},)"
          R"({"Level":"****","FortSave":9}])");
    // FeatIndex refers to the ids filed above, so the two lists have to be changed together.
    Table(ctx.classFeatTables, "cls_feat_fight",
          R"([{"FeatIndex":0,"GrantedOnLevel":1,"List":3},{"FeatIndex":1,"GrantedOnLevel":"2","List":1},)"
          R"({"FeatIndex":2,"GrantedOnLevel":2,"List":3},{"FeatIndex":99,"GrantedOnLevel":2},)"
          R"({"FeatIndex":2,"GrantedOnLevel":-1},{"FeatIndex":2,"GrantedOnLevel":"x"}])");
    Table(ctx.classBonusTables, "cls_bfeat_fight", R"([{"id":1,"Bonus":"1"},{"id":2,"Bonus":"0"},{"Bonus":"7"}])");
    Table(ctx.classSpellGainTables, "cls_spgn_wiz",
          R"([{"Level":1,"NumSpellLevels":2,"SpellLevel0":"****","SpellLevel1":1},)"
          R"({"Level":2,"SpellLevel0":4,"SpellLevel1":2,"SpellLevel10":1}, {"Level":0,"SpellLevel0":9}])");
  }
};

TEST(ClassProgressionRows, AttacksSavesFeatsAndHitPoints) {
  ProgressionContext p;
  // Names its tables in three ways that must all be resolved: in upper case, in plain form, and as
  // an object whose table name ends in .2da.
  const Value::Object fighter =
      Obj(R"({"Label":"Fighter","AttackBonusTable":"CLS_ATK_1","HitDie":"10","SavingThrowTable":"cls_savthr_fight",)"
          R"("FeatsTable":{"table":"cls_feat_fight.2da"},"BonusFeatsTable":"cls_bfeat_fight","Notes":"****"})");
  auto rows = classProgressionRows(p.ctx, "1-3", {}, "classes:fighter", fighter, {});
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 3u);
  const Value::Object& one = (*rows)[0];
  EXPECT_EQ(JSON(one.at("Level")), "1");
  // BABValue is the number to calculate with, BAB the same value as text with its sign.
  EXPECT_EQ(JSON(one.at("BABValue")), "1");
  EXPECT_EQ(JSON(one.at("BAB")), R"("+1")");
  EXPECT_EQ(JSON(one.at("AttackCount")), "1");
  EXPECT_EQ(JSON(one.at("AttackSequence")), R"("+1")");
  EXPECT_EQ(JSON(one.at("FortSave")), "2");
  // A granted feat is given as a finished wiki link, with its name as the text and in the path.
  EXPECT_EQ(JSON(one.at("GrantedFeats")), R"(["[[Feats/Power_Attack|Power Attack]]"])");
  EXPECT_EQ(JSON(one.at("BonusFeat")), R"("1")");
  // The minimum is one hit point for each level and the maximum is the level times the hit die, 1
  // * 10 here and 3 * 10 at level 3.
  EXPECT_EQ(JSON(one.at("HPMin")), "1");
  EXPECT_EQ(JSON(one.at("HPMax")), "10");
  // The Notes of the class are carried over as written, even the "****" that counts as empty in
  // the tables.
  EXPECT_EQ(JSON(one.at("Notes")), R"("****")");
  EXPECT_EQ(JSON(one.at("Label")), R"("Fighter")");
  EXPECT_EQ(JSON(one.at("SpellsPerDayByLevel")), "[]");
  // The table grants index 99 at level 2 as well, but no feat has that id, so it is left out
  // without an error.
  EXPECT_EQ(JSON((*rows)[1].at("GrantedFeats")), R"(["[[Feats/Cleave|Cleave]]","[[Feats/Dodge|Dodge]]"])");
  EXPECT_EQ(JSON((*rows)[1].at("BonusFeat")), R"("0")");
  EXPECT_FALSE((*rows)[1].contains("FortSave")) << "no save row for level 2";
  // The save row's own Level text replaces the integer level.
  EXPECT_EQ(JSON((*rows)[2].at("Level")), R"("3")");
  // No bonus row has the id 3, and the row without an id must not stand in for it, so the text is
  // empty.
  EXPECT_EQ(JSON((*rows)[2].at("BonusFeat")), R"("")");
  EXPECT_EQ(JSON((*rows)[2].at("HPMax")), "30");

  // Projections replace GrantedFeats; their conditions see the feat rows.
  wikiProjectionMap projections{{"Picked", {"{{ List == 3 }}"}}};
  rows = classProgressionRows(p.ctx, "2", projections, "classes:fighter", fighter, {});
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_FALSE((*rows)[0].contains("GrantedFeats"));
  EXPECT_EQ(JSON((*rows)[0].at("Picked")), R"(["[[Feats/Dodge|Dodge]]"])");

  // The field is in neither the feat row nor the class row. For a projection this is an error that
  // names the field and its condition, not a silent no.
  projections = {{"Bad", {"{{ Nope }}"}}};
  rows = classProgressionRows(p.ctx, "1", projections, "classes:fighter", fighter, {});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(), "class progression field Bad condition \"{{ Nope }}\": missing field \"Nope\"");
  // The projections' conditions see the feat row, then the page row.

  rows = classProgressionRows(p.ctx, "4-2", {}, "classes:fighter", fighter, {});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(), "bad row range \"4-2\"");
}

TEST(ClassProgressionRows, AttackFieldsAndTheCountCap) {
  ProgressionContext p;
  // Names no tables and has a hit die that is no number, which shows what a row holds when there
  // is nothing to look up.
  const Value::Object bare = Obj(R"({"HitDie":"x"})");
  auto rows = classProgressionRows(p.ctx, "", {}, "classes:x", bare, {});
  ASSERT_TRUE(rows) << rows.error().text();
  // An empty range gives the default of 20 levels.
  ASSERT_EQ(rows->size(), 20u);
  for (const auto& r : *rows) {
    EXPECT_EQ(JSON(r.at("BAB")), R"("0")");
    EXPECT_EQ(JSON(r.at("AttackCount")), "1");
    EXPECT_EQ(JSON(r.at("AttackSequence")), R"("0")");
    // A hit die that cannot be read leaves the field out instead of setting it to zero.
    EXPECT_FALSE(r.contains("HPMax"));
    EXPECT_EQ(JSON(r.at("Notes")), R"("")");
  }

  wikiDataProviderAttacksConfig cfg;
  cfg.Field = "Seq";
  // The count is then written under this name in place of AttackCount, so table cells have to use
  // the new one.
  cfg.CountField = "N";
  cfg.Mode = "fixed";
  // Exactly the highest count allowed, so the first call passes and one more attack must fail.
  cfg.Attacks = 1000;
  rows = classProgressionRows(p.ctx, "1", {}, "classes:x", bare, cfg);
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(JSON((*rows)[0].at("N")), "1000");
  EXPECT_FALSE((*rows)[0].contains("AttackCount"));
  // Adds one attack at level 2 only. Level 1 stays at 1000 and passes, and the error has to name
  // level 2.
  cfg.Overrides = {Override({"classes:x"}, Value(2), 0, 1)};
  rows = classProgressionRows(p.ctx, "1-2", {}, "classes:x", bare, cfg);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(), "class progression level 2 attack count 1001 exceeds 1000");
  // The cap must refuse such a count before a sequence with two billion entries is built.
  cfg.Attacks = 2000000000;
  cfg.Overrides.clear();
  rows = classProgressionRows(p.ctx, "1", {}, "classes:x", bare, cfg);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(), "class progression level 1 attack count 2000000000 exceeds 1000");

  // The largest range still builds; hit points wrap instead of overflowing.
  rows = classProgressionRows(p.ctx, "1-1000", {}, "classes:x", Obj(R"({"HitDie":4611686018427387904})"), {});
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1000u);
  EXPECT_EQ(JSON((*rows)[1].at("HPMax")), "-9223372036854775808");
  EXPECT_EQ(JSON((*rows)[3].at("HPMax")), "0");
}

TEST(ClassProgressionRows, NotesAndSpellcasting) {
  ProgressionContext p;
  // A note given as a number is an id to look up here; level_2 below refers to it with 500.
  p.ctx.dialog["500"] = "Dialog note";
  // Level 5 has a note under "5" and another under "level_5". The plain number wins, and its text
  // is trimmed.
  const Value::Object cls =
      Obj(R"({"SpellCaster":"0","ArcSpellLvlMod":2,"SpellGainTable":"cls_spgn_wiz",)"
          R"("meta":{"wiki":{"progression_notes":{"5":" Plain ","level_5":"Keyed","level_2":500}}}})");
  auto rows = classProgressionRows(p.ctx, "1-6", {}, "classes:pm", cls, {});
  ASSERT_TRUE(rows) << rows.error().text();
  std::vector<std::string> notes, adv;
  for (const auto& r : *rows) {
    notes.push_back(r.at("Notes").str());
    adv.push_back(r.at("SpellcastingAdvancementNote").str());
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"", "Dialog note", "", "", "Plain", ""}));
  const std::string arc = "+1 level of existing arcane spellcasting class";
  // An ArcSpellLvlMod of 2 advances at the odd levels, so the even ones have an empty note.
  EXPECT_EQ(adv, (std::vector<std::string>{arc, "", arc, "", arc, ""}));
  // Not a spellcaster: no spell fields from its table flags.
  EXPECT_EQ(JSON((*rows)[0].at("HasSpellProgression")), "false");
  EXPECT_EQ(JSON((*rows)[0].at("SpellsPerDay0")), R"("")");

  // A list gives its notes by position, so the third entry belongs to level 3. Level 4 lies past
  // its end and falls back to the Notes field, which is kept untrimmed.
  const Value::Object listed = Obj(R"({"meta":{"wiki":{"progression_notes":["a","b","c"]}},"Notes":" "})");
  rows = classProgressionRows(p.ctx, "3-4", {}, "classes:x", listed, {});
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(JSON((*rows)[0].at("Notes")), R"("c")");
  EXPECT_EQ(JSON((*rows)[1].at("Notes")), R"(" ")");

  // A spellcaster: spells per day by spell level, "****" as the empty text.
  const Value::Object wiz = Obj(R"({"SpellCaster":"1","ArcSpellLvlMod":1,"SpellGainTable":"cls_spgn_wiz"})");
  rows = classProgressionRows(p.ctx, "1-3", {}, "classes:wiz", wiz, {});
  ASSERT_TRUE(rows) << rows.error().text();
  const Value::Object& one = (*rows)[0];
  // ArcSpellLvlMod 1 would advance at every level, but a class that casts spells itself gets no
  // such note.
  EXPECT_EQ(JSON(one.at("SpellcastingAdvancementNote")), R"("")");
  EXPECT_EQ(JSON(one.at("HasSpellProgression")), "true");
  EXPECT_EQ(JSON(one.at("HasSpellsPerDay")), "true");
  EXPECT_EQ(JSON(one.at("HasSpellsKnown")), "false");
  EXPECT_EQ(JSON(one.at("SpellsPerDay0")), R"("")");
  EXPECT_EQ(JSON(one.at("SpellsPerDay1")), R"("1")");
  // The row for level 1 holds "****" for spell level 0 and 1 for spell level 1. The empty text
  // keeps its place in the list.
  EXPECT_EQ(JSON(one.at("SpellsPerDayByLevel")), R"(["","1"])");
  EXPECT_EQ(JSON(one.at("SpellsKnownByLevel")), "[]");
  // This row has the spell levels 0, 1 and 10. The list closes the gap, so a position in it is not
  // always the spell level; the fields with the number in their name are exact.
  EXPECT_EQ(JSON((*rows)[1].at("SpellsPerDayByLevel")), R"(["4","2","1"])");
  EXPECT_EQ(JSON((*rows)[1].at("SpellsPerDay10")), R"("1")");
  // The table has no row for level 3, so the list is empty and the numbered fields are absent
  // rather than blank.
  EXPECT_EQ(JSON((*rows)[2].at("SpellsPerDayByLevel")), "[]");
  EXPECT_FALSE((*rows)[2].contains("SpellsPerDay0"));
}

TEST(ClassProgressionRows, SpellcastingAdvancementRates) {
  // The first advance comes at half the rate, rounded up, and then one follows every `mod` levels:
  // a rate of 3 gives 2, 5, 8, 11. Zero and text never advance, and the largest integer must not
  // overflow into a match.
  struct Case {
    std::string mod;
    std::vector<int64_t> levels;  // the levels 1-12 that advance
  } cases[] = {
      {"1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"2", {1, 3, 5, 7, 9, 11}},
      {"3", {2, 5, 8, 11}},
      {"4", {2, 6, 10}},
      {"0", {}},
      {"\"x\"", {}},
      {"9223372036854775807", {}},
  };
  for (const auto& c : cases) {
    // The value is pasted into the JSON as it is, so the text case has to bring its own quotes.
    const Value::Object row = Obj(R"({"DivSpellLvlMod":)" + c.mod + "}");
    std::vector<int64_t> got;
    for (int64_t l = 1; l <= 12; ++l) {
      if (advancesSpellcastingAtLevel(row, "DivSpellLvlMod", l)) got.push_back(l);
    }
    EXPECT_EQ(got, c.levels) << c.mod;
  }
  // The arcane part comes first although the row names the divine field first.
  EXPECT_EQ(classSpellcastingAdvancementNote(Obj(R"({"DivSpellLvlMod":1,"ArcSpellLvlMod":1})"), 1),
            "+1 level of existing arcane spellcasting class; +1 level of existing divine spellcasting class");
  // Level 0 lies before the first level, so even a rate of 1 gives no note.
  EXPECT_EQ(classSpellcastingAdvancementNote(Obj(R"({"DivSpellLvlMod":1})"), 0), "");
}

}  // namespace
}  // namespace kilncraft::topdata

// ---------------------------------------------------------------- rendering

namespace kilncraft::topdata {
namespace {

// A fighter page ready to render configured tables, on top of the tables of ProgressionContext.
// The definitions come from YAML text, so a test states just the tables it needs and calls Render
// with a name. The page holds a pointer to the member `fighter`, so a copy of this struct would
// still point into the original.
struct TableContext : ProgressionContext {
  Value::Object fighter = Obj(
      R"({"Label":"Fighter","Name":"Fighter","AttackBonusTable":"cls_atk_1","HitDie":10,)"
      R"("SavingThrowTable":"cls_savthr_fight","FeatsTable":"cls_feat_fight","SkillPointBase":2,"PrimaryAbil":"STR"})");
  wikiTableContext page;
  explicit TableContext(const std::string& tablesYAML) {
    // The path is not read here. It shows up in the error for a table that is not defined.
    ctx.wikiTablesPath = "wiki/tables.yaml";
    auto defs = parseWikiTableDefinitions(tablesYAML, ctx.wikiTablesPath);
    // A constructor cannot use the ASSERT macros, because they return a value, so the failure is
    // recorded here and the condition below guards the access.
    EXPECT_TRUE(defs) << defs.error().text();
    if (defs) {
      // Parsing leaves texts untrimmed, so each definition is normalised before the renderer sees
      // it.
      for (auto& [name, def] : *defs) ctx.wikiTableDefinitions.emplace(name, normalizedWikiTableDefinition(std::move(def)));
    }
    page.PageID = "classes:fighter";
    page.Category = "classes";
    page.Key = "classes:fighter";
    page.Title = "Fighter";
    page.Status = "vanilla";
    page.Row = &fighter;
  }
  base::Result<std::string> Render(std::string_view table) {
    return renderConfiguredWikiTable(ctx, "wiki/templates/pages/classes.html", table, page);
  }
};


TEST(RenderConfiguredWikiTable, LayoutWithAGroup) {
  TableContext t{std::string(testing::kProgressionLayoutYAML)};
  auto html = t.Render("progression");
  ASSERT_TRUE(html) << html.error().text();
  // Level has no children and spans both header rows, while Saves spans its two columns. The
  // blanks around the class name in the YAML are gone.
  EXPECT_EQ(*html, testing::kProgressionLayoutHTML);
}

TEST(RenderConfiguredWikiTable, HiddenColumnsAttributesAndEmptyCells) {
  // The row condition drops level 2 of the three. Hidden goes because its condition names an
  // unknown field, and Group goes with its only child.
  TableContext t{R"(
tables:
  t:
    source: class_progression
    rows: {levels: "1-3", when: "{{ Level != 2 }}"}
    columns:
      - {key: L, label: "<L>", value: "{{Level}}", class: " c ", style: "s\"", header_class: hc, header_style: hs}
      - {key: Hidden, value: x, when: "{{ Missing }}"}
      - {key: Shown, value: "{{ BAB }}", when: "{{ GrantedFeats }}"}
      - key: Group
        children:
          - {key: Gone, value: x, when: "{{ false }}"}
      - {key: E1, label: " ", value: "{{ Notes }}", empty: "<none>"}
      - {key: E2, empty: "<b>", allow_wiki_markup: true}
      - {key: M, value: "{{ \"[[a|<b>]]\" }}", allow_wiki_markup: true}
)"};
  auto html = t.Render("t");
  ASSERT_TRUE(html) << html.error().text();
  // With Group gone there is just one header row and no rowspan. E1 has a blank label and falls
  // back to its key. Its empty text is escaped, while E2 and M allow markup and are written as
  // they are.
  EXPECT_EQ(*html,
            "<table>\n"
            "  <thead>\n"
            "    <tr><th scope=\"col\" class=\"hc\" style=\"hs\">&lt;L&gt;</th><th scope=\"col\">Shown</th>"
            "<th scope=\"col\">E1</th><th scope=\"col\">E2</th><th scope=\"col\">M</th></tr>\n"
            "  </thead>\n"
            "  <tbody>\n"
            "    <tr><td class=\"c\" style=\"s&#34;\">1</td><td>+1</td><td>&lt;none&gt;</td><td><b></td>"
            "<td>[[a|<b>]]</td></tr>\n"
            "    <tr><td class=\"c\" style=\"s&#34;\">3</td><td>+3</td><td>&lt;none&gt;</td><td><b></td>"
            "<td>[[a|<b>]]</td></tr>\n"
            "  </tbody>\n"
            "</table>");
}

// HTML that an expression makes (alignments linked as anchors) is written
// as it is, like everywhere else on a page; texts are escaped.
TEST(RenderConfiguredWikiTable, HTMLValuesStayHTML) {
  TableContext t{R"(
tables:
  t:
    source: class_progression
    rows: {levels: "1"}
    columns:
      - {key: A, value: "{{ alignments(\"LG\") }}"}
      - {key: B, value: "{{ \"<i>\" }}"}
)"};
  // The placeholder is replaced by the name of the alignment with an underscore, so "LG" links to
  // Alignments/Lawful_Good.
  t.ctx.alignmentLinkPattern = "Alignments/{alignment}";
  t.ctx.alignmentLinkFormat = "html_anchor";
  auto html = t.Render("t");
  ASSERT_TRUE(html) << html.error().text();
  // Both cells come from expressions without allow_wiki_markup. The anchor is kept because the
  // function returns it as HTML, while the quoted text is escaped.
  EXPECT_NE(html->find("<tr><td><a class=\"wiki-internal-link\" href=\"Alignments/Lawful_Good\">Lawful Good</a></td>"
                       "<td>&lt;i&gt;</td></tr>"),
            std::string::npos)
      << *html;
}

TEST(RenderConfiguredWikiTable, NothingToShow) {
  // The first four tables each end up empty in another way: the table condition fails, no row
  // passes, no column is left, or the fighter has no spells. The last two have something to show,
  // so an empty result is not simply the rule here.
  TableContext t{R"(
tables:
  off: {source: class_progression, when: "{{ Label == \"Wizard\" }}", columns: [{key: A}]}
  norows: {source: class_progression, rows: {when: "{{ Level > 99 }}"}, columns: [{key: A}]}
  nocols: {source: class_progression, columns: [{key: A, when: "{{ false }}"}, {key: G, children: [{key: C, when: "0"}]}]}
  spells: {source: spell_progression, columns: [{key: A}]}
  summary: {source: class_summary, columns: [{key: L, value: "{{Label}}"}]}
  feats: {source: " class_feats ", columns: [{key: F, value: "{{FeatKey}}"}]}
)"};
  for (const char* name : {"off", "norows", "nocols", "spells"}) {
    auto html = t.Render(name);
    ASSERT_TRUE(html) << name << ": " << html.error().text();
    // The result is an empty text and not a table without rows.
    EXPECT_EQ(*html, "") << name;
  }
  auto summary = t.Render("summary");
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_NE(summary->find("<td>Hit Die</td>"), std::string::npos) << *summary;
  // The source of this table is written with blanks around it and must still be recognised.
  auto feats = t.Render("feats");
  ASSERT_TRUE(feats) << feats.error().text();
  EXPECT_NE(feats->find("<td>feat:power_attack</td>"), std::string::npos) << *feats;
  // Another category: nothing, for every known source.
  t.page.Category = "feat";
  for (const char* name : {"summary", "feats", "norows"}) {
    auto html = t.Render(name);
    ASSERT_TRUE(html) << name << ": " << html.error().text();
    EXPECT_EQ(*html, "") << name;
  }
}

TEST(RenderConfiguredWikiTable, Errors) {
  // Each table has one fault. The attacks table gets past the checks on loading, because 5000 is
  // positive, and fails only when its rows are built.
  TableContext t{R"(
tables:
  bogus: {source: " bogus ", columns: [{key: A}]}
  range: {source: class_progression, rows: {levels: "4-2"}, columns: [{key: A}]}
  cell: {source: class_progression, rows: {levels: "1"}, columns: [{key: A, value: "{{ Nope }}"}]}
  rowcond: {source: class_progression, rows: {levels: "1", when: "{{ Nope }}"}, columns: [{key: A}]}
  when: {source: class_progression, when: "{{ Nope }}", columns: [{key: A}]}
  colwhen: {source: class_progression, rows: {levels: "1"}, columns: [{key: A, value: a}, {key: B, when: "{{ Nope }}"}]}
  attacks: {source: class_progression, rows: {levels: "1"}, attacks: {mode: fixed, attacks: 5000}, columns: [{key: A}]}
)"};
  // The messages name the table, the page and the failing expression as written. The condition of
  // a whole table is the exception and gives the bare error, and an undefined table also names the
  // template and the definitions file.
  struct Case {
    std::string table, want;
  } cases[] = {
      {"bogus", "render wiki table bogus for classes:fighter: unknown source \" bogus \""},
      {"range", "render wiki table range for classes:fighter: bad row range \"4-2\""},
      {"cell", "render wiki table cell for classes:fighter column A expression \"{{ Nope }}\": missing field \"Nope\""},
      {"rowcond", "render wiki table rowcond for classes:fighter row condition \"{{ Nope }}\": missing field \"Nope\""},
      {"when", "missing field \"Nope\""},
      {"attacks", "render wiki table attacks for classes:fighter: class progression level 1 attack count 5000 "
                  "exceeds 1000"},
      {"missing", "render wiki template wiki/templates/pages/classes.html for classes:fighter: missing table "
                  "definition \"missing\" in wiki/tables.yaml"},
  };
  for (const auto& c : cases) {
    auto html = t.Render(c.table);
    ASSERT_FALSE(html) << c.table;
    EXPECT_EQ(html.error().text(), c.want);
  }
  // A column condition that cannot be evaluated hides the column.
  auto html = t.Render("colwhen");
  ASSERT_TRUE(html) << html.error().text();
  EXPECT_EQ(html->find("B</th>"), std::string::npos) << *html;
  // An unknown source fails on any page.
  t.page.Category = "feat";
  EXPECT_FALSE(t.Render("bogus"));
}

TEST(WikiTableHeaders, OnlyTwoLevelsAndLeavesInOrder) {
  // Two columns: A stands alone, and G holds X and Y, where Y has the children Y1 and Y2.
  std::vector<wikiTableColumn> cols(2);
  cols[0].Key = "A";
  cols[1].Key = "G";
  cols[1].Children.resize(2);
  cols[1].Children[0].Key = "X";
  cols[1].Children[1].Key = "Y";
  cols[1].Children[1].Children.resize(2);
  cols[1].Children[1].Children[0].Key = "Y1";
  cols[1].Children[1].Children[1].Key = "Y2";
  const wikiTableHeaders h = buildWikiTableHeaders(cols);
  ASSERT_EQ(h.Rows.size(), 2u);
  // The colspan of G counts the leaves X, Y1 and Y2 and not its two direct children.
  EXPECT_EQ(base::JoinStrings(h.Rows[0], ""),
            R"(<th scope="col" rowspan="2">A</th><th scope="colgroup" colspan="3">G</th>)");
  EXPECT_EQ(base::JoinStrings(h.Rows[1], ""), R"(<th scope="col">X</th><th scope="col">Y</th>)");
  std::vector<std::string> leaves;
  for (const auto* c : h.Leaves) leaves.push_back(c->Key);
  // Leaves come depth first from left to right, which is the order of the cells in a body row.
  EXPECT_EQ(leaves, (std::vector<std::string>{"A", "X", "Y1", "Y2"}));

  // Each field takes its first value that is not empty. For a the 0 is passed over in favour of 2,
  // b keeps "x", and c has only "****" and an empty list, so it is left out.
  const Value::Object agg = aggregateWikiTableVisibilityRow({Obj(R"({"a":0,"b":"x","c":"****"})"),
                                                              Obj(R"({"a":2,"b":"y","c":[]})")});
  EXPECT_EQ(JSON(Value(agg)), R"({"a":2,"b":"x"})");
  // Blanks are looked at only to decide whether the text is empty; a text that is used keeps them.
  EXPECT_EQ(defaultStringValue(" a ", "f"), " a ");
  EXPECT_EQ(defaultStringValue(" \t", "f"), "f");
  // The attribute brings its own leading blank, so it can be put directly behind a tag name.
  EXPECT_EQ(attrClass(" a&b "), " class=\"a&amp;b\"");
  // A blank value gives no attribute at all.
  EXPECT_EQ(attrStyle("  "), "");
}

}  // namespace
}  // namespace kilncraft::topdata
