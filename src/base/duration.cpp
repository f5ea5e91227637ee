/*
 * Converts between signed nanosecond counts and texts such as "1h30m0s". Parsing strips one
 * leading sign, then adds up number and unit pairs from left to right in an unsigned 64-bit total,
 * and applies the sign last. Formatting goes the other way: it peels digits off the low end and
 * puts each piece in front of the text built so far. Parse errors quote the input with non-ASCII
 * bytes escaped.
 */
#include "base/duration.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace kilncraft::base {

namespace {

// 2^63, the magnitude of INT64_MIN: one more than a positive result may reach, so the parser
// checks the positive case again at its end.
constexpr uint64_t kLimit = uint64_t{1} << 63;

// The time package's own quoting: ASCII kept (with \" and \\), every byte
// of a control or non-ASCII character as \xNN.
std::string TimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto d = utf8::Decode(s.substr(i));
    const size_t width = static_cast<size_t>(d.width);
    if (!d.valid || d.rune >= 0x80 || d.rune < ' ') {
      for (size_t j = 0; j < width; ++j) {
        const auto b = static_cast<unsigned char>(s[i + j]);
        out.append("\\x");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
      }
    } else {
      if (d.rune == '"' || d.rune == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(d.rune));
    }
    // The width must be at least 1 here, or the loop would never end.
    i += width;
  }
  out.push_back('"');
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds in one unit; 0 means unknown, and the caller must test for it before dividing by the
// result. Microseconds have three spellings: "us", the micro sign and the Greek letter mu.
uint64_t UnitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60 * uint64_t{1000000000};
  if (u == "h") return 3600 * uint64_t{1000000000};
  return 0;
}

// Writes the fraction v / 10^prec without trailing zeros (and without the
// point when it is zero) in front of `out`; returns v / 10^prec.
uint64_t FracInto(std::string& out, uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  // Digits come out last first, so zeros are skipped until the first non-zero one and the text is
  // reversed below. With v = 1200000 and prec = 6, ".2" goes in front and 1 is returned.
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) frac.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) frac.push_back('.');
  std::reverse(frac.begin(), frac.end());
  out.insert(0, frac);
  return v;
}

void IntInto(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

Result<int64_t> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  const auto invalid = [&] { return Fail("time: invalid duration " + TimeQuote(orig)); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one value that needs no unit, with or without a sign.
  if (s == "0") return 0;
  if (s.empty()) return invalid();
  uint64_t d = 0;
  // Each pass takes one number and its unit. Units may come in any order and repeat, so "1m1h" is
  // accepted.
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();
    // Whole part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Tested before multiplying, so that v * 10 plus a digit cannot wrap around 64 bits.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits past 63 bits only stop adding precision.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        // Further digits are consumed but change neither f nor scale, so their quotient stays
        // right.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    // Unit.
    size_t k = 0;
    while (k < s.size() && !(s[k] == '.' || IsDigit(s[k]))) ++k;
    if (k == 0) return Fail("time: missing unit in duration " + TimeQuote(orig));
    const std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    const uint64_t unit = UnitOf(u);
    if (unit == 0) return Fail("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig));
    if (v > kLimit / unit) return invalid();
    v *= unit;
    // For "1.5h", v is 3.6e12, f is 5 and scale is 10, which adds 1.8e12.
    if (f > 0) {
      // A double is exact enough here: the fraction of an hour is below 3.6e12 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    d += v;
    if (d > kLimit) return invalid();
  }
  if (neg) return static_cast<int64_t>(-d);  // d == 2^63 gives INT64_MIN
  if (d > kLimit - 1) return invalid();
  return static_cast<int64_t>(d);
}

std::string FormatDuration(int64_t ns) {
  const bool neg = ns < 0;
  uint64_t u = static_cast<uint64_t>(ns);
  if (neg) u = -u;  // modular negation also handles INT64_MIN
  std::string out;
  if (u < static_cast<uint64_t>(kSecond)) {
    // Below a second: smaller units like "1.2ms".
    int prec = 0;
    if (u == 0) return "0s";
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      out = "ns";
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      prec = 3;
      out = "\xc2\xb5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = FracInto(out, u, prec);
    IntInto(out, u);
  } else {
    out = "s";
    u = FracInto(out, u, 9);
    IntInto(out, u % 60);
    u /= 60;
    // Once a larger unit is needed, the smaller ones are written even when zero: 3600 seconds give
    // "1h0m0s".
    if (u > 0) {
      out.insert(0, "m");
      IntInto(out, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        out.insert(0, "h");
        IntInto(out, u);
      }
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

}  // namespace kilncraft::base
