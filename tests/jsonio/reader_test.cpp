/*
 * Holds the JSON reader, the typed getters and the encoder to exact values and exact error texts.
 * Literal JSON goes through Parse or ParseOrdered, and the resulting tree is then inspected
 * directly, handed to Member and the Get functions, or written back with Encode. Check runs on the
 * malformed texts beside Parse and has to refuse them too. Each test builds its own trees, so none
 * depends on another having run. Because error wording is compared as a whole string, rewording a
 * message in the library means changing the tables here as well.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonio/decode.hpp"
#include "jsonio/encode.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"

namespace kilncraft::jsonio {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonParse, SyntaxErrorsReadLikeEncodingJson) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The byte named is the first that cannot continue the text, and the wording tells what was
  // being read at that point. In 01 the zero is already a whole number, so the 1 counts as
  // trailing data. Text that merely stops early, such as tru or a lone minus, is an unexpected end
  // instead. A stray byte from 0x80 up is shown as the code point of the same value: of the
  // leading bytes EF BB BF only EF is named, printed as U+00EF, which is C3 AF in UTF-8.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"{\"a\":1}x", "invalid character 'x' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-", "unexpected end of JSON input"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"nul", "unexpected end of JSON input"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals3", "invalid character '3' in literal false (expecting 'e')"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"[\x01]", "invalid character '\\x01' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    // ASSERT ends the test here, so error() is not asked of a text that parsed by mistake.
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().text(), c.want) << c.in;
    // Check has to refuse whatever Parse refuses, though only the wording from Parse is compared
    // here.
    EXPECT_FALSE(Check(c.in)) << c.in;
  }
}

// A syntax error carries the place of the byte it names (the end for an
// unexpected end), counted in lines and byte columns from 1, through any
// wrapping.
TEST(JsonParse, SyntaxErrorsTellTheirPlace) {
  const struct {
    std::string in, place, message;
  } cases[] = {
      {"", "line 1, column 1", "unexpected end of JSON input"},
      {"{\"a\":\n  [1,\n", "line 3, column 1", "unexpected end of JSON input"},
      {"{\"a\":\n  [1 2]}", "line 2, column 6", "invalid character '2' after array element"},
      {"[\r\n x]", "line 2, column 2", "invalid character 'x' looking for beginning of value"},
      {"[1,\n  trUe]", "line 2, column 5", "invalid character 'U' in literal true (expecting 'u')"},
      {"[\"\\u12g4\"]", "line 1, column 7", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\u00e9\\x\"", "line 1, column 5", "invalid character 'x' in string escape code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto st = Check(c.in);
    ASSERT_FALSE(st);
    // The error from Check holds only the message; the place is worked out from the text passed
    // in, so this must be the same text that was checked.
    EXPECT_EQ(WithSyntaxPlace(c.in, st.error()).text(), c.place + ": " + c.message);
    const auto parsed = Parse(c.in);
    ASSERT_FALSE(parsed);
    // The place goes in front of the context added by Wrap, not between that context and the
    // message.
    EXPECT_EQ(WithSyntaxPlace(c.in, base::Wrap("parse x.json", parsed.error())).text(),
              c.place + ": parse x.json: " + c.message);
  }
  // An error that is not one of syntax is left as it is.
  const auto deep = Parse(std::string(20000, '['));
  // The text passed on the next line is deliberately not the one that failed: for an error that is
  // not one of syntax no place is looked up, so the message comes back bare.
  ASSERT_FALSE(deep);
  EXPECT_EQ(WithSyntaxPlace("[", deep.error()).text(), "exceeded max depth");
}

TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
  // The brackets are never closed, yet the error is about depth and not about an unexpected end,
  // so the limit has to act while the arrays are being opened.
  std::string deep(20000, '[');
  auto r = Parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exceeded max depth");
  // 5,000 levels must parse and 20,000 must not; the exact limit between them is left open by this
  // test.
  std::string ok(5000, '[');
  ok += std::string(5000, ']');
  EXPECT_TRUE(Parse(ok));
}

TEST(JsonParse, StringsDecodeLikeGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A surrogate pair joins into one code point: d83d gives 0x3D and de00 gives 0x200, so 0x10000 +
  // 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in UTF-8. A half without its partner becomes U+FFFD
  // and what follows it is kept, as is the A after a lone d83d. Each invalid raw byte gets a
  // U+FFFD of its own. The wanted NUL needs an explicit length, since a plain literal would end at
  // it, and the split literal before "A" keeps the A out of the hex escape.
  const Case cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u003c\u00e9\u20ac")", "<\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", "\xef\xbf\xbd"},
      {R"("\ude00x")", "\xef\xbf\xbdx"},
      {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"bad\xff\xfe\"", "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    ASSERT_TRUE(r->is_string());
    EXPECT_EQ(r->get<std::string>(), c.want) << c.in;
  }
}

TEST(JsonParse, NumbersKeepTheirKind) {
  // The integers sit on both sides of each 64-bit limit. Up to 18446744073709551615 they stay
  // integers; one more, or one below -9223372036854775808, turns into a double. A fraction or an
  // exponent makes a double even when the value is whole.
  auto r = Parse(R"([0, -5, 9223372036854775807, -9223372036854775808, 18446744073709551615,
                     18446744073709551616, -9223372036854775809, 1.0, 1e2, -0, -0.0, 1e400, 1e-400, 0.1])");
  ASSERT_TRUE(r) << r.error().text();
  const json& a = *r;
  // This also holds for unsigned values in nlohmann, so it does not settle how 0 is stored.
  EXPECT_TRUE(a[0].is_number_integer());
  EXPECT_EQ(a[1].get<int64_t>(), -5);
  EXPECT_EQ(a[2].get<int64_t>(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(a[3].get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(a[4].is_number_unsigned());
  EXPECT_EQ(a[4].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_TRUE(a[8].is_number_float());
  // An integer cannot carry the sign of zero, so -0 has to become a double for the sign to
  // survive.
  ASSERT_TRUE(a[9].is_number_float());
  EXPECT_TRUE(std::signbit(a[9].get<double>()));
  EXPECT_TRUE(std::signbit(a[10].get<double>()));
  // Overflow is no parse error: 1e400 becomes infinity in the tree, and it is left to the getters
  // to refuse it. Underflow gives zero.
  EXPECT_TRUE(std::isinf(a[11].get<double>()));
  EXPECT_EQ(a[12].get<double>(), 0.0);
  EXPECT_EQ(a[13].get<double>(), 0.1);
}

TEST(JsonParse, ObjectsInByteOrOrDocumentOrder) {
  // The repeated b tells the two trees apart. In both the last value, 2, wins, but in the ordered
  // tree b keeps the place of its first appearance, ahead of a.
  const std::string text = R"({"b": 1, "a": {"z": [], "y": null}, "b": 2})";
  auto m = Parse(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(Encode(*m).value(), R"({"a":{"y":null,"z":[]},"b":2})");
  auto o = ParseOrdered(text);
  ASSERT_TRUE(o);
  EXPECT_EQ(Encode(*o).value(), R"({"b":2,"a":{"z":[],"y":null}})");
}

TEST(JsonParse, HugeObjectsInDocumentOrderWithoutQuadraticCost) {
  // 200,000 members: a search per member would take minutes here.
  constexpr int kMembers = 200000;
  std::string text = "{";
  // Names run downwards from k199999 to k0, so document order differs from sorted order. Every
  // member ends in a comma, which lets the repeated k7 below close the object.
  for (int i = kMembers - 1; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":-7}";
  auto o = ParseOrdered(text);
  ASSERT_TRUE(o);
  // The text holds 200,001 members, but the second k7 replaces the first and adds none.
  ASSERT_EQ(o->size(), static_cast<size_t>(kMembers));
  EXPECT_EQ(o->begin().key(), "k" + std::to_string(kMembers - 1));
  EXPECT_EQ((*o)["k7"], -7);  // a repeated name keeps its place, the last value wins
  // Counting down from k199999, k7 stands at index 199999 - 7 = 199992, which is kMembers - 8.
  EXPECT_EQ(std::next(o->begin(), kMembers - 8).key(), "k7");
}

TEST(JsonParse, RoundTripThroughWriter) {
  const std::string text =
      R"({"file_type":"UTC ","root":{"struct_type":4294967295,"fields":[{"label":"a<b","type":"Float","value":0.1},)"
      R"({"label":"n","type":"Int64","value":-9223372036854775808},{"label":"z","type":"Double","value":-0}]}})";
  auto o = ParseOrdered(text);
  ASSERT_TRUE(o);
  auto back = Encode(*o);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back,
            R"({"file_type":"UTC ","root":{"struct_type":4294967295,"fields":[{"label":"a\u003cb","type":"Float","value":0.1},)"
            R"({"label":"n","type":"Int64","value":-9223372036854775808},{"label":"z","type":"Double","value":-0}]}})");
}

TEST(JsonDecode, MemberMatchesWithoutCaseExactPreferred) {
  auto o = ParseOrdered(R"({"NAME": 1, "name": 2, "Other": 3, "K\u212a": 4, "\u00e9t\u00e9": 5})");
  ASSERT_TRUE(o);
  ASSERT_NE(Member(*o, "name"), nullptr);
  EXPECT_EQ(*Member(*o, "name"), 2);  // exact match wins
  EXPECT_EQ(*Member(*o, "NAME"), 1);
  EXPECT_EQ(*Member(*o, "Name"), 1);  // first folded match in document order
  EXPECT_EQ(*Member(*o, "other"), 3);
  EXPECT_EQ(*Member(*o, "OTHER"), 3);
  EXPECT_EQ(*Member(*o, "kk"), 4);  // KELVIN SIGN folds to k
  EXPECT_EQ(*Member(*o, "\u00c9T\u00c9"), 5);
  EXPECT_EQ(Member(*o, "missing"), nullptr);
  // A mere prefix of a name is no match.
  EXPECT_EQ(Member(*o, "nam"), nullptr);
  // Asking a value that is not an object gives null, not a failure.
  EXPECT_EQ(Member(ordered_json::array(), "name"), nullptr);

  auto m = Parse(R"({"File_Type": "x"})");
  ASSERT_TRUE(m);
  ASSERT_NE(Member(*m, "file_type"), nullptr);
  EXPECT_EQ(*Member(*m, "file_type"), "x");
}

TEST(JsonDecode, TypedGettersRefuseMismatches) {
  auto doc = Parse(R"({"s":"1","i":7,"neg":-1,"f":1.5,"one":1.0,"e":1e2,"b":true,"n":null,"a":[],"o":{},
                      "big":18446744073709551615,"huge":18446744073709551616,"byte":256,"mz":-0,"inf":1e400})");
  ASSERT_TRUE(doc);
  // Through a const reference operator[] cannot insert, and nlohmann leaves a missing key
  // undefined there, so any key used below has to be in the document above.
  const json& d = *doc;

  int64_t i = 42;
  EXPECT_TRUE(GetInt64(d["i"], i));
  EXPECT_EQ(i, 7);
  i = 42;
  EXPECT_TRUE(GetInt64(d["n"], i));  // null leaves the field as it was
  EXPECT_EQ(i, 42);
  // The tree holds -0 as a double, yet it reads as the integer 0, unlike 1.0 and 1e2, which are
  // refused below. Since i was 42, the 0 also proves that the value was written.
  EXPECT_TRUE(GetInt64(d["mz"], i));
  EXPECT_EQ(i, 0);

  struct Refusal {
    std::string key;
    std::string want;
  };
  // Doubles are quoted from their value and not from the source text, so 1e2 shows up as 100.0.
  // The two large numbers fail differently: big is still an integer in the tree and is out of
  // range, while huge has already become a double and so is not an integer at all.
  const Refusal int64Refusals[] = {
      {"s", "expected a 64-bit integer, got a string"},
      {"f", "number 1.5 is not a 64-bit integer"},
      {"one", "number 1.0 is not a 64-bit integer"},
      {"e", "number 100.0 is not a 64-bit integer"},
      {"b", "expected a 64-bit integer, got true or false"},
      {"a", "expected a 64-bit integer, got a list"},
      {"o", "expected a 64-bit integer, got an object"},
      {"big", "number 18446744073709551615 out of range for a 64-bit integer"},
      {"huge", "number 1.8446744073709552e+19 is not a 64-bit integer"},
  };
  for (const auto& r : int64Refusals) {
    // Set again for each case, so that a write by one refused call cannot hide behind an earlier
    // one.
    i = 42;
    auto st = GetInt64(d[r.key], i);
    ASSERT_FALSE(st) << r.key;
    EXPECT_EQ(st.error().text(), r.want);
    EXPECT_EQ(i, 42) << "a refused value leaves the field alone";
  }

  uint8_t b8 = 0;
  auto st = GetUint8(d["byte"], b8);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "number 256 out of range for an unsigned 8-bit integer");
  st = GetUint8(d["neg"], b8);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "number -1 out of range for an unsigned 8-bit integer");
  int8_t c8 = 0;
  EXPECT_TRUE(GetInt8(d["neg"], c8));
  EXPECT_EQ(c8, -1);
  uint64_t u = 0;
  EXPECT_TRUE(GetUint64(d["big"], u));
  EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(GetUint64(d["huge"], u));
  int32_t i32 = 0;
  // The optional third argument names the target. Only the part after the dot reaches the message,
  // as field "value".
  st = GetInt32(d["s"], i32, "jsonField.value");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "field \"value\": expected a 32-bit integer, got a string");

  std::string s = "keep";
  st = GetString(d["i"], s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "expected text, got a number");
  EXPECT_TRUE(GetString(d["n"], s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(GetString(d["s"], s));
  EXPECT_EQ(s, "1");

  bool flag = false;
  st = GetBool(d["s"], flag);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "expected true or false, got a string");
  EXPECT_TRUE(GetBool(d["b"], flag));
  EXPECT_TRUE(flag);

  double f = 0;
  EXPECT_TRUE(GetFloat64(d["i"], f));
  EXPECT_EQ(f, 7.0);
  EXPECT_TRUE(GetFloat64(d["f"], f));
  EXPECT_EQ(f, 1.5);
  // 1e400 parsed as infinity, and this is where it gets refused.
  st = GetFloat64(d["inf"], f);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "number out of range for a 64-bit float");
  st = GetFloat64(d["s"], f);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "expected a 64-bit float, got a string");
}

TEST(JsonDecode, MessagesForRecords) {
  EXPECT_EQ(UnknownField("pathz").text(), "unknown field \"pathz\"");
  auto v = Parse("[1]");
  // The type name passed in does not appear in the message, which speaks only of an object.
  EXPECT_EQ(TypeError(KindWord(*v), "config.Config").text(),
            "expected an object, got a list");
}

// Float32 targets read the float nearest to the text. Through a double
// alone that fails where the double is a float32 midpoint, so these are read
// from trees that keep such numbers' text.
TEST(JsonDecode, Float32NearestToTheText) {
  struct Case {
    std::string text;
    bool ok;
    float want;
  };
  const float max = std::numeric_limits<float>::max();
  // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218, and the tie goes to
  // the even one. It is listed as an integer and as a double because the tree stores the two
  // differently. Half the smallest subnormal is about 7.00649232162408535e-46, which lies between
  // the two texts that differ only in their last digit, so one rounds to zero and the other up.
  const Case cases[] = {
      {"0.1", true, 0.1f},
      {"3", true, 3.0f},
      {"3.4028235e38", true, max},
      {"-3.4028235e38", true, -max},
      // The double of each is the midpoint between the float32 maximum and
      // the overflow threshold; the text lies below it, on it, above it.
      {"3.4028235677973366e38", true, max},
      {"340282356779733661637539395458142568448", false, 0},
      {"3.4028235677973367e38", false, 0},
      {"1e39", false, 0},
      {"16777217", true, 16777216.0f},
      {"16777217.0", true, 16777216.0f},
      // The shortest texts of two floats whose doubles are midpoints.
      {"7.038531e-26", true, std::bit_cast<float>(0x15AE43FDu)},
      {"-7.038531e-26", true, std::bit_cast<float>(0x95AE43FDu)},
      // Around half the smallest subnormal.
      {"7.0064923216240853e-46", true, 0.0f},
      {"7.0064923216240854e-46", true, std::numeric_limits<float>::denorm_min()},
      {"1e-50", true, 0.0f},
  };
  for (const auto& c : cases) {
    auto v = Parse("[" + c.text + "]", {.exact_float32 = true});
    ASSERT_TRUE(v) << c.text;
    // No case wants -1, so a getter that reports success without writing is caught.
    float f = -1;
    auto st = GetFloat32((*v)[0], f);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << c.text;
    if (c.ok) {
      // Comparing bits also tells 0.0 from -0.0, which == would treat as equal.
      EXPECT_EQ(std::bit_cast<uint32_t>(f), std::bit_cast<uint32_t>(c.want)) << c.text;
    }
  }
  // Plain parsing has to refuse this too: 1e39 fits a double but lies beyond the largest float.
  auto v = Parse("1e39");
  float f = 0;
  EXPECT_EQ(GetFloat32(*v, f).error().text(), "number out of range for a 32-bit float");
  v = Parse("3.4028235677973367e38", {.exact_float32 = true});
  EXPECT_EQ(GetFloat32(*v, f).error().text(),
            "number out of range for a 32-bit float");
}

// A kept float text is a number to every other reader in jsonio, and plain
// parsing keeps doubles only.
TEST(JsonDecode, KeptFloatTextReadsAsItsNumber) {
  // The double of a is a float32 midpoint, so its text is worth keeping; 0.5 is exact as a float
  // and stays a plain double even with the option on.
  const std::string text = R"({"a":7.038531e-26,"b":0.5})";
  auto plain = Parse(text);
  ASSERT_TRUE(plain);
  EXPECT_TRUE((*plain)["a"].is_number_float());

  auto kept = Parse(text, {.exact_float32 = true});
  ASSERT_TRUE(kept);
  const json& a = (*kept)["a"];
  EXPECT_EQ(FloatText(a), "7.038531e-26");
  EXPECT_FALSE(FloatText((*kept)["b"]).has_value());
  EXPECT_EQ(KindWord(a), "number");
  double d = 0;
  ASSERT_TRUE(GetFloat64(a, d));
  EXPECT_EQ(d, 7.038531e-26);
  int32_t i = 0;
  // The message quotes the kept text itself.
  EXPECT_EQ(GetInt32(a, i).error().text(), "number 7.038531e-26 is not a 32-bit integer");
  std::string s;
  EXPECT_EQ(GetString(a, s, "R.a").error().text(),
            "field \"a\": expected text, got a number");
  // The output equals the input byte for byte, so the kept text is written as a bare number and
  // not as a quoted string.
  EXPECT_EQ(Encode(*kept).value(), text);
  auto ordered = ParseOrdered(text, {.exact_float32 = true});
  ASSERT_TRUE(ordered);
  EXPECT_EQ(FloatText((*ordered)["a"]), "7.038531e-26");
}

}  // namespace
}  // namespace kilncraft::jsonio
