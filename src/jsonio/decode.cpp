/*
 * Copies parsed JSON values into C++ variables, checking kind and range and wording the errors.
 * Integer getters of all widths end in GetSigned or GetUnsigned, which compare at 64 bits before
 * anything is narrowed; mismatches go through TypeError, which builds the message. A getter that
 * fails on a scalar leaves its output as it was, and null counts as success without a write, so
 * callers can preset defaults. Float literals may be held as their source text, which FloatText
 * returns, so number checks go through isNumber and not the library's own test alone. The
 * templates are defined here and instantiated at the end for both JSON types.
 */
#include "jsonio/decode.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/format.hpp"
#include "base/type_words.hpp"
#include "base/utf8.hpp"
#include "jsonio/parse.hpp"

namespace kilncraft::jsonio {

namespace {

// One rune folded for comparing member names: ASCII to upper case, others
// to upper(lower(r)); invalid bytes fold like U+FFFD.
char32_t foldRune(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return (b >= 'a' && b <= 'z') ? b - ('a' - 'A') : b;
  }
  const auto d = base::utf8::Decode(s.substr(i));
  i += static_cast<size_t>(d.width);
  // Lowering first merges letters that upper-casing alone keeps apart: the Kelvin sign U+212A
  // lowers to "k" and then rises to "K", the same as an ASCII "k".
  const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune));
  return static_cast<char32_t>(utf8proc_toupper(lower));
}

// A number, held as such or as the kept text of a float literal.
template <class J>
bool isNumber(const J& v) {
  return v.is_number() || FloatText(v).has_value();
}

// A float number's double (from its kept text where there is one).
template <class J>
double floatValue(const J& v) {
  // strtod needs a terminated string, hence the copy. A literal too large for a double, such as
  // 1e999, comes back infinite, which the float getters test for.
  if (auto text = FloatText(v)) return std::strtod(std::string(*text).c_str(), nullptr);
  return v.template get<double>();
}

// Writes a number for an error message. TypeError reads this text again to tell a fraction from a
// range error, so its form matters.
template <class J>
std::string numberText(const J& v) {
  // Unsigned must be tested first: is_number_integer is also true for unsigned values, and reading
  // one above the int64 maximum as signed would print a negative number.
  if (v.is_number_unsigned()) return std::to_string(v.template get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.template get<int64_t>());
  const double d = floatValue(v);
  std::string s = base::FormatFloat(d, 'g', -1, 64);
  // A whole float that formats as "3" becomes "3.0", so TypeError sees the point and says it is
  // not an integer, not that it is out of range.
  if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The "-0" literal is held as the float -0.0; integer targets take it as 0.
template <class J>
bool isNegativeZero(const J& v) {
  if (!v.is_number_float()) return false;
  const double d = v.template get<double>();
  // -0.0 == 0 holds for both zeros, so the sign bit decides. A plain 0.0 gives false here and is
  // refused by the integer getters.
  return d == 0 && std::signbit(d);
}

// For a value of the wrong kind; a number of the right kind that does not fit goes to
// numberMismatch.
template <class J>
base::Error mismatch(const J& v, std::string_view type_name, std::string_view field) {
  return TypeError(KindWord(v), type_name, field);
}

// `field "F": ` for a field, else nothing.
std::string fieldPrefix(std::string_view field) {
  const std::string path = base::FieldPath(field);
  return path.empty() ? std::string() : base::Sprintf("field %q: ", path);
}

// The prefix "number " with its blank is what TypeError looks for. KindWord gives the bare
// "number", so a number where a string belongs takes the general wording instead.
template <class J>
base::Error numberMismatch(const J& v, std::string_view type_name, std::string_view field) {
  return TypeError("number " + numberText(v), type_name, field);
}

// The kind word of a value as the messages say it: "a string", "a list".
std::string kindPhrase(std::string_view what) {
  if (what == "string") return "a string";
  if (what == "number") return "a number";
  if (what == "bool") return "true or false";
  if (what == "array") return "a list";
  if (what == "object") return "an object";
  // Words without a phrase, such as "null", are shown unchanged.
  return std::string(what);
}

}  // namespace

// The two positions advance separately, because equal runes can differ in length: the Kelvin sign
// takes three bytes and "k" one. Both texts must be used up, so "ab" does not equal "abc".
bool NameFoldEqual(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (foldRune(a, i) != foldRune(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

// Finds a member by name, or returns null when there is none or obj is not an object. The pointer
// refers into obj and lives no longer than the member it points to.
template <class J>
const J* Member(const J& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const auto& o = obj.template get_ref<const typename J::object_t&>();
  // An exact name wins wherever it stands: in {"Name":1,"name":2}, "name" finds 2. Folding in this
  // same pass would return 1.
  for (const auto& [k, v] : o) {
    if (k == name) return &v;
  }
  // Among several names that fold alike, the first in the object's own order is taken: sorted by
  // key for json, as inserted for ordered_json.
  for (const auto& [k, v] : o) {
    if (NameFoldEqual(k, name)) return &v;
  }
  return nullptr;
}

template <class J>
std::string KindWord(const J& v) {
  if (v.is_string()) return "string";
  // Asked through isNumber, so a float literal held as text is also called a number.
  if (isNumber(v)) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  if (v.is_null()) return "null";
  return "value";
}

// Chooses among three wordings by the shape of what and type_name. With "number 300" and "uint8"
// the text is out of range, with "number 1.5" it is not an integer, and with "string" the answer
// is what was expected and what came.
base::Error TypeError(std::string_view what, std::string_view type_name, std::string_view field) {
  const std::string want = base::DescribeType(type_name);
  // A number the target cannot hold: out of range, or with a fraction (or
  // an exponent) where an integer belongs.
  const bool numeric = type_name == "int" || type_name.starts_with("int") || type_name.starts_with("uint") ||
                       type_name.starts_with("float");
  if (numeric && what.starts_with("number ")) {
    // Skips the seven bytes of "number ".
    const std::string_view text = what.substr(7);
    // Float targets accept fractions, so range is the one complaint left, and the number is not
    // repeated.
    if (type_name.starts_with("float")) return base::Error::New(fieldPrefix(field) + "number out of range for " + want);
    if (text.find_first_of(".eE") != std::string_view::npos) {
      return base::Error::New(fieldPrefix(field) + base::Sprintf("number %s is not %s", text, want));
    }
    return base::Error::New(fieldPrefix(field) + base::Sprintf("number %s out of range for %s", text, want));
  }
  return base::Error::New(fieldPrefix(field) + base::Sprintf("expected %s, got %s", want, kindPhrase(what)));
}

base::Error UnknownField(std::string_view name) { return base::Errorf("unknown field %q", name); }

// An empty string overwrites out, while null keeps what was there.
template <class J>
base::Status GetString(const J& v, std::string& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return base::Fail(mismatch(v, "string", field));
  out = v.template get_ref<const std::string&>();
  return {};
}

template <class J>
base::Status GetStrings(const J& v, std::vector<std::string>& out, std::string_view field) {
  // Cleared before the null test, so null gives an empty list here instead of keeping the old one.
  // After a failure, out holds the elements read before the bad one.
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return base::Fail(mismatch(v, "[]string", field));
  out.reserve(v.size());
  for (const auto& e : v) {
    // A new string for each element: GetString leaves it alone on null, so ["a",null] gives "a"
    // and "".
    std::string s;
    if (auto st = GetString(e, s, field); !st) return st;
    out.push_back(std::move(s));
  }
  return {};
}

template <class J>
base::Status GetBool(const J& v, bool& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return base::Fail(mismatch(v, "bool", field));
  out = v.template get<bool>();
  return {};
}

// Takes an integer within min and max, both included. The unsigned branch compares with max alone,
// so callers must pass a max that is not negative and a min that is not above 0.
template <class J>
base::Status GetSigned(const J& v, int64_t& out, int64_t min, int64_t max, std::string_view type_name,
                       std::string_view field) {
  if (v.is_null()) return {};
  if (!isNumber(v)) return base::Fail(mismatch(v, type_name, field));
  if (isNegativeZero(v)) {
    out = 0;
    return {};
  }
  if (v.is_number_unsigned()) {
    const uint64_t u = v.template get<uint64_t>();
    // Compared as unsigned, since u may exceed the int64 range. For int8, 200 > 127 is refused
    // before the cast.
    if (u > static_cast<uint64_t>(max)) return base::Fail(numberMismatch(v, type_name, field));
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    const int64_t i = v.template get<int64_t>();
    // Both bounds are needed: a value built in code can be stored as signed and still be positive.
    if (i < min || i > max) return base::Fail(numberMismatch(v, type_name, field));
    out = i;
    return {};
  }
  // What is left is a float. Even 2.0 is refused for an integer target; there is no silent
  // rounding.
  return base::Fail(numberMismatch(v, type_name, field));
}

template <class J>
base::Status GetUnsigned(const J& v, uint64_t& out, uint64_t max, std::string_view type_name, std::string_view field) {
  if (v.is_null()) return {};
  if (!isNumber(v)) return base::Fail(mismatch(v, type_name, field));
  if (isNegativeZero(v)) {
    out = 0;
    return {};
  }
  if (v.is_number_unsigned()) {
    const uint64_t u = v.template get<uint64_t>();
    if (u > max) return base::Fail(numberMismatch(v, type_name, field));
    out = u;
    return {};
  }
  if (v.is_number_integer()) {
    const int64_t i = v.template get<int64_t>();
    // The sign is tested before the cast: -1 would turn into 2^64 - 1 and pass as a valid uint64.
    if (i < 0 || static_cast<uint64_t>(i) > max) return base::Fail(numberMismatch(v, type_name, field));
    out = static_cast<uint64_t>(i);
    return {};
  }
  return base::Fail(numberMismatch(v, type_name, field));
}

template <class J>
base::Status GetInt64(const J& v, int64_t& out, std::string_view field) {
  return GetSigned(v, out, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "int64",
                   field);
}

// Has the same range as GetInt64; the type name passed on for the error text is the difference.
template <class J>
base::Status GetInt(const J& v, int64_t& out, std::string_view field) {
  return GetSigned(v, out, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "int", field);
}

namespace {
template <class T, class J>
base::Status narrowSigned(const J& v, T& out, std::string_view type_name, std::string_view field) {
  // Starts from the present value, because GetSigned succeeds on null without writing. Starting
  // from 0 would make null overwrite the caller's default.
  int64_t x = out;
  auto st = GetSigned(v, x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), type_name, field);
  // The limits of T were already enforced on x, so the cast loses nothing.
  if (st) out = static_cast<T>(x);
  return st;
}
// The unsigned twin of narrowSigned: for uint8_t the limit is 255, so 256 fails and out keeps its
// value.
template <class T, class J>
base::Status narrowUnsigned(const J& v, T& out, std::string_view type_name, std::string_view field) {
  uint64_t x = out;
  auto st = GetUnsigned(v, x, std::numeric_limits<T>::max(), type_name, field);
  if (st) out = static_cast<T>(x);
  return st;
}
}  // namespace

template <class J>
base::Status GetInt32(const J& v, int32_t& out, std::string_view field) {
  return narrowSigned(v, out, "int32", field);
}
template <class J>
base::Status GetInt16(const J& v, int16_t& out, std::string_view field) {
  return narrowSigned(v, out, "int16", field);
}
template <class J>
base::Status GetInt8(const J& v, int8_t& out, std::string_view field) {
  return narrowSigned(v, out, "int8", field);
}
// The output is already 64 bits wide, so no narrowing step is needed.
template <class J>
base::Status GetUint64(const J& v, uint64_t& out, std::string_view field) {
  return GetUnsigned(v, out, std::numeric_limits<uint64_t>::max(), "uint64", field);
}
template <class J>
base::Status GetUint32(const J& v, uint32_t& out, std::string_view field) {
  return narrowUnsigned(v, out, "uint32", field);
}
template <class J>
base::Status GetUint16(const J& v, uint16_t& out, std::string_view field) {
  return narrowUnsigned(v, out, "uint16", field);
}
template <class J>
base::Status GetUint8(const J& v, uint8_t& out, std::string_view field) {
  return narrowUnsigned(v, out, "uint8", field);
}

template <class J>
base::Status GetFloat64(const J& v, double& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!isNumber(v)) return base::Fail(mismatch(v, "float64", field));
  // Integers convert too, rounded to the nearest double where they need more than 53 bits:
  // 9007199254740993 becomes 9007199254740992.
  const double d = floatValue(v);
  // Catches literals beyond the double range, which floatValue returns as infinite. Tiny ones come
  // out as zero or close to it and are accepted.
  if (!std::isfinite(d)) return base::Fail(numberMismatch(v, "float64", field));
  out = d;
  return {};
}

template <class J>
base::Status GetFloat32(const J& v, float& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!isNumber(v)) return base::Fail(mismatch(v, "float32", field));
  if (auto text = FloatText(v)) {
    // A double on a float32 midpoint: the text decides. Past the largest
    // float32 is out of range; below the smallest it reads as zero.
    float f;
    // Parsed straight to float, since going through a double would round twice.
    const auto r = std::from_chars(text->data(), text->data() + text->size(), f);
    // from_chars reports the same code for too large and too small and leaves f unset. The double
    // tells them apart: 1e-60 is below 1 and becomes a zero with its sign kept, 1e60 falls through
    // to the error.
    if (r.ec == std::errc::result_out_of_range && std::fabs(floatValue(v)) < 1) {
      f = std::signbit(floatValue(v)) ? -0.0f : 0.0f;
    } else if (r.ec != std::errc() || r.ptr != text->data() + text->size()) {
      return base::Fail(numberMismatch(v, "float32", field));
    }
    out = f;
    return {};
  }
  if (v.is_number_unsigned()) {
    // No range check is needed: the largest uint64, about 1.8e19, is far below the float32
    // maximum. Precision can be lost, as 16777217 becomes 16777216.
    out = static_cast<float>(v.template get<uint64_t>());
    return {};
  }
  if (v.is_number_integer()) {
    out = static_cast<float>(v.template get<int64_t>());
    return {};
  }
  // Reached by floats held as a plain double, with no source text to consult.
  const double d = v.template get<double>();
  // Values that round to an infinity at 32 bits are out of range: half an
  // ulp above the largest float32 and beyond.
  constexpr double kLimit = 3.4028235677973366e38;  // 2^128 - 2^103
  // The limit itself is refused because it lies midway between the largest float32, 2^128 - 2^104,
  // and 2^128, and a tie rounds to the even side, which is infinity.
  if (!std::isfinite(d) || std::fabs(d) >= kLimit) return base::Fail(numberMismatch(v, "float32", field));
  out = static_cast<float>(d);
  return {};
}

// A template called from other source files needs a line here, or those callers fail to link. The
// narrowing helpers need none, as the getters in this file instantiate them.
#define KC_JSONIO_INSTANTIATE(J)                                                                                   \
  template const J* Member<J>(const J&, std::string_view);                                                        \
  template std::string KindWord<J>(const J&);                                                                      \
  template base::Status GetString<J>(const J&, std::string&, std::string_view);                                    \
  template base::Status GetStrings<J>(const J&, std::vector<std::string>&, std::string_view);                    \
  template base::Status GetBool<J>(const J&, bool&, std::string_view);                                             \
  template base::Status GetInt64<J>(const J&, int64_t&, std::string_view);                                         \
  template base::Status GetInt<J>(const J&, int64_t&, std::string_view);                                           \
  template base::Status GetInt32<J>(const J&, int32_t&, std::string_view);                                         \
  template base::Status GetInt16<J>(const J&, int16_t&, std::string_view);                                         \
  template base::Status GetInt8<J>(const J&, int8_t&, std::string_view);                                           \
  template base::Status GetUint64<J>(const J&, uint64_t&, std::string_view);                                       \
  template base::Status GetUint32<J>(const J&, uint32_t&, std::string_view);                                       \
  template base::Status GetUint16<J>(const J&, uint16_t&, std::string_view);                                       \
  template base::Status GetUint8<J>(const J&, uint8_t&, std::string_view);                                         \
  template base::Status GetFloat64<J>(const J&, double&, std::string_view);                                        \
  template base::Status GetFloat32<J>(const J&, float&, std::string_view);                                         \
  template base::Status GetSigned<J>(const J&, int64_t&, int64_t, int64_t, std::string_view, std::string_view);    \
  template base::Status GetUnsigned<J>(const J&, uint64_t&, uint64_t, std::string_view, std::string_view);

KC_JSONIO_INSTANTIATE(nlohmann::json)
KC_JSONIO_INSTANTIATE(nlohmann::ordered_json)

}  // namespace kilncraft::jsonio
