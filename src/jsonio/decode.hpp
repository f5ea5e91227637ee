// Decoding parsed JSON values into record fields.
//
//   if (const auto* v = jsonio::Member(obj, "file_type")) {
//     if (auto st = jsonio::GetString(*v, doc.file_type); !st) return st;
//   }
//
// Member finds a member name without regard to case, an exact match
// preferred. The getters leave the target unchanged for null, refuse a value
// of another JSON type ("expected a 64-bit integer, got a string"), and take
// only integer literals in range for integer targets ("number 1.5 is not a
// 32-bit integer", "number 300 out of range for an unsigned 8-bit
// integer"). With a non-empty `field` ("Manifest.name": the record's name,
// then the JSON path) the message names the path: `field "name": expected
// text, got a number`. Callers put the file before it ("parse x.json: %w").
// Every getter works on both nlohmann::json and nlohmann::ordered_json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"

namespace kilncraft::jsonio {

// The member of object `obj` named `name`: an exact match, else the first
// member (in the object's order) whose name equals it under Unicode case
// folding. Null when `obj` is not an object or has no such member.
template <class J>
const J* Member(const J& obj, std::string_view name);

// Case-folded comparison of member names: Unicode simple folding, so "Name",
// "NAME" and "name" are one member.
bool NameFoldEqual(std::string_view a, std::string_view b);

// The JSON kind word of a value: "string", "number", "bool", "array",
// "object", "null".
template <class J>
std::string KindWord(const J& v);

// "expected <type in words>, got <what>" (base::DescribeType), after
// `field "<path>": ` when there is a field (base::FieldPath).
base::Error TypeError(std::string_view what, std::string_view type_name, std::string_view field = {});

// A member that a strict record does not know: "unknown field \"x\"".
base::Error UnknownField(std::string_view name);

template <class J>
base::Status GetString(const J& v, std::string& out, std::string_view field = {});
// A list of strings: null clears it (no list at all), any other non-array
// is a type error ("[]string"), and so is a non-string item.
template <class J>
base::Status GetStrings(const J& v, std::vector<std::string>& out, std::string_view field = {});
template <class J>
base::Status GetBool(const J& v, bool& out, std::string_view field = {});
template <class J>
base::Status GetInt64(const J& v, int64_t& out, std::string_view field = {});
template <class J>
base::Status GetInt32(const J& v, int32_t& out, std::string_view field = {});
template <class J>
base::Status GetInt16(const J& v, int16_t& out, std::string_view field = {});
template <class J>
base::Status GetInt8(const J& v, int8_t& out, std::string_view field = {});
// A 64-bit integer (type name "int").
template <class J>
base::Status GetInt(const J& v, int64_t& out, std::string_view field = {});
template <class J>
base::Status GetUint64(const J& v, uint64_t& out, std::string_view field = {});
template <class J>
base::Status GetUint32(const J& v, uint32_t& out, std::string_view field = {});
template <class J>
base::Status GetUint16(const J& v, uint16_t& out, std::string_view field = {});
template <class J>
base::Status GetUint8(const J& v, uint8_t& out, std::string_view field = {});
// Any number within the range of the width; integers are converted. A float
// literal kept by ParseOptions::exact_float32 is read from its text, so the
// float32 is the one nearest to the text, not to the double.
template <class J>
base::Status GetFloat64(const J& v, double& out, std::string_view field = {});
template <class J>
base::Status GetFloat32(const J& v, float& out, std::string_view field = {});

// Generic integer getter behind the ones above: accepts integer literals in
// [min, max], names `type_name` in messages.
template <class J>
base::Status GetSigned(const J& v, int64_t& out, int64_t min, int64_t max, std::string_view type_name,
                       std::string_view field = {});
template <class J>
base::Status GetUnsigned(const J& v, uint64_t& out, uint64_t max, std::string_view type_name,
                         std::string_view field = {});

}  // namespace kilncraft::jsonio
