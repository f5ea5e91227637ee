// What the base collection asks of the generated feat content: the ids that
// module files state for their keys, the feat dataset's family alias table
// and its generated modules.
//
//   auto ids = collectExplicitModuleIDs("spells", path, module);
//   // {"entries": {"spells:a": {"id": 40}}} -> {"spells:a": 40}
//
// This build generates no feat content: no dataset gets a generated module
// or a family alias, and a feat dataset whose generated sources exist is
// refused rather than collected without them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/compiler/native_dataset.hpp"
#include "topdata/value.hpp"

namespace kilncraft::topdata {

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

// Family key -> its legacy family keys.
using generatedFamilyAliases = std::map<std::string, std::vector<std::string>>;

// The family alias table of the feat dataset's generated directory: always
// empty here. Errors: "dataset feat: generated feat content is not
// supported: %s holds %s" when a JSON file lies below the directory, and
// the listing's errors.
base::Result<generatedFamilyAliases> collectGeneratedFamilyAliases(const std::string& generatedDir);

// Whether `otherKey` is a legacy alias form of `canonicalKey`: never, with an
// empty alias table.
bool generatedAliasLockForKey(std::string_view canonicalKey, std::string_view otherKey,
                              const generatedFamilyAliases& aliases);

// Whether `key` may take `id` over from a legacy alias in the lock: never,
// with an empty alias table.
bool generatedCanonicalLockCanMove(std::string_view key, int64_t id, const lockData& lock,
                                   const generatedFamilyAliases& aliases);

// The generated modules of a base dataset: none. For the feat dataset, a
// JSON file in its generated directory or directly in
// "racialtypes/registry/races" under the data directory is refused with the
// error above, naming the directory and the file.
base::Result<std::vector<nativeGeneratedModule>> collectGeneratedModules(const lockData& lock,
                                                                         const nativeDataset& dataset);

}  // namespace kilncraft::topdata
