// Template expressions through `kilncraft topdata build` and `kilncraft
// wiki build`: #if, #with and expression placeholders on a class page, and
// the messages of a failing expression.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::Outcome;

// Checks template expressions end to end: a small class project is compiled and rendered by the
// built program, and the managed region or the error text is compared. Template() replaces the
// class page template, Run() starts the program in the project directory and Managed() cuts the
// result out of the fighter's page. The test compiles once, then swaps the template before each
// wiki build.
struct TemplateExprProject {
  testkit::TempDir t;
  TemplateExprProject() {
    t.Write("modbench.yaml", "module: {name: Demo, resref: demo}\ntopdata: {source: topdata}\n");
    t.Write(".editorconfig", "root = true\n");
    t.Write("topdata/base_dialog.json", R"({"entries":{}})");
    t.Write("topdata/data/classes/core/base.json",
            R"({"columns":["Label","Name","Description","PlayerClass","HitDie"],"rows":[)"
            R"({"id":0,"key":"classes:fighter","Label":"Fighter","Name":{"text":"Fighter"},)"
            R"("Description":{"text":"Fights."},"PlayerClass":"1","HitDie":8}]})");
  }
  std::string TemplatePath() const { return t("topdata/wiki/templates/pages/classes.html"); }
  void Template(const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    t.Write("topdata/wiki/templates/pages/classes.html", text);
  }
  Outcome Run(const std::vector<std::string>& args) const {
    return testkit::RunProgram(args, {.dir = t.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}}});
  }
  // The managed region of the fighter's page.
  std::string Managed() const {
    const std::string page = testkit::Slurp(t("build/topdata/wiki/pages/classes/Fighter.html"));
    const size_t start = page.find("managed:start");
    // Without a newline this wraps to 0, and without a start marker the check below returns before
    // it is used. The page is then part of the returned text, so the failed comparison shows it.
    const size_t body = page.find('\n', start) + 1;
    const size_t end = page.find("\n<!-- dkh-topdata-wiki:managed:end -->");
    if (start == std::string::npos || end == std::string::npos) return "no managed region in: " + page;
    return page.substr(body, end - body);
  }
};

TEST(WikiTemplateExpressionsCLI, IfWithAndPlaceholders) {
  TemplateExprProject p;
  p.Template({"<h1>{{title}}</h1>", "{{#if present(HitDie)}}<p>d{{ HitDie }}</p>{{/if}}",
              "{{#with 1 + 2}}<p>{{ . }}</p>{{/with}}"});
  Outcome built = p.Run({"topdata", "build"});
  ASSERT_EQ(built.code, 0) << built.err;
  Outcome wiki = p.Run({"wiki", "build"});
  ASSERT_EQ(wiki.code, 0) << wiki.err;
  // The last value is 12 and not 3: in these templates + joins 1 and 2 as text.
  EXPECT_EQ(p.Managed(), "<h1>Fighter</h1>\n<p>d8</p>\n<p>12</p>");

  const std::string prefix = "render wiki template " + p.TemplatePath() + " for classes:fighter";
  // Comparisons do not chain, so after 3 > 2 the second > is left over. A condition on an absent
  // field is an error, not false; present() is the way to ask.
  struct Case {
    std::string line, err;
  } cases[] = {
      {"{{#if 3 > 2 > 1}}x{{/if}}", prefix + " expression \"3 > 2 > 1\": unexpected token \">\""},
      {"{{ eq(1) }}", prefix + " expression \"eq(1)\": eq expects 2 arguments"},
      {"{{ Name | Lower }}", prefix + ": unknown filter \"Lower\""},
      {"{{#if Nope}}x{{/if}}", prefix + " expression \"Nope\": missing field \"Nope\""},
  };
  for (const auto& c : cases) {
    p.Template({"<h1>{{title}}</h1>", c.line});
    Outcome failed = p.Run({"wiki", "build", "--force"});
    EXPECT_EQ(failed.code, 1) << c.line;
    EXPECT_NE(failed.err.find(c.err + "\n"), std::string::npos) << c.line << "\n" << failed.err;
  }
}

}  // namespace
}  // namespace kilncraft::topdata
