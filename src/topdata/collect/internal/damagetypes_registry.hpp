// The damage type registry: every damage type once, in
// data/damagetypes/registry/types.json, compiled into damagetypes.2da (one
// row per type), damagetypegroups.2da (one row per group number, shared by
// the types of the group) and damagehitvisual.2da (the hit visuals).
//
//   {"rows": [{"key": "damagetype:fire", "label": "Fire", "damage_type_group": 2,
//              "group_label": "Elemental", "color_r": 255, "charsheet_strref": 5000},
//             {"key": "damagetype:cold", "id": 1, "label": "Cold", ...}]}
//
// Ids come from the registry's lock.json (family "damagetype:"); a row's
// explicit "id" pins its type to that row number and must agree with the
// lock. Group rows take the authored group numbers as ids; every type of one
// group must describe the group alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/collect/internal/registry_datasets.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The registry directory, its lock.json and the lock (registryLocation),
// then the sources.
struct damagetypesRegistry : registryLocation {
  std::vector<Value::Object> Types;  // types.json's rows, in file order
};

// The registry of `dataDir`, or nothing when its directory does not exist.
// Errors: "damagetypes registry root must be a directory: %s", the lock's
// and loadRegistryRows' (a missing types.json is a read error).
base::Result<std::optional<damagetypesRegistry>> loadDamagetypesRegistry(const std::string& dataDir);

// "damagetypes/registry/core", "damagetypes/registry/groups" and
// "damagetypes/registry/hitvisual" (nothing without the registry). With
// `save`, new ids are written to the lock before the tables are built.
// Errors: the loading's, the id assignment's, "%s: %w" around
// registryIntField's, "%s: conflicting group projection for
// DamageTypeGroup %d field %s".
base::Result<std::vector<nativeCollectedDataset>> collectDamagetypesRegistryDatasets(const std::string& dataDir,
                                                                                     bool save);

// assignRegistryIDs for the family "damagetype:" with explicit ids: a row's
// "id" is written to the lock first. Errors besides assignRegistryIDs':
// "%s: invalid id: %w", "%s: explicit id %d does not match lock id %d",
// "%s: explicit id %d is already used by %s" (another "damagetype:" key
// holding that id in the lock, the first in byte order).
base::Result<registryIDAssignment> assignDamagetypeRegistryIDs(const std::vector<Value::Object>& types, lockData& lock);

// asInt of the member `name`. Errors: "missing %s", asInt's.
base::Result<int64_t> registryIntField(const Value::Object& row, std::string_view name);

// nullableRegistryField.
inline Value registryNullableField(const Value::Object& row, std::string_view name) {
  return nullableRegistryField(row, name);
}

// stringField of the member, or "****" when that is empty.
std::string registryStringField(const Value::Object& row, std::string_view name);

}  // namespace kilncraft::topdata
