#include "base/numformat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kilncraft::base {
namespace {

struct RenderCase {
  const char* format;
  double value;
  const char* want;
};

TEST(NumberFormat, RendersLikeTheFormatter) {
  const double inf = std::numeric_limits<double>::infinity();
  const RenderCase cases[] = {
      {"%.2f", 1.25, "1.25"},
      {"%f", 1.25, "1.250000"},
      {"%F", 1.25, "1.250000"},
      {"%e", 1.25, "1.250000e+00"},
      {"%E", 1.25, "1.250000E+00"},
      {"%g", 1.25, "1.25"},
      {"%v", 1.25, "1.25"},
      {"%G", 1e21, "1E+21"},
      {"%x", 1.25, "0x1.4p+00"},
      {"%X", 1.25, "0X1.4P+00"},
      {"%b", 1.25, "5629499534213120p-52"},
      {"%x", 0.0, "0x0p+00"},
      {"%.3x", 1.0, "0x1.000p+00"},
      {"%.1x", 1.03125, "0x1.0p+00"},
      {"%.1x", 1.09375, "0x1.2p+00"},
      {"%.1x", 1.96875, "0x1.0p+01"},
      {"%.0x", 1.96875, "0x1p+01"},
      // rounding is half to even on the exact binary value
      {"%.1f", 1.25, "1.2"},
      {"%.0f", 0.5, "0"},
      {"%.0f", 1.5, "2"},
      {"%.0f", 2.5, "2"},
      {"%.1f", 0.05, "0.1"},
      {"%.20f", 0.1, "0.10000000000000000555"},
      {"%.2v", 1.25, "1.2"},
      // flags, width, sign
      {"%+.1f", 1.25, "+1.2"},
      {"%+v", 1.5, "1.5"},
      {"% .2f", 1.25, " 1.25"},
      {"%08.3f", -1.25, "-001.250"},
      {"%+08.2f", 1.25, "+0001.25"},
      {"%08.2f", 1.25, "00001.25"},
      {"%-8.2f|", 1.25, "1.25    |"},
      {"%-08.2f|", 1.25, "1.25    |"},
      {"%10.3e", 1.25, " 1.250e+00"},
      {"%g", -0.0, "-0"},
      // the sharp flag keeps the point and the trailing zeros
      {"%#g", 1.25, "1.25000"},
      {"%#.0f", 1.0, "1."},
      {"%#.0e", 1.0, "1.e+00"},
      {"%#x", 1.25, "0x1.4000p+00"},
      {"%#v", 1.25, "1.25"},
      // shortest %g switches to the exponent form outside [1e-4, 1e6)
      {"%g", 100000.0, "100000"},
      {"%g", 1e6, "1e+06"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1e-05"},
      {"%.3g", 100000.0, "1e+05"},
      {"%.3g", 1234.0, "1.23e+03"},
      {"%.5g", 1.25, "1.25"},
      {"%.3g", 0.0, "0"},
      {"%v", 0.0, "0"},
      {"%e", 0.0, "0.000000e+00"},
      {"%e", 1e-300, "1.000000e-300"},
      // infinities and NaN are never zero-padded
      {"%f", inf, "+Inf"},
      {"%f", -inf, "-Inf"},
      {"%06.2f", std::nan(""), "   NaN"},
      {"%+f", std::nan(""), "+NaN"},
      // literal text and percent signs
      {"AC %.1f!", 2.0, "AC 2.0!"},
      {"%5.1f%%", 12.34, " 12.3%"},
      {"%%!%.1f", 1.25, "%!1.2"},
      {"%5%%.1f", 1.25, "%1.2"},
  };
  for (const auto& c : cases) {
    auto f = NumberFormat::Parse(c.format);
    ASSERT_TRUE(f.has_value()) << c.format << ": " << f.error().text();
    EXPECT_EQ(f->Render(c.value), c.want) << c.format;
  }
}

TEST(NumberFormat, LargePrecisionsAreExact) {
  auto f = NumberFormat::Parse("%.1000f");
  ASSERT_TRUE(f.has_value());
  const std::string s = f->Render(1e300);
  EXPECT_EQ(s.size(), 301u + 1 + 1000);
  EXPECT_EQ(s.substr(0, 20), "10000000000000000525");
  auto e = NumberFormat::Parse("%.40e");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Render(0.1), "1.0000000000000000555111512312578270211816e-01");
}

TEST(NumberFormat, RefusesWhatIsNotOneFloatConversion) {
  const char* bad[] = {
      "",            // no conversion
      "plain text",  // no conversion
      "%%",          // only a percent sign
      "%5%",         // a percent sign with a width
      "%d",          // integer conversion
      "%s",
      "%q",
      "%T",
      "%c",
      "%w",
      "%V",
      "%.2f %.2f",   // two conversions
      "%*f",         // width from an operand
      "%.*f",        // precision from an operand
      "%[1]f",       // argument index
      "%.[1]f",
      "%5.2[1]f",
      "%",           // dangling percent sign
      "%5.2",        // no letter
      "abc %",
      "%2000000f",   // width above the formatter's limit
      "%.2000000f",
  };
  for (const char* f : bad) {
    EXPECT_FALSE(NumberFormat::Parse(f).has_value()) << f;
  }
}

TEST(NumberFormat, ParsesEveryFloatVerb) {
  for (const char* f : {"%b", "%e", "%E", "%f", "%F", "%g", "%G", "%x", "%X", "%v", "%-+# 012.3f"}) {
    auto p = NumberFormat::Parse(f);
    EXPECT_TRUE(p.has_value()) << f;
  }
  EXPECT_EQ(NumberFormat::Parse("x%Fy")->verb(), 'F');
}

}  // namespace
}  // namespace kilncraft::base
