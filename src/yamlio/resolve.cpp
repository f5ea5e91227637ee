/*
 * Works out which YAML type a scalar's text stands for and turns it into a value. The core is
 * resolveText: the first byte gives a hint, a table of fixed words is tried, then the dotted-float
 * rule or the timestamp, integer and float rules, and the first match wins. Plain scalars go
 * straight to it. Explicitly tagged ones pass through CheckTagged while a document is loaded,
 * which compares the tag with what the text resolves to, and Resolve later produces the value of a
 * node from its tag, style and text. No state is kept between calls.
 */
#include "yamlio/resolve.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/base64.hpp"
#include "base/format.hpp"
#include "base/strconv.hpp"

namespace kilncraft::yamlio {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `s` read as a 64-bit integer in `base` (base::ScanInt).
bool parseInt(std::string_view s, int base, int64_t& out) {
  return base::ScanInt(s, base, 64, out) == base::NumFault::None;
}
bool parseUint(std::string_view s, int base, uint64_t& out) {
  return base::ScanUint(s, base, 64, out) == base::NumFault::None;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool yamlStyleFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t d = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    // A text that opens with a point needs a digit after it, so "." and "-." fail, while the
    // branch below takes "5." because digits came first.
    if (i == d) return false;
  } else {
    const size_t d = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == d) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t d = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == d) return false;
  }
  // Anything left over refuses the text: "1.2.3" stops at the second point, index 3 of 5.
  return i == s.size();
}

// A decimal float text to double; false when it overflows (strconv's range
// error). Underflow gives zero or a subnormal, as strconv does.
bool toDouble(std::string_view s, double& out) {
  // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
  std::string z(s);
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(z.c_str(), &end);
  // strtod stops quietly at the first character it cannot use; comparing the end refuses texts
  // read only in part.
  if (end != z.c_str() + z.size()) return false;
  // An overflow such as "1e999" comes back as infinity. The word "inf" cannot reach this point, as
  // both callers check yamlStyleFloat first.
  if (std::isinf(d)) return false;
  out = d;
  return true;
}

// A plain text starting with "." that reads as a float: digits with
// single underscores between them, an optional exponent.
bool dotFloat(std::string_view s, double& out) {
  std::string clean;
  char prev = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      // Both neighbours must be digits: ".1_2" becomes ".12", while "._1", ".1_" and ".1__2" are
      // refused.
      if (!isDigit(prev) || i + 1 >= s.size() || !isDigit(s[i + 1])) return false;
      prev = c;
      continue;
    }
    clean.push_back(c);
    prev = c;
  }
  if (!yamlStyleFloat(clean)) return false;
  return toDouble(clean, out);
}

// One fixed word and its value; b matters only for Bool entries and f only for Float ones.
struct MapItem {
  std::string_view text;
  ScalarKind kind;
  bool b;
  double f;
};

const MapItem* lookupMap(std::string_view s) {
  // The table is static, so the pointer returned stays valid after the call. Spelling must match
  // exactly: "TRUE" is found, "tRUE" is not.
  static const MapItem items[] = {
      {"true", ScalarKind::Bool, true, 0},   {"True", ScalarKind::Bool, true, 0},   {"TRUE", ScalarKind::Bool, true, 0},
      {"false", ScalarKind::Bool, false, 0}, {"False", ScalarKind::Bool, false, 0}, {"FALSE", ScalarKind::Bool, false, 0},
      {"", ScalarKind::Null, false, 0},      {"~", ScalarKind::Null, false, 0},     {"null", ScalarKind::Null, false, 0},
      {"Null", ScalarKind::Null, false, 0},  {"NULL", ScalarKind::Null, false, 0},
      {".nan", ScalarKind::Float, false, NAN}, {".NaN", ScalarKind::Float, false, NAN}, {".NAN", ScalarKind::Float, false, NAN},
      {".inf", ScalarKind::Float, false, INFINITY}, {".Inf", ScalarKind::Float, false, INFINITY},
      {".INF", ScalarKind::Float, false, INFINITY}, {"+.inf", ScalarKind::Float, false, INFINITY},
      {"+.Inf", ScalarKind::Float, false, INFINITY}, {"+.INF", ScalarKind::Float, false, INFINITY},
      {"-.inf", ScalarKind::Float, false, -INFINITY}, {"-.Inf", ScalarKind::Float, false, -INFINITY},
      {"-.INF", ScalarKind::Float, false, -INFINITY}, {"<<", ScalarKind::Merge, false, 0},
  };
  for (const auto& it : items) {
    if (it.text == s) return &it;
  }
  return nullptr;
}

// The first-byte hints of plain scalars: 'S' sign, 'D' digit, 'M' map words, '.' float.
char hintOf(std::string_view s) {
  // The empty text needs a nonzero hint, or resolveText would skip the table and miss that "" is
  // null.
  if (s.empty()) return 'N';
  const char c = s[0];
  if (c == '+' || c == '-') return 'S';
  if (isDigit(c)) return 'D';
  switch (c) {
    case 'y': case 'Y': case 'n': case 'N': case 't': case 'T': case 'f': case 'F': case 'o': case 'O': case '~':
      // The hint only makes a lookup worthwhile. "yes" and "on" get it too, but the table lacks
      // them, so they resolve to no special type.
      return 'M';
    case '.':
      return '.';
    default:
      return 0;
  }
}

const char* tagOf(ScalarKind k) {
  switch (k) {
    case ScalarKind::Null: return "!!null";
    case ScalarKind::Bool: return "!!bool";
    case ScalarKind::Int: return "!!int";
    case ScalarKind::Float: return "!!float";
    case ScalarKind::Timestamp: return "!!timestamp";
    case ScalarKind::Binary: return "!!binary";
    case ScalarKind::Merge: return "!!merge";
    case ScalarKind::String: return "!!str";
  }
  return "!!str";
}

// Leaves uint_value alone; resolveText fills it at its end for signed results.
void setInt(ResolvedScalar& r, int64_t v) {
  r.kind = ScalarKind::Int;
  r.int_value = v;
}

// The resolution of an untagged plain scalar (also used for the
// standard explicit tags, which must agree with it).
ResolvedScalar resolveText(std::string_view in, bool tryTimestamp) {
  ResolvedScalar r;
  r.text = std::string(in);
  const char hint = hintOf(in);
  // Without a hint no rule is tried, so a text such as "abc" leaves at once with the default kind.
  if (hint != 0) {
    // Signed and dotted words are settled here as well: "+.inf" has the sign hint and ".nan" the
    // dot hint, and the number rules below accept neither.
    if (const MapItem* it = lookupMap(in)) {
      r.kind = it->kind;
      r.bool_value = it->b;
      r.float_value = it->f;
      r.tag = tagOf(r.kind);
      return r;
    }
    if (hint == '.') {
      double f;
      if (dotFloat(in, f)) {
        r.kind = ScalarKind::Float;
        r.float_value = f;
      }
    } else if (hint == 'D' || hint == 'S') {
      if (tryTimestamp && IsTimestamp(in)) {
        r.kind = ScalarKind::Timestamp;
        r.tag = tagOf(r.kind);
        return r;
      }
      std::string plain;
      plain.reserve(in.size());
      // Underscores are dropped wherever they stand, so "1_000" is read as 1000; dotFloat is
      // stricter. The text in the result keeps them.
      for (char c : in) {
        if (c != '_') plain.push_back(c);
      }
      int64_t i;
      uint64_t u;
      double f;
      // Integers go before floats because yamlStyleFloat matches "10" too. Signed goes before
      // unsigned, so is_unsigned marks only values the signed read refused, such as
      // 9223372036854775808. An integer too large for both, such as 18446744073709551616, ends up
      // as a float.
      if (parseInt(plain, 0, i)) {
        setInt(r, i);
      } else if (parseUint(plain, 0, u)) {
        r.kind = ScalarKind::Int;
        r.is_unsigned = true;
        r.uint_value = u;
      } else if (yamlStyleFloat(plain) && toDouble(plain, f)) {
        r.kind = ScalarKind::Float;
        r.float_value = f;
      } else if (plain.size() > 2 && plain.compare(0, 2, "0b") == 0) {
        if (parseInt(std::string_view(plain).substr(2), 2, i)) {
          setInt(r, i);
        } else if (parseUint(std::string_view(plain).substr(2), 2, u)) {
          r.kind = ScalarKind::Int;
          r.is_unsigned = true;
          r.uint_value = u;
        }
      } else if (plain.size() > 3 && plain.compare(0, 3, "-0b") == 0) {
        // The sign is put back in front of the bare digits: "-0b11" is read as "-11" in base 2,
        // which is -3.
        if (parseInt("-" + plain.substr(3), 2, i)) setInt(r, i);
      } else if (plain.size() > 2 && plain.compare(0, 2, "0o") == 0) {
        // The digits after the prefix are read in base 8, so "17" from "0o17" is 15. If both reads
        // fail, the kind stays as it was.
        if (parseInt(std::string_view(plain).substr(2), 8, i)) {
          setInt(r, i);
        } else if (parseUint(std::string_view(plain).substr(2), 8, u)) {
          r.kind = ScalarKind::Int;
          r.is_unsigned = true;
          r.uint_value = u;
        }
      } else if (plain.size() > 3 && plain.compare(0, 3, "-0o") == 0) {
        if (parseInt("-" + plain.substr(3), 8, i)) setInt(r, i);
      }
    }
  }
  // A negative value wraps around here: -1 gives 18446744073709551615. Look at is_unsigned before
  // using uint_value as the number.
  if (r.kind == ScalarKind::Int && r.is_unsigned == false) r.uint_value = static_cast<uint64_t>(r.int_value);
  r.tag = tagOf(r.kind);
  return r;
}

// Fixed-width or 1-2 digit number for the timestamp check: returns digits consumed, 0 on failure.
size_t getnum(std::string_view s, size_t at, bool fixed, int& v) {
  // Takes two digits at most and leaves a third to the caller's separator check: in "2024-123-1"
  // the month reads as 12 and the "3" is then refused. On failure v is not changed.
  if (at >= s.size() || !isDigit(s[at])) return 0;
  if (at + 1 >= s.size() || !isDigit(s[at + 1])) {
    if (fixed) return 0;
    v = s[at] - '0';
    return 1;
  }
  v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return 2;
}

int daysIn(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when 400 divides them: 2000 is, 1900 is not.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  // The month must be within 1 to 12, which IsTimestamp checks before calling.
  return days[month - 1];
}

}  // namespace

bool IsTimestamp(std::string_view s) {
  // YYYY-M-D
  if (s.size() < 6) return false;
  // The length check above keeps indexes 0 to 4 within the text.
  for (int k = 0; k < 4; ++k) {
    if (!isDigit(s[static_cast<size_t>(k)])) return false;
  }
  if (s[4] != '-') return false;
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  size_t i = 5;
  int month = 0, day = 0;
  size_t n = getnum(s, i, false, month);
  if (n == 0 || month < 1 || month > 12) return false;
  i += n;
  if (i >= s.size() || s[i] != '-') return false;
  ++i;
  n = getnum(s, i, false, day);
  if (n == 0) return false;
  i += n;
  // The day is checked against the real month, so 2024-02-29 passes and 2023-02-29 does not.
  if (day < 1 || day > daysIn(month, year)) return false;
  if (i == s.size()) return true;  // 2006-1-2
  // T / t (with a zone) or blanks (without one), then 15:4:5[.999]
  bool zone;
  // The separator decides about the zone: "2024-01-02T03:04:05" is refused for lacking one, and
  // "2024-01-02 03:04:05Z" for having one.
  if (s[i] == 'T' || s[i] == 't') {
    zone = true;
    ++i;
  } else if (s[i] == ' ') {
    zone = false;
    while (i < s.size() && s[i] == ' ') ++i;
  } else {
    return false;
  }
  int hh = 0, mm = 0, ss = 0;
  n = getnum(s, i, false, hh);
  if (n == 0 || hh > 23) return false;
  i += n;
  if (i >= s.size() || s[i] != ':') return false;
  n = getnum(s, ++i, false, mm);
  if (n == 0 || mm > 59) return false;
  i += n;
  if (i >= s.size() || s[i] != ':') return false;
  n = getnum(s, ++i, false, ss);
  if (n == 0 || ss > 59) return false;
  i += n;
  // A point or comma without a digit after it is not consumed, and the checks below then refuse
  // the text.
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && isDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (!zone) return i == s.size();
  if (i >= s.size()) return false;
  if (s[i] == 'Z') return i + 1 == s.size();
  // +hh:mm
  if (s.size() - i != 6 || (s[i] != '+' && s[i] != '-') || s[i + 3] != ':') return false;
  int zh = 0, zm = 0;
  // Exactly six characters remain here, so both two-digit reads stay in range.
  if (getnum(s, i + 1, true, zh) != 2 || getnum(s, i + 4, true, zm) != 2) return false;
  // Both limits are inclusive.
  return zh <= 24 && zm <= 60;
}

// Matches these exact spellings only. resolveText gives none of them a boolean type, so a caller
// who cares about the old words must ask here.
bool IsOldBool(std::string_view s) {
  static const std::string_view words[] = {"y", "Y", "yes", "Yes", "YES", "on",  "On",  "ON",
                                           "n", "N", "no",  "No",  "NO",  "off", "Off", "OFF"};
  for (auto w : words) {
    if (w == s) return true;
  }
  return false;
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool IsBase60Float(std::string_view s) {
  if (s.empty()) return false;
  const char c = s[0];
  if (!(c == '+' || c == '-' || isDigit(c)) || s.find(':') == std::string_view::npos) return false;
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  ++i;
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  // "190:20:30" makes two groups. In "1:75" the 7 cannot lead a pair, so it is taken alone and the
  // 5 left over fails the final check.
  while (i < s.size() && s[i] == ':') {
    ++i;
    // [0-5]?[0-9]
    if (i + 1 < s.size() && s[i] >= '0' && s[i] <= '5' && isDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && isDigit(s[i])) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  // Reached with no group when the colon comes later, as in "12.5:3".
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

std::string ResolvePlainTag(std::string_view text) { return resolveText(text, true).tag; }

ResolvedScalar ResolvePlain(std::string_view text) { return resolveText(text, true); }

base::Status CheckTagged(std::string_view tag, std::string_view text) {
  if (tag == "!!str" || tag == "!!merge") return {};
  if (tag == "!!binary") {
    if (!base::DecodeBase64(text)) return base::Fail("!!binary value contains invalid base64 data");
    return {};
  }
  // Tags outside the standard scalar set carry no rule here and are accepted with any text.
  if (tag != "!!int" && tag != "!!float" && tag != "!!bool" && tag != "!!null" && tag != "!!timestamp") return {};
  // Dates are tried only for !!timestamp; under another tag, a date-like text goes on to the
  // number rules.
  const ResolvedScalar r = resolveText(text, tag == "!!timestamp");
  if (r.tag == tag) return {};
  // An integer text fits a float tag: "3" under !!float resolves to !!int and is accepted, and
  // Resolve converts it.
  if (tag == "!!float" && r.kind == ScalarKind::Int && !r.is_unsigned) return {};
  return base::Fail(base::Sprintf("cannot decode %s `%s` as a %s", r.tag, text, tag));
}

ResolvedScalar Resolve(const Node& n) {
  ResolvedScalar r;
  const std::string& tag = n.tag;
  // Quoting alone makes a string, so an untagged "12" in quotes never reaches the number rules.
  if (tag == "!!str" || (tag.empty() && n.style != Style::Plain)) {
    r.text = n.value;
    r.tag = "!!str";
    return r;
  }
  if (tag == "!!binary") {
    r.kind = ScalarKind::Binary;
    r.tag = tag;
    // Bad data (refused when a document is loaded) leaves the text empty.
    if (auto bytes = base::DecodeBase64(n.value)) r.text = std::move(*bytes);
    return r;
  }
  if (tag == "!!null" || tag == "!!bool" || tag == "!!int" || tag == "!!float" || tag == "!!timestamp" ||
      tag == "!!merge" || tag.empty()) {
    // For loaded nodes CheckTagged has already matched an explicit tag with the text, so the type
    // found from the text can be used.
    r = resolveText(n.value, true);
    if (tag == "!!float" && r.kind == ScalarKind::Int) {
      r.float_value = r.is_unsigned ? static_cast<double>(r.uint_value) : static_cast<double>(r.int_value);
      r.kind = ScalarKind::Float;
      r.tag = "!!float";
    }
    // "<<" gets no hint from its first byte, so the merge kind has to be set from the tag.
    if (tag == "!!merge") {
      r.kind = ScalarKind::Merge;
      r.tag = tag;
    }
    return r;
  }
  // A tag of the document's own: the text as it is.
  r.text = n.value;
  r.tag = tag;
  return r;
}

}  // namespace kilncraft::yamlio
