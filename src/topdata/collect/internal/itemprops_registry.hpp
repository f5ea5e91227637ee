// The item property registry: every item property once, with the cost,
// parameter and subtype tables it uses, under data/itemprops/registry:
//
//   lock.json            ids of the families "itemprop:", "cost_models:",
//                        "param_models:", each numbered from 0
//   properties.json      {"rows": [{"key": "itemprop:ability_bonus",
//                          "label": "Ability", "availability": ["melee"],
//                          "name": 1000, "cost": {"value": 1, "ref": "cost_models:bonus"},
//                          "param": {"ref": "param_models:ability"}, ...}]}
//   cost_models.json     {"rows": [{"key": "cost_models:bonus", "index_name": ..., "label": ...}]}
//   param_models.json    {"rows": [{"key": "param_models:ability", "table": {"resref": ...}}]}
//   subtype_models.json  {"rows": [{"key": "...", "table_resref": ...}]}
//
// It compiles into itemprops.2da (the availability of each property set per
// base item group), itempropdef.2da, iprp_costtable.2da, iprp_paramtable.2da
// (its column "Lable" spelt as the game spells it) and one table per model
// table the registry owns ("table": {"ownership": "owned", "resref": ...,
// "columns": [...], "rows": [...]}).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/collect/internal/registry_datasets.hpp"
#include "topdata/core/report.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The registry directory, its lock.json and the lock (registryLocation),
// then the sources.
struct itempropsRegistry : registryLocation {
  std::vector<Value::Object> Properties;
  std::vector<Value::Object> CostModels;
  std::vector<Value::Object> ParamModels;
  std::vector<Value::Object> SubtypeModels;
};

// The 22 availability columns of itemprops.2da, "0_Melee" ... "21_Glove".
const std::vector<std::string>& itempropsAvailabilityColumns();

// The registry of `dataDir`, or nothing when its directory does not exist.
// Errors: "itemprops registry root must be a directory: %s", the lock's,
// loadRegistryRows' (properties, cost, param, subtype models in that order;
// a missing file is a read error).
base::Result<std::optional<itempropsRegistry>> loadItempropsRegistry(const std::string& dataDir);

// The four fixed tables, then the owned tables of the cost, parameter and
// subtype models (nothing without the registry). With `save`, new ids are
// written to the lock before any table is built. Errors: the loading's, the
// id assignment's, "%s: %w" around an availability error, "%s: unknown
// subtype ref %s", "%s: subtype model %s is missing table_resref", "%s:
// unknown cost ref %s", "%s: unknown param ref %s", "%s: param model missing
// table", collectItempropsAuxiliaryDatasets'.
base::Result<std::vector<nativeCollectedDataset>> collectItempropsRegistryDatasets(const std::string& dataDir,
                                                                                   bool save);

// One dataset per owned table of `models`, in row order, named
// `datasetPrefix` + "/" + the model's name (its key without `family` and
// the colon). Errors: "%s: output %q must be a plain file name", "%s: owned
// table is missing columns", "%s: owned table columns must be strings",
// "%s: owned table rows must be an array", "%s: owned table row %d must be
// an object", canonicalizeBaseRow's.
base::Result<std::vector<nativeCollectedDataset>> collectItempropsAuxiliaryDatasets(
    const std::vector<Value::Object>& models, std::string_view family, std::string_view datasetPrefix);

// The property's availability groups as short names ("melee", "misc_uneq"),
// each once, sorted. Errors: "availability must be an array", "availability
// values must be strings", "unknown availability group %q".
base::Result<std::vector<std::string>> canonicalAvailability(const Value::Object& property);

// Lower-cased, trimmed, blanks and "-" turned into "_", an alias ("0_melee")
// replaced by its short name. "15-Misc-Uneq" -> "misc_uneq".
std::string normalizeAvailabilityName(std::string_view name);

// The "StringRef" of itemprops.2da: a copy of "set_name" when present (null
// included), else of "name", else null.
Value itempropsSetName(const Value::Object& property);
// "set_label" when not empty, else the definition label.
std::string itempropsSetLabel(const Value::Object& property);
// The text of "label".
std::string itempropsDefLabel(const Value::Object& property);

// The owned-table checks of one model row (`claimed`: lower-cased output
// name -> the key that claimed it, shared by all models of one validation).
void validateOwnedRegistryTable(const std::string& modelsPath, const std::string& key, const Value::Object& model,
                                std::map<std::string, std::string>& claimed, ValidationReport& report);

}  // namespace kilncraft::topdata
