#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/python_oracle.hpp"
#include "base/utf8.hpp"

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
      {" \xc2\xa0\tx\r\xc2\x85 ", "x"},                  // ASCII and wider spaces side by side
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
  // An ASCII cutset never cuts into a longer sequence or an invalid byte.
  EXPECT_EQ(Trim("\"\xff\"x\"\xc3\xa9\"", "\""), "\xff\"x\"\xc3\xa9");
  EXPECT_EQ(TrimLeft("\"\"", "\""), "");
  EXPECT_EQ(Trim("/a\xe2\x80\xa8/", "/\xe2\x80\xa8"), "a");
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
  for (const auto& c : cases) {
    EXPECT_EQ(Fields(c.in), c.want) << c.in;
    EXPECT_EQ(FirstField(c.in), c.want.empty() ? "" : c.want.front()) << c.in;
  }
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

TEST(Text, IndexFrom) {
  EXPECT_EQ(IndexFrom("<a><b><a>", "<a>"), 0u);
  EXPECT_EQ(IndexFrom("<a><b><a>", "<a>", 1), 6u);
  EXPECT_EQ(IndexFrom("<a><b><a>", "<c>"), std::string_view::npos);
  EXPECT_EQ(IndexFrom("abc", "", 2), 2u);
  EXPECT_EQ(IndexFrom("abc", "c", 4), std::string_view::npos);
}

TEST(Text, NFKD) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"Caf\xc3\xa9", "Cafe\xcc\x81"},
      {"\xef\xac\x81", "fi"},                            // ligature
      {"\xc2\xbd", "1\xe2\x81\x84" "2"},                 // one half
      {"\xc3\x9f", "\xc3\x9f"},                           // sharp s stays
      {"a\xcc\x81\xcc\xa3", "a\xcc\xa3\xcc\x81"},          // marks in canonical order
      {"\xc3\xa9\xff\xc3\xa9", "e\xcc\x81\xff" "e\xcc\x81"},  // an invalid byte is kept
      {"\xe2\x80\xc3\xa9", "\xe2\x80" "e\xcc\x81"},         // so is a cut sequence
  };
  for (const auto& c : cases) EXPECT_EQ(NFKD(c.in), c.want) << c.in;
}

TEST(Text, NFC) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"plain", "plain"},
      {"Cafe\xcc\x81", "Caf\xc3\xa9"},                    // composed
      {"\xef\xac\x81", "\xef\xac\x81"},                   // a ligature stays
      {"e\xcc\x81\xff" "e\xcc\x81", "\xc3\xa9\xff\xc3\xa9"},  // an invalid byte is kept
  };
  for (const auto& c : cases) EXPECT_EQ(NFC(c.in), c.want) << c.in;
}

TEST(Text, RuneMappings) {
  EXPECT_EQ(ToTitleRune(0xDF), 0xDFu);       // not capital sharp s
  EXPECT_EQ(ToUpperRune(0xDF), 0xDFu);
  EXPECT_EQ(ToTitleRune(0x1C6), 0x1C5u);     // dz with caron: title case Dz
  EXPECT_EQ(ToUpperRune(0x1C6), 0x1C4u);
  EXPECT_EQ(ToLowerRune(0x1E9E), 0xDFu);
  EXPECT_EQ(ToTitleRune('a'), static_cast<char32_t>('A'));
}

TEST(Text, TitleWords) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", ""},
      {"classes", "Classes"},
      {"2nd-wave", "2nd-Wave"},
      {"\xc3\xa9lan vital", "\xc3\x89lan Vital"},
      {"weapon_focus", "Weapon_focus"},
      {"item-types", "Item-Types"},
      {"a.b/c d", "A.B/C D"},
      {"caf\xc3\xa9s", "Caf\xc3\xa9s"},                // letters beyond ASCII do not separate
      {"x\xe3\x80\x80y", "X\xe3\x80\x80Y"},              // ideographic space does
      {"\xc3\x9f-\xc7\x86", "\xc3\x9f-\xc7\x85"},
      {"a\xff" "b", "A\xef\xbf\xbd" "b"},                   // invalid byte: U+FFFD, no separator
  };
  for (const auto& c : cases) EXPECT_EQ(TitleWords(c.in), c.want) << c.in;
}

// Every code point python3's unicodedata assigns: its category decides Mn
// and Lu, and its NFKD must be ours.
const char* kUnicodeOracle = R"(
import sys, unicodedata
out = []
for cp in range(0x110000):
    c = chr(cp)
    cat = unicodedata.category(c)
    if cat in ('Cn', 'Cs'):
        continue
    d = unicodedata.normalize('NFKD', c)
    out.append('%x %s %s' % (cp, cat, '.'.join('%x' % ord(x) for x in d) if d != c else '='))
sys.stdout.write('\n'.join(out) + '\n')
)";

TEST(Text, UnicodeAgreesWithPython) {
  std::istringstream lines(testing::RunPython(kUnicodeOracle));
  std::string cp_hex, cat, decomposition;
  size_t checked = 0, failures = 0;
  while (lines >> cp_hex >> cat >> decomposition && failures < 20) {
    const auto cp = static_cast<char32_t>(std::strtoul(cp_hex.c_str(), nullptr, 16));
    std::string text;
    utf8::Append(text, cp);
    std::string want;
    if (decomposition == "=") {
      want = text;
    } else {
      std::istringstream parts(decomposition);
      for (std::string part; std::getline(parts, part, '.');) {
        utf8::Append(want, static_cast<char32_t>(std::strtoul(part.c_str(), nullptr, 16)));
      }
    }
    const bool ok = NFKD(text) == want && IsNonspacingMark(cp) == (cat == "Mn") && IsUpperLetter(cp) == (cat == "Lu");
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "U+" << cp_hex << " " << cat << ": NFKD " << ::testing::PrintToString(NFKD(text))
                    << " want " << ::testing::PrintToString(want) << ", Mn " << IsNonspacingMark(cp) << ", Lu "
                    << IsUpperLetter(cp);
    }
    ++checked;
  }
  EXPECT_GT(checked, 140000u);
}

}  // namespace
}  // namespace kilncraft::base
