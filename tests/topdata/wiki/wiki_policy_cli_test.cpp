// Data providers and visibility policies through the built program:
// `kilncraft topdata build`, then `kilncraft wiki build --force`.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../driver/project_fixture.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::topdata {
namespace {

namespace fs = std::filesystem;
using testing::TopdataProject;
using testkit::Outcome;
using testkit::Slurp;

// Drives the built program over a scratch project of one class and three feats and compares the
// wiki pages it leaves on disk. The constructor writes the data tables and page templates, run()
// starts the program inside the project, and pages() and indexIDs() read the result back. The test
// compiles the data once, then swaps wiki/data.yaml and wiki/visibility.yaml between forced wiki
// builds. The steps depend on their order: the page maps `open` and `governed`, taken after the
// good builds, are what later steps are compared with.
struct WikiPolicyCLIProject {
  TopdataProject p{"module: {name: Demo, resref: demo}\ntopdata: {source: topdata}\n"};
  WikiPolicyCLIProject() {
    p.Put("base_dialog.json", R"({"entries":{}})");
    // Of these three feats only feat:dodge is named by the fighter's feat table below, so
    // alertness and kick are the ones a policy built on that table has to hide.
    p.Put("data/feat/base.json",
          R"({"columns":["LABEL","FEAT","DESCRIPTION","ALLCLASSESCANUSE"],"rows":[)"
          R"({"id":0,"key":"feat:alertness","LABEL":"Alertness","FEAT":"Alertness","DESCRIPTION":"Awake.","ALLCLASSESCANUSE":1},)"
          R"({"id":1,"key":"feat:dodge","LABEL":"Dodge","FEAT":"Dodge","DESCRIPTION":"Duck.","ALLCLASSESCANUSE":1},)"
          R"({"id":2,"key":"feat:kick","LABEL":"Kick","FEAT":"Kick","DESCRIPTION":"Kick.","ALLCLASSESCANUSE":1}]})");
    // FeatsTable holds the output name of the table file written next, without its .2da ending;
    // the visibility policy in the test follows that link.
    p.Put("data/classes/core/base.json",
          R"({"columns":["Label","Name","Description","PlayerClass","HitDie","AttackBonusTable","FeatsTable"],"rows":[)"
          R"({"id":0,"key":"classes:fighter","Label":"Fighter","Name":"Fighter","Description":"Fights.","PlayerClass":1,)"
          R"("HitDie":10,"AttackBonusTable":"CLS_ATK_1","FeatsTable":"cls_feat_fight"}]})");
    p.Put("data/classes/feats/cls_feat_fight.json",
          R"({"output":"cls_feat_fight.2da","columns":["FeatLabel","FeatIndex","List","GrantedOnLevel","OnMenu"],)"
          R"("rows":[{"FeatLabel":"Dodge","FeatIndex":"feat:dodge","List":3,"GrantedOnLevel":1,"OnMenu":0}]})");
    // The bars between the three links keep each position readable when a link renders as nothing:
    // two hidden links in front of a shown one give "||[[Feats/Dodge|Dodge]]".
    p.Put("wiki/templates/pages/classes.html",
          "<h1>{{title}}</h1>\n{{#each progression}}<i>{{Level}}:{{BAB}}</i>{{/each}}\n"
          "{{#each facts}}<b>{{Label}}={{Value}}</b>{{/each}}\n"
          "<p>{{ link(\"feat:kick\", \"Kick\") }}|{{ ref(\"feat:kick\", \"feat\") }}|{{ link(\"feat:dodge\", \"Dodge\") }}</p>\n");
    p.Put("wiki/templates/pages/feat.html", "<h1>{{title}}</h1>\n");
  }
  Outcome run(const std::vector<std::string>& args) const {
    return testkit::RunProgram(
        args, {.dir = p.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}}, .unsetEnv = {"KILNCRAFT_SKIP_LFS"}});
  }
  std::string pagesDir() const { return p.Out("wiki/pages"); }
  // Every page file below the pages directory (relative path -> bytes).
  std::map<std::string, std::string> pages() const {
    std::map<std::string, std::string> out;
    // recursive_directory_iterator throws on a missing directory, so a project without pages
    // yields an empty map instead.
    if (!fs::exists(pagesDir())) return out;
    for (const auto& e : fs::recursive_directory_iterator(pagesDir())) {
      if (e.is_regular_file()) out[fs::relative(e.path(), pagesDir()).string()] = Slurp(e.path().string());
    }
    return out;
  }
  // The page ids of the page index, through python3.
  std::string indexIDs() const {
    // A separate JSON parser also proves that the index is well-formed. The ids keep the order of
    // the index, entries starting with "meta:" are left out, and print adds the newline that the
    // expected strings end with.
    Outcome r = testkit::Run({"/usr/bin/python3", "-c",
                              "import json,sys\n"
                              "d=json.load(open(sys.argv[1]))\n"
                              "print(' '.join(e['page_id'] for e in d['pages'] if not e['page_id'].startswith('meta:')))",
                              p.Out("wiki/page-index.json")});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
};

// A progression provider and a facts provider whose rows follow.
const std::string kProviders =
    "providers:\n"
    "  progression: {source: class_progression, levels: '1-3'}\n"
    "  facts:\n"
    "    source: facts\n"
    "    facts:\n"
    "      rows:\n";

// The managed body of a page (between its managed markers).
std::string body(const std::string& page) {
  const std::string start = "-->\n";
  // The search for the comment's end starts at "managed:start", so an earlier comment on the page
  // is not taken for the marker. Without a marker both searches give npos and the whole page is
  // returned, which shows up in the failed comparison.
  const size_t a = page.find(start, page.find("managed:start"));
  const size_t b = page.find("\n<!-- dkh-topdata-wiki:managed:end -->");
  if (a == std::string::npos || b == std::string::npos) return page;
  return page.substr(a + start.size(), b - a - start.size());
}

TEST(WikiPolicyCLI, ProvidersAndAVisibilityPolicy) {
  WikiPolicyCLIProject c;
  Outcome compiled = c.run({"topdata", "build"});
  ASSERT_EQ(compiled.code, 0) << compiled.err << compiled.out;

  // kProviders stops after "rows:", so each appended item needs its eight spaces to land in that
  // list.
  c.p.Put("wiki/data.yaml",
          kProviders +
          "        - {label: Hit Die, value: 'd{{HitDie}}'}\n");
  // A value template that cannot be evaluated fails the rendering.
  Outcome built = c.run({"wiki", "build", "--force"});
  EXPECT_EQ(built.code, 1);
  EXPECT_NE(built.err.find("facts provider facts row 1 value \"d{{HitDie}}\": mixed literal/expression templates "
                           "are not supported"),
            std::string::npos)
      << built.err;
  c.p.Put("wiki/data.yaml",
          kProviders +
          "        - {label: Hit Die, value: '{{HitDie}}'}\n"
          "        - {label: Missing, value: '{{Nope}}'}\n");
  built = c.run({"wiki", "build", "--force"});
  ASSERT_EQ(built.code, 0) << built.err;
  // The class row has no field Nope, and the expected body shows that such a fact is dropped
  // rather than failing the build: only Hit Die=10 remains.
  const auto open = c.pages();
  ASSERT_TRUE(open.contains("classes/Fighter.html")) << built.out;
  EXPECT_EQ(body(open.at("classes/Fighter.html")),
            "<h1>Fighter</h1>\n<i>1:+1</i><i>2:+2</i><i>3:+3</i>\n<b>Hit Die=10</b>\n"
            "<p>[[Feats/Kick|Kick]]|[[Feats/Kick|Kick]]|[[Feats/Dodge|Dodge]]</p>");
  EXPECT_TRUE(open.contains("feat/Kick.html"));
  EXPECT_EQ(c.indexIDs(), "classes:fighter feat:alertness feat:dodge feat:kick\n");

  // Feats visible exactly when a visible class's feat table names them.
  c.p.Put("wiki/visibility.yaml",
          "reference_sets:\n"
          "  class_feats:\n"
          "    target_dataset: feat\n"
          "    sources: [{dataset: classes, table_field: FeatsTable, table_kind: class_feats, row_ref_field: FeatIndex}]\n"
          "datasets:\n"
          "  classes: {}\n"
          "  feat: {include: [{reference_set: class_feats}]}\n");
  built = c.run({"wiki", "build", "--force"});
  ASSERT_EQ(built.code, 0) << built.err;
  const auto governed = c.pages();
  // Both link and ref to the hidden feat:kick come out empty, while the page's progression and
  // facts stay as before.
  EXPECT_EQ(body(governed.at("classes/Fighter.html")),
            "<h1>Fighter</h1>\n<i>1:+1</i><i>2:+2</i><i>3:+3</i>\n<b>Hit Die=10</b>\n<p>||[[Feats/Dodge|Dodge]]</p>");
  EXPECT_TRUE(governed.contains("feat/Dodge.html"));
  EXPECT_FALSE(governed.contains("feat/Kick.html"));
  EXPECT_FALSE(governed.contains("feat/Alertness.html"));
  EXPECT_EQ(governed.at("feat/Dodge.html"), open.at("feat/Dodge.html"));
  EXPECT_EQ(c.indexIDs(), "classes:fighter feat:dodge\n");

  // A faulty policy: exit 1, the pages of the last build left as they were.
  const struct {
    std::string yaml;
    std::string err;
  } faults[] = {
      {"datasets:\n  Feat: {}\n", "unknown dataset \"Feat\""},
      {"datasets:\n  feat: {include: [{when: 'Label =='}]}\n", "dataset feat rule: unexpected token \"\""},
      {"datasets:\n  feat: {include: [{when: 'hidden_ref(\"feat:dodge\", \"feat\")'}]}\n",
       "wiki visibility index did not converge"},
  };
  // The first policy fails on the capital in Feat. The second ends where an operand should follow,
  // hence the empty token. The third makes feat:dodge depend on its own state: while hidden it is
  // included, once included it no longer qualifies, so repeated passes cannot settle.
  for (const auto& f : faults) {
    c.p.Put("wiki/visibility.yaml", f.yaml);
    Outcome refused = c.run({"wiki", "build", "--force"});
    EXPECT_EQ(refused.code, 1) << f.yaml;
    EXPECT_NE(refused.err.find(f.err), std::string::npos) << refused.err;
    EXPECT_EQ(c.pages(), governed) << f.yaml;
  }
  // The last faulty policy is still in wiki/visibility.yaml, so this also shows that the unknown
  // provider source is reported ahead of the policy's failure.
  c.p.Put("wiki/data.yaml", "providers:\n  p: {source: bogus}\n");
  Outcome refused = c.run({"wiki", "build", "--force"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("wiki data providers " + c.p.Source("wiki/data.yaml") +
                             ": provider p has unknown source \"bogus\""),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(c.pages(), governed);
}

}  // namespace
}  // namespace kilncraft::topdata
