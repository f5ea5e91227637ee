#include "topdata/generation/class_feat_rules.hpp"

namespace kilncraft::topdata {

std::vector<project::TopDataClassFeatGlobalRule> racialUsableFeatRules(
    const std::vector<nativeCollectedDataset>& datasets) {
  (void)datasets;
  return {};
}

}  // namespace kilncraft::topdata
