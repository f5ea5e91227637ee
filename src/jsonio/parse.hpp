// Reading JSON text the way encoding/json reads it.
//
//   auto doc = jsonio::Parse(text);          // object keys in byte order
//   auto doc = jsonio::ParseOrdered(text);   // object keys in document order
//
// The grammar is RFC 8259 exactly (no comments, no byte order mark, nothing
// after the value but white space). Syntax errors read as encoding/json's:
// "invalid character 'x' looking for beginning of value", "unexpected end of
// JSON input", "invalid character ']' after object key:value pair". Inside
// strings each invalid UTF-8 byte and each unpaired surrogate escape becomes
// U+FFFD. Numbers keep their kind: an integer literal that fits is an
// integer (int64, or uint64 above the int64 range), any other number is a
// 64-bit float; "-0" is the float -0.0 so that its sign survives, and a
// literal beyond the float range is an infinity, which every typed getter
// refuses. For duplicate member names the last one wins.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"

namespace kilncraft::jsonio {

base::Result<nlohmann::json> Parse(std::string_view text);
base::Result<nlohmann::ordered_json> ParseOrdered(std::string_view text);
// Only the syntax check (what Parse would report), without building values.
base::Status Check(std::string_view text);

}  // namespace kilncraft::jsonio
