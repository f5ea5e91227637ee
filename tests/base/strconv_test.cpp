#include "base/strconv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kilncraft::base {
namespace {

TEST(TruncateToInt64, CutsTowardZeroAndGuardsTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int64_t want;
  };
  const Case cases[] = {
      {3.9, 3},
      {-3.9, -3},
      {0.5, 0},
      {-0.0, 0},
      {1e18, 1000000000000000000},
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {9223372036854775808.0, 0},                    // 2^63
      {-9223372036854777856.0, 0},                   // the next double below -2^63
      {1e300, 0},
      {inf, 0},
      {-inf, 0},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateToInt64(c.v), c.want) << c.v;
  // The checked form tells a true 0 from no integer.
  for (const auto& c : cases) {
    const auto n = TruncateFloatToInt64(c.v);
    const bool outside = std::isnan(c.v) || std::isinf(c.v) ||
                         (std::fabs(c.v) >= 9223372036854775808.0 && c.v != -9223372036854775808.0);
    EXPECT_EQ(n.has_value(), !outside) << c.v;
    if (n) {
      EXPECT_EQ(*n, c.want) << c.v;
    }
  }
}

// A number is taken when the text a table cell writes for its float shows
// the value as written: a whole value within the int64 range exactly, any
// other in the shortest text that reads back. The edges of each refusal.
TEST(JudgeNumberText, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  using L = NumberLoss;
  struct Case {
    const char* text;
    L want;
    double v = 0;  // used when `exact` is set; else the text read as a float
    bool exact = false;
  };
  const Case cases[] = {
      // Taken: what a float holds as written, in any form.
      {"0", L::None}, {"-0", L::None}, {"-0.0", L::None}, {"0e30", L::None}, {"0.1", L::None},
      {"1.5", L::None}, {"0.1000000000000000000", L::None}, {"3.14159265358979", L::None},
      {"123456789012345", L::None}, {"0.000000000000001", L::None}, {"1e-7", L::None}, {"1.5e3", L::None},
      {"9007199254740992", L::None}, {"1152921504606846976", L::None},  // 2^60, exact
      {"-9223372036854775808", L::None}, {"-9.223372036854775808e18", L::None},
      {"-0.9223372036854775808E19", L::None}, {"9.2e18", L::None}, {"5e-324", L::None},
      {"2.2250738585072014e-308", L::None}, {"1_000.5", L::None}, {"+1.5", L::None},
      // More digits than the float keeps: the cell would show another value.
      {"9007199254740993.5", L::Digits}, {"9223372036854775807.5", L::Digits},
      {"0.1000000000000000055511151231257827", L::Digits}, {"3.14159265358979323846", L::Digits},
      {"9007199254740993.0", L::Digits}, {"123456789012345e4", L::Digits},  // whole: written exactly, not 1.2e18
      {"-9.2233720368547758081e18", L::Digits}, {"10000000000000000000.5", L::Digits},
      {"1.00000000000000000001", L::Digits}, {"4.9e-324", L::Digits},
      // A whole number in digits alone that the float changes.
      {"9007199254740993", L::WholeDigits}, {"9223372036854775807", L::WholeDigits},
      {"-9223372036854775809", L::WholeDigits}, {"18446744073709551615", L::WholeDigits},
      {"99999999999999999999999", L::WholeDigits},
      // Whole, beyond the 64-bit integers, judged by the digits.
      {"9223372036854775808", L::BeyondInt64}, {"10000000000000000000", L::BeyondInt64}, {"1e19", L::BeyondInt64},
      {"-1e19", L::BeyondInt64}, {"1.5e300", L::BeyondInt64}, {"92233720368547758.08e2", L::BeyondInt64},
      {"0.9223372036854775808e19", L::BeyondInt64}, {"100000000000000000000000.0", L::BeyondInt64},
      {"1.7976931348623157e308", L::BeyondInt64},
      // Beyond the float range either way, and the values no decimal is.
      {"1e999", L::BeyondFloat, inf, true}, {"-1e400", L::BeyondFloat, -inf, true}, {"1e-400", L::BeyondFloat},
      {"2e-324", L::BeyondFloat}, {".inf", L::Infinite, inf, true}, {"-.Inf", L::Infinite, -inf, true},
      {".nan", L::NotANumber, std::nan(""), true},
      // Another form: the float alone decides.
      {"0x10", L::None, 16, true}, {"0xFFFFFFFFFFFFFFFF", L::BeyondInt64, 18446744073709551616.0, true},
  };
  for (const auto& c : cases) {
    std::string plain;
    for (const char* p = c.text; *p != 0; ++p) {
      if (*p != '_') plain += *p;
    }
    const double v = c.exact ? c.v : std::strtod(plain.c_str(), nullptr);
    EXPECT_EQ(static_cast<int>(JudgeNumberText(c.text, v)), static_cast<int>(c.want)) << c.text;
  }
  EXPECT_EQ(NumberLossError("value_defaults[0].value", ".nan", L::NotANumber).text(),
            "value_defaults[0].value: the number .nan is not a number");
  EXPECT_EQ(NumberLossError("a[0]", "9007199254740993.5", L::Digits).text(),
            "a[0]: the number 9007199254740993.5 has more digits than a 64-bit float holds");
}

TEST(FormatFloat, Table) {
  struct Case {
    double v;
    char f;
    int prec;
    int bits;
    std::string want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      // shortest forms
      {0, 'g', -1, 64, "0"},
      {-0.0, 'g', -1, 64, "-0"},
      {0, 'e', -1, 64, "0e+00"},
      {1, 'f', -1, 64, "1"},
      {0.1, 'f', -1, 64, "0.1"},
      {1e21, 'f', -1, 64, "1000000000000000000000"},
      {1e21, 'e', -1, 64, "1e+21"},
      {1e-7, 'e', -1, 64, "1e-07"},
      {1e-300, 'E', -1, 64, "1E-300"},
      {123.456, 'e', -1, 64, "1.23456e+02"},
      {0.000001, 'f', -1, 64, "0.000001"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {1.7976931348623157e308, 'g', -1, 64, "1.7976931348623157e+308"},
      // %g switches to the exponent below 1e-4 and from 1e6 on
      {0.0001, 'g', -1, 64, "0.0001"},
      {0.00001, 'g', -1, 64, "1e-05"},
      {999999, 'g', -1, 64, "999999"},
      {1e6, 'g', -1, 64, "1e+06"},
      {1234567, 'G', -1, 64, "1.234567E+06"},
      // float32: the shortest text that reads back at 32 bits
      {0.1f, 'g', -1, 32, "0.1"},
      {static_cast<double>(0.1f), 'g', -1, 64, "0.10000000149011612"},
      {0.1, 'e', 10, 32, "1.0000000149e-01"},  // rounded to 32 bits first
      {16777217.0f, 'f', -1, 32, "16777216"},
      {1e39, 'g', -1, 32, "+Inf"},  // beyond the float range
      // precisions
      {1.5, 'e', 3, 64, "1.500e+00"},
      {2.5, 'f', 0, 64, "2"},  // half to even
      {3.5, 'f', 0, 64, "4"},
      {1e22, 'f', 2, 64, "10000000000000000000000.00"},
      {0.5, 'f', 600, 64, "0.5" + std::string(599, '0')},
      {1.0, 'e', 80, 64, "1." + std::string(80, '0') + "e+00"},
      {100, 'g', 2, 64, "1e+02"},
      {123456, 'g', 3, 64, "1.23e+05"},
      {0.0001234, 'g', 2, 64, "0.00012"},
      {1.5, 'g', 0, 64, "2"},
      {0, 'g', 3, 64, "0"},
      {1.0 / 3, 'g', 30, 64, "0.333333333333333314829616256247"},
      // binary and hexadecimal forms
      {1, 'b', -1, 64, "4503599627370496p-52"},
      {-2, 'b', -1, 32, "-8388608p-22"},
      {1, 'x', -1, 64, "0x1p+00"},
      {0, 'x', -1, 64, "0x0p+00"},
      {-1.5, 'X', -1, 64, "-0X1.8P+00"},
      {1.0 / 3, 'x', 3, 64, "0x1.555p-02"},
      {1.9375, 'x', 1, 64, "0x1.fp+00"},
      {1.96875, 'x', 1, 64, "0x1.0p+01"},  // half rounds to even, carrying
      {1.99, 'x', 0, 64, "0x1p+01"},  // rounding carries into the exponent
      {5e-324, 'x', -1, 64, "0x1p-1074"},
      // specials and unknown layouts
      {std::nan(""), 'g', -1, 64, "NaN"},
      {inf, 'f', 2, 64, "+Inf"},
      {-inf, 'e', -1, 32, "-Inf"},
      {1, 'q', -1, 64, "%q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.v, c.f, c.prec, c.bits), c.want) << c.v << " " << c.f << " " << c.prec << " " << c.bits;
  }
  std::string out = "x=";
  AppendFloat(out, 0.25, 'g', -1);
  EXPECT_EQ(out, "x=0.25");
}

TEST(ParseInt, Table) {
  struct Case {
    std::string s;
    int base;
    int bits;
    int64_t want;
    std::string err;  // empty: parses
  };
  const Case cases[] = {
      {"0", 10, 64, 0, ""},
      {"-0", 10, 64, 0, ""},
      {"+12", 10, 64, 12, ""},
      {"-9223372036854775808", 10, 64, INT64_MIN, ""},
      {"9223372036854775807", 10, 64, INT64_MAX, ""},
      {"9223372036854775808", 10, 64, 0, "parse integer \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 10, 64, 0, "parse integer \"-9223372036854775809\": value out of range"},
      {"99999999999999999999x", 10, 64, 0, "parse integer \"99999999999999999999x\": value out of range"},
      {"", 10, 64, 0, "parse integer \"\": invalid syntax"},
      {"+", 10, 64, 0, "parse integer \"+\": invalid syntax"},
      {"abc", 10, 64, 0, "parse integer \"abc\": invalid syntax"},
      {" 1", 10, 64, 0, "parse integer \" 1\": invalid syntax"},
      {"1_000", 10, 64, 0, "parse integer \"1_000\": invalid syntax"},
      {"12\n", 10, 64, 0, "parse integer \"12\\n\": invalid syntax"},
      // bit sizes
      {"127", 10, 8, 127, ""},
      {"128", 10, 8, 0, "parse integer \"128\": value out of range"},
      {"-128", 10, 8, -128, ""},
      {"9223372036854775807", 10, 0, INT64_MAX, ""},  // 0 is 64 bits
      {"1", 10, 65, 0, "parse integer \"1\": invalid bit size 65"},
      // bases
      {"ff", 16, 64, 255, ""},
      {"FF", 16, 64, 255, ""},
      {"z", 36, 64, 35, ""},
      {"12", 2, 64, 0, "parse integer \"12\": invalid syntax"},
      {"1", 1, 64, 0, "parse integer \"1\": invalid base 1"},
      {"1", 37, 64, 0, "parse integer \"1\": invalid base 37"},
      // base 0: the literal's prefix, underscores between digits
      {"0x1F", 0, 64, 31, ""},
      {"-0b101", 0, 64, -5, ""},
      {"0o17", 0, 64, 15, ""},
      {"017", 0, 64, 15, ""},
      {"0", 0, 64, 0, ""},
      {"1_000", 0, 64, 1000, ""},
      {"0x_1f", 0, 64, 31, ""},
      {"1__0", 0, 64, 0, "parse integer \"1__0\": invalid syntax"},
      {"_1", 0, 64, 0, "parse integer \"_1\": invalid syntax"},
      {"1_", 0, 64, 0, "parse integer \"1_\": invalid syntax"},
      {"0x", 0, 64, 0, "parse integer \"0x\": invalid syntax"},
      {"08", 0, 64, 0, "parse integer \"08\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.s, c.base, c.bits);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << c.s << ": " << r.error().text();
      EXPECT_EQ(*r, c.want) << c.s;
    } else {
      ASSERT_FALSE(r.has_value()) << c.s;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

TEST(ParseUint, TableAndCauses) {
  EXPECT_EQ(ParseUint("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(ParseUint("255", 10, 8).value(), 255u);
  const auto range = ParseUint("18446744073709551616");
  ASSERT_FALSE(range.has_value());
  EXPECT_EQ(range.error().text(), "parse unsigned integer \"18446744073709551616\": value out of range");
  EXPECT_TRUE(range.error().Is(ErrRange()));
  const auto sign = ParseUint("-1");
  ASSERT_FALSE(sign.has_value());
  EXPECT_EQ(sign.error().text(), "parse unsigned integer \"-1\": invalid syntax");
  EXPECT_TRUE(sign.error().Is(ErrSyntax()));
  EXPECT_FALSE(sign.error().Is(ErrRange()));

  // The message-free form reports the fault and strconv's value.
  int64_t i = 0;
  EXPECT_EQ(ScanInt("300", 10, 8, i), NumFault::Range);
  EXPECT_EQ(i, 127);
  EXPECT_EQ(ScanInt("-300", 10, 8, i), NumFault::Range);
  EXPECT_EQ(i, -128);
  uint64_t u = 0;
  EXPECT_EQ(ScanUint("0x10", 0, 64, u), NumFault::None);
  EXPECT_EQ(u, 16u);
  EXPECT_EQ(ScanUint("x", 10, 64, u), NumFault::Syntax);
}

}  // namespace
}  // namespace kilncraft::base
