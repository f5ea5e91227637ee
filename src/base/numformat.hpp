// A printf-style format that renders one floating-point number, with the
// rules of the toolchain's formatter (base/format.hpp): literal text, "%%" for a
// percent sign, and exactly one conversion among b e E f F g G x X v with the
// flags "+-# 0", an optional width and an optional precision.
//
//   auto f = NumberFormat::Parse("AC %+.2f");   // checked once
//   f->Render(1.25)                            // "AC +1.25"
//
// Parse refuses everything that would make the formatter report a fault for a
// single float operand: a conversion that does not take a float (%d, %s, %T),
// no conversion or more than one, a width or precision taken from an operand
// ("*"), argument indexes ("%[1]f"), a "%" at the very end, and widths or
// precisions above 1,000,000.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base {

class NumberFormat {
 public:
  static Result<NumberFormat> Parse(std::string_view format);

  // The format applied to `value` (what Sprintf(format, value) would give
  // for a float64 operand).
  std::string Render(double value) const;

  // The conversion letter ('F' stays 'F'); mostly for tests and messages.
  char verb() const { return verb_; }

 private:
  NumberFormat() = default;

  std::string prefix_;  // literal text before the conversion, "%%" resolved
  std::string suffix_;  // literal text after it
  char verb_ = 'v';
  bool plus_ = false, minus_ = false, sharp_ = false, space_ = false, zero_ = false;
  int width_ = -1;  // -1: none
  int prec_ = -1;   // -1: none
};

}  // namespace kilncraft::base
