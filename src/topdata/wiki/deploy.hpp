// The wiki deployer as the commands see it: `wiki deploy` with its options
// and what it reports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "httpclient/httpclient.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/generated.hpp"

namespace kilncraft::topdata {

// What `wiki deploy` (legacy "deploy-wiki") takes; the driver fills in the
// defaults on its own copy.
struct WikiDeployOptions {
  std::string SourceDir;      // generated pages; empty: the project's wiki pages directory
  std::string PageIndexPath;  // empty: derived from SourceDir or the project
  std::string Endpoint;       // NodeBB base URL (NODEBB_API_ENDPOINT)
  std::string Token;          // API bearer token (NODEBB_API_TOKEN)
  std::string Version;        // release name added to the edit note; may be empty
  std::vector<std::string> Namespaces;
  std::map<std::string, int64_t> Categories;  // namespace id -> NodeBB category id
  std::string ManifestPath;
  bool DryRun = false;
  bool Force = false;
  bool Create = false;
  bool ResetManagedNamespaces = false;
  std::string StalePolicy;  // "report" (empty), "archive" or "purge"
  std::string Username;     // options of the retired DokuWiki target: must stay empty
  std::string Password;
  std::string LegacyDokuWikiOption;
  int64_t TitlePrefixMinLength = 0;  // below 1: topdata.wiki.title_prefix_min_length
  // The namespaces whose local pages this run collected (the driver sets
  // it): only manifest entries of these can be stale, the others are kept
  // as they are. Unset: every namespace.
  std::optional<std::vector<std::string>> CollectedNamespaces;
};

// What a deploy did (or, on a dry run, would do).
struct WikiDeployResult {
  int64_t LocalPages = 0;
  int64_t Created = 0;
  int64_t Updated = 0;
  int64_t Stale = 0;
  int64_t Archived = 0;
  int64_t Purged = 0;
  int64_t Skipped = 0;
  int64_t Drifted = 0;
  std::vector<std::string> DriftedPages;
  int64_t Renamed = 0;
  std::string ManifestPath;
  int64_t NamespaceReset = 0;
  int64_t NamespaceResetUnrecognized = 0;
  int64_t NamespaceResetSkipped = 0;
};

// `wiki deploy`: collects the pages, plans against NodeBB, executes the
// actions one request at a time and saves the manifest. `sleeper` stands in
// for the pauses between retries (empty: real sleep).
base::Result<WikiDeployResult> DeployWikiWithOptions(const project::Project& proj, const ProgressFunc& progress,
                                                     WikiDeployOptions options, httpclient::Sleeper sleeper = {});

}  // namespace kilncraft::topdata
