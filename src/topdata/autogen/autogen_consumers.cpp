/*
 * Passes the collected datasets through unchanged when the project configures no autogen
 * consumers, and otherwise fails, giving their number and the first one's ID.
 */
#include "topdata/autogen/autogen_consumers.hpp"

#include "base/format.hpp"

namespace kilncraft::topdata {

base::Result<std::vector<nativeCollectedDataset>> applyAutogenConsumers(const project::Project& proj,
                                                                       std::vector<nativeCollectedDataset> datasets,
                                                                       const ProgressFunc& progress) {
  (void)progress;
  const auto& consumers = proj.Config.Autogen.Consumers;
  if (consumers.empty()) return datasets;
  // Taking the first consumer is valid because an empty list has returned already.
  return base::Fail(base::Errorf(
      "autogen.consumers is configured (%d consumer(s), first %q) but autogen consumers are not available in "
      "this build",
      consumers.size(), consumers.front().ID));
}

}  // namespace kilncraft::topdata
