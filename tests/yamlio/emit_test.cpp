/*
 * Pins the exact YAML text that Emit writes for JSON values: layout, quoting, literal blocks,
 * numbers and key order. Most cases use ordered_json, so the expected lines follow insertion
 * order, while the last test passes a plain json map to show the emitter's own key order. One test
 * also sends the output back through Load and ToJSON, checking that the values survive whatever
 * style was chosen.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "yamlio/convert.hpp"
#include "yamlio/emit.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::yamlio {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Uses EXPECT because gtest's fatal ASSERT macros need a void function. After a failure the empty
// string lets the caller's comparison run and fail as well.
std::string emit(const ordered_json& v) {
  auto r = Emit(v);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? *r : std::string();
}

TEST(YamlEmit, BlockLayoutWithFourSpaces) {
  ordered_json v = ordered_json::parse(R"({
    "name": "x",
    "haks": [{"name": "core", "include": ["a/*"], "paths": {"a": 1}}, {"name": "extra"}],
    "empty": [],
    "emap": {},
    "items": [[], {}, {"a": {}}],
    "note": "two\nlines",
    "num": 5, "n": "N", "f": 1.5, "b": true, "z": null
  })");
  // Keys of a mapping inside a sequence item line up two columns past the dash, at column 6. Their
  // nested content then starts at column 8, the next multiple of four, not at 10. Empty containers
  // stay as [] and {} because block style has no way to write them. The key n and the value N are
  // quoted since YAML 1.1 readers take them for booleans.
  EXPECT_EQ(emit(v),
            "name: x\n"
            "haks:\n"
            "    - name: core\n"
            "      include:\n"
            "        - a/*\n"
            "      paths:\n"
            "        a: 1\n"
            "    - name: extra\n"
            "empty: []\n"
            "emap: {}\n"
            "items:\n"
            "    - []\n"
            "    - {}\n"
            "    - a: {}\n"
            "note: |-\n"
            "    two\n"
            "    lines\n"
            "num: 5\n"
            "\"n\": \"N\"\n"
            "f: 1.5\n"
            "b: true\n"
            "z: null\n");
}

TEST(YamlEmit, RootValuesAndNestedSequences) {
  struct Case {
    const char* json;
    const char* want;
  };
  // A root sequence has no indent, and an inner sequence starts on its parent's dash line. Literal
  // text sits four columns in at the root but two past the dash inside an item.
  const Case cases[] = {
      {"{}", "{}\n"},
      {"[]", "[]\n"},
      {"\"hi\"", "hi\n"},
      {"null", "null\n"},
      {"\"a\\nb\"", "|-\n    a\n    b\n"},
      {"[[1, 2], [3]]", "- - 1\n  - 2\n- - 3\n"},
      {"[\"a\\nb\"]", "- |-\n  a\n  b\n"},
      {"{\"k\": [\"a\\nb\"]}", "k:\n    - |-\n      a\n      b\n"},
      {"{\"k\": [{\"a\": [1]}]}", "k:\n    - a:\n        - 1\n"},
      {"[{\"a\": 1, \"b\": {\"c\": 2}}]", "- a: 1\n  b:\n    c: 2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(emit(ordered_json::parse(c.json)), c.want) << c.json;
}

// Three styles are covered. Text that could be read as another type, such as a number, boolean,
// null or date, gets double quotes, as does text that needs escapes. Text that merely clashes with
// YAML syntax, like "a: b", gets single quotes, with inner single quotes doubled. The rest stays
// plain.
TEST(YamlEmit, TextQuoting) {
  struct Case {
    std::string text;
    std::string want;  // the line "k: <want>"
  };
  // Some edges: 1e400 is beyond the range of a double and stays plain; "z\0" needs an explicit
  // length, or the string would end at the NUL; a line ending in a blank forces quotes instead of
  // a literal block; and bytes that are not valid UTF-8 are written as base64 under !!binary.
  const Case cases[] = {
      {"plain words", "plain words"},
      {"", "\"\""},
      {"5", "\"5\""},
      {"1.5", "\"1.5\""},
      {".5", "\".5\""},
      {"0o17", "\"0o17\""},
      {"1_000", "\"1_000\""},
      {"true", "\"true\""},
      {"False", "\"False\""},
      {"yes", "\"yes\""},
      {"Off", "\"Off\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {".inf", "\".inf\""},
      {"1:20", "\"1:20\""},
      {"2001-01-01", "\"2001-01-01\""},
      {"1e400", "1e400"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"a:b", "a:b"},
      {"key:", "'key:'"},
      {"- x", "'- x'"},
      {"-x", "-x"},
      {"@x", "'@x'"},
      {"*x", "'*x'"},
      {"?x", "?x"},
      {"---", "'---'"},
      {"<<", "<<"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"it's", "it's"},
      {"'q", "'''q'"},
      {"tab\there", "\"tab\\there\""},
      {"bell\a", "\"bell\\a\""},
      {"esc\x1b", "\"esc\\e\""},
      {"nul", "nul"},
      {std::string("z\0", 2), "\"z\\0\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\"\\U0001F600\""},
      {"\xef\xbb\xbfx", "\"\\uFEFFx\""},
      {"q\"uote\\", "q\"uote\\"},
      {"'q\"", "'''q\"'"},
      {"a\rb", "\"a\\rb\""},
      {"a\xe2\x80\xa8" "b", "\"a\\Lb\""},
      {"trail \nx", "\"trail \\nx\""},
      {"bad\xff", "!!binary YmFk/w=="},
  };
  for (const auto& c : cases) {
    ordered_json v;
    v["k"] = c.text;
    EXPECT_EQ(emit(v), "k: " + c.want + "\n") << c.text;
  }
}

TEST(YamlEmit, LiteralBlocks) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The sign after the bar records the final newlines: "-" for none, no sign for one, "+" for
  // more. Text starting with a blank, tab or newline also gets an indent digit, because a reader
  // otherwise takes the indent from the first non-empty line: " lead" would suggest 5 columns
  // where 4 is meant.
  const Case cases[] = {
      {"a\nb", "k: |-\n    a\n    b\n"},
      {"a\n", "k: |\n    a\n"},
      {"a\n\n", "k: |+\n    a\n\n"},
      {"a\n\nb", "k: |-\n    a\n\n    b\n"},
      {" lead\nx", "k: |4-\n     lead\n    x\n"},
      {"\nx", "k: |4-\n\n    x\n"},
      {"\tx\ny", "k: |4-\n    \tx\n    y\n"},  // a leading tab needs the indicator too
  };
  for (const auto& c : cases) {
    ordered_json v;
    v["k"] = c.text;
    // A following key shows that the block ends in the right place, even after kept blank lines.
    v["next"] = 1;
    EXPECT_EQ(emit(v), c.want + "next: 1\n") << c.text;
  }
  // Inside a sequence item the indicator gives the real offset (2 here).
  ordered_json item = ordered_json::array({ordered_json{{"k", " a\nb"}}});
  // The key k stands at column 2 and the text at column 4, which gives the 2. The fifth blank
  // before "a" belongs to the text itself.
  EXPECT_EQ(emit(item), "- k: |2-\n     a\n    b\n");
}

TEST(YamlEmit, LiteralsAndQuotedTextsReadBack) {
  const std::string texts[] = {" lead\nx", "a\n\n", "\nx", "tab\there", "a\rb", "x\xc2\x85y", "q\"\\'", "trail \nx",
                               "- a", "#c", "a: b", "2001-01-01", "yes", "", "\tnull\n\ne\\", "\t", "<<"};
  for (const auto& t : texts) {
    // Places the text as a mapping value, a bare sequence item and a mapping key, since the rules
    // for each position can differ.
    ordered_json v = ordered_json::array({ordered_json{{"k", t}}, t, ordered_json{{t, 1}}});
    auto text = Emit(v);
    ASSERT_TRUE(text);
    auto doc = Load(*text);
    ASSERT_TRUE(doc) << *text;
    auto back = ToJSON(*doc->root);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0]["k"], t) << *text;
    EXPECT_EQ((*back)[1], t) << *text;
    EXPECT_EQ((*back)[2], (ordered_json{{t, 1}})) << *text;  // the text as a key
  }
}

// Doubles with whole values lose their decimal point, so 1.0 prints as 1. Exponent form is used
// for 1e6 but not yet for 123456, and for 0.00001 but not for 0.0001. The 64-bit limits must keep
// every digit, which a detour through double would lose.
TEST(YamlEmit, NumbersAndKeys) {
  ordered_json v;
  v["one"] = 1.0;
  v["big"] = 1e21;
  v["million"] = 1e6;
  v["plain"] = 123456.0;
  v["small"] = 0.0001;
  v["tiny"] = 0.00001;
  v["negzero"] = -0.0;
  v["nan"] = std::nan("");
  v["inf"] = INFINITY;
  v["ninf"] = -INFINITY;
  v["umax"] = std::numeric_limits<uint64_t>::max();
  v["imin"] = std::numeric_limits<int64_t>::min();
  v["5"] = "five";
  v["a b"] = 1;
  v["a: b"] = 2;
  v[""] = 3;
  // A simple key has to fit on one line, so this one needs the explicit "? " form, with its value
  // after ": " on a line of its own. The 130-character key gets that form for its length alone.
  v["multi\nline"] = 4;
  v[std::string(130, 'k')] = "long";
  EXPECT_EQ(emit(v),
            "one: 1\n"
            "big: 1e+21\n"
            "million: 1e+06\n"
            "plain: 123456\n"
            "small: 0.0001\n"
            "tiny: 1e-05\n"
            "negzero: -0\n"
            "nan: .nan\n"
            "inf: .inf\n"
            "ninf: -.inf\n"
            "umax: 18446744073709551615\n"
            "imin: -9223372036854775808\n"
            "\"5\": five\n"
            "a b: 1\n"
            "'a: b': 2\n"
            "\"\": 3\n"
            "? |-\n"
            "    multi\n"
            "    line\n"
            ": 4\n"
            "? " + std::string(130, 'k') + "\n"
            ": long\n");
}

TEST(YamlEmit, MapKeysInYamlV3Order) {
  json m;
  // Plain json iterates in byte order, which would put A before _x and a02 before a1b. The
  // expected text differs, so the emitter has to sort. Digit runs compare by value, giving a2
  // before a10, and on equal values the one with fewer leading zeros comes first, giving a2 before
  // a02.
  for (const char* k : {"b", "a10", "a2", "_x", "A", "a02", "a1b"}) m[k] = 0;
  EXPECT_EQ(Emit(m).value(), "_x: 0\nA: 0\na1b: 0\na2: 0\na02: 0\na10: 0\nb: 0\n");
  EXPECT_TRUE(KeyLess("a2", "a10"));
  EXPECT_FALSE(KeyLess("a10", "a2"));
  EXPECT_TRUE(KeyLess("_", "A"));
  EXPECT_TRUE(KeyLess("paths.build", "paths.cache"));
  EXPECT_TRUE(KeyLess("a", "ab"));
  // A key must not be less than itself, or the comparison could not serve as a sort order.
  EXPECT_FALSE(KeyLess("x", "x"));
  // Numbers after shared digits, leading zeros, and one key ending early.
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // In "a1_" against "a10" the numbers are 1 and 10, so the first is smaller whatever follows.
  // After a digit a letter precedes the underscore, as in "1a" before "1_", the reverse of "_"
  // before "A" at the start of a key.
  for (const Case& c : {Case{"a1", "a01", true}, Case{"a01", "a1", false}, Case{"a0", "a00", true},
                        Case{"a1_", "a10", true}, Case{"a10", "a1_", false}, Case{"x9", "x10", true},
                        Case{"10", "010", true}, Case{"ab", "ab1", true}, Case{"1a", "1_", true}}) {
    EXPECT_EQ(KeyLess(c.a, c.b), c.less) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace kilncraft::yamlio
