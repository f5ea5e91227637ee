// The deploy planner: what to do with each page against NodeBB (internal to
// the wiki package).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy {

struct plannedNodeBBDeploy {
  std::vector<wikiDeployPlan> Actions;  // in the order added
  wikiDeployManifest Manifest;          // true once the actions have run
};

// The stale policy as the planner reads it: trimmed, "report" when blank.
// The driver applies it once it has checked the option as written.
std::string normalizedWikiStalePolicy(std::string_view policy);

// One action per page that needs one, and the new manifest; counts into
// `result`. Reads from NodeBB, writes nothing. The options' stale policy is
// normalised (normalizedWikiStalePolicy): "archive" and "purge" act on
// stale pages, anything else reports them. A stale page is archived or
// purged only when its post carries its marker (the post is read; any
// other is left, the entry dropped with a warning, but one whose read
// cannot show markers is left with its entry kept, stale, and a warning);
// the archive is merged into the post, keeping what people wrote, and one
// already there (as the forum stores it) is not written again.
base::Result<plannedNodeBBDeploy> planNodeBBDeploy(const std::map<std::string, wikiDeployPage>& pages,
                                                   const std::map<std::string, wikiDeployManifestPage>& old,
                                                   const nodeBBClient& client, const ProgressFunc& progress,
                                                   const WikiDeployOptions& options, WikiDeployResult& result);
// Under the stale policies "archive" and "purge": refuses when a collected
// namespace (every namespace of the manifest when the options name none)
// has no local page while the old manifest maps live pages of it, as after
// a build that did not finish.
base::Status refuseEmptyNamespaceStale(const std::map<std::string, wikiDeployPage>& pages,
                                       const std::map<std::string, wikiDeployManifestPage>& old,
                                       const WikiDeployOptions& options);
bool shouldCheckRemoteTopicTitle(std::string_view pageTitle, std::string_view newTopicTitle, int64_t minimum,
                                 const wikiDeployManifestPage& old);
bool titleNeedsRename(std::string_view remoteTitle, std::string_view newTopicTitle);
// The entry's topic; nullopt when NodeBB reports it missing.
base::Result<std::optional<nodeBBPost>> findMappedRemoteTopic(const nodeBBClient& client,
                                                              const wikiDeployManifestPage& entry);

}  // namespace kilncraft::wikideploy
