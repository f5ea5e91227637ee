/*
 * Pins the exact JSON texts the encoder produces, from single strings and numbers up to whole
 * documents. Small helpers append one value to an empty string, so a case compares just that
 * value's text. Float texts are checked twice, against a hand-written table and against a
 * reference built on base::FormatFloat. The Writer tests make the Begin, Key, value and End calls
 * in document order, and the last test takes generic json trees through Encode.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "jsonio/encode.hpp"
#include "jsonio/writer.hpp"

namespace kilncraft::jsonio {
namespace {

std::string str(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

TEST(JsonString, Escaping) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"del\x7f", "\"del\x7f\""},
      {"/slash'quote", R"("/slash'quote")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc3(", R"("\ufffd(")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.want) << c.in;
}

std::string f64(double v) {
  std::string out;
  EXPECT_TRUE(AppendFloat64(out, v));
  return out;
}
std::string f32(float v) {
  std::string out;
  EXPECT_TRUE(AppendFloat32(out, v));
  return out;
}

TEST(JsonFloat, Float64Texts) {
  struct Case {
    double v;
    const char* want;
  };
  // Plain notation covers magnitudes from 1e-6 up to but not including 1e21; outside that the
  // exponent form is expected, without a padding zero. The digits are the fewest that read back as
  // the same double. 9007199254740993 is 2^53 + 1, which no double holds, so it is already ...992
  // before it is formatted.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.v), c.want) << c.want;
}

TEST(JsonFloat, Float32TextsAtTheirOwnWidth) {
  struct Case {
    float v;
    const char* want;
  };
  // The digits must be the shortest for a float: widened to double first, 0.1f would print as
  // 0.10000000149011612. The smallest positive float, 1.4e-45f, needs a single digit to be told
  // from its neighbours, hence 1e-45.
  const Case cases[] = {
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e21f, "1e+21"},
      {1e20f, "100000000000000000000"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {-0.0f, "-0"},
      {16777216.0f, "16777216"},
      {1.4e-45f, "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.v), c.want) << c.want;
}

// The writer's texts against the reference strconv port: the shortest form
// in 'f' or 'e' with the exponent cleaned up.
std::string reference(double v, int bits) {
  const double a = std::fabs(v);
  bool e = false;
  if (a != 0) {
    // The bounds are compared at the value's own width. 1e-6f is about 9.99999997e-7 as a double,
    // so the 64-bit comparison would pick the exponent form for it.
    e = bits == 64 ? (a < 1e-6 || a >= 1e21)
                   : (static_cast<float>(a) < 1e-6f || static_cast<float>(a) >= 1e21f);
  }
  std::string s = base::FormatFloat(v, e ? 'e' : 'f', -1, bits);
  const size_t n = s.size();
  // Drops the padding zero of a two-digit negative exponent: in "1e-07" (n = 5) the characters
  // from index 1 are e, - and 0, and index 3 goes, leaving "1e-7". "1e-10" and "5e-324" do not
  // match.
  if (e && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

TEST(JsonFloat, AgreesWithFormatFloatOnRandomValues) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random numbers reach exponents of all sizes. The low 32 bits serve
    // again as a float.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    ASSERT_EQ(f64(d), reference(d, 64)) << bits;
    const uint32_t b32 = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &b32, sizeof f);
    if (!std::isfinite(f)) continue;
    ASSERT_EQ(f32(f), reference(f, 32)) << b32;
  }
  // Decimal-looking values around the notation switch.
  for (int e = -9; e <= 23; ++e) {
    for (double m : {1.0, 1.5, 9.99, 2.000001}) {
      const double d = m * std::pow(10.0, e);
      ASSERT_EQ(f64(d), reference(d, 64)) << d;
      ASSERT_EQ(f32(static_cast<float>(d)), reference(static_cast<float>(d), 32)) << d;
    }
  }
}

TEST(JsonFloat, NonFiniteIsAnError) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  auto st = w.Float64(std::nan(""));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "json: unsupported value: NaN");
  EXPECT_FALSE(w.ok());
  EXPECT_FALSE(w.Float32(-std::numeric_limits<float>::infinity()));
  // The first error is the one kept.
  EXPECT_EQ(w.status().error().text(), "json: unsupported value: NaN");
  EXPECT_EQ(UnsupportedValue(INFINITY).text(), "json: unsupported value: +Inf");
  EXPECT_EQ(UnsupportedValue(-INFINITY).text(), "json: unsupported value: -Inf");
  EXPECT_EQ(out, "[");  // nothing written for the bad value
}

TEST(JsonWriter, IntegersExact) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  w.Int(std::numeric_limits<int64_t>::min());
  w.Int(std::numeric_limits<int64_t>::max());
  // This value and the int64 maximum would be rounded on a way through double, which holds whole
  // numbers exactly only up to 2^53.
  w.Uint(std::numeric_limits<uint64_t>::max());
  w.Int(0);
  w.EndArray();
  EXPECT_EQ(out, "[-9223372036854775808,9223372036854775807,18446744073709551615,0]");
}

// Writes one document shape through the writer.
void writeSample(Writer& w) {
  // The shape covers the places where separators and line breaks differ: empty containers as
  // members and as array elements, an object inside an array, and a value after a nested container
  // has closed.
  w.BeginObject();
  w.Key("name");
  w.String("x");
  w.Key("empty_obj");
  w.BeginObject();
  w.EndObject();
  w.Key("empty_arr");
  w.BeginArray();
  w.EndArray();
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.Key("a");
  w.Null();
  w.Key("b");
  w.Bool(true);
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Key("f");
  (void)w.Float64(1.5);
  w.EndObject();
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
  std::string compact;
  Writer c(compact);
  writeSample(c);
  EXPECT_EQ(compact, R"({"name":"x","empty_obj":{},"empty_arr":[],"list":[1,{"a":null,"b":true},[]],"f":1.5})");

  // What MarshalIndent(v, "", "  ") gives for the same value.
  std::string indented;
  Writer i(indented, 2);
  writeSample(i);
  EXPECT_EQ(indented,
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"empty_obj\": {},\n"
            "  \"empty_arr\": [],\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": null,\n"
            "      \"b\": true\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"f\": 1.5\n"
            "}");

  std::string four;
  Writer f(four, 4);
  f.BeginArray();
  f.String("a");
  f.EndArray();
  EXPECT_EQ(four, "[\n    \"a\"\n]");
}

TEST(JsonWriter, AppendsToExistingOutput) {
  std::string out = "prefix:";
  Writer w(out);
  w.String("<");
  EXPECT_EQ(out, R"(prefix:"\u003c")");
}

TEST(JsonWriter, RawValueIsReLaidOut) {
  std::string out;
  Writer w(out, 2);
  w.BeginObject();
  w.Key("doc");
  ASSERT_TRUE(w.RawValue(R"( {"k" : [1, 2.50, "a<b\"}", {}], "e":[] , "s":"x\u003cy\u2028"} )"));
  w.Key("n");
  ASSERT_TRUE(w.RawValue("-0.0e1"));
  w.EndObject();
  EXPECT_EQ(out,
            "{\n"
            "  \"doc\": {\n"
            "    \"k\": [\n"
            "      1,\n"
            "      2.50,\n"
            "      \"a\\u003cb\\\"}\",\n"
            "      {}\n"
            "    ],\n"
            "    \"e\": [],\n"
            "    \"s\": \"x\\u003cy\\u2028\"\n"
            "  },\n"
            "  \"n\": -0.0e1\n"
            "}");

  std::string bad;
  Writer b(bad);
  auto st = b.RawValue("{\"a\":}");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "invalid character '}' looking for beginning of value");
  EXPECT_FALSE(b.ok());
}

TEST(JsonWriter, RawStringWithRawLineSeparatorIsEscaped) {
  auto r = Reformat("[\"a\xe2\x80\xa8" "b&\"]", 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"(["a\u2028b\u0026"])");
}

TEST(JsonEncode, GenericTreesKeepNumberKindsAndKeyOrder) {
  nlohmann::ordered_json rec;
  rec["zeta"] = 1;
  rec["alpha"] = nlohmann::ordered_json::array();
  // Above the int64 range, so it must stay unsigned to come out exact.
  rec["big"] = std::numeric_limits<uint64_t>::max();
  rec["neg"] = -5;
  rec["f"] = 2.0;
  rec["s"] = "a&b";
  rec["none"] = nullptr;
  auto r = Encode(rec, 2, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r,
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [],\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"neg\": -5,\n"
            "  \"f\": 2,\n"
            "  \"s\": \"a\\u0026b\",\n"
            "  \"none\": null\n"
            "}\n");

  // std::map-backed objects come out in byte order of the names.
  nlohmann::json m;
  m["b"] = 1;
  m["B"] = 2;
  m["a"] = nlohmann::json::object();
  // The bytes compare as unsigned: B is 0x42, a 0x61, b 0x62 and the first byte of this name 0xc3,
  // which puts it last.
  m["\xc3\xa9"] = 3;
  auto c = Encode(m);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "{\"B\":2,\"a\":{},\"b\":1,\"\xc3\xa9\":3}");

  nlohmann::json bad = {{"x", std::nan("")}};
  auto e = Encode(bad);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace kilncraft::jsonio
