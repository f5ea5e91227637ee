// The conversions of a 2DA table into topdata JSON: canonical rows, module
// entries and override rows, and the row keys made from a row's own cells.
//
//   auto doc = convert2DAFileToJSON("feat.2da", convertOptions{.Namespace = "feat"});
//   // doc->json: {"columns": [...], "rows": [{"id": 0, "key": "feat:x", ...}]}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/convert/internal/command_line.hpp"
#include "topdata/convert/internal/table_files.hpp"

namespace kilncraft::topdata {

// ---- conversions

// An encoded JSON document (two-space indented, members of every object in
// byte order, a final line feed) and the number of rows or entries it holds.
struct convertedDocument {
  std::string json;
  size_t count = 0;
  twoDAReadNotes notes;  // of the 2DA table read, see twoDARowReader
};

// The warnings of what reading the 2DA file at `path` found: one line for
// its cells that were not UTF-8 ("warning: PATH: N cells are not UTF-8 and
// were read as Windows-1252") and, for a `module` file (entries or override
// rows, which have no encoding member), one more saying that topdata build
// writes them as UTF-8 unless the dataset's base file says "encoding":
// "windows-1252"; one per line that ends inside an opened double quote.
std::vector<std::string> twoDAReadWarnings(std::string_view path, const twoDAReadNotes& notes, bool module = false);

// Canonical rows, with keys when the namespace is not blank.
base::Result<convertedDocument> convert2DAToJSON(convertTable table, const convertOptions& options);
// Canonical rows of the 2DA file at `path` without a parsed table: what
// parse2DAFile and convert2DAToJSON give (and fail with). Its row lines are
// converted in pieces of about `chunkBytes` by several threads; ids are
// checked and keys given in row order as the pieces come in.
base::Result<convertedDocument> convert2DAFileToJSON(const std::string& path, const convertOptions& options,
                                                     size_t chunkBytes = kConvertRowChunkBytes);
// 2da-to-json: convert2DAFileToJSON's document written to `output` as
// writeJSONFile writes it (and with its errors after the conversion's), the
// text going out while the rest is still being converted. What the reading
// found goes to `notes` when given.
base::Status convert2DAFileToJSONFile(const std::string& input, const std::string& output,
                                      const convertOptions& options, size_t chunkBytes = kConvertRowChunkBytes,
                                      twoDAReadNotes* notes = nullptr);
// Module entries; every row must get a key.
base::Result<convertedDocument> convert2DAToModule(convertTable table, const convertOptions& options);
// Override rows: {"overrides": [...]}, no keys.
convertedDocument toOverridesRows(const convertTable& table);

// Gives each row a key: the namespace, ":" and the first of its candidates
// not taken yet. When all are taken, the policy "error" fails and "suffix"
// takes the first candidate's key, "_" and the row id; a suffixed key that is
// taken as well fails too: "duplicate generated key %q for row %v (already
// used by row %d)".
base::Status assignConvertedRowKeys(convertTable& table, std::string_view ns,
                                    const std::vector<std::string>& keyFields, std::string_view collision);

// The key names of a row, best first: growing prefixes of the normalised
// texts of the key fields (default: LABEL, Label, Name).
std::vector<std::string> convertedRowKeyCandidates(const convertTable& table, const convertRow& row,
                                                   const std::vector<std::string>& keyFields);

// Lower case, trimmed, white-space runs as "_", only a-z 0-9 "_" kept, outer
// "_" removed: "Power Attack" -> "power_attack".
std::string normalizeConvertedKeyText(std::string_view text);

}  // namespace kilncraft::topdata
