// The registry datasets (item properties, damage types, racial types), the
// item-property registry check the validation runs, and the generated feat
// modules a base collection merges in.
//
// One of the collect folder's public headers, by topic; the collection
// steps and their helpers are internal (internal/*.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/report.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

struct parsedFeatFiles;

// The registry datasets of `dataDir`: item properties, damage types, racial
// types, in that order. `save` lets the registries write their changed
// locks (the compile); everyone else passes false and the source tree stays
// untouched. The first registry error is returned unchanged and the
// registries after it do not run.
base::Result<std::vector<nativeCollectedDataset>> collectGeneratedRegistryDatasets(const std::string& dataDir,
                                                                                   bool save);

// "racialtypes/registry/core" and then the races' feat tables by output
// name (nothing without the registry). With `save`, a changed lock is
// written once every row is built. Errors: the loading's, the lock
// synchronisation's and id assignment's, "racialtypes registry base row %d:
// %w", "racialtypes registry base row id %d conflicts with %s",
// "racialtypes registry row id %d for %s conflicts with %s", "%s: core must
// be an object", "%s: %w", "%s: output %q must be a plain file name", "%s:
// feats must be an array when feat_output is set", "%s: feat row %d must be
// an object", "%s: feat row %d: %w".
base::Result<std::vector<nativeCollectedDataset>> collectRacialtypesRegistryDatasets(const std::string& dataDir,
                                                                                     bool save);

// Appends the registry's problems to `report` as errors: missing and
// duplicate keys, label collisions, bad availability, unknown references,
// owned table faults. A registry that does not load gives one finding at
// its directory. The lock is never written.
void validateItempropsRegistryGraph(const std::string& dataDir, ValidationReport& report);

// The name of the dataset that generated feat content belongs to.
inline constexpr std::string_view kFeatDatasetName = "feat";

// The ids a module file states: each entry's "id" under its key, and each
// override's "id" under its "key" (array form: a non-empty text "key"; object
// form: the member name). An override's id replaces an entry's. Errors:
// "dataset %s: entries in %s must be an object", "dataset %s: entry %q in %s
// must be an object", "dataset %s: entry %q id %v is not numeric", "dataset
// %s: overrides in %s must be an array or object", "dataset %s: override %q
// in %s must be an object", "dataset %s: override %d in %s must be an
// object", "dataset %s: override id %v is not numeric".
base::Result<std::map<std::string, int64_t>> collectExplicitModuleIDs(std::string_view dataset,
                                                                      std::string_view modulePath,
                                                                      const Value::Object& module);

// The generated modules of a base dataset: none but for the feat dataset,
// whose generated family files (data/feat/generated, path order) give one
// module each, followed by the racial skill-affinity module when there is
// one. `lock` is the dataset's lock data after its base rows; `referenced`
// (optional) is the compile's referenced-key cache, shared with the child
// dataset collections; `parsed` (optional) the feat directory's files as
// the collection has them parsed. Errors: the listing's, loadJSONObject's, the family
// parse's, the generation context's and the modules'.
base::Result<std::vector<nativeGeneratedModule>> collectGeneratedModules(const lockData& lock,
                                                                         const nativeDataset& dataset,
                                                                         nativeReferencedKeysCache* referenced = nullptr,
                                                                         const parsedFeatFiles* parsed = nullptr);

}  // namespace kilncraft::topdata
