// A printf-style format that renders one floating-point number, with the
// rules of the toolchain's formatter (Go's fmt): literal text, "%%" for a
// percent sign, and exactly one conversion among b e E f F g G x X v with the
// flags "+-# 0", an optional width and an optional precision.
//
//   auto f = NumberFormat::Parse("AC %+.2f");   // checked once
//   f->Render(1.25)                            // "AC +1.25"
//
// Parse refuses everything that would make the formatter report a fault for a
// single float operand: a conversion that does not take a float (%d, %s, %T),
// no conversion, a second conversion without an operand, a width or precision
// taken from an operand ("*"), an argument index other than [1] or one placed
// where the formatter calls it bad ("%[1]5f"), and a "%" at the very end. An
// explicit index lets later conversions show the operand again
// ("%.1f (%[1]e)"). Widths and precisions above 1,000,000 are refused too, so
// that a configured format cannot ask for huge output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::base {

class NumberFormat {
 public:
  static Result<NumberFormat> Parse(std::string_view format);

  // The format applied to `value` (what Sprintf(format, value) would give
  // for a float64 operand).
  std::string Render(double value) const;

  // The first conversion letter ('F' stays 'F'); mostly for tests and messages.
  char verb() const { return convs_.front().verb; }

 private:
  NumberFormat() = default;

  struct Conv {
    std::string before;  // literal text before the conversion, "%%" resolved
    char verb = 'v';
    bool plus = false, minus = false, sharp = false, space = false, zero = false;
    int width = -1;  // -1: none
    int prec = -1;   // -1: none
  };
  static std::string renderOne(const Conv& c, double value);

  std::vector<Conv> convs_;  // at least one
  std::string suffix_;       // literal text after the last conversion
};

// strconv.FormatFloat at 64 bits for fmt 'b', 'e', 'E', 'f', 'g', 'G', 'x'
// or 'X'; prec -1 is the shortest text that reads back. Any precision works.
std::string FormatFloat64(double value, char fmt, int prec);

}  // namespace kilncraft::base
