// The steps of `wiki deploy` that the driver runs around the planner
// (internal to the wiki package).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy {

// Namespace id -> category id from each declaration's category_env
// variable (the declarations normalised: normalizedWikiNamespaceDeclaration),
// looked up through `env`; unset or blank variables, and every one when
// `env` is empty, are skipped.
base::Result<std::map<std::string, int64_t>> categoryIDsFromNamespaceEnv(
    const std::vector<wikiNamespaceDeclaration>& decls, const base::EnvLookup& env);

// Every "purge" first, then the rest, each group in plan order.
std::vector<wikiDeployPlan> orderNodeBBDeployPlans(std::vector<wikiDeployPlan> plans);

// Runs the ordered actions, each to completion before the next, keeping
// `entries` and the counters of `result` current. The first failure ends
// the run.
base::Status executeNodeBBDeployPlans(const std::vector<wikiDeployPlan>& plans,
                                      std::map<std::string, wikiDeployManifestPage>& entries,
                                      const nodeBBClient& client, std::string_view editNote,
                                      const ProgressFunc& progress, WikiDeployResult& result);

}  // namespace kilncraft::wikideploy
