// Row metadata: what a row carries that never reaches its 2DA table, the
// wiki settings of its page ("wiki") and its generated-family membership
// ("family"), stored in the canonical row under "meta".
//
//   auto meta = parseRowMetadata(&row["meta"]);   // {"Wiki": {"Status": "done"}}
//   // -> {"wiki": {"status": "done"}}
//   setLegacyWikiMetadata(canonical, "WIKIGENERATE", &value);   // older files' columns
//
// Keys are read loosely: trimmed, "-" and blanks as "_", any letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The metadata of a row's "meta" value. A missing value (null pointer) or
// JSON null gives none; an empty object an empty map. Errors: "meta must be
// an object", "unknown metadata key %q", "meta.wiki: %w", "meta.family: %w".
// Of two keys that read alike, the later in byte order wins.
base::Result<std::optional<Value::Object>> parseRowMetadata(const Value* value);

// `overlay` laid over `base`: objects under the same key merge the same way,
// any other value of the overlay replaces the base's. Both empty or missing,
// or an empty result: none.
std::optional<Value::Object> mergeMetadataMaps(const Value::Object* base, const Value::Object* overlay);

// The parsed metadata of the row's metadata field (found by lookupField),
// or none.
base::Result<std::optional<Value::Object>> parseExistingMetadata(const Value::Object& row);

// Moves a legacy wiki column (WIKISTATUS, WIKIGENERATE, WIKIREQFEATS,
// WIKICANONICAL, in any spelling that reads alike) into the row's
// "meta.wiki"; a null-like value removes the key there. Other names change
// nothing. Empty "wiki" and "meta" entries are removed.
base::Status setLegacyWikiMetadata(Value::Object& row, std::string_view field, const Value* value);

// Missing (null pointer), JSON null, or a text that trims to "****". An
// empty text is not null-like here.
bool isNullLike(const Value* value);

}  // namespace kilncraft::topdata
