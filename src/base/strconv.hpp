// Number <-> text conversions: the one home of the float layouts (Sprintf's
// %e %f %g %v, the JSON and YAML writers, number formats) and of integer
// parsing with its messages.
//
//   AppendFloat(out, 0.1, 'g', -1)       // out += "0.1"
//   FormatFloat(1e21, 'e', -1)           // "1e+21"
//   ParseInt("-12", 10, 64)              // -12
//   ParseInt("12x", 10, 64)              // parse integer "12x": invalid syntax
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base {

// Appends `v` rounded to `bits` (32 or 64) in the
// layout `fmt`:
//   'e', 'E'  -d.dddde±dd
//   'f'       -ddd.dddd
//   'g', 'G'  'e' when the exponent is below -4 or at least the precision
//             (6 for the shortest form), 'f' otherwise
//   'b'       -ddddp±ddd (binary exponent)
//   'x', 'X'  -0x1.hhhhp±dd (hexadecimal fraction, binary exponent)
// prec is the digit count after the point ('e' 'f' 'x'), the number of
// significant digits ('g', trailing zeros dropped), or -1 for the shortest
// text that reads back as the same value at `bits`. NaN is "NaN", the
// infinities "+Inf" and "-Inf". Any precision works.
void AppendFloat(std::string& out, double v, char fmt, int prec, int bits = 64);

// Appends the decimal text of `v`.
void AppendInt(std::string& out, int64_t v);

// AppendFloat to a fresh string.
std::string FormatFloat(double v, char fmt, int prec, int bits = 64);

// An optional sign and digits in `base` (2 to 36, or 0 for
// the literal's own prefix: "0b", "0o", "0x", "0" octal, else decimal, with
// "_" allowed between digits), the value within a signed `bit_size` (0 is 64).
// Errors read
//   parse integer "12x": invalid syntax
//   parse integer "99999999999999999999": value out of range
//   parse integer "1": invalid base 1
//   parse integer "1": invalid bit size 65
// and wrap ErrSyntax() or ErrRange() where those apply.
Result<int64_t> ParseInt(std::string_view s, int base = 10, int bit_size = 64);

// As ParseInt without a sign, within an unsigned `bit_size`; messages say
// "parse unsigned integer".
Result<uint64_t> ParseUint(std::string_view s, int base = 10, int bit_size = 64);

// Why a ParseInt/ParseUint failed, for callers that only need to know
// whether a text is a number (no message is built).
enum class NumFault { None, Syntax, Range, Base, BitSize };

// ParseInt/ParseUint without the message: the fault, and in `out` the value
// (on a range fault the limit it passed; else 0).
NumFault ScanInt(std::string_view s, int base, int bit_size, int64_t& out);
NumFault ScanUint(std::string_view s, int base, int bit_size, uint64_t& out);

// What a number written in decimal loses as the 64-bit float `v` it reads
// as, once that float is written back as a table cell writes it: a whole
// value within the int64 range as that integer, any other value as the
// shortest text that reads back as `v` (AppendFloat 'f', -1). `text` is
// the number as written: an optional sign, digits with at most one point,
// an optional exponent; "_" between digits (YAML's) is allowed. A text of
// another form (".inf", "0x1F") is judged by `v` alone. The first loss in
// this order is the answer:
enum class NumberLoss : uint8_t {
  None,
  NotANumber,   // `v` is NaN
  Infinite,     // `v` is an infinity not written as a decimal (YAML's .inf)
  BeyondFloat,  // a decimal beyond the float range, or so small it reads as zero
  WholeDigits,  // a whole number written in digits alone whose digits the float changes
  BeyondInt64,  // a whole number below -2^63 or at least 2^63
  Digits,       // any other number whose written-back text shows another value
};
//   JudgeNumberText("0.1", 0.1)                                   None
//   JudgeNumberText("1e-7", 1e-7)                                 None ("0.0000001")
//   JudgeNumberText("9007199254740993.5", 9007199254740994.0)     Digits
//   JudgeNumberText("9223372036854775807", 9223372036854775808.0) WholeDigits
//   JudgeNumberText("-9223372036854775808", -9223372036854775808.0) None
//   JudgeNumberText("1e19", 1e19)                                 BeyondInt64
// A number of at most 15 digits without an exponent is answered without
// converting anything.
NumberLoss JudgeNumberText(std::string_view text, double v);

// The refusal of such a number at `at` (a JSON path, a configuration key),
// the number quoted as written:
//   "rows[0].A: the whole number 9223372036854775807 has more digits than a 64-bit float holds"
//   "rows[0].A: the number 9007199254740993.5 has more digits than a 64-bit float holds"
//   "rows[0].A: the number 1e19 is a whole number beyond the range of a 64-bit integer"
//   "rows[0].A: the number 1e999 is out of the range of a 64-bit float"
//   "value_defaults[0].value: the number .inf is not finite"
//   "value_defaults[0].value: the number .nan is not a number"
// (None gives an empty error.)
Error NumberLossError(std::string_view at, std::string_view text, NumberLoss loss);

// `v` cut toward zero to a 64-bit integer; nothing for NaN, the infinities
// and values whose truncation lies outside the int64 range (a C++ cast of
// those is undefined).
std::optional<int64_t> TruncateFloatToInt64(double v);

// TruncateFloatToInt64 with 0 for no integer.
int64_t TruncateToInt64(double v);

// The causes of ParseInt/ParseUint failures ("invalid syntax", "value out of range").
const Error& ErrSyntax();
const Error& ErrRange();

}  // namespace kilncraft::base
