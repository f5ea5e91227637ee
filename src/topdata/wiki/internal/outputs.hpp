// What a wiki build leaves beside its pages, and what decides whether a
// build is needed:
//
//   - the manual sections (the user-editable sections of every page), read
//     from the manual sections file;
//   - the page index, one entry per page file:
//       {
//         "version": "nodebb-tiptap-html-v3",
//         "pages": [
//           {
//             "page_id": "feat:power_attack",
//             "namespace": "feat",
//             "source_dataset": "feat",
//             "source_key": "feat:power_attack",
//             "title": "Power Attack",
//             "public_path": "Feats/Power_Attack",
//             "hash": "<managed hash>",
//             "output_path": "pages/feat/Power_Attack.html",
//             "edit_policy": "preserve_manual_sections",
//             "stale_policy": "report"
//           }
//         ]
//       }
//     ("pages": null when there is none; "<", ">", "&" written \u003c ...);
//   - the wiki state (saveWikiState; loadWikiState is in wiki.hpp);
//   - the source digest: one SHA-256 over the names and bytes of every wiki
//     input file;
//   - the status pages under "meta" of the pages directory: a report, one
//     summary per managed namespace and the page lists by status.
//
// Both JSON files are replaced atomically (mode 0644).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"
#include "base/held_dir.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/page_files.hpp"
#include "topdata/wiki/internal/preserve.hpp"

namespace kilncraft::topdata {

// The format version of the pages, the page index and the wiki state; the
// only version whose pages can be reused.
inline constexpr std::string_view kWikiFormatVersion = "nodebb-tiptap-html-v3";

// ---------------------------------------------------------------- wiki state

// Replaces the wiki state at `path` (mode 0644) through the folder `root`
// holds, the file's folder made when missing; a non-empty file there is
// replaced only when it is a wiki state (isWikiState). Errors: "marshal
// wiki state: %w", "write wiki state: %w", and the refusal "wiki state PATH
// is no wiki state (WHY); refusing to replace it" as it is, with its hint
// line (wikiRecordFailure). loadWikiState (wiki.hpp) reads it back.
base::Status saveWikiState(const base::HeldDir& root, const std::string& path, std::string_view version,
                           std::string_view digest, int64_t pages);
// The same through the file's folder, opened by path.
base::Status saveWikiState(const std::string& path, std::string_view version, std::string_view digest,
                           int64_t pages);
// Whether `text` is a wiki state: a JSON object of exactly the keys
// "version" and "digest" (texts) and "pages" (an integer).
base::Status isWikiState(std::string_view text);
// AtomicOptions::replaces_only of the wiki state: a wiki state, or one cut
// short (wikiRecordCutShort). Its refusal of another file there ends in a
// hint line: "hint: the wiki build keeps its state at that name; move what
// stands there out of the wiki output folder, or point
// topdata.wiki.state_file at a name of its own" (its page index's alike).
std::function<base::Status(int, const std::string&)> wikiStateReplacesOnly();
// The hint line of what stands at the wiki record `what`'s name ("wiki page
// index", "wiki state") and is not that record: "hint: the wiki build keeps
// its page index at that name; move what stands there out of the wiki
// output folder, or point topdata.wiki.page_index_file at a name of its
// own" ("its state", topdata.wiki.state_file).
std::string wikiRecordPlaceHint(std::string_view what);
// A failed step on a wiki record, "CONTEXT: ERR"; the refusal of a file of
// the user's at its place (base::ErrOutputRefused) is the whole message,
// as it is.
base::Error wikiRecordFailure(std::string_view context, const base::Error& err);

// Whether `text` is a page index or a wiki state cut short (a disk that
// lost its end, a copy stopped midway): it is no JSON and, JSON white space
// aside, begins `{"version":` as both records the build writes do, or is a
// beginning of that (blank included). Such a record is taken as none and
// replaced; any other text stays another's.
bool wikiRecordCutShort(std::string_view text);

// ---------------------------------------------------------------- manual sections

// user_top / UserTopSection and user_bottom / UserBottomSection, both with
// the initial HTML "<p></p>".
std::vector<wikiManualSection> defaultWikiManualSections();

// The sections of the project's manual sections file, in file order: ids and
// aliases trimmed, blank ids dropped, the aliases of user_top and
// user_bottom defaulted, a blank initial HTML made "<h2>" + the escaped
// heading (else the id) + "</h2><p></p>". A missing file, or one whose ids
// are all blank, gives the defaults. Errors: "read wiki manual sections %s:
// %w", "parse wiki manual sections %s: %w" (the path), "wiki manual section
// id %q may not contain & ' < > or \"".
base::Result<std::vector<wikiManualSection>> loadWikiManualSections(const project::Project& proj);
// The same for the file at `path`.
base::Result<std::vector<wikiManualSection>> loadWikiManualSectionsFile(const std::string& path);

// ---------------------------------------------------------------- page index

struct wikiPageIndexEntry {
  std::string PageID;
  std::string Namespace;
  std::string SourceDataset;
  std::string SourceKey;
  std::string Title;
  std::string PublicPath;
  std::string Hash;
  std::string OutputPath;  // relative to the wiki root, "/" separators
  std::string EditPolicy;
  std::string StalePolicy;
};

struct wikiPageIndex {
  std::string Version{kWikiFormatVersion};
  std::vector<wikiPageIndexEntry> Pages;
};

// "racialtypes" for "races", "baseitems" for "itemtypes", else `ns`.
std::string categoryFromWikiNamespace(std::string_view ns);
// "generated_only" for "meta", else "preserve_manual_sections".
std::string wikiEditPolicy(std::string_view ns);

// The entry of a page: namespace (wikiPageNamespace), source
// dataset, source key and edit policy follow from the page id.
wikiPageIndexEntry newWikiPageIndexEntry(std::string pageID, std::string title, std::string publicPath,
                                         std::string hash, std::string outputPath, std::string stalePolicy);

// The path of `file` relative to `wikiRoot` with "/" separators, or its
// base name when there is no relative path.
std::string wikiIndexOutputPath(const std::string& wikiRoot, const std::string& file);

// Fails on the first entry (in the given order) that repeats a page id, an
// output path or a public path (compared by canonicalWikiSlashPathFoldedKey;
// empty public paths never collide): "duplicate wiki page-index page_id %q
// for %s and %s" (the two output paths), "duplicate wiki page-index
// output_path %q for %s and %s", "duplicate wiki page-index public_path %q
// for %s and %s" (the two page ids).
base::Status validateWikiPageIndex(const wikiPageIndex& index);

// Validates the index (nothing is written when it fails), then writes it
// with the entries in byte order of page id through the folder `root` holds
// (the file's folder made when missing). A non-empty file there is replaced
// only when it is a page index (isWikiPageIndex). Errors:
// validateWikiPageIndex's, "marshal wiki page index: %w", "wiki page index
// PATH is no wiki page index (WHY); refusing to replace it" with its hint
// line, the folder's and the write's as they are.
base::Status saveWikiPageIndex(const base::HeldDir& root, const std::string& path, const wikiPageIndex& index);
// The same through the file's folder, opened by path.
base::Status saveWikiPageIndex(const std::string& path, const wikiPageIndex& index);
// Whether `text` is a page index: a JSON object of the keys "version" (a
// text) and "pages" (null or a list of objects holding the entry keys,
// texts), and no other.
base::Status isWikiPageIndex(std::string_view text);
// AtomicOptions::replaces_only of the page index: a page index, or one cut
// short (wikiRecordCutShort).
std::function<base::Status(int, const std::string&)> wikiPageIndexReplacesOnly();

// One entry of a page index as a later build reads it: its output path
// (relative to the wiki root), page id and managed hash ("" for a key it
// lacks).
struct wikiIndexedPage {
  std::string outputPath;
  std::string pageID;
  std::string hash;
};
// The entries of the page index `text`, read at `path`. A blank text lists
// nothing; so does a page index cut short (wikiRecordCutShort), and
// `cutShort` (when given) receives why it does not decode. Any other text
// that is no page index is refused: "wiki page index PATH is no wiki page
// index (WHY); refusing to replace it", then the hint line.
base::Result<std::vector<wikiIndexedPage>> wikiPageIndexListing(std::string_view text, const std::string& path,
                                                                std::string* cutShort);

// Appends an entry for every ".html" file (any case) below `pagesDir`, in
// walk order, whose page id (its page marker's, else its path below
// `pagesDir` without the extension and with "/" as ":") is not in `index`
// yet. A null context has no namespace declarations. Walk, path and read
// errors are returned. With `recordedDir` the output paths are those the
// files will have once `pagesDir` has been moved there. `known` (optional)
// gives the page id the markers of a file hold, by its path below
// `pagesDir` with "/" separators, for files the caller wrote itself: such a
// file whose id is in `index` already is passed over without being read.
// With `folder` the page files are listed and read through it (`pagesDir`
// names it), else through the folder `pagesDir` opened once.
using wikiKnownPageIDs = std::unordered_map<std::string, std::string>;
base::Status indexUnregisteredWikiPages(const std::string& wikiRoot, const std::string& pagesDir,
                                        std::string_view stalePolicy, const wikiContext* ctx, wikiPageIndex& index,
                                        const std::string& recordedDir = {}, const wikiKnownPageIDs* known = nullptr,
                                        const wikiPageFolder* folder = nullptr);

// ---------------------------------------------------------------- source digest

// SHA-256 of "nodebb-tiptap-html-v3", then, for every ".json", ".yaml",
// ".yml" and ".html" file (any case) below data/{feat, skills, spells,
// baseitems, classes, racialtypes} of the topdata source and below the wiki
// source directory, in byte order of path, its name (the path relative to
// the topdata source with "/" separators, or the base name outside it) and
// its bytes. "" when no file qualifies. Files are streamed, never held
// whole. Errors: "read wiki digest input %s: %w", a lookup error as it is.
base::Result<std::string> computeWikiSourceDigest(const project::Project& proj);

// ---------------------------------------------------------------- status pages

struct wikiNamespaceSummary {
  std::string status = "vanilla";  // the highest of vanilla < modified < new
  int64_t newPages = 0;
  int64_t modified = 0;
  int64_t vanilla = 0;
  int64_t total = 0;
};

// Fails with "topdata wiki managed namespace %q is not a valid page
// namespace" for a namespace that is empty, "." or "..", or holds "/", "\",
// white space or NUL: it names a directory below the pages directory and
// the first piece of page ids.
base::Status validateWikiManagedNamespace(std::string_view ns);
// validateWikiManagedNamespace of each, in order.
base::Status validateWikiManagedNamespaces(const std::vector<std::string>& namespaces);

// Writes the status pages below "meta" of the pages folder: "wikistatus.html";
// per managed namespace "wikistatus/NS.html" and "wikistatus/NS/{new,
// modified, vanilla}.html"; when `scope` is "all" or empty,
// "wikistatus/{new, modified, vanilla}.html". Every namespace is checked
// before anything is written; the first write error is returned.
base::Status generateStatusPages(wikiPageFolder& pagesDir, const wikiStatusMap& statuses,
                                 const wikiStatusMap& titles, const std::vector<std::string>& managedNamespaces,
                                 std::string_view scope, const std::vector<wikiManualSection>& sections,
                                 const wikiContext* ctx);
// The same into the folder `pagesDir`, made when missing.
base::Status generateStatusPages(const std::string& pagesDir, const wikiStatusMap& statuses,
                                 const wikiStatusMap& titles, const std::vector<std::string>& managedNamespaces,
                                 std::string_view scope, const std::vector<wikiManualSection>& sections,
                                 const wikiContext* ctx);

// Writes the managed page of `body` at `relPath` ("/" separators, ending
// ".html") below the pages folder, with parents; its page id is `relPath`
// without ".html", "/" read as ":".
base::Status writeWikiFile(wikiPageFolder& pages, std::string_view relPath, std::string_view body,
                           const std::vector<wikiManualSection>& sections);

std::map<std::string, wikiNamespaceSummary> buildWikiNamespaceSummaries(
    const wikiStatusMap& statuses, const std::vector<std::string>& managedNamespaces);
// The page ids of status `status` (and of namespace `ns` unless empty), in
// byte order.
std::vector<std::string> filterWikiPageIDs(const wikiStatusMap& statuses, std::string_view ns,
                                           std::string_view status);
// The declared title of `ns` when not blank, else namespaceTitle(ns).
std::string wikiNamespacePublicTitle(const wikiContext* ctx, std::string_view ns);
std::string renderStatusTable(std::string_view title, const wikiNamespaceSummary& summary, std::string_view link);
std::string renderWikiNamespaceFragment(std::string_view ns, const wikiNamespaceSummary& summary,
                                        const wikiContext* ctx);
std::string renderWikiStatusReportPage(const std::map<std::string, wikiNamespaceSummary>& summaries,
                                       const std::vector<std::string>& managedNamespaces, const wikiContext* ctx);
std::string renderWikiStatusListingPage(std::string_view title, const std::vector<std::string>& pageIDs,
                                        const wikiStatusMap& titles, const wikiContext* ctx);

}  // namespace kilncraft::topdata
