/*
 * Guards the generated 2DA setting: a project with no topdata_2da groups gets an empty list, and
 * one with groups gets an error carrying their count and the first ID.
 */
#include "topdata/generated.hpp"

#include "base/format.hpp"

namespace kilncraft::topdata {

base::Result<std::vector<Generated2DAAsset>> BuildGenerated2DAAssets(const project::Project& proj,
                                                                    const ProgressFunc& progress) {
  (void)progress;
  if (proj.Config.Generated.TopData2DA.empty()) return std::vector<Generated2DAAsset>{};
  // The early return above leaves at least one group here, so front() has an element to read.
  return base::Fail(base::Errorf(
      "generated_assets.topdata_2da is configured (%d group(s), first %q) but generated 2DA asset groups are "
      "not available in this build",
      proj.Config.Generated.TopData2DA.size(), proj.Config.Generated.TopData2DA.front().ID));
}

}  // namespace kilncraft::topdata
