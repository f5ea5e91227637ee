/*
 * Pins down how asset paths are matched against glob patterns, through a table of single cases, a
 * stress case and the list form. Paths and patterns are compared segment by segment: a star stays
 * within its segment, and a segment of two stars spans zero or more.
 */
#include "validator/pattern.hpp"

#include <gtest/gtest.h>

namespace kilncraft::validator {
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
      {"a.mdl", "**/*.mdl", true},
      {"x/y/z/a.mdl", "**/*.mdl", true},
      {"sub/a.tga", "*.tga", false},
      {"a.tga", "*.tga", true},
      {"a.TGA", "*.tga", false},  // case-sensitive
      {"/textures/a.tga/", "textures/*", true},  // outer slashes do not count
      {"textures\\a.tga", "textures/*", true},   // backslashes are separators
      {"textures/a.tga", "textures\\*", true},
      {"a/b/c", "a/**/c", true},
      {"a/c", "a/**/c", true},
      {"a/b/d", "a/**/c", false},
      {"a/b/c/d", "**/b/**", true},
      {"abc/x", "a?c/[w-y]", true},
      {"abc/z", "a?c/[^z]", false},
      {"abc/x", "a[/x", false},  // malformed segment matches nothing
      {"a**b/x", "a**b/x", true},  // "**" inside a segment is two stars
      {"aXYb/x", "a**b/x", true},
      {"a/x", "a**b/x", false},
      {"", "", true},
      {"a", "", false},
      {"", "**", true},
      {"/", "*", true},  // an empty path is one empty segment
      {"a", "a/b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchPathPattern(c.path, c.pattern), c.match) << c.path << " ~ " << c.pattern;
  }
}

TEST(MatchPathPattern, ManyGlobstarsStayFast) {
  // The last segments x and y differ, so no way of sharing out the path over the 40 globstars
  // succeeds. A matcher that tried each combination would not finish in reasonable time.
  std::string path, pattern;
  for (int i = 0; i < 40; ++i) {
    path += "s/";
    pattern += "**/";
  }
  path += "x";
  pattern += "y";
  EXPECT_FALSE(matchPathPattern(path, pattern));
}

TEST(MatchesAnyPattern, AnyOfTheList) {
  EXPECT_TRUE(matchesAnyPattern("m/a.mdl", {"*.tga", "m/*.mdl"}));
  // A pattern is held against the whole path, not the file name, so "*.mdl" misses a file in a
  // directory. An empty list matches nothing.
  EXPECT_FALSE(matchesAnyPattern("m/a.mdl", {"*.tga", "*.mdl"}));
  EXPECT_FALSE(matchesAnyPattern("m/a.mdl", {}));
}

}  // namespace
}  // namespace kilncraft::validator
