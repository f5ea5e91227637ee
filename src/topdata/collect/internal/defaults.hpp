// Dataset defaults: the "defaults" of a global.json fill the empty cells of
// a base dataset's rows, chosen by where each row came from.
//
//   {"defaults": [
//     {"values": {"Label": {"format": "spell_{id}"}, "School": "V"}},
//     {"match": {"source": "entries"}, "values": {"Icon": "is_default"}}]}
//
// A cell is empty when it is missing, null, blank or "****"; a format
// object's text takes the row's {id} and {key}.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "topdata/collect/internal/base_datasets.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// A default value: a literal, or a format with {id} and {key} tokens.
struct parsedGlobalDefaultValue {
  Value Literal;
  std::string Format;
  bool IsFormat = false;
};

// One member of a default's "values": its name as written, the column it
// names (the column list's spelling) and its value.
struct parsedGlobalDefaultField {
  std::string Field;
  std::string Column;
  parsedGlobalDefaultValue Value;
};

// Applies the defaults of global file `module` to every row, element by
// element. Errors: "dataset %s: defaults in %s must be an array", "dataset
// %s: default %d in %s must be an object", "dataset %s: default %d in %s must
// contain values", "dataset %s: default %d values in %s must be an object",
// "dataset %s: default %d field %q in %s is not a known column", "dataset %s:
// default %d field %q in %s: %w", "dataset %s: default %d in %s: %w".
base::Status applyGlobalDefaults(nativeBaseCollection& c, const nativeGeneratedModule& module);

// Whether a default's "match" (null when absent) selects a row of `source`.
// Errors: "unsupported defaults match value %q", "defaults match object must
// contain source", "defaults match source must be a non-empty string",
// "defaults match field %q is not supported", "defaults match source %q is
// not supported", "defaults match must be \"all\" or an object".
base::Result<bool> globalDefaultMatchesRow(const Value* match, std::string_view source);

// Errors: "default format object must contain only format", "default format
// must be a string", walkTopDataRowFormat's.
base::Result<parsedGlobalDefaultValue> parseGlobalDefaultValue(const Value& value);

// The literal, or the format filled in for `row`.
base::Result<Value> evaluateGlobalDefaultValue(const Value& literal, std::string_view format, bool isFormat,
                                               const Value::Object& row);

// The format with {id} and {key} replaced by the row's. Errors: "default
// format token {id} requires numeric row id", "default format token {key}
// requires row key", walkTopDataRowFormat's.
base::Result<std::string> formatTopDataRowValue(std::string_view format, const Value::Object& row);

}  // namespace kilncraft::topdata
