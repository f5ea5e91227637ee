// The managed-page format that the wiki build writes and the deployer reads
// back. A managed page is UTF-8 text with comment markers: the page marker
// ("<!-- dkh-topdata-wiki:page=ID -->"), the managed region between
// "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:HASH\" -->" and
// "<!-- dkh-topdata-wiki:managed:end -->" (owned by the generator, guarded
// by the hash), and manual sections between
// "<!-- dkh-topdata-wiki:manual:start id=\"ID\" -->" and
// "<!-- dkh-topdata-wiki:manual:end id=\"ID\" -->" (owned by people). The
// text functions below never fail and never read outside their input. The
// functions other folders use (the managed hash, the page id of a page, what
// keeps a text out of a marker, an archived page) are in the public wiki.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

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

// Refuses a page id that the page marker cannot hold (wikiMarkerUnsafe, in
// wiki.hpp): "wiki page id %q cannot stand in a page marker: it holds %s".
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

}  // namespace kilncraft::topdata
