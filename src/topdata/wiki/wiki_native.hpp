// The wiki build as the topdata compile sees it: the build entry, its
// result, the wiki state it leaves beside the pages, and the tests by which
// a compile reuses pages that are still current.
//
//   auto state = loadWikiState(proj.TopDataWikiStatePath());
//   if (state && wikiCachedPagesAreCurrent(proj.TopDataWikiPagesDir(), state->Version,
//                                          state->Digest, state->Pages)) { ... }
//
// The wiki state file:
//   {
//     "version": "nodebb-tiptap-html-v3",
//     "digest": "<64 hex digits, or empty>",
//     "pages": 412
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "project/project.hpp"
#include "topdata/generated.hpp"

namespace kilncraft::topdata {

// The format version of the pages, the page index and the wiki state; the
// only version whose pages can be reused.
inline constexpr std::string_view kWikiFormatVersion = "nodebb-tiptap-html-v3";

inline constexpr std::string_view kWikiStatusGenerated = "generated";
inline constexpr std::string_view kWikiStatusSkipped = "skipped";

struct WikiBuildResult {
  std::string PagesDir;
  int64_t Pages = 0;
  std::string Status;  // "generated" or "skipped"
  std::string Digest;  // the wiki source digest of the run
};

// Builds the wiki pages of the project. This build carries no page
// generator: it fails with "wiki page generation is not available in this
// build".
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
// skills, spells, baseitems, classes and racialtypes and the wiki source
// directory, walked in that order; the first of equal times wins.
struct wikiSourceTime {
  int64_t MTimeNS = 0;  // nanoseconds since the Unix epoch; 0: no file
  std::string Path;
};

// Missing directories are passed over; any other walk or lookup error is
// returned.
base::Result<wikiSourceTime> newestRelevantWikiSource(const project::Project& proj);

}  // namespace kilncraft::topdata
