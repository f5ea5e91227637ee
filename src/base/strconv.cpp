#include "base/strconv.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/format.hpp"

namespace kilncraft::base {
namespace {

// ---------------------------------------------------------------- floats

// A finite value's bits as strconv splits them: value = mant * 2^(exp - mantbits).
struct Binary {
  bool neg = false;
  uint64_t mant = 0;
  int exp = 0;
  int mantbits = 52;
};

Binary splitBinary(double v, int bits) {
  Binary b;
  uint64_t raw;
  int expbits, bias;
  if (bits == 32) {
    raw = std::bit_cast<uint32_t>(static_cast<float>(v));
    b.mantbits = 23;
    expbits = 8;
    bias = -127;
  } else {
    raw = std::bit_cast<uint64_t>(v);
    b.mantbits = 52;
    expbits = 11;
    bias = -1023;
  }
  b.neg = (raw >> (expbits + b.mantbits)) != 0;
  b.exp = static_cast<int>((raw >> b.mantbits) & ((uint64_t{1} << expbits) - 1));
  b.mant = raw & ((uint64_t{1} << b.mantbits) - 1);
  if (b.exp == 0) {
    b.exp++;  // subnormal
  } else {
    b.mant |= uint64_t{1} << b.mantbits;
  }
  b.exp += bias;
  return b;
}

void appendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// "e±dd": the exponent with at least two digits.
char* writeExponent(char* p, char e, int exp) {
  *p++ = e;
  *p++ = exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp >= 1000) *p++ = static_cast<char>('0' + exp / 1000);
  if (exp >= 100) *p++ = static_cast<char>('0' + exp / 100 % 10);
  *p++ = static_cast<char>('0' + exp / 10 % 10);
  *p++ = static_cast<char>('0' + exp % 10);
  return p;
}

// %b: -ddddp±ddd
void appendB(std::string& out, const Binary& b) {
  if (b.neg) out.push_back('-');
  appendUint(out, b.mant);
  out.push_back('p');
  const int exp = b.exp - b.mantbits;
  out.push_back(exp < 0 ? '-' : '+');
  appendUint(out, static_cast<uint64_t>(exp < 0 ? -exp : exp));
}

// %x: -0x1.hhhhp±dd, or -0x0p+00 for zero.
void appendX(std::string& out, const Binary& b, int prec, char fmt) {
  uint64_t mant = b.mant;
  int exp = b.exp;
  if (mant == 0) exp = 0;
  mant <<= 60 - b.mantbits;  // the leading 1 (if any) at bit 60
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
    if ((mant & (uint64_t{1} << 61)) != 0) {  // rounded up past the leading digit
      mant >>= 1;
      exp++;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  if (b.neg) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out.push_back('.');
    for (; mant != 0; mant <<= 4) out.push_back(hex[(mant >> 60) & 15]);
  } else if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i, mant <<= 4) out.push_back(hex[(mant >> 60) & 15]);
  }
  char buf[8];
  out.append(buf, writeExponent(buf, fmt == 'X' ? 'P' : 'p', exp));
}

// Decimal digits of a magnitude: value = 0.d[0]d[1]...d[nd-1] * 10^dp,
// without trailing zeros; zero has no digits and dp 0.
struct Digits {
  const char* d = nullptr;
  int nd = 0;
  int dp = 0;
};

// Reads std::to_chars scientific text of a non-negative number
// ("d[.ddd]e±xx") into `buf`, which holds at least as many bytes as `sci`.
Digits readScientific(const char* sci, const char* end, char* buf) {
  Digits out;
  out.d = buf;
  const char* e = end;  // the exponent sits in the last few bytes
  while (e > sci && e[-1] != 'e') --e;
  e = e > sci ? e - 1 : end;
  buf[0] = sci[0];
  out.nd = 1;
  if (e - sci > 2) {  // "d.ddd"
    std::memcpy(buf + 1, sci + 2, static_cast<size_t>(e - sci - 2));
    out.nd = static_cast<int>(e - sci - 1);
  }
  int exp10 = 0;
  if (end - e >= 3) {
    for (const char* p = e + 2; p < end; ++p) exp10 = exp10 * 10 + (*p - '0');
    if (e[1] == '-') exp10 = -exp10;
  }
  while (out.nd > 0 && buf[out.nd - 1] == '0') --out.nd;
  out.dp = out.nd == 0 ? 0 : exp10 + 1;
  return out;
}

// The layouts below write into room reserved beforehand and return the end.
char* writeZeros(char* p, int n) {
  if (n <= 0) return p;
  std::memset(p, '0', static_cast<size_t>(n));
  return p + n;
}

char* writeDigits(char* p, const char* d, int n) {
  if (n <= 0) return p;
  std::memcpy(p, d, static_cast<size_t>(n));
  return p + n;
}

// %e: -d.dddde±dd with `prec` digits after the point; at most prec + 8 bytes.
char* writeE(char* p, bool neg, const Digits& d, int prec, char fmt) {
  if (neg) *p++ = '-';
  *p++ = d.nd != 0 ? d.d[0] : '0';
  if (prec > 0) {
    *p++ = '.';
    const int m = std::min(d.nd, prec + 1);
    p = writeDigits(p, d.d + 1, m - 1);
    p = writeZeros(p, prec + 1 - std::max(m, 1));
  }
  return writeExponent(p, fmt, d.nd == 0 ? 0 : d.dp - 1);
}

// %f: -ddd.dddd with `prec` digits after the point; at most
// max(dp, 1) + prec + 2 bytes.
char* writeF(char* p, bool neg, const Digits& d, int prec) {
  if (neg) *p++ = '-';
  if (d.dp > 0) {
    const int m = std::min(d.nd, d.dp);
    p = writeDigits(p, d.d, m);
    p = writeZeros(p, d.dp - m);
  } else {
    *p++ = '0';
  }
  if (prec > 0) {
    *p++ = '.';
    // Zeros before the digits, the digits that fall in, zeros after them.
    const int lead = std::min(std::max(-d.dp, 0), prec);
    p = writeZeros(p, lead);
    const int j = d.dp + lead;  // index into d of the next fraction digit
    const int n = j < d.nd ? std::min(d.nd - j, prec - lead) : 0;
    p = writeDigits(p, d.d + j, n);
    p = writeZeros(p, prec - lead - n);
  }
  return p;
}

// Appends what `write` puts into at most `room` bytes.
template <class Write>
void appendWritten(std::string& out, size_t room, Write write) {
  char local[64];
  if (room <= sizeof local) {
    out.append(local, static_cast<size_t>(write(local) - local));
    return;
  }
  const size_t at = out.size();
  out.resize(at + room);
  char* end = write(out.data() + at);
  out.resize(static_cast<size_t>(end - out.data()));
}

// The float the conversion of `v` to 32 bits gives (rounded to nearest;
// beyond the largest finite float an infinity, without undefined behaviour).
double toFloat32(double v) {
  if (std::fabs(v) >= 0x1.ffffffp127) return std::copysign(INFINITY, v);
  return static_cast<float>(v);
}

}  // namespace

void AppendFloat(std::string& out, double v, char fmt, int prec, int bits) {
  if (bits == 32) v = toFloat32(v);
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  switch (fmt) {
    case 'b':
      appendB(out, splitBinary(v, bits));
      return;
    case 'x': case 'X':
      appendX(out, splitBinary(v, bits), prec, fmt);
      return;
    case 'e': case 'E': case 'f': case 'g': case 'G':
      break;
    default:
      out.push_back('%');
      out.push_back(fmt);
      return;
  }

  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  const bool shortest = prec < 0;
  char small[64];  // digits, unless a precision asks for more
  std::unique_ptr<char[]> big;
  Digits d;
  if (shortest) {
    char sci[40];
    auto r = bits == 32 ? std::to_chars(sci, sci + sizeof sci, static_cast<float>(a), std::chars_format::scientific)
                        : std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific);
    d = readScientific(sci, r.ptr, small);
    switch (fmt) {
      case 'e': case 'E': prec = std::max(d.nd - 1, 0); break;
      case 'f': prec = std::max(d.nd - d.dp, 0); break;
      default: prec = d.nd; break;  // g, G
    }
  } else if (fmt == 'f' || fmt == 'e' || fmt == 'E') {
    // With a precision, the library's correctly rounded text is the layout itself.
    const size_t room = static_cast<size_t>(prec) + (fmt == 'f' ? 330 : 16);  // 309 integer digits, sign, point
    const size_t at = out.size();
    out.resize(at + room);
    auto r = std::to_chars(out.data() + at, out.data() + out.size(), v,
                           fmt == 'f' ? std::chars_format::fixed : std::chars_format::scientific, prec);
    out.resize(static_cast<size_t>(r.ptr - out.data()));
    if (fmt == 'E') {
      for (size_t i = at; i < out.size(); ++i) {
        if (out[i] == 'e') out[i] = 'E';
      }
    }
    return;
  } else {  // g, G: `prec` significant digits
    if (prec == 0) prec = 1;
    const size_t room = static_cast<size_t>(prec) + 16;
    char* buf = small;
    if (2 * room > sizeof small) {
      big = std::make_unique<char[]>(2 * room);
      buf = big.get();
    }
    auto r = std::to_chars(buf, buf + room, a, std::chars_format::scientific, prec - 1);
    d = readScientific(buf, r.ptr, buf + room);
  }

  const auto appendE = [&](int decimals, char e) {
    appendWritten(out, static_cast<size_t>(decimals) + 8, [&](char* p) { return writeE(p, neg, d, decimals, e); });
  };
  const auto appendF = [&](int decimals) {
    appendWritten(out, static_cast<size_t>(std::max(d.dp, 1) + decimals) + 2,
                  [&](char* p) { return writeF(p, neg, d, decimals); });
  };
  switch (fmt) {
    case 'e': case 'E':
      appendE(prec, fmt);
      return;
    case 'f':
      appendF(prec);
      return;
    default: {  // g, G
      int eprec = prec;
      if (eprec > d.nd && d.nd >= d.dp) eprec = d.nd;
      if (shortest) eprec = 6;
      const int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > d.nd) prec = d.nd;
        appendE(prec - 1, fmt == 'G' ? 'E' : 'e');
        return;
      }
      if (prec > d.dp) prec = d.nd;
      appendF(std::max(prec - d.dp, 0));
      return;
    }
  }
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string FormatFloat(double v, char fmt, int prec, int bits) {
  std::string out;
  AppendFloat(out, v, fmt, prec, bits);
  return out;
}

// ---------------------------------------------------------------- integers

namespace {

char lower(char c) { return static_cast<char>(c | 0x20); }

// What the parse was after, by the parser's name: "integer", "unsigned integer".
std::string_view numWord(std::string_view fn) { return fn == "ParseUint" ? "unsigned integer" : "integer"; }

Error numError(std::string_view fn, std::string_view s, const Error& cause) {
  return Error::Wrapping(Sprintf("parse %s %q: %s", numWord(fn), s, cause.text()), {cause});
}

Error numError(std::string_view fn, std::string_view s, std::string_view text) {
  return Error::New(Sprintf("parse %s %q: %s", numWord(fn), s, text));
}

// Whether the underscores of a base-0 literal only ever stand between digits
// (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

Error faultError(NumFault f, std::string_view fn, std::string_view s, int base, int bit_size) {
  switch (f) {
    case NumFault::Syntax: return numError(fn, s, ErrSyntax());
    case NumFault::Range: return numError(fn, s, ErrRange());
    case NumFault::Base: return numError(fn, s, "invalid base " + std::to_string(base));
    default: return numError(fn, s, "invalid bit size " + std::to_string(bit_size));
  }
}

}  // namespace

NumFault ScanUint(std::string_view s, int base, int bit_size, uint64_t& out) {
  out = 0;
  if (s.empty()) return NumFault::Syntax;
  const bool base0 = base == 0;
  const std::string_view s0 = s;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return NumFault::Base;
  }
  if (bit_size == 0) bit_size = 64;
  if (bit_size < 0 || bit_size > 64) return NumFault::BitSize;

  const uint64_t cutoff = UINT64_MAX / static_cast<uint64_t>(base) + 1;  // n >= cutoff: n*base overflows
  const uint64_t maxVal = bit_size == 64 ? UINT64_MAX : (uint64_t{1} << bit_size) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return NumFault::Syntax;
    }
    if (d >= static_cast<unsigned>(base)) return NumFault::Syntax;
    if (n >= cutoff) {
      out = maxVal;
      return NumFault::Range;
    }
    n *= static_cast<uint64_t>(base);
    const uint64_t n1 = n + d;
    if (n1 < n || n1 > maxVal) {
      out = maxVal;
      return NumFault::Range;
    }
    n = n1;
  }
  if (underscores && !underscoreOK(s0)) return NumFault::Syntax;
  out = n;
  return NumFault::None;
}

NumFault ScanInt(std::string_view s, int base, int bit_size, int64_t& out) {
  out = 0;
  if (s.empty()) return NumFault::Syntax;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  if (const NumFault f = ScanUint(s, base, bit_size, un); f != NumFault::None && f != NumFault::Range) return f;
  if (bit_size == 0) bit_size = 64;
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if (!neg && un >= cutoff) {
    out = static_cast<int64_t>(cutoff - 1);
    return NumFault::Range;
  }
  if (neg && un > cutoff) {
    out = static_cast<int64_t>(0 - cutoff);
    return NumFault::Range;
  }
  out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
  return NumFault::None;
}

const Error& ErrSyntax() {
  static const Error err = Error::New("invalid syntax");
  return err;
}

const Error& ErrRange() {
  static const Error err = Error::New("value out of range");
  return err;
}

Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size) {
  uint64_t n = 0;
  if (const NumFault f = ScanUint(s, base, bit_size, n); f != NumFault::None) {
    return Fail(faultError(f, "ParseUint", s, base, bit_size));
  }
  return n;
}

Result<int64_t> ParseInt(std::string_view s, int base, int bit_size) {
  int64_t n = 0;
  if (const NumFault f = ScanInt(s, base, bit_size, n); f != NumFault::None) {
    return Fail(faultError(f, "ParseInt", s, base, bit_size));
  }
  return n;
}

namespace {

// A decimal number: its significant digits (no leading or trailing zeros;
// none for zero) and the place of the point, value = 0.digits * 10^dp.
struct decimalNumber {
  std::string digits;
  int64_t dp = 0;
  bool negative = false;
  bool wholeLiteral = false;  // written with digits alone
  bool whole() const { return static_cast<int64_t>(digits.size()) <= dp || digits.empty(); }
};

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `text` (see JudgeNumberText) into `out`; false for another form.
bool readDecimalNumber(std::string_view text, decimalNumber& out) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.negative = text[i++] == '-';
  std::string all;
  int64_t before = -1;  // the digits before the point, once it is met
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (isDecimalDigit(c)) {
      all += c;
    } else if (c == '.' && before < 0) {
      before = static_cast<int64_t>(all.size());
    } else if (c != '_') {
      break;
    }
  }
  if (all.empty()) return false;
  out.wholeLiteral = before < 0 && i == text.size();
  if (before < 0) before = static_cast<int64_t>(all.size());
  int64_t exponent = 0;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == text.size()) return false;
    // Held within a range no exponent of a finite float leaves.
    for (; i < text.size(); ++i) {
      if (!isDecimalDigit(text[i])) return false;
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 100000000);
    }
    if (negative) exponent = -exponent;
  }
  const size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return true;  // zero
  const size_t last = all.find_last_not_of('0');
  out.digits = all.substr(first, last - first + 1);
  out.dp = before + exponent - static_cast<int64_t>(first);
  return true;
}

// The decimal number a finite float is written back as (see
// JudgeNumberText): a whole value within the int64 range exactly, any
// other value in its shortest text.
decimalNumber writtenBack(double v) {
  char text[32];
  const double size = std::fabs(v);
  decimalNumber out;
  if (v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    const auto end = std::to_chars(text, text + sizeof text, static_cast<uint64_t>(size)).ptr;
    readDecimalNumber(std::string_view(text, static_cast<size_t>(end - text)), out);
  } else {
    const auto end = std::to_chars(text, text + sizeof text, size, std::chars_format::scientific).ptr;
    char buf[32];
    const Digits d = readScientific(text, end, buf);
    out.digits.assign(d.d, static_cast<size_t>(d.nd));
    out.dp = d.dp;
  }
  return out;
}

// Whether the float `v`, whole, is exactly the whole number `n`.
bool wholeFloatIs(double v, const decimalNumber& n) {
  std::string text(400, '\0');
  const auto end = std::to_chars(text.data(), text.data() + text.size(), std::fabs(v), std::chars_format::fixed, 0).ptr;
  decimalNumber exact;
  readDecimalNumber(std::string_view(text.data(), static_cast<size_t>(end - text.data())), exact);
  return exact.digits == n.digits && (n.digits.empty() || exact.dp == n.dp);
}

// Whether the whole number `n` lies below -2^63 or at 2^63 or above.
bool beyondInt64(const decimalNumber& n) {
  constexpr std::string_view kTwoTo63 = "9223372036854775808";  // no trailing zero
  const auto places = static_cast<int64_t>(kTwoTo63.size());
  if (n.digits.empty() || n.dp != places) return n.dp > places;
  const int c = n.digits.compare(kTwoTo63);
  return n.negative ? c > 0 : c >= 0;
}

}  // namespace

NumberLoss JudgeNumberText(std::string_view text, double v) {
  if (std::isnan(v)) return NumberLoss::NotANumber;
  if (std::isfinite(v)) {
    // At most 15 digits, no exponent: a 64-bit float keeps them all, below
    // 2^53 and far above the smallest normal float.
    size_t digits = 0;
    bool plain = true;
    for (const char c : text) {
      if (isDecimalDigit(c)) {
        ++digits;
      } else if (c != '.' && c != '-' && c != '+' && c != '_') {
        plain = false;
        break;
      }
    }
    if (plain && digits > 0 && digits <= 15) return NumberLoss::None;
  }
  decimalNumber n;
  if (!readDecimalNumber(text, n)) {
    if (!std::isfinite(v)) return NumberLoss::Infinite;
    const bool whole = v == std::trunc(v);
    return whole && !(v >= -9223372036854775808.0 && v < 9223372036854775808.0) ? NumberLoss::BeyondInt64
                                                                                : NumberLoss::None;
  }
  if (!std::isfinite(v)) return NumberLoss::BeyondFloat;
  if (n.digits.empty()) return NumberLoss::None;
  if (v == 0) return NumberLoss::BeyondFloat;
  if (n.wholeLiteral && !wholeFloatIs(v, n)) return NumberLoss::WholeDigits;
  if (n.whole() && beyondInt64(n)) return NumberLoss::BeyondInt64;
  const decimalNumber back = writtenBack(v);
  return back.digits == n.digits && back.dp == n.dp ? NumberLoss::None : NumberLoss::Digits;
}

Error NumberLossError(std::string_view at, std::string_view text, NumberLoss loss) {
  switch (loss) {
    case NumberLoss::None:
      break;
    case NumberLoss::NotANumber:
      return Errorf("%s: the number %s is not a number", at, text);
    case NumberLoss::Infinite:
      return Errorf("%s: the number %s is not finite", at, text);
    case NumberLoss::BeyondFloat:
      return Errorf("%s: the number %s is out of the range of a 64-bit float", at, text);
    case NumberLoss::WholeDigits:
      return Errorf("%s: the whole number %s has more digits than a 64-bit float holds", at, text);
    case NumberLoss::BeyondInt64:
      return Errorf("%s: the number %s is a whole number beyond the range of a 64-bit integer", at, text);
    case NumberLoss::Digits:
      return Errorf("%s: the number %s has more digits than a 64-bit float holds", at, text);
  }
  return Error::New("");
}

std::optional<int64_t> TruncateFloatToInt64(double v) {
  // -2^63 is exact as a double; 2^63 is the first value past the range.
  // Every double in (-2^63 - 1, -2^63] is -2^63 itself, so testing v (not
  // its truncation) is the same test.
  constexpr double kLow = -9223372036854775808.0;
  constexpr double kHigh = 9223372036854775808.0;
  if (!(v >= kLow && v < kHigh)) return std::nullopt;  // NaN fails both tests
  return static_cast<int64_t>(v);
}

int64_t TruncateToInt64(double v) { return TruncateFloatToInt64(v).value_or(0); }

}  // namespace kilncraft::base
