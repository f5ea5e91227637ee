// The generated registry datasets: the tables compiled from the item
// property, damage type and racial type registries under the data
// directory (itemprops/registry, damagetypes/registry,
// racialtypes/registry).
//
// This build compiles no registry yet. Without any registry directory the
// answer is the empty list; a data directory that holds one fails with an
// error naming it, so a compile never silently leaves registry tables out.
#pragma once

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "topdata/compiler/native_dataset.hpp"

namespace kilncraft::topdata {

// The registry datasets of `dataDir`, item properties, damage types, racial
// types in that order. `save` lets the registries write their changed locks.
// Errors: "%s: topdata registries are not supported by this build" (the
// registry directory); a failure to examine a registry path.
base::Result<std::vector<nativeCollectedDataset>> collectGeneratedRegistryDatasets(const std::string& dataDir,
                                                                                  bool save);

}  // namespace kilncraft::topdata
