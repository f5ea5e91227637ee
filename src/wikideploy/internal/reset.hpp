// The managed namespace reset: a purge of every topic in the managed
// categories (internal to the wiki package).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy {

struct managedNamespaceReset {
  std::vector<wikiDeployPlan> Purges;  // in the order made
  int64_t Count = 0;
  int64_t Unrecognized = 0;  // topics no old entry tracked
};

// The namespaces a reset purges: the selected ones, else every namespace
// with a category; sorted.
std::vector<std::string> managedResetNamespaces(const WikiDeployOptions& options);

// The manifest entries a reset carries over unchanged: those of every
// namespace it does not reset (a page id's namespace is its text up to the
// first ":").
std::map<std::string, wikiDeployManifestPage> entriesOutsideReset(
    const std::map<std::string, wikiDeployManifestPage>& old, const WikiDeployOptions& options);

// One reset purge for every topic listed in the managed categories, but
// for those of pages outside the reset: mapped by a manifest entry of
// another namespace, or whose main post carries the marker of such a page
// (each listed topic's post is read; one whose read carries no text fails
// the plan). A post whose read cannot show markers (a rendering) cannot be
// judged: its topic is purged when the manifest maps it to a page of the
// reset, else left with a warning naming it; when the manifest maps no
// listed topic to a page of the reset, such topics fail the plan, named,
// before anything is purged.
base::Result<managedNamespaceReset> planManagedNamespaceReset(
    const std::map<std::string, wikiDeployManifestPage>& old, const nodeBBClient& client, const ProgressFunc& progress,
    const WikiDeployOptions& options);

}  // namespace kilncraft::wikideploy
