/*
 * Checks the JSON value type and its readers. loadJSONObject is the strict one, which refuses
 * numbers and bytes it cannot hold exactly and names their place, while parseJSONObject and
 * parseJSONValue accept rounding. parseJSONValue is compared with a second route, the platform
 * reader's tree passed through valueFromJSON, so a change to either route shows as a difference.
 * The rest covers conversion to integers, printing, deep copies and the freeing of very deep
 * values.
 */
#include "topdata/core/value.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "jsonio/parse.hpp"
#include "kit/kit.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::topdata {
namespace {

TEST(LoadJSONObjectTest, DecodesNumbersAsFloatsAndKeepsTheLastRepeatedMember) {
  testkit::TempDir tmp;
  auto path = tmp.Write("a.json", R"({"n": 12, "big": 9007199254740992, "f": 0.5, "s": "x\u00e9", "b": true,
    "z": null, "l": [1, "a", {"k": -0}], "dup": 1, "dup": 2})");
  auto obj = loadJSONObject(path);
  ASSERT_TRUE(obj) << obj.error().text();
  const Value* n = findMember(*obj, "n");
  ASSERT_NE(n, nullptr);
  // JSON numbers are stored as floats even when they are whole. An Int kind comes only from code
  // that builds a value from an integer.
  EXPECT_TRUE(n->isFloat());
  EXPECT_EQ(n->number(), 12.0);
  // This is 2 to the power 53, and a float holds it exactly. The next whole number,
  // 9007199254740993, is among the refused ones below.
  EXPECT_EQ(findMember(*obj, "big")->number(), 9007199254740992.0);
  EXPECT_EQ(*findMember(*obj, "f"), Value(0.5));
  EXPECT_EQ(*findMember(*obj, "s"), Value("x\xc3\xa9"));
  EXPECT_EQ(*findMember(*obj, "b"), Value(true));
  EXPECT_TRUE(findMember(*obj, "z")->isNull());
  // The member "dup" stands twice in the text and the last one counts.
  EXPECT_EQ(*findMember(*obj, "dup"), Value(2.0));
  const Value& l = *findMember(*obj, "l");
  // The list and its length are asserted and not just expected, because the indexing below would
  // be invalid otherwise.
  ASSERT_TRUE(l.isList());
  ASSERT_EQ(l.list().size(), 3u);
  EXPECT_EQ(l.list()[0], Value(1.0));
  EXPECT_NE(l.list()[0], Value(1));  // an integer never equals a float
  const Value* k = l.list()[2].find("k");
  ASSERT_NE(k, nullptr);
  // Zero and minus zero compare equal, so only the sign bit shows that "-0" kept its sign.
  EXPECT_TRUE(std::signbit(k->number()));
  EXPECT_EQ(findMember(*obj, "missing"), nullptr);
}

// What a float would change, or a reader would replace, is refused once,
// named: the byte's offset, the number's place.
TEST(LoadJSONObjectTest, RefusesWhatItCannotHoldNamingThePlace) {
  testkit::TempDir tmp;
  // The strict reader accepts a number only if the float shows the same value. 9007199254740993
  // would round to 9007199254740992, 1e-400 would become 0, and 1e19 lies above the 64-bit integer
  // limit of about 9.22e18. Offsets count bytes from 0, so the 0xE9 after "caf" is at 24. A bad
  // number that a repeated member replaces is forgiven, but another bad member is still reported.
  struct Case {
    std::string text;
    std::string want;  // "" for success
  } cases[] = {
      {"{\"rows\": [{\"Label\": \"caf\xe9\"}]}", "byte 0xE9 at offset 24 is not valid UTF-8"},
      {"{\"k\xff\": 1}", "byte 0xFF at offset 3 is not valid UTF-8"},
      {R"({"rows": [{"KeyAbility": 1e999}]})", "rows[0].KeyAbility: the number 1e999 is out of the range of a 64-bit float"},
      {R"({"a": [0, {"b": [1, -1e400]}]})", "a[1].b[1]: the number -1e400 is out of the range of a 64-bit float"},
      {R"({"a": 1e999, "a": 1})", ""},  // the repeated member replaces it
      {R"({"a": 1e999, "b": 2e999, "a": 1})", "b: the number 2e999 is out of the range of a 64-bit float"},
      {R"({"rows": [{"id": 1}, {"Label": 99999999999999999999999}]})",
       "rows[1].Label: the whole number 99999999999999999999999 has more digits than a 64-bit float holds"},
      {R"({"n": -9007199254740993})", "n: the whole number -9007199254740993 has more digits than a 64-bit float holds"},
      // Every number may give a 2DA cell, as it is or inside a list or
      // object cell: one the cell would show as another value is refused
      // wherever it stands, quoted as written. The first refusal in the
      // text is told.
      {R"({"n": [9007199254740992, -9223372036854775808, 0.1, 1e-7, 3.14159265358979, -0.0]})", ""},
      {R"({"rows": [{"A": 1.5e300}]})", "rows[0].A: the number 1.5e300 is a whole number beyond the range of a 64-bit integer"},
      {R"({"a": -9223372036854775808, "b": -9.2e18, "c": [1e300]})", "c[0]: the number 1e300 is a whole number beyond the range of a 64-bit integer"},
      {R"({"rows": [{"KeyAbility": [1, {"x": [1e19]}]}]})", "rows[0].KeyAbility[1].x[0]: the number 1e19 is a whole number beyond the range of a 64-bit integer"},
      {R"({"a": [99999999999999999999999.0]})", "a[0]: the number 99999999999999999999999.0 is a whole number beyond the range of a 64-bit integer"},
      {R"({"a": 9007199254740993.5})", "a: the number 9007199254740993.5 has more digits than a 64-bit float holds"},
      {R"({"a": 9223372036854775807.5})", "a: the number 9223372036854775807.5 has more digits than a 64-bit float holds"},
      {R"({"a": [0.1000000000000000055511151231257827]})", "a[0]: the number 0.1000000000000000055511151231257827 has more digits than a 64-bit float holds"},
      {R"({"a": 1e-400})", "a: the number 1e-400 is out of the range of a 64-bit float"},
      {R"({"a": 9223372036854775807})", "a: the whole number 9223372036854775807 has more digits than a 64-bit float holds"},
      {R"({"a": {"b": 1e19}, "c": 9007199254740993})", "a.b: the number 1e19 is a whole number beyond the range of a 64-bit integer"},
      {R"({"c": 9007199254740993, "a": 1e19})", "c: the whole number 9007199254740993 has more digits than a 64-bit float holds"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so a case depends on nothing but its own text.
    const std::string path = tmp.Write("a.json", c.text);
    auto obj = loadJSONObject(path);
    if (c.want.empty()) {
      EXPECT_TRUE(obj) << c.text << ": " << obj.error().text();
      // A successful result has no error to compare, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(obj) << c.text;
    // The path comes first and then the place, such as "rows[0].A", so that the author of the data
    // can find the number.
    EXPECT_EQ(obj.error().text(), "parse " + path + ": " + c.want) << c.text;
  }
  // The readers of ids and keys alone take such a number.
  EXPECT_TRUE(parseJSONObject(R"({"a": 1.5e300, "b": [9007199254740993.5, 1e-400]})", "lock.json"));
  // Values in memory read as before: U+FFFD, rounded numbers.
  auto v = parseJSONValue("{\"s\": \"a\xff\", \"n\": 9007199254740993}");
  // This reader replaces the byte 0xFF with U+FFFD, three bytes in UTF-8, where loadJSONObject
  // would refuse the text.
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->find("s")->str(), "a\xef\xbf\xbd");
}

TEST(LoadJSONObjectTest, Errors) {
  testkit::TempDir tmp;
  // Null content means that no file is written, and empty content stands for the text nested too
  // deeply, which cannot be written out in the table.
  struct Case {
    const char* name;
    const char* content;  // null: no file
    std::string want;     // expected error text, the path written as PATH
    bool prefixOnly;
    bool fifo = false;    // a FIFO at the path: refused, never waited on
  } cases[] = {
      {"missing", nullptr, "read PATH: no such file or directory", false},
      {"a FIFO", nullptr, "read PATH: not a regular file", false, true},
      {"bom", "\xef\xbb\xbf{}", "parse PATH: ", true},
      {"trailing", "{} {}", "parse PATH: ", true},
      {"syntax", "{\"a\":}", "parse PATH: ", true},
      {"array", "[1]", "PATH must contain a JSON object", false},
      {"null", "null", "PATH must contain a JSON object", false},
      {"huge number", "{\"a\": 1e400}", "parse PATH: ", true},
      {"too deep", "", "parse PATH: exceeded max depth", false},
  };
  // The configuration's nesting limit: the object and 128 lists are one
  // too many.
  const std::string tooDeep = "{\"a\":" + std::string(yamlio::kMaxNestingDepth, '[') +
                              std::string(yamlio::kMaxNestingDepth, ']') + "}";
  for (const auto& c : cases) {
    // The empty marker is exchanged for the deep text here, and null becomes an empty string so
    // that no null pointer reaches std::string.
    const std::string content = c.content != nullptr && *c.content == '\0' ? tooDeep : c.content ? c.content : "";
    std::string path = c.content ? tmp.Write(std::string(c.name) + ".json", content) : tmp("none.json");
    if (c.fifo) {
      // Opening a FIFO for reading normally waits for a writer. With none here, a reader that did
      // not check the file type first would hang the test.
      path = tmp("pipe.json");
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
    auto obj = loadJSONObject(path);
    ASSERT_FALSE(obj) << c.name;
    std::string want = c.want;
    // Replaces each PATH in turn. The loop ends only if the real path does not itself contain that
    // word.
    for (size_t at; (at = want.find("PATH")) != std::string::npos;) want.replace(at, 4, path);
    if (c.prefixOnly) {
      EXPECT_TRUE(obj.error().text().starts_with(want)) << c.name << ": " << obj.error().text();
      // The message must go on after the prefix, so an error without a reason fails.
      EXPECT_GT(obj.error().text().size(), want.size()) << c.name;
    } else {
      EXPECT_EQ(obj.error().text(), want) << c.name;
    }
  }
}

// Exact equality: also the sign of a zero float.
bool sameValue(const Value& a, const Value& b) {
  // Kinds are compared first, so an integer 1 and a float 1.0 differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Float:
      // The == operator takes 0.0 and -0.0 as equal, so the sign is compared separately. A NaN is
      // never the same as anything, itself included.
      return a.number() == b.number() && std::signbit(a.number()) == std::signbit(b.number());
    case Value::Kind::List:
      if (a.list().size() != b.list().size()) return false;
      for (size_t i = 0; i < a.list().size(); ++i) {
        if (!sameValue(a.list()[i], b.list()[i])) return false;
      }
      return true;
    case Value::Kind::Object: {
      // Equal sizes are needed before the walk, because the loop tests only j for its end and i
      // must not run past its own.
      if (a.object().size() != b.object().size()) return false;
      auto i = a.object().begin();
      // Both objects are walked in step, which works because members are kept in key order and not
      // in the order they were added.
      for (auto j = b.object().begin(); j != b.object().end(); ++i, ++j) {
        if (i->first != j->first || !sameValue(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      // Null, booleans, integers and strings have no hidden difference such as a sign of zero, so
      // plain equality is enough.
      return a == b;
  }
}

// parseJSONValue reads text directly; it must give what the platform reader's
// tree converted with valueFromJSON gives, value for value and message for
// message.
TEST(ParseJSONValueTest, MatchesThePlatformReaderTree) {
  const size_t limit = yamlio::kMaxNestingDepth;
  // One bracket more than the limit must fail, and the text below with exactly the limit must
  // pass. Together they fix the boundary.
  const std::string deep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  const std::string deepOK = std::string(limit, '[') + std::string(limit, ']');
  struct Case {
    std::string text;
    std::string wantError;  // "" for success
  } cases[] = {
      // numbers: every one a correctly rounded float64
      {"[0, -0, 12, -12, 0.5, 1e3, 1E-3, -0.0, 1.5e+2]", ""},
      {"[9007199254740993, 9223372036854775807, 9223372036854775808, -9223372036854775809]", ""},
      {"[18446744073709551615, 18446744073709551616, 123456789012345678901234567890]", ""},
      {"[2.2250738585072011e-308, 4.9e-324, 2e-324, 1e-400, 0.1, 0.30000000000000004]", ""},
      {"[1.7976931348623157e308, 179769313486231580793728971405301e276]", ""},
      {"[1e400]", "expected a 64-bit float, got a number"},
      {"{\"a\": {\"b\": [-1e999]}}", "expected a 64-bit float, got a number"},
      {"{\"a\": 1e999, \"a\": 1}", ""},  // the repeated member replaces the infinity
      {"[1e999, ", "unexpected end of JSON input"},  // the syntax error comes first
      // texts
      {R"(["", "a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "\ud800", "\udc00x", "\ud800\u0041"])", ""},
      {"[\"a\xff" "b\", \"\xc3\", \"\xe2\x82\xac\", \"\xed\xa0\x80\", \"\xf4\x90\x80\x80\"]", ""},
      {"{\"k\xff\": 1, \"\\u006b\": 2, \"k\": 3}", ""},
      {"[\"a\x01\"]", "invalid character '\\x01' in string literal"},
      {R"(["\x"])", "invalid character 'x' in string escape code"},
      {R"(["\u12G4"])", "invalid character 'G' in \\u hexadecimal character escape"},
      {"[\"abc", "unexpected end of JSON input"},
      // objects and lists
      {R"({"b": 1, "a": [true, false, null, {}], "c": {"x": []}, "b": "again"})", ""},
      {" \t\r\n{ } \n", ""},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"[1.]", "invalid character ']' after decimal point in numeric literal"},
      {"[1e+]", "invalid character ']' in exponent of numeric literal"},
      {"[tru]", "invalid character ']' in literal true (expecting 'e')"},
      {"[nul", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}{}", "invalid character '{' after top-level value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {deepOK, ""},
      {deep, "exceeded max depth"},
      // scalars at the top
      {"\"top\"", ""},
      {"-7.25", ""},
      {"null", ""},
  };
  {
    for (const auto& c : cases) {
      // The deep texts are long, so the label is cut to 60 characters.
      const std::string label = c.text.substr(0, 60);
      auto got = parseJSONValue(c.text);
      // The reference route can fail in the reader or in the conversion. The lambda joins both
      // into one result, so either message can be compared with the direct parser's.
      base::Result<Value> want = [&]() -> base::Result<Value> {
        // The reader gets the same depth limit, since the two routes would otherwise disagree on
        // the deep text.
        auto tree = jsonio::Parse(c.text, {.max_depth = limit});
        if (!tree) return base::Fail(tree.error());
        return valueFromJSON(*tree);
      }();
      if (c.wantError.empty()) {
        ASSERT_TRUE(want) << label << ": " << want.error().text();
        ASSERT_TRUE(got) << label << ": " << got.error().text();
        // Uses sameValue and not ==, so that a lost minus sign on a zero is seen.
        EXPECT_TRUE(sameValue(*got, *want)) << label << ": " << goValueText(*got) << " vs " << goValueText(*want);
      } else {
        ASSERT_FALSE(want) << label;
        ASSERT_FALSE(got) << label;
        // Both messages are held against the same expected text, which also proves them equal to
        // each other.
        EXPECT_EQ(want.error().text(), c.wantError) << label;
        EXPECT_EQ(got.error().text(), c.wantError) << label;
      }
    }
  }
}

TEST(ParseJSONValueTest, ReadsNumbersAsCorrectlyRoundedFloats) {
  // 9007199254740993 lies halfway between two floats and goes down to ...992, while
  // 9007199254740995 goes up to ...996: a tie goes to the even neighbour. 1e-400 is too small for
  // any float and becomes 0.
  struct Case {
    std::string text;
    double want;
  } cases[] = {
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"0.1", 0.1},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"-0", -0.0},
  };
  for (const auto& c : cases) {
    auto got = parseJSONValue(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    ASSERT_TRUE(got->isFloat()) << c.text;
    EXPECT_EQ(got->number(), c.want) << c.text;
    // The comparison above cannot tell -0.0 from 0.0.
    EXPECT_EQ(std::signbit(got->number()), std::signbit(c.want)) << c.text;
  }
}

TEST(AsIntTest, Table) {
  // Floats are cut toward zero, so 12.9 gives 12 and -12.9 gives -12. The lowest 64-bit integer is
  // a power of two and fits a float exactly, so it is accepted.
  struct Case {
    Value v;
    int64_t want;
  } ok[] = {
      {Value(int64_t{-5}), -5},
      {Value(12.0), 12},
      {Value(12.9), 12},
      {Value(-12.9), -12},
      {Value(-0.0), 0},
      {Value(-9223372036854775808.0), std::numeric_limits<int64_t>::min()},
      {Value("12"), 12},
      {Value("+7"), 7},
      {Value("-9223372036854775808"), std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : ok) {
    auto got = asInt(c.v);
    ASSERT_TRUE(got) << goValueText(c.v) << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << goValueText(c.v);
  }
  // Strings must be a whole decimal number with an optional sign and no space. The float
  // 9223372036854775808.0 is one above the highest integer. It, the infinity and the NaN must be
  // refused before any cast, because converting a float that does not fit is undefined in C++.
  struct Bad {
    Value v;
    std::string want;
  } bad[] = {
      {Value("1.5"), "parse integer \"1.5\": invalid syntax"},
      {Value(" 1"), "parse integer \" 1\": invalid syntax"},
      {Value(""), "parse integer \"\": invalid syntax"},
      {Value("9223372036854775808"), "parse integer \"9223372036854775808\": value out of range"},
      {Value(true), "not an int"},
      {Value(), "not an int"},
      {Value(Value::List{}), "not an int"},
      {Value(Value::Object{}), "not an int"},
      {Value(std::nan("")), "not an int"},
      {Value(std::numeric_limits<double>::infinity()), "not an int"},
      {Value(9223372036854775808.0), "not an int"},
      {Value(-1e19), "not an int"},
  };
  for (const auto& c : bad) {
    auto got = asInt(c.v);
    ASSERT_FALSE(got) << goValueText(c.v);
    // A string that fails is quoted with its reason, while a value of the wrong kind or range gets
    // the short message.
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ValueTest, BuildsReadsAndPrints) {
  Value::Object row{{"id", 3}, {"LABEL", "Fire Bolt"}, {"Cost", 0.5}};
  // Assigning nullptr makes the member null, and it stays in the object. It prints as <nil>.
  row["NAME"] = nullptr;
  Value v(row);
  // A C++ integer gives the Int kind, unlike a number read from JSON.
  EXPECT_TRUE(v.find("id")->isInt());
  EXPECT_EQ(v.find("id")->integer(), 3);
  // Members print in byte order of their keys, so capitals come before "id" whatever the order of
  // insertion.
  EXPECT_EQ(goValueText(v), "map[Cost:0.5 LABEL:Fire Bolt NAME:<nil> id:3]");
  EXPECT_EQ(goValueText(Value(Value::List{1e6, 1.5, true, "a b"})), "[1e+06 1.5 true a b]");
  std::string json;
  ASSERT_TRUE(appendCompactJSON(json, Value(Value::Object{{"b", 1.0}, {"a", "x<y"}, {"c", Value::List{}}})));
  // The "<" is written as an escape, members are sorted, and the float 1.0 is written as 1.
  EXPECT_EQ(json, R"({"a":"x\u003cy","b":1,"c":[]})");
  json = "keep";
  EXPECT_FALSE(appendCompactJSON(json, Value(Value::List{std::nan("")})));
  // JSON has no NaN, so the call fails, and the text already in the target must stay as it was
  // with no half-written list behind it.
  EXPECT_EQ(json, "keep");
}

// Objects copy deeply and compare by members, an object without members
// included; one reached through a non-const accessor can be filled.
TEST(ValueTest, ObjectsCopyDeeplyAndCompareByMembers) {
  Value empty{Value::Object{}};
  EXPECT_TRUE(empty.isObject());
  EXPECT_TRUE(empty.object().empty());
  EXPECT_EQ(empty.find("x"), nullptr);
  Value copy = empty;
  EXPECT_EQ(copy, empty);
  // Writing through the copy must not reach the original, even though both began without members.
  copy.object()["x"] = 1;  // the copy gets members of its own
  EXPECT_NE(copy, empty);
  // The const accessor is used for this check, since reading through the non-const one could
  // itself prepare the object to be filled.
  EXPECT_TRUE(std::as_const(empty).object().empty());

  Value nested{Value::Object{{"ref", Value::Object{{"id", "b00:r1"}}}, {"n", 2}}};
  Value deep = nested;
  // The change is made two levels down, where a copy that shared its inner objects would alter
  // "nested" too.
  deep.object()["ref"].object()["id"] = "b00:r2";
  EXPECT_EQ(nested.find("ref")->find("id")->str(), "b00:r1");
  EXPECT_EQ(deep.find("ref")->find("id")->str(), "b00:r2");
  // Assignment over a value that already has members must replace them all and leave nothing of
  // the earlier change.
  deep = nested;
  EXPECT_EQ(deep, nested);
  // From here on "deep" is moved from and is not read again.
  Value moved = std::move(deep);
  EXPECT_EQ(moved, nested);
  // An empty object and an empty list are different values although neither holds anything.
  EXPECT_NE(Value(Value::Object{}), Value(Value::List{}));
  EXPECT_EQ(Value(Value::Object{{"a", Value::Object{}}}), Value(Value::Object{{"a", Value::Object{}}}));
}

// A value of any depth frees on a small stack, as a list, an object, or
// both by turns, also when it is replaced or moved into another.
TEST(ValueTest, DeepValuesFreeOnASmallStack) {
  constexpr int kDepth = 50000;
  // The stack has 128 KiB, or 131072 bytes, for 50000 levels. That is under 3 bytes a level, so a
  // destructor that called itself for each level would overflow it.
  testkit::RunOnStack(128 << 10, [] {
    // Shape 0 nests lists, shape 1 objects, and shape 2 alternates, with lists at the even steps.
    for (int shape = 0; shape < 3; ++shape) {
      Value v = "leaf";
      for (int i = 0; i < kDepth; ++i) {
        const bool list = shape == 0 || (shape == 2 && i % 2 == 0);
        Value outer = list ? Value(Value::List{}) : Value(Value::Object{});
        if (list) {
          // The inner value is moved and never copied, because copying at each step would cost
          // time growing with the square of the depth.
          outer.list().push_back(std::move(v));
          // A second element beside the nested one makes sure that freeing also handles siblings
          // and not just a single chain.
          outer.list().emplace_back(1.5);
        } else {
          outer.object().emplace("k", std::move(v));
          outer.object().emplace("z", Value::List{});
        }
        // Only the moved-from shell of the old value is replaced here, so the chain grows by one
        // level and nothing deep is freed yet.
        v = std::move(outer);
      }
      if (shape == 1) {
        Value::Object holder;
        holder.emplace("x", std::move(v));
        v = Value(std::move(holder));  // the deep value moved, then replaced
        // The assignment frees the whole chain at this point. For the other shapes that happens
        // when v goes out of scope at the end of the round.
        v = nullptr;
      }
      // Only shape 1 was set to null. The others must still hold their deep value here, or the
      // destructor would have nothing to prove.
      EXPECT_EQ(shape == 1, v.isNull());
    }
  });
}

}  // namespace
}  // namespace kilncraft::topdata
