// The steps of `wiki deploy` that the driver runs around the planner
// (internal to the wiki package).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "wikideploy/internal/local.hpp"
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

// What the execution of a deploy's actions takes besides them.
struct executeOptions {
  std::string editNote;
  bool force = false;  // --force: recovery keeps what people wrote
  ProgressFunc progress;
  // Called once the purges are done, or when one failed, with the topics
  // purged (none when NodeBB refused every one), before any other action:
  // the deploy saves its manifest without them.
  std::function<base::Status(const std::set<int64_t>&)> purged;
  // Called when a written post could not be read back (errReadBack), with
  // the pages written so far, that one included, before the failure is
  // returned: the deploy records their topics, so that no rerun makes
  // another.
  std::function<base::Status(const std::set<std::string>&)> written;
  // Receives each write that the forum stored in markup of its own for a
  // page whose entry recorded no such form before (storedOwnForm); the run
  // goes on, and `written` records the page at once. A page the forum was
  // seen doing so with before gets a warning line instead.
  std::vector<storedOwnForm>* ownForms = nullptr;
};

// Runs the ordered actions, each to completion before the next, keeping
// `entries` and the counters of `result` current. Every write is read back:
// a post that does not hold what was sent fails the run (once `written`
// recorded it), but for one that holds it in the forum's own markup
// (options.ownForms). The first failure ends the run.
base::Status executeNodeBBDeployPlans(const std::vector<wikiDeployPlan>& plans,
                                      std::map<std::string, wikiDeployManifestPage>& entries,
                                      const nodeBBClient& client, const executeOptions& options,
                                      WikiDeployResult& result);

}  // namespace kilncraft::wikideploy
