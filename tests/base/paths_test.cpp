/*
 * Checks path functions that work on the text alone, mostly through tables of inputs and exact
 * results: cleaning, joining, relating one path to another, taking a path apart, and matching a
 * name against a shell-style pattern. The inputs are plain strings, and no test creates the files
 * they name. Where a function can fail, the error text is compared as well.
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>

namespace kilncraft::base::path {
namespace {

TEST(Path, Clean) {
  struct Case { std::string in, want; };
  // A ".." removes the element before it, and is kept when a relative path has none left: in
  // "abc/../../././../def" the first one cancels abc, the other two stay, and the result is
  // "../../def". In a rooted path there is nothing above "/", so "/abc/../.." is "/". Names such
  // as "..." and "..x" are ordinary elements.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"abc/def/", "abc/def"},
      {"a//b//c", "a/b/c"},
      {"//abc", "/abc"},
      {"///", "/"},
      {"./abc/.", "abc"},
      {"abc/./def", "abc/def"},
      {"abc/..", "."},
      {"abc/../..", ".."},
      {"abc/../../..", "../.."},
      {"/abc/../..", "/"},
      {"/..", "/"},
      {"../abc", "../abc"},
      {"..//abc/../../x", "../../x"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
      {".hidden/..x", ".hidden/..x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
    EXPECT_EQ(Clean(c.want), c.want) << c.want;  // idempotent
  }
}

TEST(Path, Join) {
  EXPECT_EQ(Join("a", "b"), "a/b");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join("", "b"), "b");
  // When every part is empty the result is empty too, unlike Clean(""), which gives ".". The empty
  // JoinList below agrees.
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("a", "/b"), "a/b");  // an absolute part does not reset
  EXPECT_EQ(Join("/", "a"), "/a");
  // The parts are cleaned as one path, not one by one: a/b/../c gives a/c. In the next case the
  // later part climbs out of the first, as a/../../x gives ../x.
  EXPECT_EQ(Join("a/", "b/", "../c"), "a/c");
  EXPECT_EQ(Join("a", "../../x"), "../x");
  EXPECT_EQ(Join("", "", "/"), "/");
  EXPECT_EQ(Join(std::string("dir"), std::string_view("f.json")), "dir/f.json");
  // Joins of parts that need no cleaning, and of parts that do.
  EXPECT_EQ(Join("/x/y", "z.tga"), "/x/y/z.tga");
  EXPECT_EQ(Join("a", "."), "a");
  EXPECT_EQ(Join(".", "a"), "a");
  EXPECT_EQ(Join("a", "b/"), "a/b");
  EXPECT_EQ(Join("..", "a"), "../a");
  EXPECT_EQ(Join("a//b", "c"), "a/b/c");
  EXPECT_EQ(Join("/", ""), "/");
  EXPECT_EQ(Join("a", ".."), ".");
  EXPECT_EQ(JoinList({}), "");
  EXPECT_EQ(JoinList({"", "a", "", "b"}), "a/b");
}

TEST(Path, Rel) {
  struct Case { std::string base, targ, want; };
  // Paths are compared by whole elements, not characters: "a/b" is a textual prefix of "a/bc", yet
  // the answer is "../bc". Both sides are cleaned first, so "./a/b" and "a/b" count as the same
  // place.
  const Case ok[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"a/b", "a/b/.", "."},
      {"./a/b", "a/b", "."},
      {"a/b", "a/b/c", "c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/bc", "../bc"},
      {"a/b", "a/c", "../c"},
      {"a/b", "c", "../../c"},
      {"a/b/c", "a/d", "../../d"},
      {".", "a/b", "a/b"},
      {"", "a", "a"},
      {".", "..", ".."},
      {"/a/b", "/a/b/c", "c"},
      {"/a/b", "/c/d", "../../c/d"},
      {"/", "/a/b", "a/b"},
      {"/a/b/c", "/", "../../.."},
      {"..", "../a", "a"},
  };
  for (const auto& c : ok) {
    auto r = Rel(c.base, c.targ);
    ASSERT_TRUE(r.has_value()) << c.base << " " << c.targ << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.base << " " << c.targ;
  }
  struct Bad { std::string base, targ; };
  // An absolute and a relative path have no known common point. In the other rows the base lies
  // above the start by a ".." that the target does not share, and the way back down would need a
  // directory name that the text does not give. The row "..", "../a" above succeeds because both
  // sides share the "..".
  const Bad bad[] = {{"/a", "b"}, {"a", "/b"}, {"..", "a"}, {"../a", "b"}, {"./..", "x"}, {"../..", ".."}};
  for (const auto& c : bad) {
    auto r = Rel(c.base, c.targ);
    ASSERT_FALSE(r.has_value()) << c.base << " " << c.targ << " -> " << *r;
    // The message quotes both arguments as they were passed, so a base of "./.." is not shown
    // cleaned.
    EXPECT_EQ(r.error().text(), "Rel: can't make " + c.targ + " relative to " + c.base);
  }
}

TEST(Path, DirBaseExtSplit) {
  struct Case { std::string in, dir, base, ext; };
  // The extension runs from the last dot of the last element, so the dot in "dir.d/file" does not
  // count, while all of ".gitignore" is extension. For "a/b/" the directory is "a/b", because
  // nothing follows the last slash, but the base ignores that slash and is "b".
  const Case cases[] = {
      {"", ".", ".", ""},
      {".", ".", ".", "."},
      {"/", "/", "/", ""},
      {"////", "/", "/", ""},
      {"a", ".", "a", ""},
      {"a/b.txt", "a", "b.txt", ".txt"},
      {"a/b/", "a/b", "b", ""},
      {"/a", "/", "a", ""},
      {"a//b", "a", "b", ""},
      {"x/archive.tar.gz", "x", "archive.tar.gz", ".gz"},
      {"dir.d/file", "dir.d", "file", ""},
      {".gitignore", ".", ".gitignore", ".gitignore"},
      {"a/b.", "a", "b.", "."},
      {"../x.y", "..", "x.y", ".y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Ext(c.in), c.ext) << c.in;
  }
  // Unlike Dir, Split keeps the trailing slash, so its two halves put together give back the
  // input. The extra parentheses are needed because the macro would otherwise split its arguments
  // at the commas inside the braces and angle brackets.
  EXPECT_EQ(Split("a/b/c.txt"), (std::pair<std::string, std::string>{"a/b/", "c.txt"}));
  EXPECT_EQ(Split("c.txt"), (std::pair<std::string, std::string>{"", "c.txt"}));
  EXPECT_EQ(Split("a/"), (std::pair<std::string, std::string>{"a/", ""}));
  EXPECT_TRUE(IsAbs("/x"));
  EXPECT_FALSE(IsAbs("x/y"));
  EXPECT_FALSE(IsAbs(""));
  EXPECT_EQ(ToSlash("a/b"), "a/b");
}

TEST(Path, Match) {
  struct Case { std::string pattern, name; bool match; bool bad; };
  // A star may have to give up its first guess: in "abxbbxdbxebxczzx" the "b?c" only fits at "bxc"
  // near the end, so the first star takes "bxbbxdbxe" and the second "zz". The bad rows show that
  // syntax is checked past a mismatch: "a/b[" is reported for the name "x", although the first
  // letter already differs.
  const Case cases[] = {
      {"abc", "abc", true, false},
      {"*", "abc", true, false},
      {"*c", "abc", true, false},
      {"a*", "a", true, false},
      {"a*", "abc", true, false},
      {"a*", "ab/c", false, false},
      {"a*/b", "abc/b", true, false},
      {"a*/b", "a/c/b", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
      {"ab[c]", "abc", true, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[e-g]", "abc", false, false},
      {"ab[^c]", "abc", false, false},
      {"ab[^b-d]", "abc", false, false},
      {"ab[^e-g]", "abc", true, false},
      {"ab[!c]", "ab!", true, false},  // "!" is an ordinary class member
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"a?b", "a\xe2\x98\xba" "b", true, false},  // "?" is one code point
      {"a[^a]b", "a\xe2\x98\xba" "b", true, false},
      {"a???b", "a\xe2\x98\xba" "b", false, false},
      {"a?b", "a/b", false, false},
      {"a[/]b", "a/b", true, false},
      {"a*b", "a/b", false, false},
      {"[\\]a]", "]", true, false},
      {"[\\-]", "-", true, false},
      {"[x\\-]", "x", true, false},
      {"[x\\-]", "-", true, false},
      {"[x\\-]", "z", false, false},
      {"[\\-x]", "a", false, false},
      {"*x", "xxx", true, false},
      {"", "", true, false},
      {"", "a", false, false},
      {"*.json", "module.ifo.json", true, false},
      {"*.json", "sub/a.json", false, false},
      // Malformed patterns match nothing and are reported.
      {"[]a]", "]", false, true},
      {"[-]", "-", false, true},
      {"[x-]", "x", false, true},
      {"[x-]", "-", false, true},
      {"[x-]", "z", false, true},
      {"[-x]", "x", false, true},
      {"[-x]", "-", false, true},
      {"[a-b-c]", "a", false, true},
      {"[", "a", false, true},
      {"[^", "a", false, true},
      {"[^bc", "a", false, true},
      {"a[", "a", false, true},
      {"a[", "ab", false, true},
      {"a[", "x", false, true},
      {"a/b[", "x", false, true},
      {"*x[", "zx", false, true},
      {"a\\", "a", false, true},
      {"\\", "a", false, true},
  };
  for (const auto& c : cases) {
    // Match has no way to report a malformed pattern and answers false, which is why each bad row
    // also has match set to false. MatchChecked tells the two cases apart.
    EXPECT_EQ(Match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
    auto r = MatchChecked(c.pattern, c.name);
    if (c.bad) {
      ASSERT_FALSE(r.has_value()) << c.pattern << " ~ " << c.name;
      EXPECT_EQ(r.error().text(), "syntax error in pattern");
      // Callers can recognise the error by identity, without comparing its text.
      EXPECT_TRUE(r.error().Is(ErrBadPattern()));
    } else {
      ASSERT_TRUE(r.has_value()) << c.pattern << " ~ " << c.name;
      EXPECT_EQ(*r, c.match) << c.pattern << " ~ " << c.name;
    }
  }
}

}  // namespace
}  // namespace kilncraft::base::path
