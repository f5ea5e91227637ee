/*
 * Checks how paths are matched against patterns segment by segment, where a "**" segment stands
 * for a run of segments, even an empty one. A table covers the rules in small cases, then built
 * strings of some forty segments test cost and length, and last a list of patterns is tried as
 * alternatives.
 */
#include <gtest/gtest.h>

#include "base/paths.hpp"

namespace kilncraft::base::path {
namespace {

TEST(MatchPathPattern, Table) {
  struct Case {
    const char* path;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"textures/a.tga", "textures/**", true},
      {"textures/sub/a.tga", "textures/**", true},
      {"textures", "textures/**", true},  // "**" also matches zero segments
      {"models/a.mdl", "textures/**", false},
      {"textures/a.tga", "**", true},
      {"a.tga", "**", true},
      {"a.mdl", "**/*.mdl", true},
      {"x/y/z/a.mdl", "**/*.mdl", true},
      {"sub/a.tga", "*.tga", false},
      {"a.tga", "*.tga", true},
      {"a.TGA", "*.tga", false},  // case-sensitive
      {"textures/a.tga", "TEXTURES/*.tga", false},
      {"/textures/a.tga/", "textures/*", true},  // outer slashes do not count
      {"textures/a.tga", "/textures/*.tga/", true},
      {"textures\\a.tga", "textures/*", true},  // backslashes are separators
      {"textures/a.tga", "textures\\*", true},
      {"a/b/c", "a/**/c", true},
      {"a/c", "a/**/c", true},
      {"a/b/d", "a/**/c", false},
      {"a/b/c/d", "**/b/**", true},
      {"a/b/c/d.tga", "a/**/**/c/*.tga", true},
      {"abc/x", "a?c/[w-y]", true},
      {"abc/z", "a?c/[^z]", false},
      {"b.tga", "[a-c].tga", true},
      {"d.tga", "[^a-c].tga", true},
      {"abc/x", "a[/x", false},  // malformed segment matches nothing
      {"a.tga", "[", false},
      {"a**b/x", "a**b/x", true},  // "**" inside a segment is two stars
      {"aXYb/x", "a**b/x", true},
      {"a/x", "a**b/x", false},
      {"ab.tga", "a**.tga", true},
      {"a/b.tga", "a**.tga", false},
      {"", "", true},
      {"a", "", false},
      {"", "**", true},
      {"/", "*", true},  // an empty path is one empty segment
      {"a", "a/b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchPathPattern(c.path, c.pattern), c.match) << c.path << " ~ " << c.pattern;
  }
}

TEST(MatchPathPattern, ManyGlobstarsStayFast) {
  // Only the last segment rules out a match, x against y, so plain backtracking would try every
  // way to share out 40 segments among 40 "**", more than 10^22 of them. Nothing is timed here: a
  // matcher that backtracks like that shows as a test that does not end.
  std::string path, pattern;
  for (int i = 0; i < 40; ++i) {
    path += "s/";
    pattern += "**/";
  }
  path += "x";
  pattern += "y";
  EXPECT_FALSE(MatchPathPattern(path, pattern));
}

TEST(MatchPathPattern, LongPathsAndPatterns) {
  // More segments than are kept inline, on either side, with and without "**".
  std::string deep, deepPattern, deepBackslash;
  for (int i = 0; i < 40; ++i) {
    deep += "d" + std::to_string(i) + "/";
    deepPattern += "d*/";
    deepBackslash += "d" + std::to_string(i) + "\\";
  }
  deep += "a.tga";
  deepBackslash += "a.tga";
  EXPECT_TRUE(MatchPathPattern(deep, deepPattern + "*.tga"));
  EXPECT_FALSE(MatchPathPattern(deep, deepPattern + "*.mdl"));
  EXPECT_FALSE(MatchPathPattern(deep, deepPattern + "d*/*.tga"));  // one segment too many
  // Here "**" takes d1 to d38, since d39 is asked for by name. Patterns are anchored at the start,
  // so the next one, which begins with d1, fails on d0.
  EXPECT_TRUE(MatchPathPattern(deep, "d0/**/d39/*.tga"));
  EXPECT_FALSE(MatchPathPattern(deep, "d1/**/*.tga"));
  EXPECT_TRUE(MatchPathPattern(deepBackslash, "**/d20/**/a.tga"));
  // The forty "d*" segments use up every directory, so the leading "**" has to match nothing.
  EXPECT_TRUE(MatchPathPattern(deep, "**/" + deepPattern + "a.tga"));
  EXPECT_TRUE(MatchesAnyPattern(deepBackslash, {"x/**", deepPattern + "a.*"}));
}

TEST(MatchesAnyPattern, AnyOfTheList) {
  EXPECT_TRUE(MatchesAnyPattern("m/a.mdl", {"*.tga", "m/*.mdl"}));
  EXPECT_TRUE(MatchesAnyPattern("m/a.mdl", {"textures/**", "m/*"}));
  // "*.mdl" is a single segment and the path has two, so it does not reach the file inside m.
  EXPECT_FALSE(MatchesAnyPattern("m/a.mdl", {"*.tga", "*.mdl"}));
  EXPECT_FALSE(MatchesAnyPattern("m/a.mdl", {}));
}

}  // namespace
}  // namespace kilncraft::base::path
