// The racial type registry: racialtypes.2da from the game's own races in
// data/racialtypes/registry/base.json (plain rows with fixed ids) and one
// file per added race below races/ (any depth), each with its row and,
// optionally, its racial feat table:
//
//   races/goblin.json  {"key": "racialtypes:goblin",
//                       "core": {"Label": "Goblin", "Name": 9001},
//                       "feat_output": "race_feat_gob.2da",
//                       "feats": [{"FeatLabel": "Alertness", "FeatIndex": 0}]}
//
// Added races take stable ids from the registry's lock.json (family
// "racialtypes:"), never one a base row takes; keyed base rows mirror their
// ids into the lock. A race's feat table becomes its own 2DA, and its row's
// "FeatsTable" names it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/collect/internal/registry_datasets.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The registry directory, its lock.json and the lock (registryLocation),
// then the sources.
struct racialtypesRegistry : registryLocation {
  std::vector<std::string> BaseColumns;  // base.json's columns, as parseColumns reads them
  std::vector<Value::Object> BaseRows;   // in file order
  std::vector<Value::Object> Races;      // ordered by file path
};

// The registry of `dataDir`, or nothing when its directory does not exist.
// Errors: "racialtypes registry root must be a directory: %s", the lock's,
// loadJSONObject's and parseColumns' for base.json, "%s: rows must be an
// array", "%s: row %d must be an object", loadRacialtypesRegistryRaceRows'.
base::Result<std::optional<racialtypesRegistry>> loadRacialtypesRegistry(const std::string& dataDir);

// The objects of the JSON files below `racesDir` (any depth, ".json" in any
// case), by path; none when the directory does not exist. Errors:
// "racialtypes registry races path must be a directory: %s", the walk's,
// loadJSONObject's.
base::Result<std::vector<Value::Object>> loadRacialtypesRegistryRaceRows(const std::string& racesDir);

// Mirrors the keyed base rows' ids into `lock`; whether it gained an entry.
// Errors: "racialtypes registry base row %s is missing id", "racialtypes
// registry base row %s has invalid id: %w", "racialtypes registry base row
// %s id %d does not match lock id %d".
base::Result<bool> syncRacialtypesBaseLockData(const std::vector<Value::Object>& baseRows, lockData& lock);

}  // namespace kilncraft::topdata
