// The managed-page format: the one header that the wiki build (in topdata)
// and the deployer (this package) share. It lives here, in the lower of the
// two packages, so that the generator includes downwards and the deployer
// needs nothing of topdata.
//
// A managed page is UTF-8 text with comment markers: the page marker
// ("<!-- dkh-topdata-wiki:page=ID -->"), the managed region between
// "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:HASH\" -->" and
// "<!-- dkh-topdata-wiki:managed:end -->" (owned by the generator, guarded
// by the hash), and manual sections between
// "<!-- dkh-topdata-wiki:manual:start id=\"ID\" -->" and
// "<!-- dkh-topdata-wiki:manual:end id=\"ID\" -->" (owned by people). The
// text functions below never fail and never read outside their input.
//
// The header holds, in this order: the marker texts, the canonical wiki
// slugs (the one form in which wiki paths are built and compared), the wiki
// namespace declarations that both load, and the managed page itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/fields.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::wikideploy::markers {

inline constexpr std::string_view kPagePrefix = "dkh-topdata-wiki:page=";
inline constexpr std::string_view kPageMarkerStart = "<!-- dkh-topdata-wiki:page=";
inline constexpr std::string_view kManagedStart = "<!-- dkh-topdata-wiki:managed:start";
inline constexpr std::string_view kManagedEnd = "<!-- dkh-topdata-wiki:managed:end -->";
inline constexpr std::string_view kMarkdownStart = "[//]: # (dkh-topdata-wiki:managed:start)";
inline constexpr std::string_view kMarkdownEnd = "[//]: # (dkh-topdata-wiki:managed:end)";
inline constexpr std::string_view kManualStart = "<!-- dkh-topdata-wiki:manual:start";
inline constexpr std::string_view kManualStartID = "<!-- dkh-topdata-wiki:manual:start id=\"";
inline constexpr std::string_view kManualEndID = "<!-- dkh-topdata-wiki:manual:end id=\"";
inline constexpr std::string_view kCommentEnd = "-->";
inline constexpr std::string_view kPreservedBody = "\n<!-- preserved-section-body -->\n";

// normalizePreservedSectionBodies handing its output to `sink` piece by
// piece (the managed hash streams it into the digest).
void NormalizePreservedTo(std::string_view text, const std::function<void(std::string_view)>& sink);

// One complete manual section as extractManualRegions finds it: its id (as
// it stands in the page), the positions of its start marker, of the end of
// that marker, of its end marker and of the end of that one.
struct ManualSectionAt {
  std::string_view id;
  size_t start = 0, start_end = 0, end = 0, end_end = 0;
  // The section text extractManualRegions records: start marker, body
  // without trailing line feeds, "\n", end marker.
  std::string Text(std::string_view page) const;
};
// Every complete manual section of `text` in page order, repeated ids
// included, in one pass (the scan of extractManualRegions).
void ScanManualSections(std::string_view text, const std::function<void(const ManualSectionAt&)>& sink);

}  // namespace kilncraft::wikideploy::markers

namespace kilncraft::wikideploy {

// ---------------------------------------------------------------- slugs

// A canonical segment is a run of ASCII letters, ASCII digits and single
// underscores that neither begins nor ends with an underscore; letters keep
// their case. Pure functions, no errors.

// One canonical segment of `text` (possibly empty): trimmed, HTML-unescaped,
// NFKD-normalised; ASCII letters and digits kept, nonspacing marks and
// quotation characters dropped, a few letters transliterated ("ß" gives
// "ss"), every other run of characters one "_", no "_" at the ends.
std::string canonicalWikiSegment(std::string_view text);

// `replacement` with the case of the replaced character `replaced`: for an
// upper-case letter a one-letter replacement is upper-cased and a longer one
// gets only its first letter upper-cased ("Æ" gives "Ae").
std::string matchWikiTransliterationCase(char32_t replaced, std::string_view replacement);

// The comparison key of a canonical segment: underscores as blanks, lower
// case ("Power Attack", "power_attack" and "POWER-ATTACK" give "power attack").
std::string canonicalWikiSegmentFoldedKey(std::string_view text);

// The canonical form of a "/"-separated path: outer blanks and slashes
// removed, each piece a canonical segment, empty pieces dropped.
std::string canonicalWikiSlashPath(std::string_view path);

// canonicalWikiSlashPath with the folded key of each piece.
std::string canonicalWikiSlashPathFoldedKey(std::string_view path);

// The non-empty canonical segments of a "/"-separated path.
std::vector<std::string> canonicalWikiSlashPathSegments(std::string_view path);

// True for a non-empty run of ASCII digits.
bool isCanonicalWikiNumericSegment(std::string_view segment);

// True when the first canonical segment of `path`, lower-cased, is numeric
// or one of the reserved first segments (admin, api, category, compose,
// edit, namespace, search); false when the path has no segment.
bool isReservedCanonicalWikiFirstSegment(std::string_view path);

// One canonical segment per part ("/" inside a part gives "_"), empty
// segments dropped, joined with "/".
std::string canonicalWikiPath(const std::vector<std::string>& parts);

// ---------------------------------------------------------------- namespace declarations

// One declaration of the wiki namespaces file.
struct wikiNamespaceDeclaration {
  static constexpr std::string_view kTypeName = "topdata.wikiNamespaceDeclaration";
  std::string ID;
  std::string Title;
  std::string CanonicalPath;
  std::string CategoryEnv;
  std::string PageTitle;
  std::vector<std::string> Tags;
  std::string EditPolicy;
};

template <class V, base::RecordOf<wikiNamespaceDeclaration> R>
void Fields(V& v, R& r) {
  v("id", r.ID);
  v("title", r.Title);
  v("canonical_path", r.CanonicalPath);
  v("category_env", r.CategoryEnv);
  v("page_title", r.PageTitle);
  v("tags", r.Tags);
  v("edit_policy", r.EditPolicy);
}

struct wikiNamespacesDocument {
  static constexpr std::string_view kTypeName = "topdata.wikiNamespacesDocument";
  std::vector<wikiNamespaceDeclaration> Namespaces;
};

template <class V, base::RecordOf<wikiNamespacesDocument> R>
void Fields(V& v, R& r) {
  v("namespaces", r.Namespaces);
}

// The declarations of the project's namespaces file (topdata.wiki
// namespaces_file under the wiki source directory), in file order, each
// normalised (normalizedWikiNamespaceDeclaration); an empty list when the
// file does not exist. Errors: "read wiki namespaces: %w", "parse wiki
// namespaces: %w", and the first failing declaration's check.
base::Result<std::vector<wikiNamespaceDeclaration>> loadWikiNamespaceDeclarations(const project::Project& proj);
// The path of that namespaces file.
std::string wikiNamespacesPath(const project::Project& proj);

// A declaration as the wiki build and the deployer read it: the name of its
// category variable trimmed once. Everything else stays as written: the
// page paths trim the id, title and path where they map them, the deployer
// collects and maps the id as written, and messages quote them.
wikiNamespaceDeclaration normalizedWikiNamespaceDeclaration(wikiNamespaceDeclaration decl);

// Checks that the declaration's title and canonical path can begin public
// page paths.
base::Status validateWikiNamespaceDeclarationPath(const wikiNamespaceDeclaration& decl);

// ---------------------------------------------------------------- managed pages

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

// The managed region of a page, trimmed; Found is false (and Region empty)
// when the page has no valid region.
struct ManagedRegion {
  std::string Region;
  bool Found = false;
};

// The marker pair of a page: both positions -1 and both texts empty when
// none was found.
struct ManagedBounds {
  std::string StartMarker;
  std::string EndMarker;
  int64_t StartPos = -1;
  int64_t EndPos = -1;
};

struct ManagedMarkers {
  std::string StartMarker;
  std::string EndMarker;
  bool Found = false;
};

// The text between the end of the start marker and the beginning of the end
// marker, trimmed. A page whose end marker stands before its start marker,
// or inside it (a start marker left open up to the end marker), has none.
ManagedRegion extractManagedRegion(std::string_view text);

// The HTML comment pair (the first start prefix up to its first "-->", and
// the first end marker anywhere); else the Markdown link-comment pair.
ManagedBounds managedRegionBounds(std::string_view text);

// The marker texts of managedRegionBounds; Found when both were found,
// whatever their order.
ManagedMarkers extractManagedMarkers(std::string_view text);

// The text to publish: the remote page with its managed region replaced by
// the local one and its manual sections kept (see the rules in the source).
std::string mergeManagedContent(std::string_view remote, std::string_view local);

// `target` with every manual section that `source` holds copied over the
// section of the same id.
std::string mergeManualRegions(std::string_view target, std::string_view source);

// Manual section id (as it stands in the page) to the whole section: start
// marker, body without trailing line feeds, "\n", end marker. Linear in the
// page size.
std::map<std::string, std::string> extractManualRegions(std::string_view text);

// `text` with the section of each listed id (taken in byte order of id, each
// replacement working on the result of the previous one) replaced.
std::string replaceManualRegions(std::string_view text, const std::map<std::string, std::string>& sections);

// The value of the first `id="..."` in a marker, or "".
std::string markerID(std::string_view marker);

// The namespace of a page id: the text before its first ":", or all of it.
inline std::string_view wikiPageNamespace(std::string_view pageID) { return pageID.substr(0, pageID.find(':')); }

// Refuses a page id that the page marker cannot hold (wikiMarkerUnsafe): "wiki page id %q cannot stand in a page marker: it holds %s".
base::Status checkWikiMarkerKey(std::string_view pageID);

// The page marker's public_path when it is already canonical, else "".
std::string extractWikiPagePublicPath(std::string_view text);

// The Markdown title when there is one, else the HTML title.
std::string extractPageTitle(std::string_view text, std::string_view pageID);
// The first line "# title" (after trimming), or "".
std::string extractMarkdownTitle(std::string_view text);
// The first <h1>...</h1> (else <h2>) text, tags matched in any letter case
// without attributes, simple tags stripped and references decoded; else the
// namespace title of the page id's last ":" segment.
std::string extractHTMLTitle(std::string_view text, std::string_view pageID);
// `text` without its tags: every "<" up to and including the next ">", and
// every stray ">"; invalid bytes become U+FFFD.
std::string stripSimpleTags(std::string_view text);

// "Feats" for "feat", "Item Types" for "itemtypes", else the id with the
// first character of each word title-cased.
std::string namespaceTitle(std::string_view id);

// The NodeBB topic title of a page: the trimmed title when it has at least
// `minimum` code points (3 when `minimum` is 0 or less), else
// "<namespace title>: <title>".
std::string nodeBBTopicTitle(std::string_view pageID, std::string_view title, std::string_view ns, int64_t minimum);

// `text` with "\n" appended unless it already ends with one.
std::string ensureTrailingNewline(std::string_view text);

}  // namespace kilncraft::wikideploy
