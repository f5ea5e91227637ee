// The steps of reading base_dialog.json (topdata/core/tlk_sources.hpp): its
// entries in object form, the ids of its array form, its groups and leaves.
// For the files of src/topdata/core and their tests.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "topdata/core/tlk_writer.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The "entries" value in object form: an object as it is; an array of
// {"id", "text", "sound_resref", "sound_length"} objects keyed by their ids
// (a later id replacing an earlier). Errors: "base_dialog.json entry %d must
// be an object", "base_dialog.json entry %d is missing id", "base_dialog.json
// entry %d: %w", "base_dialog.json entries must be an object or array".
base::Result<Value::Object> normalizeBaseDialogEntries(const Value& entries);

// The TLK key of an array element's id: a number's integer part in decimal,
// a text that is not blank as it stands. Errors: "id must not be empty", "id
// must be a string or number".
base::Result<std::string> legacyDialogIDKey(const Value& id);

// The entries of the object form, visited in byte order of their names (a
// later entry with the same key replacing an earlier). Errors: "legacy TLK
// entry %q must be an object or string", parseLegacyTLKLeaf's.
base::Result<std::map<std::string, tlkEntryData>> normalizeLegacyTLKEntries(const Value::Object& entries);

// Whether the object under `key` is a group of sub-keys: the part of the key
// after its last ":" holds no ".", and some member is an object.
bool shouldExpandLegacyKey(std::string_view key, const Value::Object& value);

// One string: optional "text", "sound_resref" (texts) and "sound_length"
// (a number). Errors: "legacy TLK text must be a string", "legacy TLK
// sound_resref must be a string", "legacy TLK sound_length must be numeric".
base::Result<tlkEntryData> parseLegacyTLKLeaf(const Value::Object& leaf);

}  // namespace kilncraft::topdata
