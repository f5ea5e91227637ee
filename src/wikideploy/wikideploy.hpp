// Wiki publishing: `wiki deploy` pushes the managed pages that the wiki build
// wrote to a NodeBB forum. It collects the local pages, plans against the
// forum and the deploy manifest, executes the actions one request at a time
// and saves the manifest. The managed-page format it shares with the wiki
// build is in page_format.hpp; everything else in this folder is internal:
// its headers under internal/ are for this package's files and tests only.
//
//   wikideploy::WikiDeployOptions options;  // endpoint, token, namespaces, ...
//   auto deployed = wikideploy::DeployWikiWithOptions(proj, progress, options);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::wikideploy {

// A progress callback: one line of progress text. An empty function does
// nothing.
using ProgressFunc = std::function<void(std::string_view)>;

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
  int64_t MaxResponseBytes = 0;      // the most bytes of one NodeBB answer; below 1: 8 MiB
  // The namespaces whose local pages this run collected (the driver sets
  // it): only manifest entries of these can be stale, the others are kept
  // as they are. Unset: every namespace.
  std::optional<std::vector<std::string>> CollectedNamespaces;
  // The environment the command resolved, through which the driver reads
  // the category variables the wiki namespaces name (category_env) when no
  // --namespace is given. Empty: none is read.
  base::EnvLookup Env;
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
// for the pauses between retries (empty: real sleep); it is an
// httpclient::Sleeper, spelled out so that this header needs no HTTP client.
base::Result<WikiDeployResult> DeployWikiWithOptions(const project::Project& proj, const ProgressFunc& progress,
                                                     WikiDeployOptions options,
                                                     std::function<void(int64_t ns)> sleeper = {});

}  // namespace kilncraft::wikideploy
