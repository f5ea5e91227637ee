// Reading JSON text.
//
//   auto doc = jsonio::Parse(text);          // object keys in byte order
//   auto doc = jsonio::ParseOrdered(text);   // object keys in document order
//
// The grammar is RFC 8259 exactly (no comments, no byte order mark, nothing
// after the value but white space). Syntax errors read:
// "invalid character 'x' looking for beginning of value", "unexpected end of
// JSON input", "invalid character ']' after object key:value pair"; each
// carries its place (SyntaxOffset, WithSyntaxPlace in events.hpp). Inside
// strings each invalid UTF-8 byte and each unpaired surrogate escape becomes
// U+FFFD. Numbers keep their kind: an integer literal that fits is an
// integer (int64, or uint64 above the int64 range), any other number is a
// 64-bit float; "-0" is the float -0.0 so that its sign survives, and a
// literal beyond the float range is an infinity, which every typed getter
// refuses. For duplicate member names the last one wins.
//
// A float32 target reads the number's double rounded again to 32 bits. That
// is the float nearest to the text, except where the double lies exactly
// halfway between two float32 values: there the text may lie on either side
// (7.038531e-26 is the shortest text of a float whose double is such a
// midpoint). ParseOptions::exact_float32 keeps the text of these numbers, so
// that GetFloat32 reads them from the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"

namespace kilncraft::jsonio {

struct ParseOptions {
  // Keeps the literal text of every float number whose double lies exactly
  // halfway between two float32 values. Such a number is held as a binary
  // value with subtype kFloatTextSubtype: jsonio's getters, KindWord and
  // Encode read it as the number it is, nlohmann's own accessors do not, so
  // only trees read through jsonio should ask for it.
  bool exact_float32 = false;
  // Containers nested deeper than this are refused ("exceeded max depth").
  // Readers that walk the tree recursively ask for a depth no real file
  // reaches, so a hostile file cannot exhaust the stack.
  size_t max_depth = 10000;
};

// The binary subtype of a float literal kept by ParseOptions::exact_float32.
inline constexpr uint8_t kFloatTextSubtype = 0x66;

// The literal text of a float number kept by ParseOptions::exact_float32.
template <class J>
std::optional<std::string_view> FloatText(const J& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kFloatTextSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

base::Result<nlohmann::json> Parse(std::string_view text, const ParseOptions& options = {});
base::Result<nlohmann::ordered_json> ParseOrdered(std::string_view text, const ParseOptions& options = {});
// Only the syntax check (what Parse would report), without building values.
base::Status Check(std::string_view text);

// A number literal of JSON text as Parse reads a float: the 64-bit float
// nearest to it; an infinity beyond the float range, zero or a subnormal
// below it.
double NumberValue(std::string_view literal);

}  // namespace kilncraft::jsonio
