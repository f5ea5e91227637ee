// The two files of the topdata source directory that feed strings to the TLK
// compiler besides the inline texts of dataset cells:
//
//   base_dialog.json     legacy strings by TLK key, and the talk table's
//                        default language; a string enters the TLK only when
//                        a cell refers to its key
//     {"language": "en", "entries": {"feat:x": {"name": {"text": "X"}}}}
//     {"entries": [{"id": 12, "text": "Twelve"}]}
//
//   tlk/custom.tlk.yml   strings whose index the author fixes
//     schema: dkh-topdata/tlk/v1
//     base_strref: 16777216
//     strings:
//       - {key: ui:greeting, text: Hello, id: 0}
//
// Both files are optional; an existing one must be valid.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "topdata/core/tlk_writer.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

class tlkCompiler;

// What base_dialog.json holds.
struct legacyTLKData {
  std::string Language = "en";
  std::map<std::string, tlkEntryData> Entries;
};

// Reads base_dialog.json at `path`; nothing when the file does not exist.
// Errors: "stat %s: %w", loadJSONObject's, and those of the steps below.
base::Result<std::optional<legacyTLKData>> loadBaseDialogData(const std::string& path);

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

// Pins every string of `sourceDir`/tlk/custom.tlk.yml in `tlk`, in file
// order. Errors ("%s" the file's path): "read %s: %w", "parse %s: %w", "%s:
// unsupported schema %q", "%s: base_strref must be 16777216", "%s:
// strings[%d] requires key, text, and id", "%s: duplicate string key %q",
// "%s: strings[%d] id %d exceeds 16777215", and the compiler's pin errors.
base::Status loadStandaloneTLKStrings(const std::string& sourceDir, tlkCompiler& tlk);

}  // namespace kilncraft::topdata
