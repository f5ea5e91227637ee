// The wiki as the rest of the program uses it: the wiki build that the
// topdata compile runs (or skips when the pages are current), the wiki state
// it leaves beside the pages, and the managed-page rules that other checks
// share (from wikideploy/page_format.hpp; `wiki deploy` itself is the
// wikideploy package). Everything else in this folder (the data context,
// templates, tables, visibility, page paths and the page index) is
// internal: its headers under internal/ are for this folder's files and
// tests only.
//
//   auto built = buildWiki(proj, /*force=*/false, progress);   // "generated" or "skipped"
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
#include "base/held_dir.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/progress.hpp"
#include "wikideploy/page_format.hpp"

namespace kilncraft::base {
class HeldDir;
}  // namespace kilncraft::base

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
// wiki settings and every input are loaded and checked, one managed page
// written per eligible row (then the status pages) into a staging folder
// beside the pages directory, the staged pages exchanged with the previous
// ones, the state file removed, the page index and the state saved, the
// state last, and the previous pages removed. Every write and removal goes
// through the wiki root, held once from the topdata build folder on (which
// may lead outside the project). Only what the build can show it wrote is
// removed or replaced: pages that begin with its markers, a page index and
// a state by their JSON shape; a staging folder an earlier run left is
// removed, by a skipped build too. Errors: "topdata.wiki.pages_dir must
// name a directory inside the wiki root: %q", "clean wiki output: refusing
// to remove %s: it is or contains %s" (or "it is or lies inside %s" for the
// data directory), "clean wiki output: refusing to remove DIR
// (topdata.wiki.pages_dir): it holds FILE, which is not a page the wiki
// build wrote" (its staging folder: "(the staging folder of
// topdata.wiki.pages_dir)"), "wiki page index PATH is no wiki page index
// (WHY); refusing to replace it", "write wiki state: %w", "clean wiki
// output: %w", "create wiki output dir: %w", "create wiki root dir: %w"
// (with "refusing to write in ROOT: it now leads to WHERE, inside TREE"),
// "duplicate wiki page output path %q for %s and %s", and the loaders',
// templates' and writers' errors unchanged. The progress line "Building
// native wiki pages..." starts a build that is not skipped.
// `phases`, when set, hears each phase as it begins ("digest", "context",
// "pages", "status pages", "indexing", "index and state") and "" at the
// end, on every way out (for measuring). `build` is the build folder the
// caller holds (paths.build; nullptr: none): the topdata build folder is
// opened through it when it lies below it.
base::Result<WikiBuildResult> buildWiki(const project::Project& proj, bool force, const ProgressFunc& progress,
                                        const StepObserver& phases = {}, const base::HeldDir* build = nullptr);

// What a wiki build refuses at the names of its records, looked at through
// `topdataBuild` (the topdata build folder held): a page index or wiki
// state that is no regular file (a folder, FIFO, socket or link), said as
// the build says it ("read wiki page index: PATH: not a regular file
// (WHAT)", "write wiki state: ..."), with the record's hint line. Only a
// look: nothing is read or written. For config validate.
base::Status checkWikiRecordPlaces(const base::HeldDir& topdataBuild, const project::Project& proj);

// What the wiki state file records.
struct wikiState {
  std::string Version;
  std::string Digest;
  int64_t Pages = 0;
};

// Reads the wiki state at `path` (a link at its name is not followed, and
// what is no regular file is refused: base::OpenRegularFile); absent keys
// give empty texts and 0. Errors: the read error as the file system
// reported it (a missing file included), "parse wiki state: %w".
base::Result<wikiState> loadWikiState(const std::string& path);
// The wiki state of the text of a state file, as loadWikiState reads it
// (errors "parse wiki state: %w").
base::Result<wikiState> parseWikiState(std::string_view text);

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

// ---------------------------------------------------------------- managed pages (row checks, tests)

// The managed-page format (wikideploy/page_format.hpp) is the one the build
// writes and the deployer reads back: a managed page names its page in an
// HTML comment, "<!-- dkh-topdata-wiki:page=ID -->"; the generator owns its
// managed region (guarded by the hash), people its manual sections. The
// names the wiki build and the row checks use from it:
namespace markers = wikideploy::markers;
using wikideploy::canonicalWikiPath;
using wikideploy::canonicalWikiSegment;
using wikideploy::canonicalWikiSlashPathFoldedKey;
using wikideploy::checkWikiMarkerKey;
using wikideploy::computeManagedHash;
using wikideploy::ensureTrailingNewline;
using wikideploy::extractHTMLTitle;
using wikideploy::extractManagedRegion;
using wikideploy::extractManualRegions;
using wikideploy::extractWikiPageID;
using wikideploy::loadWikiNamespaceDeclarations;
using wikideploy::namespaceTitle;
using wikideploy::renderArchivedWikiPage;
using wikideploy::wikiMarkerUnsafe;
using wikideploy::wikiNamespaceDeclaration;
using wikideploy::wikiPageNamespace;

}  // namespace kilncraft::topdata
