/*
 * Checks a printf-style format once and then applies it to any number of values. Parse collects
 * literal text until it meets the conversion, stores that text as the prefix, and stores what
 * follows as the suffix. Render gets the digits from FormatFloat, puts a sign in front in every
 * case, and then works on that signed string: special values, the "#" form, and last the sign and
 * padding.
 */
#include "base/numformat.hpp"

#include <cstdint>

#include "base/format.hpp"
#include "base/strconv.hpp"

namespace kilncraft::base {
namespace {

constexpr int kMaxWidthOrPrecision = 1000000;

bool isNumericVerb(char c) {
  switch (c) {
    case 'b': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'x': case 'X': case 'v':
      return true;
    default:
      return false;
  }
}

// Digits at f[i]; -1 when there are none, -2 when the number is too large.
int parseNumber(std::string_view f, size_t& i) {
  if (i >= f.size() || f[i] < '0' || f[i] > '9') return -1;
  int64_t n = 0;
  bool big = false;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (!big) n = n * 10 + (f[i] - '0');
    // The limit itself is accepted. Past it n stops growing, so it cannot overflow, but the
    // remaining digits are still consumed.
    if (n > kMaxWidthOrPrecision) big = true;
    ++i;
  }
  return big ? -2 : static_cast<int>(n);
}

}  // namespace

Result<NumberFormat> NumberFormat::Parse(std::string_view f) {
  NumberFormat out;
  bool have = false;
  std::string literal;
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      literal.push_back(f[i++]);
      continue;
    }
    const size_t start = i++;
    bool plus = false, minus = false, sharp = false, space = false, zero = false;
    // Flags may come in any order and repeat. A leading 0 is taken here, so "%08.2f" gives the
    // zero flag and width 8.
    for (bool flags = true; flags && i < f.size(); ) {
      switch (f[i]) {
        case '+': plus = true; ++i; break;
        case '-': minus = true; ++i; break;
        case '#': sharp = true; ++i; break;
        case ' ': space = true; ++i; break;
        case '0': zero = true; ++i; break;
        default: flags = false; break;
      }
    }
    if (i < f.size() && f[i] == '[') return Fail("argument indexes are not supported");
    if (i < f.size() && f[i] == '*') return Fail("a width taken from an operand is not supported");
    const int width = parseNumber(f, i);
    if (width == -2) return Fail("width is too large");
    int prec = -1;
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (i < f.size() && f[i] == '[') return Fail("argument indexes are not supported");
      if (i < f.size() && f[i] == '*') return Fail("a precision taken from an operand is not supported");
      prec = parseNumber(f, i);
      if (prec == -2) return Fail("precision is too large");
      // A point without digits means precision 0: "%.f" acts as "%.0f".
      if (prec < 0) prec = 0;
    }
    if (i < f.size() && f[i] == '[') return Fail("argument indexes are not supported");
    if (i >= f.size()) return Fail(Sprintf("conversion %q has no letter", f.substr(start)));
    // Takes in the UTF-8 continuation bytes, so an error message quotes the whole character.
    size_t end = i + 1;
    while (end < f.size() && (static_cast<unsigned char>(f[end]) & 0xC0) == 0x80) ++end;
    const char verb = f[i];
    i = end;
    if (verb == '%') {  // a percent sign; flags and width do not apply
      literal.push_back('%');
      continue;
    }
    if (!isNumericVerb(verb)) {
      return Fail(Sprintf("conversion %q does not format a floating-point number", f.substr(start, end - start)));
    }
    if (have) return Fail("format holds more than one conversion");
    have = true;
    // From here on literal gathers the suffix; the clear is needed because a moved-from string has
    // no specified content.
    out.prefix_ = std::move(literal);
    literal.clear();
    out.verb_ = verb;
    out.plus_ = plus;
    out.minus_ = minus;
    out.sharp_ = sharp;
    out.space_ = space;
    out.zero_ = zero;
    out.width_ = width;
    out.prec_ = prec;
  }
  if (!have) return Fail("format holds no conversion");
  out.suffix_ = std::move(literal);
  return out;
}

std::string NumberFormat::Render(double value) const {
  char verb = verb_;
  bool plus = plus_, sharp = sharp_;
  int prec = -1;
  switch (verb) {
    case 'v':
      // %+v and %#v are flagless forms of their own; for a float they are %g.
      verb = 'g';
      plus = false;
      sharp = false;
      break;
    case 'f': case 'e': case 'E': prec = 6; break;
    case 'F': verb = 'f'; prec = 6; break;
    default: break;  // b g G x X: shortest
  }
  if (prec_ >= 0) prec = prec_;

  std::string num = FormatFloat(value, verb, prec);
  // Later steps rely on this: num[0] is the sign and num[1] the first character after it.
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (space_ && num[0] == '+' && !plus) num[0] = ' ';

  bool zero = zero_ && !minus_;
  auto pad = [&](std::string_view body) {
    std::string out = prefix_;
    const int n = static_cast<int>(body.size());
    // A width of -1 (none) also ends here, as no body is that short.
    if (width_ <= n) {
      out.append(body);
    } else if (minus_) {
      out.append(body);
      out.append(static_cast<size_t>(width_ - n), ' ');
    } else {
      out.append(static_cast<size_t>(width_ - n), zero ? '0' : ' ');
      out.append(body);
    }
    out += suffix_;
    return out;
  };

  if (num[1] == 'I' || num[1] == 'N') {  // infinities and NaN are never zero-padded
    zero = false;
    std::string_view body = num;
    // NaN loses the added sign unless a flag asked for one, while positive infinity keeps its "+".
    if (num[1] == 'N' && !space_ && !plus) body.remove_prefix(1);
    return pad(body);
  }

  if (sharp && verb != 'b') {
    int digits = 0;
    // digits counts the significant digits still owed. With "%#g", 1.5 starts at 6, uses two and
    // gets four zeros: "1.50000".
    if (verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool hasPoint = false, sawNonzero = false;
    for (size_t k = 1; k < num.size(); ++k) {
      const char c = num[k];
      if (c == '.') {
        hasPoint = true;
        continue;
      }
      // In hexadecimal output "e" is a digit, so only "p" starts the exponent there. The exponent
      // is set aside so that zeros go before it.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(k);
        num.resize(k);
        break;
      }
      if (c != '0') sawNonzero = true;
      if (sawNonzero) digits--;
    }
    if (!hasPoint) {
      // A plain zero has no nonzero digit to count, yet its 0 counts as one: "%#g" gives
      // "0.00000".
      if (num.size() == 2 && num[1] == '0') digits--;
      num.push_back('.');
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }

  if (plus || num[0] != '+') {
    // Zeros go between sign and digits: -1.5 with "%08.2f" is "-1.50", 5 characters, and becomes
    // "-0001.50".
    if (zero && width_ > static_cast<int>(num.size())) {
      std::string out = prefix_;
      out.push_back(num[0]);
      out.append(static_cast<size_t>(width_ - static_cast<int>(num.size())), '0');
      out.append(num, 1);
      out += suffix_;
      return out;
    }
    return pad(num);
  }
  // The "+" was only added above and no flag wants it, so it is dropped before the width is
  // measured.
  return pad(std::string_view(num).substr(1));
}

}  // namespace kilncraft::base
