/*
 * Renders template strings and whole pages for one fixed skill page and compares the exact output
 * or the exact error text. TemplatePage holds the context, the row and the page data; string cases
 * go through its render, while the file tests call renderWikiPageTemplate with real files in a
 * temporary directory. Until readWikiTemplateFiles runs on a context, a render sees the files as
 * they are on disk; after it, renders use what was read then, until it is called again.
 */
#include "topdata/wiki/internal/template.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../core/data_fixture.hpp"
#include "kit/kit.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/outputs.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;

// The user_top section as it renders with its default body. The start and end marks carry the
// section's id, and the duplicate errors below name that same id.
const std::string kRenderedTopSection =
    "<!-- dkh-topdata-wiki:manual:start id=\"user_top\" -->\n<p></p>\n<!-- dkh-topdata-wiki:manual:end id=\"user_top\" -->";

// A skill page with a row of every kind of value.
struct TemplatePage {
  wikiContext ctx;
  // Values are picked for how they print: a fraction is cut, so -2.7 gives -2, while four stars,
  // an empty string, null and a boolean count as missing in a plain placeholder. Some cases ask
  // for name and desc in lower case, which checks that a lookup falls back to a match that ignores
  // case.
  Value::Object row = Obj(
      R"({"Label":"Hide","Name":{"text":"Hide & Seek"},"Description":{"text":"Sneak about & hide."},"Count":3,)"
      R"("F":-2.7,"Star":"****","Empty":"","Nul":null,"Flag":true,"L":["a","b"],"One":["x"],)"
      R"("Rows":[{"X":"1"},{"X":"2"}],"DESC":"upper"})");
  wikiTemplatePage page;
  // page points at this object's own row, so a TemplatePage must be used where it was built: a
  // copy would still point at the row of the first one.
  TemplatePage() {
    ctx.wikiDataPath = "/w/data.yaml";
    ctx.wikiTablesPath = "/w/tables.yaml";
    page = {.PageID = "skills:hide",
            .Category = "skills",
            .Key = "skills:hide",
            .Title = "T&x",
            .Status = "vanilla",
            .Row = &row,
            .ManualSections = defaultWikiManualSections()};
  }
  base::Result<std::string> render(std::string_view text) const {
    return renderWikiTemplateString(ctx, "t.html", text, page);
  }
};

// Categories match by exact case, so Skills falls to default.html like an unknown or empty one.
// The byte counts pin the built-in texts without spelling out each: 137 is the text compared at
// the end, with lines of 19, 19, 25, 23 and 22 bytes including their line breaks, then 29.
TEST(WikiTemplate, NamesAndBuiltinTemplates) {
  struct Case {
    std::string category, name;
    size_t builtinBytes;
  } cases[] = {
      {"classes", "classes.html", 185},  {"racialtypes", "racialtypes.html", 162}, {"feat", "feat.html", 137},
      {"skills", "skills.html", 137},    {"spells", "spells.html", 137},           {"baseitems", "baseitems.html", 137},
      {"Skills", "default.html", 137},   {"appearance", "default.html", 137},      {"", "default.html", 137},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wikiTemplateName(c.category), c.name) << c.category;
    EXPECT_EQ(builtinWikiTemplate(c.category).size(), c.builtinBytes) << c.category;
  }
  EXPECT_EQ(builtinWikiTemplate("skills"),
            "<h1>{{title}}</h1>\n{{UserTopSection}}\n{{format:StatusCallout}}\n{{format:Description}}\n"
            "{{format:FactsTable}}\n{{format:UserBottomFallback}}");
}

TEST(WikiTemplate, RendersTokensFieldsAndBlocks) {
  TemplatePage p;
  struct Case {
    // An empty err means the render must succeed, so a case with both want and err empty, such as
    // {{.}} outside a block, expects empty output and not a failure.
    std::string text, want, err;
  } cases[] = {
      // Page values, literal braces, blanks inside placeholders, trimming.
      {"  <b>{{ title }}</b> }} {{status}}\n{{page_id}}\n\n", "<b>T&amp;x</b> }} vanilla\nskills:hide", ""},
      {"{{#if}}", "", "render wiki template t.html for skills:hide: missing field \"#if\""},
      // Fields of the page row.
      {"{{Count}}|{{F}}|{{Name}}|{{Name.text}}|{{name}}|{{desc}}|{{Label}}", "3|-2|Hide &amp; Seek|Hide &amp; Seek|Hide "
       "&amp; Seek|upper|Hide", ""},
      {"[{{field:Star|default= d&}}]", "[ d&amp;]", ""},
      {"[{{ field: Count |default=x}}]", "[3]", ""},
      {"{{field:Empty}}", "", "render wiki template t.html for skills:hide: missing field \"Empty\""},
      {"{{Nul}}", "", "render wiki template t.html for skills:hide: missing field \"Nul\""},
      {"{{Flag}}", "", "render wiki template t.html for skills:hide: missing field \"Flag\""},
      {"{{Star}}", "", "render wiki template t.html for skills:hide: missing field \"Star\""},
      {"{{Missing.text}}", "", "render wiki template t.html for skills:hide: missing field \"Missing.text\""},
      // Manual sections.
      {"a{{section:nothing}}b", "ab", ""},
      {"{{ UserTopSection }}", kRenderedTopSection, ""},
      {"{{section: UserTopSection }}", kRenderedTopSection, ""},
      {"{{section:UserTopSection}}{{UserTopSection}}", "",
       "render wiki template t.html for skills:hide: duplicate preserved section \"user_top\""},
      {"{{#each Rows}}{{UserTopSection}}{{/each}}", "",
       "render wiki template t.html for skills:hide: duplicate preserved section \"user_top\""},
      // Formatters and tables.
      {"{{format:StatusCallout extra}}",
       "<p class=\"wiki-callout wiki-callout--status\">This skill is unchanged from vanilla.</p>", ""},
      {"{{format:}}", "", "render wiki template for skills:hide: empty formatter"},
      {"{{table: progression }}", "",
       "render wiki template t.html for skills:hide: missing table definition \"progression\" in /w/tables.yaml"},
      // Each blocks: items without a row see only the page; bodies are not trimmed.
      {"{{#each L}}\n[{{title}}]{{/each}}", "[T&amp;x]\n[T&amp;x]", ""},
      {"{{#each L}}a{{#each One}}b{{/each}}c{{/each}}", "abcabc", ""},
      {"{{#each Count}}x{{/each}}{{#each title}}y{{/each}}{{#each Nul}}z{{/each}}", "", ""},
      {"{{#each nothing}}x{{/each}}", "",
       "render wiki template t.html for skills:hide: missing wiki data provider \"nothing\" in /w/data.yaml"},
      {"{{#each L | first}}x{{/each}}", "",
       "render wiki template t.html for skills:hide: missing wiki data provider \"L | first\" in /w/data.yaml"},
      // Expressions and filters.
      {"{{ Name | text | lower }}", "hide &amp; seek", ""},
      {"{{ Name | Lower }}", "", "render wiki template t.html for skills:hide: unknown filter \"Lower\""},
      {"{{.}}", "", ""},
      {"{{page.Key}}", "skills:hide", ""},
      {"{{eq(1, 1)}}", "true", ""},
      {"{{#each L}}{{.}}{{/each}}", "ab", ""},
      {"{{#each Rows}}{{X}}{{/each}}", "12", ""},
      {"{{#each Rows}}{{title}}{{/each}}", "T&amp;xT&amp;x", ""},
      {"{{#if L}}x{{/if}}", "x", ""},
      {"{{#with L}}{{.}}{{/with}}", "a, b", ""},
      // Syntax errors.
      {"a {{ b", "", "render wiki template t.html for skills:hide: unclosed placeholder"},
      {"{{#each L}}{{x", "", "render wiki template t.html for skills:hide: unclosed placeholder"},
      {"{{#each L}}x", "", "render wiki template t.html for skills:hide: missing {{/each}}"},
      {"{{#each L}}{{#each One}}x{{/each}}", "", "render wiki template t.html for skills:hide: missing {{/each}}"},
      {"{{ / if }}", "", "render wiki template t.html for skills:hide: unexpected {{/if}}"},
      {"{{#each L}}{{/each}}{{/each}}", "", "render wiki template t.html for skills:hide: unexpected {{/each}}"},
  };
  for (const auto& c : cases) {
    auto got = p.render(c.text);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text << " rendered " << *got;
      EXPECT_EQ(got.error().text(), c.err) << c.text;
    }
  }
}

TEST(WikiTemplate, BlocksNestByRecursionUpToALimit) {
  TemplatePage p;
  // One holds a single item, so each level runs its body once and the output stays a lone x at any
  // depth; a list of two would double it per level.
  auto nested = [](int depth) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += "{{#each One}}";
    t += "x";
    for (int i = 0; i < depth; ++i) t += "{{/each}}";
    return t;
  };
  // 200 is the last depth allowed. Below, 201 pins the edge, and 5000 shows that a much deeper
  // text ends in the same error instead of exhausting the stack.
  auto ok = p.render(nested(200));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, "x");
  for (int depth : {201, 5000}) {
    auto deep = p.render(nested(depth));
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error().text(), "render wiki template t.html for skills:hide: blocks nested deeper than 200");
  }
}

TEST(WikiTemplate, ScopedValues) {
  TemplatePage p;
  const Value::Object item = Obj(R"({"Label":"item","status":"row status"})");
  const Value dot("d");
  // This state has neither row nor dot, as outside an each block; plain names then go to the page
  // values and the page row.
  const wikiTemplateRenderState page{.path = "t", .page = &p.page};
  // Inside an item its row is asked first: label gives item and status gives row status, while the
  // page. prefix skips the item and gives Hide. The state only borrows item and dot, so both must
  // outlive it.
  const wikiTemplateRenderState inItem{.path = "t", .page = &p.page, .row = &item, .dot = wikiExprValue::borrow(&dot)};
  struct Case {
    const wikiTemplateRenderState* state;
    std::string name;
    std::optional<Value> want;
  } cases[] = {
      {&inItem, " Label ", Value("item")},      {&inItem, "page.Label", Value("Hide")},
      {&inItem, "label", Value("item")},        {&page, "Label", Value("Hide")},
      {&inItem, "status", Value("row status")}, {&page, "status", Value("vanilla")},
      {&page, "Status", std::nullopt},          {&page, "page_id", Value("skills:hide")},
      {&page, "title", Value("T&x")},           {&page, "page.key", Value("skills:hide")},
      {&page, "page.Category", Value("skills")}, {&page, "page.title", Value("T&x")},
      {&page, "page.count", Value(3.0)},  {&page, "Nul", Value()},
      {&page, "page.nothing", std::nullopt},     {&page, "nothing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolveWikiTemplateScopedValue(c.name, *c.state);
    // A null field and an absent one differ here: Nul resolves to a null value, while nothing
    // resolves to no value at all. Values come back raw, so the title is still T&x; escaping
    // belongs to rendering.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->value(), *c.want) << c.name;
    }
  }
}

TEST(WikiTemplate, EachItemsFromValues) {
  const Value list = Value(Value::List{Value(Value::Object{{"a", 1}}), Value("t"), Value(int64_t{2})});
  // Items point into the list instead of holding copies, which is why addresses are compared below
  // and why the list must outlive them. The object item sets row; the text item has none, and the
  // number is reached through dot.
  auto items = wikiTemplateEachItemsFromValue(list);
  ASSERT_EQ(items.items.size(), 3u);
  EXPECT_EQ(items.items[0].row, &list.list()[0].object());
  EXPECT_EQ(items.items[1].row, nullptr);
  EXPECT_EQ(items.items[2].dot, &list.list()[2]);
  // Null, text, a lone object and a number give no items rather than an error, which matches the
  // empty output of the each blocks over Count, title and Nul above.
  for (const Value& v : {Value(), Value("x"), Value(Value::Object{{"a", 1}}), Value(int64_t{4})}) {
    EXPECT_TRUE(wikiTemplateEachItemsFromValue(v).items.empty());
  }
}

// Template files: the category's, else default.html, else the built-in one.
TEST(WikiTemplate, ChoosesTheTemplateFile) {
  testkit::TempDir t;
  TemplatePage p;
  p.ctx.templateDir = t("pages");
  auto render = [&](std::string_view category) {
    return renderWikiPageTemplate(p.ctx, category, "skills:hide", category, "skills:hide", "Hide", "vanilla", &p.row,
                                  p.page.ManualSections);
  };
  // The facts table and the bottom section produce nothing for this row, and the line breaks they
  // leave at the end are trimmed.
  const std::string builtin =
      "<h1>Hide</h1>\n" + kRenderedTopSection +
      "\n<p class=\"wiki-callout wiki-callout--status\">This skill is unchanged from vanilla.</p>\n"
      "<p>Sneak about &amp; hide.</p>";
  auto got = render("skills");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, builtin);

  // readWikiTemplateFiles has not run on this context, so a Write takes effect at the very next
  // render.
  t.Write("pages/default.html", "D {{title}}");
  got = render("skills");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "D Hide");
  t.Write("pages/skills.html", "");  // empty: default.html
  got = render("skills");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "D Hide");
  // Once the category's file has text, its errors are final: the render fails and does not try
  // default.html, though that file would work.
  t.Write("pages/skills.html", "S {{Nope}}");
  got = render("skills");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "render wiki template " + t("pages/skills.html") + " for skills:hide: missing field \"Nope\"");
  t.Write("pages/default.html", "{{Nope}}");
  // appearance has no file of its own, so the message must name default.html, the file actually
  // used.
  got = render("appearance");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "render wiki template " + t("pages/default.html") + " for skills:hide: missing field \"Nope\"");

  // A blank directory setting: built-in templates only.
  p.ctx.templateDir = " ";
  got = render("skills");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, builtin);
}

// A build reads each template file once: its pages all come from the text
// read then, and a file that could not be read fails each page using it.
TEST(WikiTemplate, BuildReadsTemplateFilesOnce) {
  testkit::TempDir t;
  TemplatePage p;
  p.ctx.templateDir = t("pages");
  t.Write("pages/default.html", "D {{title}}");
  // A directory under the template's name exists but cannot be read as text, which gives a read
  // failure that does not depend on the user running the tests.
  ASSERT_EQ(::mkdir(t("pages/feat.html").c_str(), 0755), 0);
  readWikiTemplateFiles(p.ctx);
  // Neither change may show until the next read: the new default text is ignored, and skills keeps
  // using default.html although skills.html now exists.
  t.Write("pages/default.html", "changed");
  t.Write("pages/skills.html", "S");
  auto render = [&](std::string_view category, std::string_view pageID) {
    return renderWikiPageTemplate(p.ctx, category, pageID, category, pageID, "Hide", "vanilla", &p.row,
                                  p.page.ManualSections);
  };
  for (int i = 0; i < 2; ++i) {
    auto got = render("skills", "skills:hide");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, "D Hide");
    got = render("feat", "feat:dodge");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "render wiki template " + t("pages/feat.html") + " for feat:dodge: read " +
                                      t("pages/feat.html") + ": is a directory");
  }
  // Read again, the files are what they are now.
  readWikiTemplateFiles(p.ctx);
  auto got = render("skills", "skills:hide");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "S");
}

// A template file that is there but cannot be read is an error, never a
// reason to render the page from another template.
TEST(WikiTemplate, UnreadableTemplateFails) {
  testkit::TempDir t;
  TemplatePage p;
  p.ctx.templateDir = t("pages");
  t.Write("pages/default.html", "D");
  // default.html is readable here, so a silent fallback would render D and be caught.
  ASSERT_EQ(::mkdir(t("pages/skills.html").c_str(), 0755), 0);
  auto got = renderWikiPageTemplate(p.ctx, "skills", "skills:hide", "skills", "skills:hide", "Hide", "vanilla",
                                    &p.row, p.page.ManualSections);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "render wiki template " + t("pages/skills.html") + " for skills:hide: read " +
                                    t("pages/skills.html") + ": is a directory");

  ::rmdir(t("pages/skills.html").c_str());
  t.Write("pages/skills.html", "S");
  ASSERT_EQ(::chmod(t("pages/skills.html").c_str(), 0), 0);
  // Permission bits do not stop root, so this render goes through RunAsNobody. The closure returns
  // plain text for both outcomes, so a render that wrongly succeeds shows up in the comparison.
  const std::string text = testkit::RunAsNobody([&] {
    auto r = renderWikiPageTemplate(p.ctx, "skills", "skills:hide", "skills", "skills:hide", "Hide", "vanilla",
                                    &p.row, p.page.ManualSections);
    return r ? "rendered " + *r : r.error().text();
  });
  EXPECT_EQ(text, "render wiki template " + t("pages/skills.html") + " for skills:hide: open " +
                      t("pages/skills.html") + ": permission denied");
}

}  // namespace
}  // namespace kilncraft::topdata
