// The rules by which races make feats usable in the class feat tables.
//
// This build expands no class feat tables (the value resolver refuses
// them), so there are no rules to derive: the list is always empty.
#pragma once

#include <vector>

#include "project/config.hpp"
#include "topdata/compiler/native_dataset.hpp"

namespace kilncraft::topdata {

// The racial usable-feat rules of the collected datasets.
std::vector<project::TopDataClassFeatGlobalRule> racialUsableFeatRules(
    const std::vector<nativeCollectedDataset>& datasets);

}  // namespace kilncraft::topdata
