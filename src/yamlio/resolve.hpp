// Scalar resolution: what a YAML scalar means, by the YAML 1.2 core rules.
//
// Plain text: "" "~" "null" "Null" "NULL" are null; "true" "True" "TRUE"
// "false" "False" "FALSE" are booleans (not yes/no/on/off); integers in
// decimal, "0x1F", "0o17", "0b101", "017" (octal) with an optional sign and
// "_" separators; floats such as "5.0", ".5", "1e3", "-2.5E-3", ".inf",
// "-.Inf", ".nan" (a decimal literal beyond the float range stays text);
// "2001-12-14", "2001-12-14T21:59:43Z" and "2001-12-14 21:59:43.10" are
// timestamps; anything else is text. Quoted and block scalars are always
// text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "yamlio/node.hpp"

namespace kilncraft::yamlio {

enum class ScalarKind { Null, Bool, Int, Float, String, Timestamp, Binary, Merge };

struct ResolvedScalar {
  ScalarKind kind = ScalarKind::String;
  std::string text;  // the scalar's text (the decoded bytes for !!binary)
  std::string tag;   // short tag, as named in messages ("!!int")
  bool bool_value = false;
  bool is_unsigned = false;  // an Int above the int64 range: see uint_value
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
};

// The meaning of a scalar node (its tag was settled by Load).
ResolvedScalar Resolve(const Node& scalar);

// The tag a plain scalar text resolves to ("!!null", "!!bool", "!!int",
// "!!float", "!!timestamp", "!!merge" or "!!str").
std::string ResolvePlainTag(std::string_view text);

// What plain `text` would be read as.
ResolvedScalar ResolvePlain(std::string_view text);

// Checks that a scalar with an explicit standard tag fits it: "cannot decode
// !!str `yes` as a !!bool" otherwise (without the "yaml: " prefix).
base::Status CheckTagged(std::string_view tag, std::string_view text);

// The timestamp formats (digits as in Y-M-D h:m:s): 2006-1-2, 2006-1-2T15:4:5.999999999Z07:00
// (also with "t"), 2006-1-2 15:4:5.999999999.
bool IsTimestamp(std::string_view text);

// Texts quoted on output for YAML 1.1 readers: y/yes/on/n/no/off in
// their three spellings, and sexagesimal numbers like 1:20.
bool IsOldBool(std::string_view text);
bool IsBase60Float(std::string_view text);

}  // namespace kilncraft::yamlio
