// Class spellbooks: the spell levels that the files under
// data/classes/spellbooks write into each class's column of the spells
// table.
//
// This build writes no spellbook columns yet. Without spellbook files the
// datasets pass through unchanged; a source tree that holds one fails with
// an error naming the directory, so a compile never silently leaves the
// spell levels out.
#pragma once

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "topdata/compiler/native_dataset.hpp"

namespace kilncraft::topdata {

// The datasets with the spellbook columns written. `sourceDir` is the
// topdata source directory. Errors: "%s: class spellbook files are not
// supported by this build" (the spellbook directory), the walk's.
base::Result<std::vector<nativeCollectedDataset>> applyClassSpellbooks(const std::string& sourceDir,
                                                                      std::vector<nativeCollectedDataset> datasets);

}  // namespace kilncraft::topdata
