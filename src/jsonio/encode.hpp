// Writing generic JSON trees with the platform's rules (see writer.hpp).
//
//   auto text = jsonio::Encode(tree, 2, true);   // MarshalIndent + final LF
//
// nlohmann::ordered_json keeps members in insertion order (records written
// in their declared field order); nlohmann::json keeps them in byte order of
// the names (maps). Integers stay integers (signed or unsigned, exact);
// floats are written as 64-bit floats. A NaN or infinite float fails with
// "json: unsupported value: NaN"; a binary value fails as an unsupported
// type, except a float literal kept by ParseOptions::exact_float32, which is
// written as its 64-bit float.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "jsonio/writer.hpp"

namespace kilncraft::jsonio {

base::Result<std::string> Encode(const nlohmann::ordered_json& value, int indent = 0, bool final_newline = false);
base::Result<std::string> Encode(const nlohmann::json& value, int indent = 0, bool final_newline = false);

// Writes `value` as the next value of `w` (records the error in `w`).
base::Status WriteValue(Writer& w, const nlohmann::ordered_json& value);
base::Status WriteValue(Writer& w, const nlohmann::json& value);

// Re-lays out a JSON text: compact (indent 0) or indented by `indent` spaces
// (with the writer's HTML-safe escaping of "<", ">" and "&").
base::Result<std::string> Reformat(std::string_view json, int indent, bool final_newline = false);

}  // namespace kilncraft::jsonio
