#include "base/text.hpp"

#include <gtest/gtest.h>

namespace kilncraft::base {
namespace {

using Strings = std::vector<std::string>;

TEST(Text, TrimSpace) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", ""},
      {"  \t\n\v\f\r", ""},
      {" a b ", "a b"},
      {"\xc2\x85x\xc2\xa0", "x"},                        // U+0085, U+00A0
      {"\xe1\x9a\x80x\xe2\x80\x8a", "x"},                // U+1680, U+200A
      {"\xe2\x80\x80\xe2\x80\xa8x\xe2\x80\xa9", "x"},    // U+2000, U+2028, U+2029
      {"\xe2\x80\xafx\xe2\x81\x9f\xe3\x80\x80", "x"},    // U+202F, U+205F, U+3000
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is not space
      {" \xff ", "\xff"},                                // invalid bytes are kept
      {"\xe2\x80 ", "\xe2\x80"},                         // a cut sequence is not space
      {std::string("\0" "a\0 ", 4), std::string("\0" "a\0", 3)},  // NUL is not space
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Text, TrimCutset) {
  EXPECT_EQ(Trim("//a/b//", "/"), "a/b");
  EXPECT_EQ(Trim("///", "/"), "");
  EXPECT_EQ(TrimLeft("xxaxx", "x"), "axx");
  EXPECT_EQ(TrimRight("xxaxx", "x"), "xxa");
  EXPECT_EQ(TrimRight("xx", "x"), "");
  EXPECT_EQ(Trim("\xc3\xa9" "a\xc3\xa9", "\xc3\xa9"), "a");
  EXPECT_EQ(Trim("abc", ""), "abc");
}

TEST(Text, Fields) {
  struct Case { std::string in; Strings want; };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"  foo bar\tbaz\n", {"foo", "bar", "baz"}},
      {"a\xc2\xa0" "b\xe3\x80\x80" "c", {"a", "b", "c"}},
      {"\xff \xfe", {"\xff", "\xfe"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Fields(c.in), c.want) << c.in;
}

TEST(Text, Split) {
  struct Case { std::string in, sep; int n; Strings want; };
  const Case cases[] = {
      {"a,b,c", ",", -1, {"a", "b", "c"}},
      {"", ",", -1, {""}},
      {",", ",", -1, {"", ""}},
      {"a,,b", ",", -1, {"a", "", "b"}},
      {"abc", "", -1, {"a", "b", "c"}},
      {"a\xc3\xa9\xff", "", -1, {"a", "\xc3\xa9", "\xff"}},
      {"", "", -1, {}},
      {"a::b::c", "::", -1, {"a", "b", "c"}},
      {"a,b,c", ",", 2, {"a", "b,c"}},
      {"a,b,c", ",", 1, {"a,b,c"}},
      {"a,b,c", ",", 0, {}},
      {"abc", "", 2, {"a", "bc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitN(c.in, c.sep, c.n), c.want) << c.in << " / " << c.sep << " / " << c.n;
  EXPECT_EQ(Split("x y", " "), (Strings{"x", "y"}));
}

TEST(Text, JoinStrings) {
  EXPECT_EQ(JoinStrings({}, ", "), "");
  EXPECT_EQ(JoinStrings({"a"}, ", "), "a");
  EXPECT_EQ(JoinStrings({"a", "", "b"}, ", "), "a, , b");
}

TEST(Text, CaseMapping) {
  struct Case { std::string in, lower, upper; };
  const Case cases[] = {
      {"", "", ""},
      {"Hello World", "hello world", "HELLO WORLD"},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},          // Été
      {"\xce\xa3\xcf\x83\xcf\x82", "\xcf\x83\xcf\x83\xcf\x82", "\xce\xa3\xce\xa3\xce\xa3"},  // Σσς
      {"\xc3\x9f", "\xc3\x9f", "\xc3\x9f"},                                       // ß has no simple upper
      {"\xc4\xb0", "i", "\xc4\xb0"},                                               // İ lowers to plain i
      {"\xe2\x84\xaa", "k", "\xe2\x84\xaa"},                                       // Kelvin sign
      {"a\xffZ", "a\xef\xbf\xbdz", "A\xef\xbf\xbdZ"},                              // invalid -> U+FFFD
      {"@AZ[`az{ 09_", "@az[`az{ 09_", "@AZ[`AZ{ 09_"},                             // ASCII around the letters
      {"Tex_01.TGA\xc3\x89", "tex_01.tga\xc3\xa9", "TEX_01.TGA\xc3\x89"},          // ASCII and more
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.lower) << c.in;
    EXPECT_EQ(ToUpper(c.in), c.upper) << c.in;
  }
}

TEST(Text, EqualFold) {
  struct Case { std::string a, b; bool want; };
  const Case cases[] = {
      {"", "", true},
      {"Go", "GO", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"k", "\xe2\x84\xaa", true},                  // Kelvin sign
      {"K", "\xe2\x84\xaa", true},
      {"s", "\xc5\xbf", true},                      // long s
      {"\xcf\x82", "\xce\xa3", true},               // ς Σ
      {"\xcf\x91", "\xcf\xb4", true},               // ϑ ϴ
      {"\xc2\xb5", "\xce\x9c", true},               // micro sign, capital mu
      {"\xe1\xba\x9e", "\xc3\x9f", true},           // ẞ ß
      {"\xc4\xb0", "i", false},                     // İ
      {"\xc4\xb1", "I", false},                     // ı
      {"\xc3\x9f", "ss", false},                    // simple folding only
      {"\xff", "\xfe", true},                       // both decode as U+FFFD
      {"@", "`", false},
      {"[", "{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.want) << c.b << " vs " << c.a;
  }
}

TEST(Text, CutHelpers) {
  auto c = Cut("key=value=x", "=");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->first, "key");
  EXPECT_EQ(c->second, "value=x");
  EXPECT_FALSE(Cut("key", "=").has_value());
  EXPECT_EQ(CutPrefix("lfs:abc", "lfs:"), std::optional<std::string_view>("abc"));
  EXPECT_FALSE(CutPrefix("file:abc", "lfs:").has_value());
  EXPECT_EQ(CutSuffix("a.json", ".json"), std::optional<std::string_view>("a"));
  EXPECT_FALSE(CutSuffix("a.JSON", ".json").has_value());
}

}  // namespace
}  // namespace kilncraft::base
