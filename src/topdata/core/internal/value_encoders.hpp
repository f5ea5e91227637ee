// The steps of the configured value encodings (topdata/core/encodings.hpp):
// list values and ranges, id lists, alignments, and the sidecar labels and
// names. For the files of src/topdata/core and their tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/encodings.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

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

// An alignment value, list, comma-separated text or {"alignments"|"list"}
// object; a null-like or empty one gives [0].
base::Result<std::vector<int64_t>> expandConfiguredAlignmentList(const Value& value);

// Every alignment as HexWidth digits; "value %d does not fit in hex_width %d"
// when one needs more.
base::Result<std::string> encodeConfiguredAlignmentHexList(const Value& value, const valueEncodingConfig& config);
// The nine-bit set of exact alignments. Errors: "alignment value 0x%02X is
// not a supported exact alignment", the range error of the mask.
base::Result<std::string> encodeConfiguredAlignmentSetMask(const Value& value, const valueEncodingConfig& config);

// Sidecar naming (sidecarOutputName in encodings.hpp).
std::string normalizeSidecarToken(std::string_view text);
std::string sidecarTokenAcronym(std::string_view column);  // AlignRestrict -> ar
std::string stableShortHash(std::string_view text);        // low 16 bits of FNV-1a, "%04x"
// The label of a row: its key's name part, normalised; else the normalised
// dataset name, "_" and the id; else "".
std::string sidecarRowReference(std::string_view datasetName, const Value::Object& row);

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
