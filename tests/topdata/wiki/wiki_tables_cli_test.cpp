// Configured tables and template filters through `kilncraft wiki build` on
// a compiled project.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../driver/project_fixture.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "tables_fixture.hpp"

namespace kilncraft::topdata {
namespace {

namespace fs = std::filesystem;
using testing::TopdataProject;
using testkit::Outcome;
using testkit::Slurp;

// Renders a one-class project with the built program and compares the managed part of the
// fighter's page, or the error text, with fixed strings. TablesCLI owns the scratch project; the
// tests overwrite its table definitions, class template or class data and run the program again.
// The data has to be compiled before the first wiki build, and the tests assert that step so that
// a later failure concerns the wiki alone. Rebuilds in the error loops use --force and expect exit
// code 1 with a particular message.
constexpr std::string_view kManagedEnd = "\n<!-- dkh-topdata-wiki:managed:end -->";

// This YAML and kProgressionLayoutHTML come from the shared fixture as a pair: the first is the
// input, the second the exact page body it must give.
constexpr std::string_view kTables = testing::kProgressionLayoutYAML;

// The class template is nothing but the progression table's placeholder, so the managed region is
// the rendered table. The constructor writes no tables.yaml; a test that keeps this template has
// to supply one before it builds the wiki.
struct TablesCLI {
  TopdataProject p{"module: {name: Demo, resref: demo}\ntopdata: {source: topdata}\n"};
  TablesCLI() {
    p.Put("base_dialog.json", R"({"entries":{}})");
    p.Put("data/classes/core/base.json",
          R"({"columns":["Label","Name","Description","PlayerClass","AttackBonusTable","HitDie","SavingThrowTable"],)"
          R"("rows":[{"id":0,"key":"classes:fighter","Label":"Fighter","Name":{"text":"Fighter"},)"
          R"("Description":{"text":"A warrior."},"PlayerClass":1,"AttackBonusTable":"CLS_ATK_1","HitDie":10,)"
          R"("SavingThrowTable":"cls_savthr_fight"}]})");
    p.Put("data/classes/savingthrows/cls_savthr_fight.json",
          R"({"output":"cls_savthr_fight.2da","columns":["Level","FortSave","RefSave","WillSave"],)"
          R"("rows":[{"Level":1,"FortSave":2,"RefSave":0,"WillSave":0},{"Level":2,"FortSave":3,"RefSave":0,"WillSave":0}]})");
    p.Put("wiki/templates/pages/classes.html", "{{table:progression}}\n");
  }
  Outcome run(const std::vector<std::string>& args) const {
    return testkit::RunProgram(args, {.dir = p.path(),
                                      .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}},
                                      .unsetEnv = {"KILNCRAFT_SKIP_LFS"}});
  }
  std::string page(const std::string& rel) const { return Slurp(p.Out("wiki/pages/" + rel)); }
  // The text between the managed start marker's line and the end marker.
  std::string managed(const std::string& rel) const {
    const std::string text = page(rel);
    const size_t start = text.find("managed:start");
    // If the start marker is missing, searching from npos gives npos again, so the one check below
    // covers it before any arithmetic. With the newline at 40 and the end marker at 100, the
    // result is the 59 characters from 41 on; kManagedEnd begins with a newline, which is thereby
    // left out.
    const size_t body = text.find('\n', start);
    const size_t end = text.find(kManagedEnd);
    if (start == std::string::npos || body == std::string::npos || end == std::string::npos) return "<no region>";
    return text.substr(body + 1, end - body - 1);
  }
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    // The iterator throws when the pages directory does not exist, so call this only after a build
    // that succeeded.
    for (const auto& e : fs::recursive_directory_iterator(p.Out("wiki/pages"))) {
      if (e.is_regular_file()) out[e.path().string()] = Slurp(e.path().string());
    }
    return out;
  }
};

TEST(WikiTablesCLI, ConfiguredTableOnTheClassPage) {
  TablesCLI c;
  c.p.Put("wiki/tables.yaml", std::string(kTables));
  Outcome compiled = c.run({"topdata", "build"});
  ASSERT_EQ(compiled.code, 0) << compiled.err;
  Outcome built = c.run({"wiki", "build"});
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_EQ(c.managed("classes/Fighter.html"), testing::kProgressionLayoutHTML);
}

TEST(WikiTablesCLI, LoadErrorsLeaveThePagesUntouched) {
  TablesCLI c;
  c.p.Put("wiki/tables.yaml", std::string(kTables));
  ASSERT_EQ(c.run({"topdata", "build"}).code, 0);
  ASSERT_EQ(c.run({"wiki", "build"}).code, 0);
  const auto before = c.snapshot();
  // Two empty snapshots would compare equal, and the checks in the loop would then prove nothing.
  ASSERT_FALSE(before.empty());
  const std::string path = c.p.path() + "/topdata/wiki/tables.yaml";
  // `want` is looked for inside the error output. For the YAML syntax error it stops at the path
  // and colon, leaving the parser's own wording open. Overrides are counted from 1 in the message,
  // and the range 3-1 is refused because it runs backwards.
  struct Case {
    std::string yaml, want;
  } cases[] = {
      {"tables:\n  t: {columns: [{key: A}]}\n", "wiki table definitions " + path + ": table t missing source"},
      {"tables:\n  t: {source: class_feats, attacks: {mode: fixed}, columns: [{key: A}]}\n",
       "wiki table definitions " + path + ": table t attacks config requires source class_progression"},
      {"tables:\n  t:\n    source: class_progression\n    attacks: {mode: fixed, attacks: 2, overrides: [{classes: "
       "[classes:fighter], levels: 3-1, add: 1}]}\n    columns: [{key: A}]\n",
       "wiki data providers " + path + ": provider t attacks override 1 bad levels: bad row range \"3-1\""},
      {"tables:\n  t: {source: class_feats, columns: [{key: A, value: x, children: [{key: B}]}]}\n",
       "wiki table definitions " + path + ": table t column A cannot have both value and children"},
      {"tables: [\n", "parse wiki table definitions " + path + ": "},
  };
  for (const auto& cs : cases) {
    c.p.Put("wiki/tables.yaml", cs.yaml);
    Outcome o = c.run({"wiki", "build", "--force"});
    EXPECT_EQ(o.code, 1) << cs.yaml;
    EXPECT_NE(o.err.find(cs.want), std::string::npos) << o.err;
    EXPECT_EQ(c.snapshot(), before) << cs.yaml;
  }
  // A blank mode with an override that lacks classes loads; so does no file.
  c.p.Put("wiki/tables.yaml",
          "tables:\n  progression:\n    source: class_progression\n    attacks: {overrides: [{levels: 2}]}\n"
          "    rows: {levels: \"2\"}\n    columns: [{key: L, value: \"{{Level}}\"}]\n");
  Outcome o = c.run({"wiki", "build", "--force"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The rows are limited to level 2 and the only column prints the level, so this cell shows that
  // both the range and the value template took effect.
  EXPECT_NE(c.managed("classes/Fighter.html").find("<td>2</td>"), std::string::npos);
  // The template gives up its table placeholder along with the file, so the build has no table to
  // look up.
  fs::remove(path);
  c.p.Put("wiki/templates/pages/classes.html", "<p>plain</p>\n");
  o = c.run({"wiki", "build", "--force"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(c.managed("classes/Fighter.html"), "<p>plain</p>");
}

TEST(WikiTablesCLI, RenderErrorsNameTheTableAndPage) {
  TablesCLI c;
  ASSERT_EQ(c.run({"topdata", "build"}).code, 0);
  // These definitions load and fail only when the fighter's page asks for the table, so the
  // messages name the table and the row instead of the load step. The range up to 2000000000 runs
  // forwards and is still refused, so its size is checked as well as its order. In the last case
  // the file is fine but lacks the table the template names.
  struct Case {
    std::string yaml, want;
  } cases[] = {
      {"tables:\n  progression: {source: bogus, columns: [{key: A}]}\n",
       "render wiki table progression for classes:fighter: unknown source \"bogus\""},
      {"tables:\n  progression: {source: class_progression, rows: {levels: 4-2}, columns: [{key: A}]}\n",
       "render wiki table progression for classes:fighter: bad row range \"4-2\""},
      {"tables:\n  progression: {source: class_progression, rows: {levels: 1-2000000000}, columns: [{key: A}]}\n",
       "render wiki table progression for classes:fighter: bad row range \"1-2000000000\""},
      {"tables:\n  other: {source: class_progression, columns: [{key: A}]}\n",
       "missing table definition \"progression\" in " + c.p.path() + "/topdata/wiki/tables.yaml"},
  };
  for (const auto& cs : cases) {
    c.p.Put("wiki/tables.yaml", cs.yaml);
    Outcome o = c.run({"wiki", "build", "--force"});
    EXPECT_EQ(o.code, 1) << cs.yaml;
    EXPECT_NE(o.err.find(cs.want), std::string::npos) << o.err;
  }
}

TEST(WikiFiltersCLI, FiltersOnTheClassPage) {
  TablesCLI c;
  // This replaces the class table before the data is compiled, adding a text of two paragraphs and
  // a cell holding "****", the 2DA mark for no value, for the default filter to act on.
  c.p.Put("data/classes/core/base.json",
          R"({"columns":["Label","Name","Description","PlayerClass","Blurb","Empty"],)"
          R"("rows":[{"id":0,"key":"classes:fighter","Label":"Fighter","Name":{"text":"Fighter"},)"
          R"("Description":{"text":"A warrior."},"PlayerClass":1,"Blurb":{"text":"First <one>.\n\nSecond."},"Empty":"****"}]})");
  c.p.Put("wiki/templates/pages/classes.html",
          "<p>{{ Label | lower }}</p>\n"
          "<p>{{ \"weapon_focus o'neil-smith\" | title }}</p>\n"
          "<p>{{ Empty | default:n/a }}</p>\n"
          "<p>{{ Empty | default:\"a, b\" }}|{{ Label | default:n/a }}</p>\n"
          "{{ Label | list:\"x\" }}\n"
          "{{ Blurb | text | paragraph:first | html }}\n");
  ASSERT_EQ(c.run({"topdata", "build"}).code, 0);
  Outcome built = c.run({"wiki", "build"});
  ASSERT_EQ(built.code, 0) << built.err;
  // An underscore does not start a new word for the title filter, but an apostrophe and a hyphen
  // do. The default replaces the empty cell and leaves Label alone. The list filter's markup
  // survives as markup, while the angle brackets in Blurb are escaped.
  EXPECT_EQ(c.managed("classes/Fighter.html"),
            "<p>fighter</p>\n"
            "<p>Weapon_focus O&#39;Neil-Smith</p>\n"
            "<p>n/a</p>\n"
            "<p>a, b|Fighter</p>\n"
            "<ul class=\"x\"><li>Fighter</li></ul>\n"
            "<p>First &lt;one&gt;.</p>");

  const std::string tmpl = c.p.path() + "/topdata/wiki/templates/pages/classes.html";
  const std::string at = "render wiki template " + tmpl + " for classes:fighter";
  // Messages about a filter's argument quote the filter with its inner quotes escaped, so
  // before:"x appears as "before:\"x". Filter names are case-sensitive, and an empty name after
  // the bar is unknown too.
  struct Case {
    std::string line, want;
  } cases[] = {
      {"{{ Label | before:\"x }}", at + " filter \"before:\\\"x\": unterminated quoted argument"},
      {"{{ Label | join:\"a\" b }}", at + " filter \"join:\\\"a\\\" b\": unexpected argument text \"b\""},
      {"{{ Label | }}", at + ": unknown filter \"\""},
      {"{{ Label | Lower }}", at + ": unknown filter \"Lower\""},
  };
  for (const auto& k : cases) {
    c.p.Put("wiki/templates/pages/classes.html", k.line + "\n");
    Outcome bad = c.run({"wiki", "build", "--force"});
    EXPECT_EQ(bad.code, 1) << k.line;
    // The added newline requires the message to end there, so extra text after it fails the test.
    EXPECT_NE(bad.err.find(k.want + "\n"), std::string::npos) << k.line << "\n" << bad.err;
  }
}

}  // namespace
}  // namespace kilncraft::topdata
