// Configured value encodings: cells that pack several values into one
// hexadecimal text, and the Label/Value sidecar tables of external hex lists.
//
//   packed_hex_list     {"list": [1, {"range": [3, 5]}, "10"]}   -> "0x010304050A" (width 2)
//                       {"all_except": {"values": [2]}}          -> every value of min..max but 2
//   external_hex_list   the same objects; the cell holds the row's label and
//                       the values go to a sidecar table (classes_ar.2da)
//   id_hex_list         {"ids": [12, {"id": "feat:x"}]}          -> "0x000C0005" (width 4)
//   alignment_hex_list  "LG, CE" or ["LG", "CE"]                 -> "0x0A14" (width 2)
//   alignment_set_mask  ["LG", "TN"]                             -> "0x011" (width 3)
//
// Alignments are 5-bit values (1 neutral, 2 lawful, 4 chaotic, 8 good, 16
// evil) written as numbers, "0x.." texts or two-letter codes ("TN" is 1).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "project/config_topdata_datasets.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

using valueEncodingConfig = project::TopDataValueEncodingConfig;

// The configured mode, trimmed.
inline std::string_view trimmedMode(const valueEncodingConfig& config) { return base::TrimSpace(config.Mode); }

// The encodings objects get without a configured one.
valueEncodingConfig builtinAlignmentSetEncoding();  // alignment_set_mask, 0-511, width 3
valueEncodingConfig builtinIDListEncoding();        // id_hex_list, 0-65535, width 4

// "" for no values, else "0x" and each value as HexWidth upper-case hex
// digits (a wider value in full).
std::string formatConfiguredPackedHexList(const std::vector<int64_t>& values, const valueEncodingConfig& config);

// One list value: an integer, a whole float, or a decimal text, in Min..Max.
// Errors: "list value %v must be an integer", "list value %q must be
// numeric", "list value %v must be numeric", "value %d outside range %d-%d".
base::Result<int64_t> parseConfiguredListValue(const Value& value, const valueEncodingConfig& config);

// A list item: a value, or {"range": [low, high]}. Errors: "list object item
// must contain range", "range item contains unsupported keys", "range must be
// an array with two values", "range %d-%d ends before it starts".
base::Result<std::vector<int64_t>> expandConfiguredValueListItem(const Value& item, const valueEncodingConfig& config);

// {"min", "max", "values"}: every value of min..max not among the values.
base::Result<std::vector<int64_t>> expandConfiguredValueAllExcept(const Value& value,
                                                                  const valueEncodingConfig& config);

// {"list": [...]} or {"all_except": {...}}.
base::Result<std::vector<int64_t>> expandConfiguredValueListValues(const Value::Object& object,
                                                                   const valueEncodingConfig& config);

// One id of an id list: a number, a decimal text, a row key (its id in
// `keyToID`) or {"id": any of these}. Errors: "id list item contains
// unsupported key %q", "id list item must contain id", "id list value must
// not be empty", "unknown key reference: %s", parseConfiguredListValue's.
base::Result<int64_t> parseConfiguredIDListValue(const Value& value, const valueEncodingConfig& config,
                                                 const lockData& keyToID);

// {"ids": [...]} as a packed hex text. Errors: "unsupported value encoding
// mode %q", "id list object contains unsupported key %q", "ids must be an
// array", parseConfiguredIDListValue's.
base::Result<std::string> encodeConfiguredIDHexList(const Value::Object& object, const valueEncodingConfig& config,
                                                    const lockData& keyToID);

// 0 to 31, else "alignment value %d outside range 0-31".
base::Result<int64_t> validateConfiguredAlignmentNumeric(int64_t value);
// One alignment (see above).
base::Result<int64_t> parseConfiguredAlignmentValue(const Value& value);
// An alignment value, list, comma-separated text or {"alignments"|"list"}
// object; a null-like or empty one gives [0].
base::Result<std::vector<int64_t>> expandConfiguredAlignmentList(const Value& value);

// Every alignment as HexWidth digits; "value %d does not fit in hex_width %d"
// when one needs more.
base::Result<std::string> encodeConfiguredAlignmentHexList(const Value& value, const valueEncodingConfig& config);
// The nine-bit set of exact alignments. Errors: "alignment value 0x%02X is
// not a supported exact alignment", the range error of the mask.
base::Result<std::string> encodeConfiguredAlignmentSetMask(const Value& value, const valueEncodingConfig& config);

// Sidecar naming.
std::string normalizeSidecarToken(std::string_view text);
std::string sidecarTokenAcronym(std::string_view column);  // AlignRestrict -> ar
std::string stableShortHash(std::string_view text);        // low 16 bits of FNV-1a, "%04x"
std::string sidecarOutputName(std::string_view outputName, std::string_view column);
// The label of a row: its key's name part, normalised; else the normalised
// dataset name, "_" and the id; else "".
std::string sidecarRowReference(std::string_view datasetName, const Value::Object& row);

// The sidecar tables of one build. Each table holds the values of one source
// (a dataset's output and column), each label belongs to one row, and no
// table takes the name of a dataset's 2DA output.
class nativeSidecarCollector {
 public:
  // One sidecar row: {"id", "Label", "Value"}.
  using rows = std::vector<Value::Object>;

  // Appends the values as rows under the row's label and gives the label.
  // Errors: "field %s: external hex list requires row id or key", "sidecar
  // %s: the same name as the 2DA output of dataset %s", "sidecar %s: already
  // used by %s column %s", "sidecar %s: label %q is used by both %s and %s",
  // parseConfiguredListValue's. A failing call adds nothing.
  base::Result<std::string> addExternalHexList(const nativeDataset& dataset, const Value::Object& row,
                                               std::string_view field, const std::vector<int64_t>& values,
                                               const valueEncodingConfig& config);

  // Writes every table, in byte order of its name, into `dir` (no null-row
  // filling); the first error is returned.
  base::Status writeAll(const std::string& dir) const;

  const std::map<std::string, rows>& tables() const { return tables_; }

 private:
  friend nativeSidecarCollector newNativeSidecarCollector(const std::map<std::string, std::string>& outputs);

  struct source {
    std::string output;
    std::string column;
    std::string dataset;
  };
  std::map<std::string, rows> tables_;
  std::map<std::string, source> sources_;
  std::map<std::string, std::map<std::string, std::string>> labels_;  // table -> label -> row identity
  std::map<std::string, std::string> outputs_;                         // lower-cased output -> dataset
};

// An empty collector; `outputs` maps each 2DA output name of the build to
// its dataset's name.
nativeSidecarCollector newNativeSidecarCollector(const std::map<std::string, std::string>& outputs);

// The collector's addExternalHexList; without a collector "external hex list
// sidecar collector is not available".
base::Result<std::string> addExternalHexList(nativeSidecarCollector* collector, const nativeDataset& dataset,
                                             const Value::Object& row, std::string_view field,
                                             const std::vector<int64_t>& values, const valueEncodingConfig& config);

// A list encoding ("packed_hex_list" or "external_hex_list") of the object.
// Errors: "unsupported value encoding mode %q", the expansion's, the
// sidecar's.
base::Result<std::string> encodeConfiguredValueList(const nativeDataset& dataset, const Value::Object& row,
                                                    std::string_view field, const Value::Object& object,
                                                    const valueEncodingConfig& config,
                                                    nativeSidecarCollector* sidecars);

}  // namespace kilncraft::topdata
