// Template expressions: pipes, the base of an expression, #if and #with,
// and scoped values inside each items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "topdata/core/data_fixture.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;

// An unquoted bar yields one more piece even at the end, so an empty input gives one empty piece
// and "a|" gives two, and blanks stay in the pieces. A bar inside double quotes does not split, an
// escaped quote does not end the quoted text, and an unclosed quote shields the rest of the input.
TEST(WikiTemplatePipes, Split) {
  struct Case {
    std::string in;
    std::vector<std::string_view> want;
  } cases[] = {
      {"a", {"a"}},
      {"", {""}},
      {" a | b |c", {" a ", " b ", "c"}},
      {"a|", {"a", ""}},
      {R"("x|y"|z)", {R"("x|y")", "z"}},
      {R"("x\"|y" | z)", {R"("x\"|y" )", " z"}},
      {R"(a\|b)", {R"(a\)", "b"}},  // outside quotes a backslash is ordinary
      {R"("open|x)", {R"("open|x)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitWikiTemplatePipes(c.in), c.want) << c.in;
}

TEST(WikiTemplateExpressions, BlocksPlaceholdersAndScopedValues) {
  wikiContext ctx;
  // The row carries its own status next to the page's Status of vanilla, so the cases can tell
  // which one a name reaches: plain status gives the row's, page.status the page's. HitDie is
  // absent from the Spells items, so inside that block it falls back to the page row and prints 8
  // for both of them, hence "88".
  const Value::Object row = Obj(
      R"({"Name":"Fighter","HitDie":8,"Empty":"","status":"row status","Align":"LG","Tags":["a","b"],)"
      R"("Spells":[{"Name":"Bolt","Level":1},{"Name":"Acid <x>","Level":2}]})");
  wikiTemplatePage page{.PageID = "classes:fighter",
                        .Category = "classes",
                        .Key = "classes:fighter",
                        .Title = "The Fighter",
                        .Status = "vanilla",
                        .Row = &row,
                        .ManualSections = {}};
  const std::string path = "/t/classes.html";
  const std::string pre = "render wiki template /t/classes.html for classes:fighter";
  struct Case {
    std::string tmpl, want;
  } cases[] = {
      {"[{{ . }}]", "[]"},
      {"{{#with HitDie}}d{{ . }}{{/with}}", "d8"},
      {"{{#if Missing2 == \"\"}}y{{/if}}", "error:" + pre + R"x( expression "Missing2 == \"\"": missing field "Missing2")x"},
      {"{{#with Empty}}x{{/with}}", ""},
      {"{{#with 1 + 2}}{{ . }}{{/with}}", "12"},
      {"{{#with \"x|y\"}}{{ . }}{{/with}}", "x|y"},
      {"{{#if present(Missing)}}x{{/if}}-", "-"},
      {"{{#if HitDie >= 8}}big{{/if}}", "big"},
      {"{{ eq(\"a|b\", \"a|b\") }}", "true"},
      {"{{ (\"<b>\" + Name) }}", "&lt;b&gt;Fighter"},
      {"{{ page.Title }}/{{ page.HitDie }}", "The Fighter/8"},
      {"{{#with status}}{{ . }}{{/with}}", "row status"},
      {"{{#with page.status}}{{ . }}{{/with}}", "vanilla"},
      {"{{ alignments(Align) }}", "Lawful Good"},
      {"{{#each Tags}}[{{ . }}]{{/each}}", "[a][b]"},
      {"{{#each Spells}}[{{ Name }}:{{ page.Name }}:{{ Level }}]{{/each}}", "[Bolt:Fighter:1][Acid &lt;x&gt;:Fighter:2]"},
      {"{{#each Spells}}{{#if Level > 1}}{{ Name }}{{/if}}{{/each}}", "Acid &lt;x&gt;"},
      {"{{#each Spells}}{{#with Level}}{{ . }}{{/with}}{{/each}}", "12"},
      {"{{#each Spells}}{{ HitDie }}{{/each}}", "88"},
      // Errors.
      {"{{ Name | lower }}", "fighter"},
      {"{{ Name | }}", "error:" + pre + ": unknown filter \"\""},
      {"{{#if Name Level}}x{{/if}}", "error:" + pre + R"( expression "Name Level": unexpected token "Level")"},
      {"{{ (1 }}", "error:" + pre + R"( expression "(1": missing closing parenthesis)"},
      {"{{ alignments(\"0x0A0\") }}",
       "error:" + pre + R"x( expression "alignments(\"0x0A0\")": alignment hex list "0x0A0" must contain two-character chunks)x"},
  };
  for (const auto& c : cases) {
    auto got = renderWikiTemplateString(ctx, path, c.tmpl, page);
    // Success and failure fold into one string, so a single want column covers both; the error:
    // mark keeps rendered text from passing as a message.
    EXPECT_EQ(got ? *got : "error:" + got.error().text(), c.want) << c.tmpl;
  }

  // An HTML value is written unchanged.
  ctx.alignmentLinkPattern = "A/{alignment}";
  // Set only after the loop, because a case above expects alignments to give the plain text Lawful
  // Good.
  ctx.alignmentLinkFormat = "html_anchor";
  // After 0x the list holds the single chunk 0A, which gives Lawful Good; the failing case above
  // has 0A0, which does not divide into pairs.
  auto html = renderWikiTemplateString(ctx, path, "{{#with alignments(\"0x0A\")}}{{ . }}{{/with}}", page);
  ASSERT_TRUE(html) << html.error().text();
  EXPECT_EQ(*html, R"(<a class="wiki-internal-link" href="A/Lawful_Good">Lawful Good</a>)");
}

}  // namespace
}  // namespace kilncraft::topdata
