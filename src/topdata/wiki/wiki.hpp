// The wiki as the rest of the program uses it: the wiki build that the
// topdata compile runs (or skips when the pages are current), the wiki state
// it leaves beside the pages, `wiki deploy`, and the managed-page rules that
// other checks share. Everything else in this folder (the data context,
// templates, tables, visibility, page paths, the page index and the
// deployer's steps) is internal: its headers under internal/ are for this
// folder's files and tests only.
//
//   auto built = buildWiki(proj, /*force=*/false, progress);   // "generated" or "skipped"
//   auto state = loadWikiState(proj.TopDataWikiStatePath());
//   if (state && wikiCachedPagesAreCurrent(proj.TopDataWikiPagesDir(), state->Version,
//                                          state->Digest, state->Pages)) { ... }
//   auto deployed = DeployWikiWithOptions(proj, progress, options);  // plan and push to NodeBB
//
// The wiki state file:
//   {
//     "version": "nodebb-tiptap-html-v3",
//     "digest": "<64 hex digits, or empty>",
//     "pages": 412
//   }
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
#include "topdata/core/progress.hpp"

namespace kilncraft::topdata {

// ---------------------------------------------------------------- build (topdata compile)

inline constexpr std::string_view kWikiStatusGenerated = "generated";
inline constexpr std::string_view kWikiStatusSkipped = "skipped";

struct WikiBuildResult {
  std::string PagesDir;
  int64_t Pages = 0;
  std::string Status;  // "generated" or "skipped"
  std::string Digest;  // the wiki source digest of the run
};

// Builds the wiki pages of the project, or reuses them ("skipped") when not
// forced and the source digest and the page files match the wiki state: the
// wiki settings and every input are loaded and checked, the state file and
// the pages directory removed, one managed page written per eligible row
// (then the status pages), and the page index and the state saved, the
// state last. Errors: "topdata.wiki.pages_dir must name a directory inside
// the wiki root: %q", "clean wiki output: refusing to remove %s: it is or
// contains %s" (or "it is or lies inside %s" for the data directory),
// "clean wiki output: %w", "create wiki output dir: %w", "create wiki root
// dir: %w", "duplicate wiki page output path %q for %s and %s", and the
// loaders', templates' and writers' errors unchanged. The progress line
// "Building native wiki pages..." starts a build that is not skipped.
base::Result<WikiBuildResult> buildWiki(const project::Project& proj, bool force, const ProgressFunc& progress);

// What the wiki state file records.
struct wikiState {
  std::string Version;
  std::string Digest;
  int64_t Pages = 0;
};

// Reads the wiki state at `path`; absent keys give empty texts and 0.
// Errors: the read error as the file system reported it (a missing file
// included), "parse wiki state: %w".
base::Result<wikiState> loadWikiState(const std::string& path);

// True when `version` is "nodebb-tiptap-html-v3", `pages` is above 0 and a
// walk of `pagesDir` finds exactly `pages` files ending ".html" in any case.
// A walk error gives false. The digest is not compared.
bool wikiCachedPagesAreCurrent(const std::string& pagesDir, std::string_view version, std::string_view digest,
                               int64_t pages);

// The newest ".json" file (any case) under the data directories feat,
// skills, spells, baseitems, classes and racialtypes, and the newest
// ".json", ".yaml", ".yml" or ".html" file under the wiki source directory,
// walked in that order; the first of equal times wins.
struct wikiSourceTime {
  int64_t MTimeNS = 0;  // nanoseconds since the Unix epoch; 0: no file
  std::string Path;
};

// Missing directories are passed over; any other walk or lookup error is
// returned.
base::Result<wikiSourceTime> newestRelevantWikiSource(const project::Project& proj);

// ---------------------------------------------------------------- deploy (`wiki deploy`)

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

// ---------------------------------------------------------------- managed pages (row checks, tests)

// A managed page (the format the build writes and the deployer reads back)
// names its page in an HTML comment: "<!-- dkh-topdata-wiki:page=ID -->";
// the generator owns its managed region (guarded by the hash below), people
// its manual sections (internal/managed_page.hpp has the whole format).

// SHA-256 (64 lower-case hex digits) of the managed region (else the whole
// text) with every manual section body replaced by the preserved-section
// placeholder, trimmed.
std::string computeManagedHash(std::string_view text);

// What keeps `text` out of a page marker, which is an HTML comment: "\"--\"",
// "\">\"" or "a control character" (the first met); "" when nothing does.
std::string_view wikiMarkerUnsafe(std::string_view text);

// The page id of the page marker (double quotes around it removed), or "".
std::string extractWikiPageID(std::string_view text);

// The complete text of an archived page.
std::string renderArchivedWikiPage(std::string_view pageID, std::string_view title);

}  // namespace kilncraft::topdata
