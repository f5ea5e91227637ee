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
// Errors: "stat %s: %w", loadJSONObject's, and those of its steps
// (internal/base_dialog.hpp).
base::Result<std::optional<legacyTLKData>> loadBaseDialogData(const std::string& path);

// Pins every string of `sourceDir`/tlk/custom.tlk.yml in `tlk`, in file
// order. Errors ("%s" the file's path): "read %s: %w", "parse %s: %w", "%s:
// unsupported schema %q", "%s: base_strref must be 16777216", "%s:
// strings[%d] requires key, text, and id", "%s: duplicate string key %q",
// "%s: strings[%d] id %d exceeds 16777215", and the compiler's pin errors.
base::Status loadStandaloneTLKStrings(const std::string& sourceDir, tlkCompiler& tlk);

}  // namespace kilncraft::topdata
