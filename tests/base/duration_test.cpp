/*
 * Checks that duration text becomes signed 64-bit nanosecond counts and back, comparing exact
 * values and exact error texts. Each test walks a table of its own: accepted spellings, refused
 * ones, and the text expected for a count. The format table is also parsed back, which ties the
 * two directions together. Several rows sit at the ends of the 64-bit range, where overflow would
 * show.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kilncraft::base {
namespace {

// The range is lopsided: the magnitude of kMin, 9223372036854775808, is one more than kMax. That
// many nanoseconds must parse with a minus sign and be refused without one, so the limit depends
// on the sign.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Duration, Parse) {
  struct Case { std::string in; int64_t want; };
  // Units may come in any order and the parts add up: 10.5s4m is 4m10.5s. The product for
  // 0.3333333333333333333h is about 0.0000001 ns short of 20 minutes, yet exactly 20 minutes is
  // wanted, so cutting an exact product down to whole nanoseconds would fail that row.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"5s", 5 * kSecond},
      {"30s", 30 * kSecond},
      {"-5s", -5 * kSecond},
      {"+5s", 5 * kSecond},
      {"5.0s", 5 * kSecond},
      {"5.6s", 5 * kSecond + 600 * kMillisecond},
      {"5.s", 5 * kSecond},
      {".5s", kSecond / 2},
      {"1.004s", kSecond + 4 * kMillisecond},
      {"100.00100s", 100 * kSecond + kMillisecond},
      {"10ns", 10},
      {"11us", 11 * kMicrosecond},
      {"12\xc2\xb5s", 12 * kMicrosecond},  // micro sign
      {"12\xce\xbcs", 12 * kMicrosecond},  // Greek mu
      {"13ms", 13 * kMillisecond},
      {"15m", 15 * kMinute},
      {"16h", 16 * kHour},
      {"3h30m", 3 * kHour + 30 * kMinute},
      {"10.5s4m", 4 * kMinute + 10 * kSecond + 500 * kMillisecond},
      {"-2m3.4s", -(2 * kMinute + 3 * kSecond + 400 * kMillisecond)},
      {"1h2m3s4ms5us6ns", kHour + 2 * kMinute + 3 * kSecond + 4 * kMillisecond + 5 * kMicrosecond + 6},
      {"39h9m14.425s", 39 * kHour + 9 * kMinute + 14 * kSecond + 425 * kMillisecond},
      {"0.3333333333333333333h", 20 * kMinute},
      {"9007199254740993ns", (int64_t{1} << 53) + 1},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036s854ms775us808ns", kMin},
      {"-9223372036854775808ns", kMin},
      {"-9223372036854775.808us", kMin},
      {"-2562047h47m16.854775808s", kMin},
      {"0.100000000000000000000h", 6 * kMinute},
      {"0.830103483285477580700h", 49 * kMinute + 48 * kSecond + 372539827},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

TEST(Duration, ParseErrors) {
  struct Case { std::string in, want; };
  // In 9223372036854ms775807us each part fits, but the sum, 9223372037629807000 ns, is above kMax.
  // Literals such as "\xff" "ff" are split because the hex escape would otherwise take in the
  // letters after it.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1.2.3s", R"(time: missing unit in duration "1.2.3s")"},
      {"5d", R"(time: unknown unit "d" in duration "5d")"},
      {"1h5sec", R"(time: unknown unit "sec" in duration "1h5sec")"},
      {"5 s", R"(time: unknown unit " s" in duration "5 s")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff" "ff", R"(time: invalid duration "\xffff")"},
      {"hello \xff" "ff world", R"(time: invalid duration "hello \xffff world")"},
      {"\xef\xbf\xbd", R"(time: invalid duration "\xef\xbf\xbd")"},
      {"3\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "3\xc3\xa9")"},
      {"\"1\\s", R"(time: invalid duration "\"1\\s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775810ns", R"(time: invalid duration "9223372036854775810ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775807us", R"(time: invalid duration "9223372036854ms775807us")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"99999999999999999999h", R"(time: invalid duration "99999999999999999999h")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.in);
    // The value is streamed only when the assertion fails, which is when there is one to read.
    ASSERT_FALSE(r.has_value()) << c.in << " -> " << *r;
    EXPECT_EQ(r.error().text(), c.want) << c.in;
  }
}

TEST(Duration, Format) {
  struct Case { int64_t in; std::string want; };
  // Below a second a single unit carries the fraction, as in 2.2ms. From a second up, lower units
  // stay even when zero, so an hour is 1h0m0s, and trailing zeros of the fraction are dropped.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\xc2\xb5s"},
      {2 * kMicrosecond, "2\xc2\xb5s"},
      {kMillisecond, "1ms"},
      {2200 * kMicrosecond, "2.2ms"},
      {3300 * kMillisecond, "3.3s"},
      {1500 * kMillisecond, "1.5s"},
      {90 * kSecond, "1m30s"},
      {kHour, "1h0m0s"},
      {4 * kMinute + 5 * kSecond, "4m5s"},
      {4 * kMinute + 5001 * kMillisecond, "4m5.001s"},
      {5 * kHour + 6 * kMinute + 7001 * kMillisecond, "5h6m7.001s"},
      {8 * kMinute + 1, "8m0.000000001s"},
      {-1, "-1ns"},
      {-90 * kSecond, "-1m30s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.in), c.want) << c.in;
    // The text form reads back to the same value.
    auto back = ParseDuration(c.want);
    // Parsed from the expected text, not from what FormatDuration returned, so this check still
    // means something when the one above fails.
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(*back, c.in) << c.want;
  }
}

}  // namespace
}  // namespace kilncraft::base
