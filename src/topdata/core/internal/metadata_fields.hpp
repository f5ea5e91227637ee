// How row metadata reads its keys (topdata/core/row_metadata.hpp), the
// parse of the "wiki" entry, and the legacy wiki column a dataset keeps as
// a column (topdata/core/rows.hpp). For the files of src/topdata/core and
// their tests.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// `key` trimmed, every "-" and white-space character turned into "_",
// lower-cased.
std::string normalizeMetadataKey(std::string_view key);

// The stored name of a wiki key ("Wiki-Status" -> "status",
// "class progression notes" -> "progression_notes"); "" for an unknown key.
std::string normalizeWikiMetadataKey(std::string_view key);

// The "wiki" entry: each known key's value, null-like values left out.
// Errors: "must be an object", "unknown field %q".
base::Result<Value::Object> parseWikiMetadata(const Value& value);

// Whether a dataset keeps a legacy wiki column as a column: classes/core's
// WIKIGENERATE (both trimmed; the dataset with "\" read as "/", the column
// in any case).
bool preserveLegacyWikiColumn(std::string_view dataset, std::string_view name);

}  // namespace kilncraft::topdata
