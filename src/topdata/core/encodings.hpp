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
#include "project/config_topdata_datasets.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

using valueEncodingConfig = project::TopDataValueEncodingConfig;

// 0 to 31, else "alignment value %d outside range 0-31".
base::Result<int64_t> validateConfiguredAlignmentNumeric(int64_t value);
// One alignment (see above).
base::Result<int64_t> parseConfiguredAlignmentValue(const Value& value);

// The sidecar table of a dataset output and column: the output's stem and
// the column's acronym ("classes.2da", "AlignRestrict" -> "classes_ar.2da")
// while that fits in 16 characters before ".2da", else the stem and the
// whole column, cut to 11 characters and a short hash when still longer.
std::string sidecarOutputName(std::string_view outputName, std::string_view column);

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

  // Moves in the tables of `other`, a collector of the same outputs that
  // one dataset's resolution filled. Refuses, moving nothing, when one of
  // its tables is here already (addExternalHexList's "already used").
  bool absorb(nativeSidecarCollector&& other);
  // An empty collector of the same outputs.
  nativeSidecarCollector emptyLike() const;

  // Writes every table, in byte order of its name, into `dir` (no null-row
  // filling); the first error is returned. With `held` (the folder `dir`
  // held open) each table is created in it (write2DA's `dir`).
  base::Status writeAll(const std::string& dir, int held = -1) const;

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

}  // namespace kilncraft::topdata
