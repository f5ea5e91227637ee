#include "base/numformat.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/format.hpp"

namespace kilncraft::base {
namespace {

constexpr int kMaxWidthOrPrecision = 1000000;

// Decimal digits of a non-negative number: value = 0.d1d2d3... * 10^dp.
// Trailing zeros are dropped; zero has no digits and dp 0.
struct Decimal {
  std::string d;
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

// Reads the text std::to_chars writes in scientific form ("1.25e+00").
Decimal fromScientific(std::string_view sci) {
  Decimal out;
  const size_t epos = sci.find('e');
  for (char c : sci.substr(0, epos)) {
    if (c != '.') out.d.push_back(c);
  }
  int exp10 = 0;
  std::string_view e = sci.substr(epos + 1);
  if (!e.empty() && e[0] == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exp10);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  out.dp = out.d.empty() ? 0 : exp10 + 1;
  return out;
}

Decimal shortestDigits(double a) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  return fromScientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// `digits` significant digits (at least 1), rounded half to even on the
// exact binary value.
Decimal significantDigits(double a, int digits) {
  std::string buf(static_cast<size_t>(digits) + 32, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, digits - 1);
  return fromScientific(std::string_view(buf.data(), static_cast<size_t>(r.ptr - buf.data())));
}

// Rounded to `decimals` digits after the point.
Decimal fixedDigits(double a, int decimals) {
  std::string buf(static_cast<size_t>(decimals) + 400, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, decimals);
  std::string_view s(buf.data(), static_cast<size_t>(r.ptr - buf.data()));
  Decimal out;
  const size_t point = s.find('.');
  out.dp = static_cast<int>(point == std::string_view::npos ? s.size() : point);
  for (char c : s) {
    if (c != '.') out.d.push_back(c);
  }
  size_t lead = 0;
  while (lead < out.d.size() && out.d[lead] == '0') ++lead;
  out.d.erase(0, lead);
  out.dp -= static_cast<int>(lead);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  if (out.d.empty()) out.dp = 0;
  return out;
}

// %e: -d.ddddde±dd
std::string fmtE(bool neg, const Decimal& d, int prec, char fmt) {
  std::string out;
  if (neg) out.push_back('-');
  out.push_back(d.nd() != 0 ? d.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    const int m = std::min(d.nd(), prec + 1);
    if (i < m) {
      out.append(d.d, 1, static_cast<size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  int exp = d.nd() == 0 ? 0 : d.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
  return out;
}

// %f: -ddddddd.ddddd
std::string fmtF(bool neg, const Decimal& d, int prec) {
  std::string out;
  if (neg) out.push_back('-');
  if (d.dp > 0) {
    const int m = std::min(d.nd(), d.dp);
    out.append(d.d, 0, static_cast<size_t>(m));
    out.append(static_cast<size_t>(d.dp - m), '0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      const int j = d.dp + i - 1;
      out.push_back(j >= 0 && j < d.nd() ? d.d[static_cast<size_t>(j)] : '0');
    }
  }
  return out;
}

// The mantissa and binary exponent of a finite double, as strconv splits it.
struct Binary {
  bool neg = false;
  uint64_t mant = 0;
  int exp = 0;
};
constexpr int kMantBits = 52;

Binary splitBinary(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  Binary b;
  b.neg = (bits >> 63) != 0;
  b.exp = static_cast<int>((bits >> kMantBits) & 0x7FF);
  b.mant = bits & ((uint64_t{1} << kMantBits) - 1);
  if (b.exp == 0) {
    b.exp++;  // denormalised
  } else {
    b.mant |= uint64_t{1} << kMantBits;
  }
  b.exp += -1023;
  return b;
}

// %b: -ddddddddp±ddd
std::string fmtB(const Binary& b) {
  std::string out;
  if (b.neg) out.push_back('-');
  out += std::to_string(b.mant);
  out.push_back('p');
  const int exp = b.exp - kMantBits;
  if (exp >= 0) out.push_back('+');
  out += std::to_string(exp);
  return out;
}

// %x: -0x1.yyyyyyyyp±ddd or -0x0p+00
std::string fmtX(Binary b, int prec, char fmt) {
  uint64_t mant = b.mant;
  int exp = b.exp;
  if (mant == 0) exp = 0;
  mant <<= 60 - kMantBits;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    exp--;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec * 4);
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) mant++;
    mant <<= 60 - shift;
    if ((mant & (uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      exp++;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  if (b.neg) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out.push_back('.');
    while (mant != 0) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  out.push_back(fmt == 'X' ? 'P' : 'p');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
  return out;
}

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
    if (n > kMaxWidthOrPrecision) big = true;
    ++i;
  }
  return big ? -2 : static_cast<int>(n);
}

}  // namespace

std::string FormatFloat64(double value, char fmt, int prec) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (fmt == 'b') return fmtB(splitBinary(value));
  if (fmt == 'x' || fmt == 'X') return fmtX(splitBinary(value), prec, fmt);

  const bool neg = std::signbit(value);
  const double a = std::fabs(value);
  const bool shortest = prec < 0;
  Decimal d;
  if (shortest) {
    d = shortestDigits(a);
    switch (fmt) {
      case 'e': case 'E': prec = d.nd() - 1; break;
      case 'f': prec = std::max(d.nd() - d.dp, 0); break;
      default: prec = d.nd(); break;  // g, G
    }
  } else if (fmt == 'f') {
    d = fixedDigits(a, prec);
  } else if (fmt == 'e' || fmt == 'E') {
    d = significantDigits(a, prec + 1);
  } else {
    if (prec == 0) prec = 1;
    d = significantDigits(a, prec);
  }

  switch (fmt) {
    case 'e': case 'E':
      return fmtE(neg, d, prec, fmt);
    case 'f':
      return fmtF(neg, d, prec);
    default: {  // g, G
      int eprec = prec;
      if (eprec > d.nd() && d.nd() >= d.dp) eprec = d.nd();
      if (shortest) eprec = 6;
      const int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > d.nd()) prec = d.nd();
        return fmtE(neg, d, prec - 1, fmt == 'G' ? 'E' : 'e');
      }
      if (prec > d.dp) prec = d.nd();
      return fmtF(neg, d, std::max(prec - d.dp, 0));
    }
  }
}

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
      if (prec < 0) prec = 0;
    }
    if (i < f.size() && f[i] == '[') return Fail("argument indexes are not supported");
    if (i >= f.size()) return Fail(Sprintf("conversion %q has no letter", f.substr(start)));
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

  std::string num = FormatFloat64(value, verb, prec);
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (space_ && num[0] == '+' && !plus) num[0] = ' ';

  bool zero = zero_ && !minus_;
  auto pad = [&](std::string_view body) {
    std::string out = prefix_;
    const int n = static_cast<int>(body.size());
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
    if (num[1] == 'N' && !space_ && !plus) body.remove_prefix(1);
    return pad(body);
  }

  if (sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool hasPoint = false, sawNonzero = false;
    for (size_t k = 1; k < num.size(); ++k) {
      const char c = num[k];
      if (c == '.') {
        hasPoint = true;
        continue;
      }
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(k);
        num.resize(k);
        break;
      }
      if (c != '0') sawNonzero = true;
      if (sawNonzero) digits--;
    }
    if (!hasPoint) {
      if (num.size() == 2 && num[1] == '0') digits--;
      num.push_back('.');
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }

  if (plus || num[0] != '+') {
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
  return pad(std::string_view(num).substr(1));
}

}  // namespace kilncraft::base
