/*
 * Pins down how JSON text becomes Value trees and how those values are read as integers or
 * printed. The load tests write a file and read it back through loadJSONObject, while the later
 * ones build Values directly. The split between integer and float kinds runs through both: parsed
 * numbers are floats, values built from C++ integers stay integers.
 */
#include "topdata/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/kit.hpp"

namespace kilncraft::topdata {
namespace {

TEST(LoadJSONObjectTest, DecodesNumbersAsFloatsAndKeepsTheLastRepeatedMember) {
  testkit::TempDir tmp;
  auto path = tmp.Write("a.json", R"({"n": 12, "big": 9007199254740993, "f": 0.5, "s": "x\u00e9", "b": true,
    "z": null, "l": [1, "a", {"k": -0}], "dup": 1, "dup": 2})");
  auto obj = loadJSONObject(path);
  ASSERT_TRUE(obj) << obj.error().text();
  const Value* n = findMember(*obj, "n");
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->isFloat());
  EXPECT_EQ(n->number(), 12.0);
  // The input is 2^53 + 1, halfway between two doubles, and the tie goes to the even neighbour,
  // 2^53.
  EXPECT_EQ(findMember(*obj, "big")->number(), 9007199254740992.0);  // rounded as a float64 reads it
  EXPECT_EQ(*findMember(*obj, "f"), Value(0.5));
  EXPECT_EQ(*findMember(*obj, "s"), Value("x\xc3\xa9"));
  EXPECT_EQ(*findMember(*obj, "b"), Value(true));
  EXPECT_TRUE(findMember(*obj, "z")->isNull());
  EXPECT_EQ(*findMember(*obj, "dup"), Value(2.0));
  const Value& l = *findMember(*obj, "l");
  ASSERT_TRUE(l.isList());
  ASSERT_EQ(l.list().size(), 3u);
  EXPECT_EQ(l.list()[0], Value(1.0));
  EXPECT_NE(l.list()[0], Value(1));  // an integer never equals a float
  const Value* k = l.list()[2].find("k");
  ASSERT_NE(k, nullptr);
  // Minus zero compares equal to zero, so the sign bit is what shows that the minus survived
  // parsing.
  EXPECT_TRUE(std::signbit(k->number()));
  EXPECT_EQ(findMember(*obj, "missing"), nullptr);
}

TEST(LoadJSONObjectTest, InvalidUTF8InTextsReadsAsReplacementCharacter) {
  testkit::TempDir tmp;
  // The literal is split because a hex escape swallows the hex digits after it, and b is one.
  auto path = tmp.Write("a.json", "{\"s\": \"a\xff" "b\"}");
  auto obj = loadJSONObject(path);
  ASSERT_TRUE(obj) << obj.error().text();
  EXPECT_EQ(findMember(*obj, "s")->str(), "a\xef\xbf\xbd" "b");
}

TEST(LoadJSONObjectTest, Errors) {
  testkit::TempDir tmp;
  struct Case {
    const char* name;
    const char* content;  // null: no file
    std::string want;     // expected error text, the path written as PATH
    // True where just the start of the message is fixed; the loop then also demands further text
    // after it, so an error without a cause fails.
    bool prefixOnly;
  } cases[] = {
      {"missing", nullptr, "read PATH: open PATH: no such file or directory", false},
      {"bom", "\xef\xbb\xbf{}", "parse PATH: ", true},
      {"trailing", "{} {}", "parse PATH: ", true},
      {"syntax", "{\"a\":}", "parse PATH: ", true},
      {"array", "[1]", "PATH must contain a JSON object", false},
      {"null", "null", "PATH must contain a JSON object", false},
      {"huge number", "{\"a\": 1e400}", "parse PATH: ", true},
  };
  for (const auto& c : cases) {
    std::string path = c.content ? tmp.Write(std::string(c.name) + ".json", c.content) : tmp("none.json");
    auto obj = loadJSONObject(path);
    ASSERT_FALSE(obj) << c.name;
    std::string want = c.want;
    // The missing-file message holds PATH twice, hence the loop. The search restarts at the
    // beginning, so the temporary path must not contain PATH itself.
    for (size_t at; (at = want.find("PATH")) != std::string::npos;) want.replace(at, 4, path);
    if (c.prefixOnly) {
      EXPECT_TRUE(obj.error().text().starts_with(want)) << c.name << ": " << obj.error().text();
      EXPECT_GT(obj.error().text().size(), want.size()) << c.name;
    } else {
      EXPECT_EQ(obj.error().text(), want) << c.name;
    }
  }
}

TEST(AsIntTest, Table) {
  // Floats are cut toward zero, so -12.9 gives -12. The double -2^63 is exactly the smallest
  // int64_t and is accepted.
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
  // The double 2^63 is one past the largest int64_t and is refused. Text must be a whole decimal
  // integer, so a leading blank or a fraction is a syntax error, while too large a number has its
  // own range message.
  struct Bad {
    Value v;
    std::string want;
  } bad[] = {
      {Value("1.5"), "strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {Value(" 1"), "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {Value(""), "strconv.ParseInt: parsing \"\": invalid syntax"},
      {Value("9223372036854775808"), "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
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
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ValueTest, BuildsReadsAndPrints) {
  Value::Object row{{"id", 3}, {"LABEL", "Fire Bolt"}, {"Cost", 0.5}};
  row["NAME"] = nullptr;
  Value v(row);
  EXPECT_TRUE(v.find("id")->isInt());
  EXPECT_EQ(v.find("id")->integer(), 3);
  // Members print sorted by byte value, so the upper-case names come before id.
  EXPECT_EQ(goValueText(v), "map[Cost:0.5 LABEL:Fire Bolt NAME:<nil> id:3]");
  EXPECT_EQ(goValueText(Value(Value::List{1e6, 1.5, true, "a b"})), "[1e+06 1.5 true a b]");
  std::string json;
  ASSERT_TRUE(appendCompactJSON(json, Value(Value::Object{{"b", 1.0}, {"a", "x<y"}, {"c", Value::List{}}})));
  // Members are sorted here too, 1.0 loses its fraction, and the less-than sign is escaped.
  EXPECT_EQ(json, R"({"a":"x\u003cy","b":1,"c":[]})");
  json = "keep";
  // NaN has no JSON form, so the append fails, and the buffer must keep just what it held before.
  EXPECT_FALSE(appendCompactJSON(json, Value(Value::List{std::nan("")})));
  EXPECT_EQ(json, "keep");
}

}  // namespace
}  // namespace kilncraft::topdata
