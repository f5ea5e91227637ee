// What the base collection asks of the generated feat content: the ids that
// module files state for their keys, the feat dataset's family alias table
// (feat_aliases.hpp) and its generated modules.
//
//   auto ids = collectExplicitModuleIDs("spells", path, module);
//   // {"entries": {"spells:a": {"id": 40}}} -> {"spells:a": 40}
//   auto modules = collectGeneratedModules(lock, featDataset);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/collect/feat_aliases.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

struct parsedFeatFiles;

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
