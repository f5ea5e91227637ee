/*
 * Exercises .editorconfig support from the outside in: first the resolver that reads real files
 * and yields indent, newline and final newline for a JSON file, then the pattern matcher and the
 * parser on plain strings. Resolver cases write into a new EditorconfigRootTree, whose top file
 * ends the upward search, so nothing above the scratch directory can change a result. Failures
 * come back as values whose full text is compared, so new error wording has to be carried over
 * here too.
 */
#include "topdata/core/internal/editorconfig_format.hpp"

#include <gtest/gtest.h>

#include "editorconfig_root_fixture.hpp"
#include "kit/kit.hpp"

namespace kilncraft::topdata {
namespace {

using testing::EditorconfigRootTree;

// The braces fill the struct in member order: indent, newline, final newline. The first two are
// both strings, so swapping them would compile and only show up as failing cases.
jsonFileFormatting fmt(std::string indent, std::string newline, bool final) {
  return {std::move(indent), std::move(newline), final};
}

// The first row pins the defaults that other rows fall back to: two spaces, LF and a final
// newline. Settings merge property by property, with later sections and inner files winning: where
// the outer file sets size 8 and crlf and the inner one size 3, the result is three spaces with
// CRLF.
TEST(ResolveJSONFileFormattingTest, Cases) {
  struct Case {
    const char* name;
    // A row that supplies a top .editorconfig writes to the path the fixture has already used, so
    // its content says root itself to keep the search inside the tree.
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
    std::string target;                                     // relative path of the JSON file
    jsonFileFormatting want;
  } cases[] = {
      {"no file", {}, "data/lock.json", fmt("  ", "\n", true)},
      {"tab wins over size in one section", {{".editorconfig", "root=true\n[*]\nindent_style = tab\nindent_size = 4\n"}},
       "lock.json", fmt("\t", "\n", true)},
      {"later section size replaces tab",
       {{".editorconfig", "root = true\n[*]\nindent_style = tab\n[lock.json]\nindent_size = 2\n"}}, "x/lock.json",
       fmt("  ", "\n", true)},
      {"colon and case", {{".editorconfig", "root = true\n[*]\nindent_size: 4\nEND_OF_LINE = CRLF\n"}}, "a.json",
       fmt("    ", "\r\n", true)},
      {"cr and final off", {{".editorconfig", "root=true\n[*]\nend_of_line=cr\ninsert_final_newline=FALSE\n"}},
       "a.json", fmt("  ", "\r", false)},
      {"unset keeps earlier",
       {{".editorconfig", "root=true\n[*]\nindent_style=tab\nend_of_line=crlf\n[*.json]\nindent_style=unset\n"
                          "indent_size=unset\nend_of_line=unset\ninsert_final_newline=unset\n"}},
       "a.json", fmt("\t", "\r\n", true)},
      {"inner file overrides outer",
       {{".editorconfig", "root=true\n[*]\nindent_size=8\nend_of_line=crlf\n"}, {"in/.editorconfig", "[*]\nindent_size=3\n"}},
       "in/deep/a.json", fmt("   ", "\r\n", true)},
      {"inner root hides outer",
       {{".editorconfig", "root=true\n[*]\nindent_size=8\n"}, {"in/.editorconfig", "root = TRUE\n[*]\nend_of_line=crlf\n"}},
       "in/a.json", fmt("  ", "\r\n", true)},
      {"last root line decides",
       {{".editorconfig", "root=true\n[*]\nindent_size=8\n"}, {"in/.editorconfig", "root=true\nroot=no\n"}},
       "in/a.json", fmt("        ", "\n", true)},
      {"comments and properties before sections",
       {{".editorconfig", "# c\n; c\nroot = true\nindent_size = 9\n\n[*]\n# indent_size = 5\nend_of_line = lf\n"}},
       "a.json", fmt("  ", "\n", true)},
      {"non-matching section", {{".editorconfig", "root=true\n[*.yml]\nindent_size=4\n"}}, "a.json",
       fmt("  ", "\n", true)},
      {"leading slash matches any depth", {{".editorconfig", "root=true\n[/lock.json]\nindent_size=4\n"}},
       "data/feat/lock.json", fmt("    ", "\n", true)},
      {"path pattern", {{".editorconfig", "root=true\n[data/**/lock.json]\nindent_size=4\n"}}, "data/feat/lock.json",
       fmt("    ", "\n", true)},
      {"path pattern elsewhere", {{".editorconfig", "root=true\n[data/**/lock.json]\nindent_size=4\n"}},
       "feat/lock.json", fmt("  ", "\n", true)},
      {"other properties ignored", {{".editorconfig", "root=true\n[*]\ncharset = latin1\ntrim = yes\n"}}, "a.json",
       fmt("  ", "\n", true)},
  };
  for (const auto& c : cases) {
    EditorconfigRootTree tmp;
    for (const auto& [rel, content] : c.files) tmp.Write(rel, content);
    // The JSON file itself is never created, nor a directory such as data/feat; the result depends
    // on the path and the .editorconfig files alone.
    auto got = resolveJSONFileFormatting(tmp(c.target));
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->Indent, c.want.Indent) << c.name;
    EXPECT_EQ(got->Newline, c.want.Newline) << c.name;
    EXPECT_EQ(got->FinalNewline, c.want.FinalNewline) << c.name;
  }
}

// The form of a message tells where the problem was found: bad values and patterns name the
// directory and section, syntax errors name the path and line, and an overlong line is reported as
// a scan failure. Values are quoted in their own spelling, so Four keeps its capital.
TEST(ResolveJSONFileFormattingTest, Errors) {
  struct Case {
    const char* name;
    std::string content;
    std::string want;  // DIR and PATH stand for the directory and the .editorconfig path
  } cases[] = {
      {"zero size", "[*]\nindent_size = 0\n",
       "DIR/.editorconfig section [*]: indent_size must be a positive integer, got \"0\""},
      {"word size", "[*]\nindent_size = Four\n",
       "DIR/.editorconfig section [*]: indent_size must be a positive integer, got \"Four\""},
      {"huge size", "[*]\nindent_size = 99999999999\n",
       "DIR/.editorconfig section [*]: indent_size \"99999999999\" is larger than 1024"},
      {"style", "[*]\nindent_style = Tabs\n", "DIR/.editorconfig section [*]: unsupported indent_style \"Tabs\""},
      {"eol", "[*]\nend_of_line = nl\n", "DIR/.editorconfig section [*]: unsupported end_of_line \"nl\""},
      {"final", "[*]\ninsert_final_newline = yes\n",
       "DIR/.editorconfig section [*]: insert_final_newline must be true or false, got \"yes\""},
      // Lines count from the "root = true" written first, skipped ones included.
      {"header", "# c\n\n[*.json\n", "PATH:4: malformed section header"},
      {"property", "[*]\n  just words\n", "PATH:3: expected key/value property"},
      {"range", "[x{1..70000}]\nindent_size=2\n",
       "DIR/.editorconfig section [x{1..70000}]: editorconfig numeric range {1..70000} is too large"},
      {"long line", "[*]\n" + std::string(70000, 'a') + "\n", "scan PATH: line too long"},
  };
  for (const auto& c : cases) {
    EditorconfigRootTree tmp;
    auto cfg = tmp.Write("d/.editorconfig", "root = true\n" + c.content);
    auto got = resolveJSONFileFormatting(tmp("d/lock.json"));
    ASSERT_FALSE(got) << c.name;
    std::string want = c.want;
    if (auto at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, tmp("d"));
    if (auto at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, cfg);
    EXPECT_EQ(got.error().text(), want) << c.name;
  }

  // The first failing property of a section applies none of its values.
  auto partial = applyEditorConfigProperties({}, {{"indent_style", "tab"}, {"end_of_line", "x"}});
  // The style is valid and only the line ending is wrong, yet the result holds an error in place
  // of a formatting, so the tab cannot reach the caller.
  ASSERT_FALSE(partial);

  // An .editorconfig that cannot be read.
  EditorconfigRootTree tmp;
  // Writing a file below e/.editorconfig turns that name into a directory, which makes the read
  // fail without touching permissions.
  tmp.Write("e/.editorconfig/x", "");
  auto got = resolveJSONFileFormatting(tmp("e/lock.json"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read " + tmp("e/.editorconfig") + ": is a directory");
}

TEST(EditorConfigPatternMatchesTest, Table) {
  struct Case {
    std::string pattern;
    std::string rel;
    bool want;
  } cases[] = {
      {"data/**/lock.json", "data/lock.json", true},
      {"data/**/lock.json", "data/feat/lock.json", true},
      {"data/**/lock.json", "data/a/b/lock.json", true},
      {"data/**/lock.json", "feat/lock.json", false},
      {"{feat,spells}/lock.json", "feat/lock.json", true},
      {"{feat,spells}/lock.json", "spells/lock.json", true},
      {"{feat,spells}/lock.json", "skills/lock.json", false},
      {"{feat,spells}/lock.json", "x/feat/lock.json", false},
      {"level{1..3}.json", "level2.json", true},
      {"level{1..3}.json", "level1.json", true},
      {"level{1..3}.json", "level3.json", true},
      {"level{1..3}.json", "level4.json", false},
      {"level{1..3}.json", "level02.json", false},
      {"level{1..3}.json", "level+2.json", false},
      {"level{3..1}.json", "level2.json", true},
      {"level{3..1}.json", "level4.json", false},
      {"a{-2..12}", "a-1", true},
      {"a{-2..12}", "a-0", false},
      {"a{-2..12}", "a0", true},
      {"a{-2..12}", "a12", true},
      {"a{-2..12}", "a13", false},
      {"a{ 1 .. +3 }", "a3", true},
      {"v{0..10}{0..10}", "v100", true},  // 10 then 0 (1 then 00 is no plain number)
      {"v{0..10}{0..10}", "v1010", true},
      {"v{0..10}{0..10}", "v010", true},
      {"v{0..10}{0..10}", "v011", false},
      {"x{1..2..3}", "x{1..2..3}", true},  // not a range: literal braces
      {"x{a}", "x{a}", true},
      {"x{a}", "xa", false},
      {"x{}", "x{}", true},
      {"x{a,}", "x", true},
      {"x{a,}", "xa", true},
      {"x{a,{b,c}d}", "xcd", true},
      {"x{a,{b,c}d}", "xd", false},
      {"x{", "x{", true},
      {"x}", "x}", true},
      {"[abc]", "[abc]", true},
      {"[abc]", "a", false},
      {"*", "lock.json", true},
      {"*.json", "a/lock.json", true},  // no "/": the last element
      {"*.json", "lock.yml", false},
      {"/lock.json", "deep/er/lock.json", true},
      {"a/*.json", "a/b/c.json", false},
      {"a/**", "a/b/c.json", true},
      {"a/**c", "a/b/xc", true},
      {"a**c", "ab/xc", false},  // no "/" in the pattern: the last element only
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "a\xc3\xa9" "c", true},  // one character, two bytes
      {"a.c", "abc", false},
      {"a+(b)|c$^", "a+(b)|c$^", true},
      {"", "a", false},
      {"  ", "a", false},
      {"a\\b", "a/b", true},  // backslashes are separators
      {"Lock.json", "lock.json", false},
  };
  for (const auto& c : cases) {
    auto got = editorConfigPatternMatches(c.pattern, c.rel);
    ASSERT_TRUE(got) << c.pattern << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << "[" << c.pattern << "] vs " << c.rel;
  }

  // The full 64-bit range holds 2^64 integers, a count that wraps to 0 in 64-bit arithmetic, so
  // the size check must not rely on a plain subtract and add one. A range nested in an alternative
  // is checked as well.
  struct Bad {
    std::string pattern;
    std::string want;
  } bad[] = {
      {"x{1..70000}", "editorconfig numeric range {1..70000} is too large"},
      {"x{-9223372036854775808..9223372036854775807}",
       "editorconfig numeric range {-9223372036854775808..9223372036854775807} is too large"},
      {"x{a,{0..65536}}", "editorconfig numeric range {0..65536} is too large"},
      {std::string(1100, '{') + std::string(1100, '}'), "editorconfig pattern nests braces too deeply"},
  };
  for (const auto& c : bad) {
    auto got = editorConfigPatternMatches(c.pattern, "x");
    ASSERT_FALSE(got) << c.pattern.substr(0, 40);
    EXPECT_EQ(got.error().text(), c.want);
  }
  // Exactly 65,536 integers is still a range.
  auto edge = editorConfigPatternMatches("x{1..65536}", "x65536");
  // The nested {0..65536} in the table above holds 65,537 integers and is refused, so the two
  // cases fix the limit from both sides.
  ASSERT_TRUE(edge);
  EXPECT_TRUE(*edge);
}

// Patterns that make a backtracking matcher try every way of placing the
// stars (seconds to years); matched in step they take microseconds.
TEST(EditorConfigPatternMatchesTest, ManyStarsStayLinear) {
  std::string stars, dirStars, alts;
  for (int i = 0; i < 24; ++i) {
    stars += "*a";
    dirStars += "**a";
    // Both alternatives can match within a run of a, so trying them one by one would mean 2^24
    // combinations, about 16.8 million, before any star is placed.
    alts += "{*a,a*}";
  }
  const std::string as(400, 'a');
  struct Case {
    std::string pattern;
    std::string rel;
    bool want;
  } cases[] = {
      {stars + "*b", as, false},
      {stars + "*b", as + "b", true},
      {stars, as, true},
      {stars, std::string(23, 'a'), false},
      {stars + "*b", "x/" + as + "b", true},  // no "/": the last element
      {"x/" + stars + "*b", "x/" + as + "/b", false},  // "*" stops at "/"
      {dirStars + "**b/c", as + "/" + as + "/c", false},
      {dirStars + "**b/c", as + "/" + as + "b/c", true},
      {"**/" + stars + "/**/x{1..9999}", as + "/" + as + "/y/x12345", false},
      {"**/" + stars + "/**/x{1..20000}", as + "/" + as + "/y/x12345", true},
      {alts + "*b", as, false},
      {alts + "*b", as + "b", true},
  };
  // No time limit is checked; a matcher that backtracks shows itself by a test run that does not
  // end in reasonable time. The two x12345 rows differ only in the range: 9999 is too small, 20000
  // is large enough.
  for (const auto& c : cases) {
    auto got = editorConfigPatternMatches(c.pattern, c.rel);
    ASSERT_TRUE(got) << c.pattern << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << "[" << c.pattern << "] vs " << c.rel;
  }
}

TEST(ParseEditorConfigTest, SectionsAndProperties) {
  auto doc = parseEditorConfig("p", "root = yes\r\n[ a ]b ]x\r\nKey = V al \r\nkey=2\n[a]\n[]\nq=a=b:c\n");
  ASSERT_TRUE(doc) << doc.error().text();
  // The value yes counts as not root and raises no error, unlike insert_final_newline, where the
  // same word is refused.
  EXPECT_FALSE(doc->Root);
  ASSERT_EQ(doc->Sections.size(), 3u);
  // The header runs to the last closing bracket and is then trimmed; the x after the bracket is
  // dropped.
  EXPECT_EQ(doc->Sections[0].Pattern, "a ]b");
  // Keys are lowercased, so Key and key are one property and the later value, 2, replaces "V al".
  EXPECT_EQ(doc->Sections[0].Properties, (std::map<std::string, std::string>{{"key", "2"}}));
  EXPECT_EQ(doc->Sections[1].Pattern, "a");
  EXPECT_TRUE(doc->Sections[1].Properties.empty());
  EXPECT_EQ(doc->Sections[2].Pattern, "");
  // Only the first separator splits the line, so the later = and : stay in the value.
  EXPECT_EQ(doc->Sections[2].Properties, (std::map<std::string, std::string>{{"q", "a=b:c"}}));
}

}  // namespace
}  // namespace kilncraft::topdata
