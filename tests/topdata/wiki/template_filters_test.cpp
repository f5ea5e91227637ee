/*
 * Runs wiki template filters on sample values and checks the exact text, kind or error that comes
 * back. A piece such as "before:=" carries the filter name, a colon and its arguments; the fixture
 * supplies the row context, page and render state that go with it. Successful cases pass through
 * Out, which folds the result's kind into the compared string, while error cases call Apply and
 * read the error text. The argument parser is also tested on its own, without a fixture.
 */
#include "topdata/wiki/internal/template_filters.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template.hpp"
#include "rows_fixture.hpp"

namespace kilncraft::topdata {
namespace {

// Builds lists holding nulls and numbers, which the string elements of wikiTextList cannot
// express.
wikiExprValue ExprVal(std::string_view json) { return wikiExprValue(testing::Val(json)); }

// The state points at this object's own page and seen set, so a copied fixture would still refer
// to the original's members. Use one fixture in place per test.
struct FilterFixture : testing::RowContext {
  wikiTemplatePage page;
  std::set<std::string, std::less<>> seen;
  wikiTemplateRenderState state;
  FilterFixture() {
    page.PageID = "classes:fighter";
    page.Category = "classes";
    page.Key = "classes:fighter";
    page.Title = "Fighter";
    state.path = "templates/classes.html";
    state.page = &page;
    state.seenSections = &seen;
  }
  base::Result<wikiExprValue> Apply(const wikiExprValue& v, std::string_view piece) {
    return applyWikiTemplateFilter(ctx, v, piece, state);
  }
  // The filter's result as the page writes it: HTML as it is, else escaped.
  std::string Out(const wikiExprValue& v, std::string_view piece) {
    auto got = Apply(v, piece);
    // The streamed error text is evaluated only when the expectation fails, so a successful result
    // is never asked for its error.
    EXPECT_TRUE(got) << piece << ": " << got.error().text();
    // EXPECT_TRUE does not stop the function, so this return keeps a failed result from being
    // dereferenced below.
    if (!got) return "<error>";
    // The "HTML:" prefix makes a wrong kind fail even when the characters match. In the text
    // cases, join on an HTML value is expected without the prefix, so it must come back as text.
    return got->kind() == wikiExprValue::Kind::HTML ? "HTML:" + got->html() : stringifyWikiTableValue(*got);
  }
};

TEST(WikiTemplateFilters, TextFilters) {
  FilterFixture f;
  f.ctx.dialog["77"] = "From the talk table";
  // Mixes "\n\n" and "\r\n\r\n" breaks. Both must split paragraphs, and the selected ones are
  // rejoined with "\n\n".
  const std::string three = "One.\n\nTwo.\r\n\r\nThree.";
  // Paragraph picks follow argument order and keep repeats: "2,first,9" gives Two then One and
  // ignores 9, while "-1, x, +3, last" gives Three twice. With a separator that is absent, after
  // returns nothing but before returns the whole text. An unquoted "join:, " splits at the comma
  // into an empty separator, hence "ab"; quoting keeps the comma. JSON lists drop null and empty
  // elements when joined, whereas wikiTextList keeps its empty strings.
  struct Case {
    wikiExprValue value;
    std::string piece, want;
  } cases[] = {
      {"Fighter", "lower", "fighter"},
      {"ÀBC", "lower", "àbc"},
      {"weapon_focus o'neil-smith", "title", "Weapon_focus O'Neil-Smith"},
      {"2nd wave", "title", "2nd Wave"},
      {"  -- élan vital", "sentence", "  -- Élan vital"},
      {"123", "sentence", "123"},
      {"  a  ", "trim", "a"},
      {77, "text", "From the talk table"},
      {"key=value", "after:=", "value"},
      {"key=value", "after:#", ""},
      {"key=value", "after", "key=value"},
      {"key=value", "before:=", "key"},
      {"key=value", "before:#", "key=value"},
      {"a [b] c", "between:\"[\", \"]\"", "b"},
      {"a b] c", "between:[, ]", ""},
      {"****", "default:n/a", "n/a"},
      {"  ", "default", ""},
      {"x", "default:n/a", "x"},
      {wikiExprValue(), "default:\"a, b\"", "a, b"},
      {three, "paragraph:\"2,first,9\"", "Two.\n\nOne."},
      {three, "paragraphs:last", "Three."},
      {three, "paragraph", "One.\n\nTwo.\n\nThree."},
      {three, "paragraph: all ", "One.\n\nTwo.\n\nThree."},
      {three, "paragraph:\"-1, x, +3, last\"", "Three.\n\nThree."},
      {"Only.", "paragraph:last", "Only."},
      {" \n\n ", "paragraph:first", ""},
      {ExprVal(R"(["a","",null,3])"), "join:\"; \"", "a; 3"},
      {wikiTextList{"a", "", "b"}, "join:-", "a--b"},
      {wikiTextList{"a", "b"}, "join:, ", "ab"},
      {wikiTextList{"a", "b"}, "join:\", \"", "a, b"},
      {wikiTextList{"a", "b"}, "join", "ab"},
      {wikiTemplateHTML{"<b>x</b>"}, "join:-", "<b>x</b>"},
      {ExprVal(R"(["a",null,"****","x"])"), "count", "2"},
      {wikiTextList{"a", ""}, "count", "2"},
      {"22", "ordinal", "22nd"},
      {"x", "ordinal", "0th"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Out(c.value, c.piece), c.want) << c.piece;
}

TEST(WikiTemplateFilters, HTMLFilters) {
  FilterFixture f;
  // The list filter trims elements, drops blank ones and writes no ul when none remain, yet the
  // result is still HTML. In wiki links the label is escaped while the brackets and bar survive.
  // For linebreaks, only "\n" becomes a br tag, so the "\r" before it stays.
  struct Case {
    wikiExprValue value;
    std::string piece, want;
  } cases[] = {
      {"Fighter", "list:\"x\"", "HTML:<ul class=\"x\"><li>Fighter</li></ul>"},
      {ExprVal(R"([" a ","",null,"[[B|<b>]]"])"), "list", "HTML:<ul><li>a</li><li>[[B|&lt;b&gt;]]</li></ul>"},
      {wikiTextList{" ", ""}, "list:x", "HTML:"},
      {ExprVal("[]"), "list:x", "HTML:"},
      {"  ", "list", "HTML:"},
      {"a <b> [[L|x]]", "wiki", "HTML:a &lt;b&gt; [[L|x]]"},
      {"[[x|<img src=x onerror=alert(5)>]]", "wiki", "HTML:[[x|&lt;img src=x onerror=alert(5)&gt;]]"},
      {wikiTemplateHTML{"<i>[[L|x]]</i>"}, "wiki", "HTML:<i>[[L|x]]</i>"},
      {"One & two.\n\nThree", "html", "HTML:<p>One &amp; two.</p><p>Three</p>"},
      {"a\r\nb<\nc", "linebreaks", "HTML:a\r<br>b&lt;<br>c"},
      {wikiTemplateHTML{"<i>x</i>"}, "default:n/a", "HTML:<i>x</i>"},
      {wikiTemplateHTML{" "}, "default:n/a", "n/a"},
      {"LG", "alignments", "Lawful Good"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Out(c.value, c.piece), c.want) << c.piece;
}

TEST(WikiTemplateFilters, Errors) {
  FilterFixture f;
  // Built from the fixture's state.path and page key, so changing either there breaks these
  // expectations. The alignments case expects its message without this prefix.
  const std::string at = "render wiki template templates/classes.html for classes:fighter";
  struct Case {
    std::string piece, want;
  } cases[] = {
      {"before:\"x", at + " filter \"before:\\\"x\": unterminated quoted argument"},
      {"join:\"a\" b", at + " filter \"join:\\\"a\\\" b\": unexpected argument text \"b\""},
      {"", at + ": unknown filter \"\""},
      {"  ", at + ": unknown filter \"\""},
      {"Lower", at + ": unknown filter \"Lower\""},
      {" bogus : x", at + ": unknown filter \"bogus\""},
      // Arguments are parsed before the name is looked up.
      {"bogus:\"x", at + " filter \"bogus:\\\"x\": unterminated quoted argument"},
      {"trim:\"a\"\"b\"", at + " filter \"trim:\\\"a\\\"\\\"b\\\"\": unexpected argument text \"\\\"b\\\"\""},
      {"alignments", "alignment value 99 outside range 0-31"},
  };
  for (const auto& c : cases) {
    // The alignments filter needs an out-of-range number to reach its range error; the other
    // pieces fail whatever the value, so "x" will do.
    auto got = f.Apply(c.piece == "alignments" ? wikiExprValue(99) : wikiExprValue("x"), c.piece);
    // ASSERT rather than EXPECT, because the next line reads the error, which exists only on
    // failure.
    ASSERT_FALSE(got) << c.piece;
    EXPECT_EQ(got.error().text(), c.want) << c.piece;
  }
}

TEST(ParseWikiTemplateFilterArgs, QuotedAndPlainArguments) {
  // A trailing comma adds no argument, but a leading or doubled one adds an empty string: "a,"
  // gives one argument and ",a" gives two. Quotes protect spaces, commas and colons, and inside
  // them a backslash escapes a quote or another backslash.
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {" a , b ", {"a", "b"}},
      {"a,", {"a"}},
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {R"(" a, b|c:d ")", {" a, b|c:d "}},
      {R"("say \"hi\"", x)", {"say \"hi\"", "x"}},
      {R"("a\\b")", {"a\\b"}},
      {R"("a" , "b",)", {"a", "b"}},
      {R"("", "")", {"", ""}},
      {R"(x, "y")", {"x", "y"}},
  };
  for (const auto& c : cases) {
    auto got = parseWikiTemplateFilterArgs(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // An escaped quote does not close the argument, so the second case is still unterminated. After
  // a closing quote only a comma or the end may follow; otherwise the whole remaining text is
  // reported, itself quoted and escaped.
  struct Bad {
    std::string text, want;
  } bad[] = {
      {R"("abc)", "unterminated quoted argument"},
      {R"("abc\")", "unterminated quoted argument"},
      {R"("a" b)", "unexpected argument text \"b\""},
      {R"(x, "a" ; "b")", "unexpected argument text \"; \\\"b\\\"\""},
  };
  for (const auto& b : bad) {
    auto got = parseWikiTemplateFilterArgs(b.text);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(got.error().text(), b.want) << b.text;
  }
}

TEST(WikiTemplateFilters, ReferencesAndLinks) {
  FilterFixture f;
  // Registers the row under both its key and id 4, which the numeric reference below needs to find
  // its way to the key.
  f.Add(f.ctx.classRows, &f.ctx.classIDToKey, R"({"id":4,"key":"classes:fighter","Name":"Fighter"})");
  // A reference takes its label from the row's Name, whereas link shows the key unless given a
  // label. Neither has the "HTML:" prefix, since the link markup is carried as text.
  EXPECT_EQ(f.Out(wikiExprValue(4), "ref:classes"), "[[Classes/Fighter|Fighter]]");
  EXPECT_EQ(f.Out("classes:fighter", "link"), "[[Classes/Fighter|classes:fighter]]");
  EXPECT_EQ(f.Out("classes:fighter", "link:Warrior"), "[[Classes/Fighter|Warrior]]");
}

}  // namespace
}  // namespace kilncraft::topdata
