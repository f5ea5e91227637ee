// Writing JSON-shaped values as block-style YAML:
//
//   name: x
//   haks:
//       - name: core
//         include:
//           - a/*
//       - name: extra
//   empty: []
//   note: |-
//       two
//       lines
//
// Four-space indentation; sequence items indented under their key, a
// mapping inside an item starting on the item's line; {} and [] for empty
// collections; no line wrapping. Texts that would read back as another
// type (numbers, booleans and YAML 1.1's yes/no/on/off, null words, "",
// timestamps) are double-quoted; texts that cannot be plain (": ", " #",
// leading indicators, outer blanks) single-quoted, or double-quoted with
// escapes when they hold tabs or unprintable characters; texts with a line
// feed as a literal block ("|" / "|-" / "|+"). Every text reads back as
// written: a text holding a carriage return, U+0085, U+2028 or U+2029 is
// double-quoted; a literal block's indentation indicator (needed when the
// text starts with a blank, a tab or a line break) gives the real offset of
// its lines; a "<<" key is double-quoted (plain, it would read back as a
// merge key). Text that is not valid UTF-8 is written as !!binary Base64.
// Floats use the shortest form (as %g with the fewest digits), .inf, -.inf,
// .nan; integers are exact.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"

namespace kilncraft::yamlio {

// Members in the value's own order (records in declared field order).
base::Result<std::string> Emit(const nlohmann::ordered_json& value);
// Members in map key order (see KeyLess).
base::Result<std::string> Emit(const nlohmann::json& value);

// The order of map keys: runs of digits compare as numbers ("a2" <
// "a10"); otherwise a character that is not a letter sorts before a letter
// ("_x" < "Ax"), letters among themselves by code point.
bool KeyLess(std::string_view a, std::string_view b);

}  // namespace kilncraft::yamlio
