// Class feat table expansion: masterfeat children, successor chains, the
// injection rules, and the indexes against plain scans of the key maps.
#include "topdata/generation/internal/class_feat_rules.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "project/settings.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/driver/project_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;

// Key maps in memory: rows by key with their ids, and keys known only by id
// (as from a migration snapshot).
struct Maps {
  // A deque, because keyToRow points into it: emplace_back on a deque leaves earlier elements
  // where they are, while a growing vector would move them and leave the pointers dangling.
  // Copying a Maps would leave the copy's keyToRow pointing at the rows of the source.
  std::deque<Value::Object> rows;
  lockData keyToID;
  keyRowMap keyToRow;

  // A row from JSON holding "key" and "id".
  void row(std::string_view json) {
    Value::Object& r = rows.emplace_back(Obj(json));
    const std::string& key = r.at("key").str();
    keyToID[key] = static_cast<int64_t>(r.at("id").number());
    keyToRow[key] = &r;  // a view of the row's own text
  }
  // Enters an id without a row, so keyToRow knows nothing of the key. Using the exact spelling of
  // a key added by row() would overwrite that row's id.
  void id(const std::string& key, int64_t id) { keyToID[key] = id; }
};

std::vector<Value::Object> Rows(std::initializer_list<std::string_view> json) {
  std::vector<Value::Object> out;
  for (auto j : json) out.push_back(Obj(j));
  return out;
}

// "<id>:<FeatIndex id>:<FeatLabel>" per row.
std::vector<std::string> Summary(const std::vector<Value::Object>& rows) {
  // Absent members show as "-". A FeatIndex that is plain text has no "id" to find, so the row
  // {"FeatIndex":"x"} in sixth place reads "5:-:-".
  std::vector<std::string> out;
  for (const auto& r : rows) {
    const Value* index = findMember(r, "FeatIndex");
    const Value* feat = index != nullptr ? index->find("id") : nullptr;
    const Value* label = findMember(r, "FeatLabel");
    out.push_back(base::Sprintf("%s:%s:%s", goValueText(r.at("id")), feat ? goValueText(*feat) : "-",
                                label ? goValueText(*label) : "-"));
  }
  return out;
}

// The inputs of one expansion, with defaults that suit most tests: no class skills, no configured
// rules, injections on, class fighter. A test changes the fields between runs and runs again;
// nothing is carried over from one run to the next.
struct Expand {
  Maps m;
  classSkillSet skills;
  project::TopDataClassFeatInjectionConfig injections;
  std::vector<project::TopDataClassFeatGlobalRule> racial;
  // False stands for a table that brings its own global injections: the global and class-skill
  // rules are then left out, but the racial ones still run.
  bool apply = true;
  std::string classKey = "classes:fighter";

  base::Result<std::vector<Value::Object>> run(const std::vector<Value::Object>& rows) {
    // Built anew for each run, so rows added or changed in m since the last run are seen. The
    // indexes are made from the maps and do not outlive this call.
    classFeatIndexes ix(m.keyToID, m.keyToRow);
    // The rules as the run reads them (padded configuration trimmed once).
    return expandClassesFeatRows(rows, ix, skills, apply, classKey, project::NormalizedClassFeatInjections(injections),
                                 racial);
  }
  // Turns a failure into a one-element list, so a test can compare rows and errors with the same
  // kind of expectation and a failed run prints its message.
  std::vector<std::string> summary(const std::vector<Value::Object>& rows) {
    auto got = run(rows);
    if (!got) return {"error: " + got.error().text()};
    return Summary(*got);
  }
};

using Strings = std::vector<std::string>;

// A row naming a masterfeat is replaced by one row per child feat the class may use, sorted by
// feat id and not by key. Here the children of id 4 come out as 20, 21, 30, 31, 50, 51, 53, 54,
// and the output ids are numbered afresh from 0.
TEST(ClassFeatExpansion, MasterfeatChildren) {
  Expand e;
  e.m.row(R"({"key":"masterfeats:weapon_focus","id":4})");
  e.m.row(R"({"key":"masterfeats:empty","id":5})");
  // Children by MASTERFEAT in every form; ids out of key order.
  e.m.row(R"({"key":"feat:wf_club","id":30,"LABEL":" WFClub ","MASTERFEAT":4})");
  e.m.row(R"({"key":"feat:wf_axe","id":31,"LABEL":"WFAxe","MASTERFEAT":"4"})");
  // The key differs from the stored one in case, so this child is found only if the reference is
  // brought to its canonical spelling before it is compared.
  e.m.row(R"({"key":"feat:wf_bow","id":20,"LABEL":"WFBow","MASTERFEAT":{"id":"masterfeats:Weapon_Focus"}})");
  e.m.row(R"({"key":"feat:wf_dart","id":21,"MASTERFEAT":{"id":"masterfeats:4"}})");
  // Not children: a key text, a padded number text, another masterfeat.
  e.m.row(R"({"key":"feat:wf_no1","id":40,"MASTERFEAT":"masterfeats:weapon_focus"})");
  e.m.row(R"({"key":"feat:wf_no2","id":41,"MASTERFEAT":" 4"})");
  e.m.row(R"({"key":"feat:wf_no3","id":42,"MASTERFEAT":6})");
  // Usable by the class only through MinLevelClass.
  e.m.row(R"({"key":"classes:fighter","id":3})");
  // ALLCLASSESCANUSE of 0 restricts the feat, and MinLevelClass then has to refer to the class
  // being expanded, by key as here or by id text as in the next row.
  e.m.row(R"({"key":"feat:wf_mine","id":50,"MASTERFEAT":4,"ALLCLASSESCANUSE":"0","MinLevelClass":{"id":"classes:fighter"}})");
  e.m.row(R"({"key":"feat:wf_byid","id":51,"MASTERFEAT":4,"ALLCLASSESCANUSE":0,"MinLevelClass":"3"})");
  e.m.row(R"({"key":"feat:wf_theirs","id":52,"MASTERFEAT":4,"ALLCLASSESCANUSE":"0","MinLevelClass":"classes:wizard"})");
  // Neither -0.0 nor a blank text counts as the 0 that restricts a feat, so this child and the
  // next stay usable although they have no MinLevelClass.
  e.m.row(R"({"key":"feat:wf_minus0","id":53,"MASTERFEAT":4,"ALLCLASSESCANUSE":-0.0})");
  e.m.row(R"({"key":"feat:wf_blank","id":54,"MASTERFEAT":4,"ALLCLASSESCANUSE":" "})");
  // Configuring any global feat switches the default rules off. The feat named here has no row, so
  // the rule itself adds nothing and the output holds just the authored rows.
  e.injections.GlobalFeats = {{.Feat = "feat:none"}};  // no defaults

  // The label "M" is the fallback: a child with a LABEL takes that, trimmed, and one without keeps
  // "M". The second masterfeat has no children, so its row must pass through instead of vanishing.
  const auto rows = Rows({R"({"FeatIndex":{"id":"masterfeats:weapon_focus","filter":"x"},"FeatLabel":"M","List":"0"})",
                          R"({"FeatIndex":{"id":"masterfeats:empty"},"FeatLabel":"E"})"});
  auto got = e.run(rows);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(Summary(*got), (Strings{"0:feat:wf_bow:WFBow", "1:feat:wf_dart:M", "2:feat:wf_club:WFClub",
                                    "3:feat:wf_axe:WFAxe", "4:feat:wf_mine:M", "5:feat:wf_byid:M", "6:feat:wf_minus0:M",
                                    "7:feat:wf_blank:M", "8:masterfeats:empty:E"}));
  // The filter is dropped; other members are copied as JSON copies them.
  EXPECT_EQ(JSON(Value((*got)[0])), R"({"FeatIndex":{"id":"feat:wf_bow"},"FeatLabel":"WFBow","List":"0","id":0})");
  // The given rows are not touched.
  EXPECT_EQ(JSON(Value(rows[1])), R"({"FeatIndex":{"id":"masterfeats:empty"},"FeatLabel":"E"})");

  // Without a class key no restricted child is usable.
  e.classKey = "";
  // Of the eight children found before, the two restricted ones (50 and 51) drop out, which leaves
  // six.
  EXPECT_EQ(e.summary(Rows({R"({"FeatIndex":{"id":"masterfeats:weapon_focus"}})"})).size(), 6u);

  EXPECT_EQ(e.summary(Rows({R"({"FeatIndex":{"id":"masterfeats:nope"}})"})),
            Strings{"error: unknown masterfeat reference \"masterfeats:nope\""});
}

// No rules are configured here, so the default ones run. The default global feats have no rows in
// these maps and are skipped, which leaves the two skill masterfeats to show their effect.
TEST(ClassFeatExpansion, ClassSkillMasterfeats) {
  Expand e;
  e.m.row(R"({"key":"masterfeats:skill_focus","id":0})");
  e.m.row(R"({"key":"masterfeats:greater_skill_focus","id":1})");
  e.m.row(R"({"key":"skills:hide","id":5})");
  e.m.row(R"({"key":"skills:spot","id":6})");
  e.m.row(R"({"key":"feat:sf_hide","id":10,"LABEL":"SFHide","MASTERFEAT":0,"REQSKILL":{"id":"skills:hide"}})");
  // REQSKILL is read as text: the padded number resolves through id 5 to skills:hide. The JSON
  // number 5 two rows below names no skill, so that feat is never matched, and the bare "hide" at
  // the end gets the skills: prefix.
  e.m.row(R"({"key":"feat:sf_hide2","id":11,"LABEL":"SFHide2","MASTERFEAT":0,"REQSKILL":" 5 "})");
  e.m.row(R"({"key":"feat:sf_spot","id":12,"LABEL":"SFSpot","MASTERFEAT":0,"REQSKILL":"skills:spot"})");
  e.m.row(R"({"key":"feat:sf_none","id":13,"MASTERFEAT":0,"REQSKILL":5})");
  e.m.row(R"({"key":"feat:gsf_hide","id":20,"LABEL":"GSFHide","MASTERFEAT":1,"REQSKILL":"hide"})");

  // Through the class-skill table of the resolved-table registry.
  std::map<std::string, resolvedTable> tables;
  // Only the first row yields a class skill: ClassSkill has to be the text "1", so the number 1
  // does not count, and an empty skill id is passed over.
  const std::vector<Value::Object> skillRows =
      Rows({R"({"SkillIndex":{"id":"skills:hide"},"ClassSkill":"1"})", R"({"SkillIndex":{"id":"skills:spot"},"ClassSkill":1})",
            R"({"SkillIndex":{"id":""},"ClassSkill":"1"})"});
  tables["classes/skills:fighter"].Rows = skillRows;
  e.skills = buildClassSkillsIndex(tables, "classes:fighter");
  EXPECT_EQ(e.skills, (classSkillSet{"skills:hide"}));
  // The class key and the key of its skill table lead to the same set. A class without a table
  // gives an empty set, not an error.
  EXPECT_EQ(buildClassSkillsIndex(tables, "classes/skills:fighter"), e.skills);
  EXPECT_TRUE(buildClassSkillsIndex(tables, "classes:wizard").empty());

  const auto authored = Rows({R"({"FeatIndex":{"id":"masterfeats:skill_focus","filter":"classskills"},"List":"9"})"});
  // With no authored rows the injected ones stand alone, in rule order: skill focus with its two
  // hide feats, then greater skill focus. feat:sf_spot is missing because spot is not a class
  // skill.
  EXPECT_EQ(e.summary({}), (Strings{"0:feat:sf_hide:SFHide", "1:feat:sf_hide2:SFHide2", "2:feat:gsf_hide:GSFHide"}));
  auto got = e.run({});
  ASSERT_TRUE(got);
  EXPECT_EQ(JSON(Value((*got)[0])),
            R"({"FeatIndex":{"id":"feat:sf_hide"},"FeatLabel":"SFHide","GrantedOnLevel":"-1","List":"1","OnMenu":"0","id":0})");
  // The two default rules differ in the level they grant at: "-1" for skill focus above, "12" for
  // greater skill focus.
  EXPECT_EQ(JSON(Value((*got)[2]).object().at("GrantedOnLevel")), R"("12")");
  // An authored masterfeat row keeps its own rule from applying.
  EXPECT_EQ(e.summary(authored),
            (Strings{"0:feat:gsf_hide:GSFHide", "1:feat:sf_hide:SFHide", "2:feat:sf_hide2:SFHide2"}));

  // Without class skills the filtered row disappears and no rule runs.
  e.skills.clear();
  // An empty skill set is not taken as "no filter": the authored row matches no child and is
  // removed, where an unfiltered masterfeat without children would have stayed.
  EXPECT_EQ(e.summary(authored), Strings{});
  // A masterfeat rule for an unknown masterfeat fails once there are class skills.
  e.skills = {"skills:hide"};
  e.injections.ClassSkillMasterfeats = {{.Masterfeat = " masterfeats:nope "}};
  EXPECT_EQ(e.summary({}), Strings{"error: unknown masterfeat reference \"masterfeats:nope\""});
}

// The successors filter turns a row into the named feat followed by its chain of SUCCESSOR links.
// The links here are a key, a number and a padded "****", which ends the chain, so a leads to b
// and then c.
TEST(ClassFeatExpansion, SuccessorChains) {
  Expand e;
  e.injections.GlobalFeats = {{.Feat = "feat:none"}};
  e.m.row(R"({"key":"feat:a","id":0,"LABEL":"A","SUCCESSOR":"feat:b"})");
  e.m.row(R"({"key":"feat:b","id":1,"LABEL":"B","SUCCESSOR":2})");
  e.m.row(R"({"key":"feat:c","id":2,"LABEL":"C","SUCCESSOR":" **** "})");
  // A snapshot key with the same id, smaller in byte order, has no row: the
  // key with a row wins.
  e.m.id("feat:a_c_old", 2);
  const auto chain = Rows({R"({"FeatIndex":{"id":"feat:a","filter":"successors"},"FeatLabel":"X"})"});
  EXPECT_EQ(e.summary(chain), (Strings{"0:feat:a:A", "1:feat:b:B", "2:feat:c:C"}));

  // A chain that ends at a key without a row; a head without a row stays.
  e.m.row(R"({"key":"feat:d","id":3,"SUCCESSOR":{"id":"e"}})");
  // feat:d has a successor that resolves to no row, so the chain stops at d, which has no LABEL
  // and keeps "X". feat:zz is itself unknown and is still returned, without a label.
  EXPECT_EQ(e.summary(Rows({R"({"FeatIndex":{"id":"feat:d","filter":"successors"},"FeatLabel":"X"})",
                            R"({"FeatIndex":{"id":"feat:zz","filter":"successors"}})"})),
            (Strings{"0:feat:d:X", "1:feat:zz:-"}));

  // rows[2] is feat:c, the third row added. Its new successor, id 0, is feat:a, which closes the
  // loop a, b, c, a. The walk has to notice the repeat, or it would never end. The edit reaches
  // the run because keyToRow points at this very row.
  e.m.rows[2].insert_or_assign("SUCCESSOR", Value(Value::Object{{"id", Value(0.0)}}));
  EXPECT_EQ(e.summary(chain), Strings{"error: successor chain cycles at \"feat:a\""});
}

// A keyed row that becomes several rows: the copies must not share the key
// the resolver tells rows apart by; a row that stays one keeps it.
TEST(ClassFeatExpansion, KeysOfRowsThatBecomeSeveral) {
  Expand e;
  e.injections.GlobalFeats = {{.Feat = "feat:none"}};
  e.m.row(R"({"key":"masterfeats:two","id":0})");
  e.m.row(R"({"key":"masterfeats:one","id":1})");
  // feat:a has a successor and shares masterfeat 0 with feat:b, so both kinds of expansion can
  // give two rows. feat:b ends its chain and feat:c is the sole child of masterfeat 1, which gives
  // the cases where one row stays one.
  e.m.row(R"({"key":"feat:a","id":0,"LABEL":"A","SUCCESSOR":"feat:b","MASTERFEAT":0})");
  e.m.row(R"({"key":"feat:b","id":1,"LABEL":"B","MASTERFEAT":0})");
  e.m.row(R"({"key":"feat:c","id":2,"LABEL":"C","MASTERFEAT":1})");
  struct Case {
    const char* row;
    Strings keys;  // of the expanded rows, "-" for none
  } cases[] = {
      {R"({"key":"cf:a","FeatIndex":{"id":"feat:a","filter":"successors"}})", {"-", "-"}},
      {R"({"key":"cf:m","FeatIndex":{"id":"masterfeats:two"}})", {"-", "-"}},
      {R"({"key":"cf:b","FeatIndex":{"id":"feat:b","filter":"successors"}})", {"cf:b"}},
      {R"({"key":"cf:o","FeatIndex":{"id":"masterfeats:one"}})", {"cf:o"}},
      {R"({"key":"cf:c","FeatIndex":{"id":"feat:c"}})", {"cf:c"}},
  };
  for (const Case& c : cases) {
    auto got = e.run(Rows({c.row}));
    ASSERT_TRUE(got) << got.error().text();
    Strings keys;
    // What decides is the number of rows that come out, not whether a filter or masterfeat was
    // used: "cf:b" has the successors filter and keeps its key because its chain has one member.
    for (const Value::Object& r : *got) keys.push_back(r.contains("key") ? r.at("key").str() : "-");
    EXPECT_EQ(keys, c.keys) << c.row;
  }
}

// Injected rows are placed ahead of the authored ones, global feats first and racial ones after
// them. Whether a feat is already there is decided without regard to case or underscores, so an
// authored feat:Power_Attack holds back the default feat:powerattack.
TEST(ClassFeatExpansion, InjectionRules) {
  Expand e;
  e.m.row(R"({"key":"feat:powerattack","id":0,"LABEL":"PowerAttack"})");
  e.m.row(R"({"key":"feat:combatexpertise","id":1,"LABEL":"CombatExpertise"})");
  e.m.row(R"({"key":"feat:throw","id":2,"LABEL":"Throw"})");
  e.m.row(R"({"key":"feat:alertness","id":3,"LABEL":"Alertness"})");
  e.m.row(R"({"key":"feat:dodge","id":4,"LABEL":"Dodge"})");

  // Defaults: present feats (in another case or underscore form) are
  // skipped, absent ones too; an authored FeatLabel that is set stays.
  const auto authored = Rows({R"({"FeatIndex":{"id":"feat:Power_Attack"},"FeatLabel":"Own"})",
                              R"({"FeatIndex":{"id":"feat:dodge"},"FeatLabel":" **** "})", R"({"FeatIndex":"x"})"});
  e.racial = {{.Feat = "feat:alertness", .List = "3", .GrantedOnLevel = "99", .OnMenu = "1"}};
  // A label of "****", even padded, counts as unset and is filled from the feat's LABEL, while
  // "Own" is kept. The last row has no feat id to look up and passes through with nothing but a
  // new id.
  EXPECT_EQ(e.summary(authored),
            (Strings{"0:feat:combatexpertise:CombatExpertise", "1:feat:throw:Throw", "2:feat:alertness:Alertness",
                     "3:feat:Power_Attack:Own", "4:feat:dodge:Dodge", "5:-:-"}));
  // A table with global injections gets the racial rules only.
  e.apply = false;
  EXPECT_EQ(e.summary({}), (Strings{"0:feat:alertness:Alertness"}));
  e.apply = true;
  e.racial.clear();

  // Configured rules replace both default lists; conditions see only feats
  // injected by earlier rules.
  e.injections.GlobalFeats = {
      {.Feat = "feat:dodge", .List = " 2 ", .GrantedOnLevel = "1", .OnMenu = "0", .RequirePresent = {"feat:throw"}},
      {.Feat = " feat:Throw ", .List = "0", .GrantedOnLevel = "1", .OnMenu = "1"},
      {.Feat = "feat:alertness", .RequirePresent = {"feat:THROW"}},
      {.Feat = "feat:powerattack", .UnlessPresent = {"feat:alertness"}},
  };
  auto got = e.run({});
  ASSERT_TRUE(got);
  EXPECT_EQ(Summary(*got), (Strings{"0:feat:throw:Throw", "1:feat:alertness:Alertness"}));
  // The padded " feat:Throw " of the rule comes out as the canonical key feat:throw, and the
  // rule's three values are written as text.
  EXPECT_EQ(JSON(Value((*got)[0])),
            R"({"FeatIndex":{"id":"feat:throw"},"FeatLabel":"Throw","GrantedOnLevel":"1","List":"0","OnMenu":"1","id":0})");
  // Setting either list turns off the defaults of both: with only a class-skill masterfeat
  // configured, no default global feat appears. That rule does not run either, as the skill set is
  // empty, so the unknown masterfeat raises no error.
  e.injections.GlobalFeats.clear();
  e.injections.ClassSkillMasterfeats = {{.Masterfeat = "masterfeats:skill_focus"}};
  EXPECT_EQ(e.summary({}), Strings{});
}

TEST(ClassFeatRules, RacialUsableFeatRules) {
  // Builds a collected dataset with just an output name and rows, which is enough for the rules
  // under test.
  auto table = [](std::string output, std::initializer_list<std::string_view> rows) {
    nativeCollectedDataset d;
    d.Dataset.OutputName = std::move(output);
    d.Rows = Rows(rows);
    return d;
  };
  const std::vector<nativeCollectedDataset> datasets = {
      table("race_feat_elf.2da", {R"({"UsableFeat":1,"FeatIndex":{"id":"feat:alertness"}})",
                                  R"({"usablefeat":"1","FeatIndex":{"id":"feat:dodge"}})",
                                  R"({"UsableFeat":0,"FeatIndex":{"id":"feat:zeal"}})",
                                  R"({"UsableFeat":1,"FeatIndex":"feat:zeal"})"}),
      table("race_feat_dwarf.2da", {R"({"UsableFeat":1.0,"FeatIndex":{"id":"feat:alertness"}})"}),
      table("race_feat_orc.2DA", {R"({"UsableFeat":1,"FeatIndex":{"id":"feat:orc"}})"}),
      table("cls_feat_x.2da", {R"({"UsableFeat":1,"FeatIndex":{"id":"feat:cls"}})"}),
  };
  // Two rules result. Alertness occurs for elf and dwarf but is taken once, and dodge counts
  // although its column name is in lower case. Zeal is refused twice, for UsableFeat 0 and for a
  // FeatIndex without an id; the orc table fails on its upper-case extension and the last one on
  // its prefix.
  auto rules = racialUsableFeatRules(datasets);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Feat, "feat:alertness");
  EXPECT_EQ(rules[1].Feat, "feat:dodge");
  EXPECT_EQ(rules[0].List + "/" + rules[0].GrantedOnLevel + "/" + rules[0].OnMenu, "3/99/1");
}

// A sizeable fixture in which references come in every form, and ids are
// shared between live keys and snapshot keys.
Maps MixedMaps() {
  Maps m;
  // A fixed seed instead of a random source, so a failure can be reproduced by running the test
  // again.
  uint32_t seed = 7;
  // Steps the generator, whose unsigned arithmetic wraps by definition, and returns the value
  // after the comma, from 0 to 999. The first step takes the seed from 7 to 3429651764; shifted
  // right by 8 that is 13397077, so the first result is 77.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  for (int i = 0; i < 6; ++i) m.row(base::Sprintf(R"({"key":"masterfeats:group_%d","id":%d})", i, i));
  for (int i = 0; i < 8; ++i) m.row(base::Sprintf(R"({"key":"skills:skill_%d","id":%d})", i, i));
  for (int i = 0; i < 300; ++i) {
    // Groups 0 to 5 have rows, so a 6 makes a reference to a masterfeat that does not exist.
    const int g = static_cast<int>(next() % 7);
    std::string master;
    switch (next() % 6) {
      case 0: master = base::Sprintf("%d", g); break;
      case 1: master = base::Sprintf(R"("%d")", g); break;
      case 2: master = base::Sprintf(R"({"id":"masterfeats:Group_%d"})", g); break;
      case 3: master = base::Sprintf(R"({"id":"masterfeats:%d"})", g); break;
      case 4: master = base::Sprintf(R"({"id":"feat:f_%d"})", next() % 300); break;
      default: master = R"("****")";
    }
    std::string successor;
    // Numbers run to 319 while the feat keys stop at f_299, so some of the successors named by key
    // lead nowhere.
    switch (next() % 5) {
      case 0: successor = base::Sprintf("%d", next() % 320); break;
      case 1: successor = base::Sprintf(R"(" %d ")", next() % 320); break;
      case 2: successor = base::Sprintf(R"({"id":"feat:f_%d"})", next() % 320); break;
      case 3: successor = base::Sprintf(R"("f_%d")", next() % 320); break;
      default: successor = "null";
    }
    // 300 feats draw from 250 ids, so at least 50 of them repeat an id already taken. Lookups by
    // id therefore have to choose between live keys as well.
    m.row(base::Sprintf(R"({"key":"feat:f_%d","id":%d,"MASTERFEAT":%s,"SUCCESSOR":%s})", i, next() % 250, master,
                        successor));
  }
  // Snapshot keys sharing ids, in other spellings.
  for (int i = 0; i < 100; ++i) m.id(base::Sprintf("feat:F_%d", next() % 300), next() % 320);
  // Ids 0 to 7 also belong to the live skills, so a key with a row competes there with two
  // snapshot keys; id 3, for one, has skill_3, Skill_3 and Skill_13. Ids 8 and 9 are known from
  // snapshot keys alone.
  for (int i = 0; i < 20; ++i) m.id(base::Sprintf("skills:Skill_%d", i), i % 10);
  // The row pointers survive the return: m is either built in place or moved, and moving a deque
  // keeps its elements at their addresses.
  return m;
}

// Compares each index with a plain function or loop that searches the maps directly. A change to
// how references are matched has to be made on both sides, or this test fails.
TEST(ClassFeatIndexes, AgreeWithPlainScans) {
  const Maps m = MixedMaps();
  const classFeatIndexes ix(m.keyToID, m.keyToRow);
  EXPECT_EQ(ix.successors(), buildFeatSuccessorsIndex(m.keyToRow, m.keyToID));
  // Guards against a fixture so poor that two empty results would agree; the total at the end does
  // the same for the children.
  EXPECT_GT(ix.successors().size(), 100u);

  // The range goes past both ends of the ids in use, 0 to 319, so that misses are compared too.
  // The scan takes its id as padded text and reports a miss as an empty string, hence the
  // value_or.
  for (int id = -1; id < 330; ++id) {
    for (std::string_view prefix : {"feat:", "skills:", "masterfeats:"}) {
      const std::string text = base::Sprintf(" %d", id);
      EXPECT_EQ(ix.keyByID(prefix, id).value_or(""), lookupKeyByIDPrefix(m.keyToID, m.keyToRow, prefix, text))
          << prefix << id;
    }
  }
  for (std::string key : {"feat:f_1", "feat:F_1", "feat:f__1", " feat:F_2 ", "feat:nope", "skills:SKILL_3", "x", ""}) {
    EXPECT_EQ(ix.canonical(key), resolveCanonicalDatasetKey(key, m.keyToID)) << key;
  }

  size_t total = 0;
  // Each name must resolve to a key in the maps, since at() below throws otherwise. feat:f_0 is no
  // masterfeat, but some MASTERFEAT cells can point at feats, and both sides have to treat those
  // alike.
  for (std::string master : {"masterfeats:group_0", "masterfeats:Group_3", "masterfeats:group_5", "feat:f_0"}) {
    std::vector<std::pair<int64_t, std::string>> want;
    for (const auto& [key, row] : m.keyToRow) {
      if (key.starts_with("feat:") && rowReferencesMasterfeat(*row, master, m.keyToID)) {
        want.emplace_back(m.keyToID.at(std::string(key)), key);
      }
    }
    // Sorted by id and then by key. The index's list is deliberately compared as it comes, so its
    // order is tested along with its content.
    std::sort(want.begin(), want.end());
    std::vector<std::pair<int64_t, std::string>> got;
    for (const masterfeatChild& c : ix.masterfeatChildren(m.keyToID.at(ix.canonical(master)))) {
      got.emplace_back(c.id, *c.key);
    }
    EXPECT_EQ(got, want) << master;
    total += want.size();
  }
  EXPECT_GT(total, 50u);
}

TEST(ClassFeatReferences, RowRefersToKeyAndReqSkill) {
  Maps m;
  m.row(R"({"key":"classes:fighter","id":4})");
  m.row(R"({"key":"skills:move_silently","id":7})");
  // Sorts before skills:move_silently and shares its id, but has no row, so "7" must still resolve
  // to move_silently. Id 9 below has no key with a row, so there the snapshot key is the answer.
  m.id("skills:a_old", 7);
  m.id("skills:aaa", 9);
  const classFeatIndexes ix(m.keyToID, m.keyToRow);
  // A number is cut to a whole id, so 4.9 refers to 4. Inside an object, "id" or "key" must hold
  // text: {"key":"4"} matches and {"id":4} does not. Text may be padded and in any case, and
  // "****" refers to nothing.
  struct Case {
    const char* value;
    bool want;
  } cases[] = {{"4", true},         {"4.9", true},  {R"("4")", true},   {R"(" classes:Fighter ")", true},
               {R"({"id":"classes:fighter"})", true}, {R"({"key":"4"})", true}, {R"({"id":4})", false},
               {R"("****")", false}, {"5", false},    {"true", false},    {R"("classes:wizard")", false}};
  for (const auto& c : cases) {
    const Value v = testing::Val(c.value);
    EXPECT_EQ(rowRefersToKey(&v, "classes:FIGHTER", ix), c.want) << c.value;
  }
  EXPECT_FALSE(rowRefersToKey(nullptr, "classes:fighter", ix));

  // Text that matches no known skill is still returned as a key: "12" becomes skills:12, and
  // skills:Hide keeps its spelling. An empty result means no skill was named: "****", a JSON
  // number, or the column name in another case.
  struct Skill {
    const char* row;
    const char* want;
  } skills[] = {{R"({"REQSKILL":"7"})", "skills:move_silently"},
                {R"({"REQSKILL":{"id":"9"}})", "skills:aaa"},
                {R"({"REQSKILL":{"id":"****"}})", ""},
                {R"({"REQSKILL":" hide "})", "skills:hide"},
                {R"({"REQSKILL":"skills:Hide"})", "skills:Hide"},
                {R"({"REQSKILL":"12"})", "skills:12"},
                {R"({"REQSKILL":7})", ""},
                {R"({"reqskill":"7"})", ""}};
  for (const auto& s : skills) EXPECT_EQ(resolveReqSkill(Obj(s.row), ix), s.want) << s.row;
}

// The acceptance table through a whole compile.
TEST(ClassFeatCompile, WritesExpandedTable) {
  testing::TopdataProject p;
  // The feat table holds two of the default feats, so no other default can be injected into the
  // class table.
  p.Put("data/feat/base.json",
        R"({"columns":["LABEL"],"rows":[{"key":"feat:powerattack","id":0,"LABEL":"PowerAttack"},)"
        R"({"key":"feat:combatexpertise","id":1,"LABEL":"CombatExpertise"}]})");
  p.Put("data/classes/feats/cls_feat_fight.json",
        R"({"columns":["FeatLabel","FeatIndex","List","GrantedOnLevel","OnMenu"],)"
        R"("rows":[{"FeatIndex":{"id":"feat:powerattack"},"List":"0","GrantedOnLevel":"1","OnMenu":"1"}]})");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  auto text = base::ReadFile(p.Out("2da/cls_feat_fight.2da"));
  ASSERT_TRUE(text);
  // The injected CombatExpertise comes first, with feat id 1 and the default rule's values 0, -1
  // and 1. The authored PowerAttack follows, its FeatLabel filled in from the feat table, and is
  // not injected a second time.
  EXPECT_EQ(*text,
            "2DA V2.0\n\nFeatLabel\tFeatIndex\tList\tGrantedOnLevel\tOnMenu\n"
            "0\tCombatExpertise\t1\t0\t-1\t1\n1\tPowerAttack\t0\t0\t1\t1\n");

  // Feats that race feat tables mark usable join every class table.
  p.Put("data/feat/base.json",
        R"({"columns":["LABEL"],"rows":[{"key":"feat:powerattack","id":0,"LABEL":"PowerAttack"},)"
        R"({"key":"feat:combatexpertise","id":1,"LABEL":"CombatExpertise"},{"key":"feat:alertness","id":2,"LABEL":"Alertness"}]})");
  // Two races mark the same feat, yet the class table below gains one Alertness row, with List 3,
  // level 99 and OnMenu 1, between the default feat and the authored one.
  for (std::string race : {"elf", "dwarf"}) {
    p.Put("data/races/race_feat_" + race + ".json",
          R"({"columns":["FeatIndex","UsableFeat"],"rows":[{"FeatIndex":{"id":"feat:alertness"},"UsableFeat":"1"}]})");
  }
  r = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  text = base::ReadFile(p.Out("2da/cls_feat_fight.2da"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "2DA V2.0\n\nFeatLabel\tFeatIndex\tList\tGrantedOnLevel\tOnMenu\n"
            "0\tCombatExpertise\t1\t0\t-1\t1\n1\tAlertness\t2\t3\t99\t1\n2\tPowerAttack\t0\t0\t1\t1\n");

  p.Put("data/classes/feats/cls_feat_fight.json",
        R"({"columns":["FeatIndex"],"rows":[{"FeatIndex":{"id":"masterfeats:nope"}}]})");
  r = buildNativeUnchecked(p.Load(), {});
  ASSERT_FALSE(r);
  // The compile puts the dataset's name in front of the expansion's own message, so the author can
  // tell which file to open.
  EXPECT_EQ(r.error().text(), "dataset classes/feats/cls_feat_fight: unknown masterfeat reference \"masterfeats:nope\"");
}

// Keyed rows (as 2da-to-json --key-field FeatLabel writes them) that become
// several: each row resolves as itself, ids 0..n-1 once each.
TEST(ClassFeatCompile, KeyedRowsThatBecomeSeveral) {
  testing::TopdataProject p;
  p.Put("data/feat/base.json",
        R"({"columns":["LABEL","SUCCESSOR","MASTERFEAT"],"rows":[)"
        R"({"key":"feat:a","id":0,"LABEL":"A","SUCCESSOR":{"id":"feat:b"}},{"key":"feat:b","id":1,"LABEL":"B"},)"
        R"({"key":"feat:c","id":2,"LABEL":"C","MASTERFEAT":0},{"key":"feat:d","id":3,"LABEL":"D","MASTERFEAT":0}]})");
  p.Put("data/masterfeats/base.json", R"({"columns":["LABEL"],"rows":[{"key":"masterfeats:cd","id":0,"LABEL":"CD"}]})");
  // Two keyed rows that each become two: cf:a follows the successor from A to B, and cf:cd takes
  // the children C and D of masterfeat 0.
  p.Put("data/classes/feats/cls_feat_fight.json",
        R"({"columns":["FeatLabel","FeatIndex","List"],"rows":[)"
        R"({"key":"cf:a","FeatLabel":"a","FeatIndex":{"id":"feat:a","filter":"successors"},"List":"1"},)"
        R"({"key":"cf:cd","FeatLabel":"cd","FeatIndex":{"id":"masterfeats:cd"},"List":"2"}]})");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  auto text = base::ReadFile(p.Out("2da/cls_feat_fight.2da"));
  ASSERT_TRUE(text);
  // The List values 1, 1, 2, 2 show that each copy keeps the other cells of the row it came from,
  // while label and feat id are its own. Had the copies kept a common key, they could not be
  // resolved as separate rows.
  EXPECT_EQ(*text,
            "2DA V2.0\n\nFeatLabel\tFeatIndex\tList\n"
            "0\tA\t0\t1\n1\tB\t1\t1\n2\tC\t2\t2\n3\tD\t3\t2\n");
}

}  // namespace
}  // namespace kilncraft::topdata
