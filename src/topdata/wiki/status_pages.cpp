// The status pages: a report with one summary table per managed namespace,
// one summary page per namespace, and the lists of pages by status, per
// namespace and over all of them, written below "meta" of the pages
// directory.
#include <array>
#include <map>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/html.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "topdata/wiki/internal/outputs.hpp"
#include "topdata/wiki/internal/page_paths.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

namespace {

// Counts and lists generated wiki pages by status and writes the results as HTML files through a
// wikiPageFolder. The input is a map from page id to status, from which per-namespace totals and
// ordered lists of page links are built. Rendering functions return HTML fragments, and
// writeWikiFile wraps a fragment for its page id and stores it. generateStatusPages drives the
// whole run: it checks the namespaces, writes the report, then each namespace's summary and
// listings, and last the listings over all namespaces when the scope asks for them. The first
// failed write ends the run.
struct statusKind {
  std::string_view status;
  std::string_view label;
};

// The position in this array is the index "kind" used for the per-status lists in
// generateStatusPages, and the status text also becomes the file name of a listing. The order here
// is the order of writing, not the ranking of statusRank.
constexpr std::array<statusKind, 3> kListedStatuses{{{"new", "New"}, {"modified", "Modified"}, {"vanilla", "Vanilla"}}};

// vanilla < modified < new; any other status ranks nowhere.
int statusRank(std::string_view status) {
  if (status == "vanilla") return 0;
  if (status == "modified") return 1;
  if (status == "new") return 2;
  // Being below every known rank, -1 means that an unknown status never replaces a known one in a
  // summary.
  return -1;
}

// An unknown status comes back as the caller's own view, so the result may live no longer than the
// argument.
std::string_view statusLabel(std::string_view status) {
  for (const auto& k : kListedStatuses) {
    if (k.status == status) return k.label;
  }
  return status;
}

}  // namespace

// Rejects names that can't serve as a single path piece: empty, "." and "..", or anything holding
// a slash, backslash, NUL or white space. The dot names are compared whole, so "a..b" passes while
// "a/b" does not.
base::Status validateWikiManagedNamespace(std::string_view ns) {
  bool bad = ns.empty() || ns == "." || ns == "..";
  for (size_t i = 0; !bad && i < ns.size();) {
    // Decoding rune by rune lets the white space test see multi-byte spaces too. The width moves
    // the index to the next rune, and the loop ends at the first bad one.
    const auto d = base::utf8::Decode(ns.substr(i));
    i += d.width;
    bad = d.rune == '/' || d.rune == '\\' || d.rune == 0 || (d.valid && base::utf8::IsSpace(d.rune));
  }
  if (bad) return base::Fail(base::Sprintf("topdata wiki managed namespace %q is not a valid page namespace", ns));
  return {};
}

// Reports the first bad name in list order; an empty list passes.
base::Status validateWikiManagedNamespaces(const std::vector<std::string>& namespaces) {
  for (const std::string& ns : namespaces) {
    if (auto st = validateWikiManagedNamespace(ns); !st) return st;
  }
  return {};
}

base::Status writeWikiFile(wikiPageFolder& pages, std::string_view relPath, std::string_view body,
                           const std::vector<wikiManualSection>& sections) {
  // The page id is the path without its ".html" ending and with colons for slashes, so
  // "meta/wikistatus/new.html" becomes "meta:wikistatus:new". A path without that ending is kept
  // whole.
  std::string pageID(relPath.substr(0, relPath.size() - (relPath.ends_with(".html") ? 5 : 0)));
  for (char& c : pageID) {
    if (c == '/') c = ':';
  }
  return pages.Write(relPath, ensureTrailingNewline(renderNodeBBManagedHTML(pageID, body, sections)));
}

std::map<std::string, wikiNamespaceSummary> buildWikiNamespaceSummaries(
    const wikiStatusMap& statuses, const std::vector<std::string>& managedNamespaces) {
  std::map<std::string, wikiNamespaceSummary> out;
  // Seeding an entry for each managed namespace keeps those without pages in the result with zero
  // counts. generateStatusPages relies on this when it calls summaries.at(ns).
  for (const std::string& ns : managedNamespaces) out.try_emplace(ns);
  for (const auto& [pageID, status] : statuses) {
    auto it = out.find(std::string(wikiPageNamespace(pageID)));
    // Pages outside the managed namespaces are not counted.
    if (it == out.end()) continue;
    wikiNamespaceSummary& s = it->second;
    // The total takes in pages of any status, so it can exceed the sum of the three counters
    // below.
    ++s.total;
    if (status == "new") ++s.newPages;
    if (status == "modified") ++s.modified;
    if (status == "vanilla") ++s.vanilla;
    // The namespace takes the highest ranked status among its pages: two vanilla pages and one
    // modified page make it "modified", and a single new page makes it "new".
    if (statusRank(status) > statusRank(s.status)) s.status = status;
  }
  return out;
}

// An empty namespace matches pages of every namespace, while the status must match exactly.
std::vector<std::string> filterWikiPageIDs(const wikiStatusMap& statuses, std::string_view ns,
                                           std::string_view status) {
  std::vector<std::string> out;
  // The map is ordered by page id already.
  for (const auto& [pageID, s] : statuses) {
    if (s != status) continue;
    if (!ns.empty() && wikiPageNamespace(pageID) != ns) continue;
    out.push_back(pageID);
  }
  return out;
}

std::string wikiNamespacePublicTitle(const wikiContext* ctx, std::string_view ns) {
  if (ctx != nullptr) {
    if (auto it = ctx->namespaceTitles.find(std::string(ns)); it != ctx->namespaceTitles.end()) {
      // A configured title that is blank after trimming counts as absent, and the title derived
      // from the namespace is used instead.
      const std::string_view title = base::TrimSpace(it->second);
      if (!title.empty()) return std::string(title);
    }
  }
  return namespaceTitle(ns);
}

// The title and status label are escaped here, but the link is wiki markup that renderInlineHTML
// turns into HTML. An empty link drops the Namespace row. The result has no trailing newline, so
// callers add their own separators.
std::string renderStatusTable(std::string_view title, const wikiNamespaceSummary& summary, std::string_view link) {
  std::string out = "<h2>" + base::EscapeString(title) + "</h2>\n";
  out += "<table class=\"wiki-facts wiki-status-summary\"><tbody>\n";
  out += "<tr><th>Namespace Status</th><td>" + base::EscapeString(statusLabel(summary.status)) + "</td></tr>\n";
  out += base::Sprintf("<tr><th>Generated Pages</th><td>%d</td></tr>\n", summary.total);
  out += base::Sprintf("<tr><th>New</th><td>%d</td></tr>\n", summary.newPages);
  out += base::Sprintf("<tr><th>Modified</th><td>%d</td></tr>\n", summary.modified);
  out += base::Sprintf("<tr><th>Vanilla</th><td>%d</td></tr>\n", summary.vanilla);
  if (!link.empty()) out += "<tr><th>Namespace</th><td>" + renderInlineHTML(link) + "</td></tr>\n";
  out += "</tbody></table>";
  return out;
}

std::string renderWikiNamespaceFragment(std::string_view ns, const wikiNamespaceSummary& summary,
                                        const wikiContext* ctx) {
  return renderStatusTable(wikiNamespacePublicTitle(ctx, ns) + " Namespace", summary, "");
}

std::string renderWikiStatusReportPage(const std::map<std::string, wikiNamespaceSummary>& summaries,
                                       const std::vector<std::string>& managedNamespaces, const wikiContext* ctx) {
  std::string out = "<h2>Wiki Status</h2>\n<p>This page is auto-generated from builder source provenance.</p>";
  for (const std::string& ns : managedNamespaces) {
    const std::string title = wikiNamespacePublicTitle(ctx, ns);
    const std::string link = "[[" + publicWikiPath(ctx, ns, "") + "|" + title + "]]";
    auto it = summaries.find(ns);
    // A namespace without a summary still gets its table, filled from a default summary, so the
    // report shows one table for each entry of managedNamespaces in the given order.
    out += "\n" + renderStatusTable(title, it == summaries.end() ? wikiNamespaceSummary{} : it->second, link);
  }
  return out;
}

namespace {

// The list item of one page of a status listing.
std::string statusListItem(const std::string& pageID, const wikiStatusMap& titles, const wikiContext* ctx) {
  auto it = titles.find(pageID);
  // A page without a title entry is shown and linked under its page id. Both arms are views of
  // strings that outlive this call, so nothing is copied yet.
  const std::string_view pageTitle = it == titles.end() ? std::string_view(pageID) : std::string_view(it->second);
  const std::string target = publicWikiPath(ctx, wikiPageNamespace(pageID), pageTitle);
  return "<li>" + renderInlineHTML("[[" + target + "|" + std::string(pageTitle) + "]]") + "</li>";
}

// A status listing of the list items given, in their order.
std::string statusListing(std::string_view title, const std::vector<const std::string*>& items) {
  std::string out = "<h2>" + base::EscapeString(title) + "</h2>\n";
  if (items.empty()) return out + "<p>No matching generated pages.</p>";
  // The 64 extra bytes cover the opening and closing list tags, and the 1 per item covers its
  // newline, so the appends below need no further allocation.
  size_t size = out.size() + 64;
  for (const std::string* item : items) size += item->size() + 1;
  out.reserve(size);
  out += "<ul class=\"wiki-list wiki-status-list\">";
  for (const std::string* item : items) out.append("\n").append(*item);
  out += "\n</ul>";
  return out;
}

}  // namespace

std::string renderWikiStatusListingPage(std::string_view title, const std::vector<std::string>& pageIDs,
                                        const wikiStatusMap& titles, const wikiContext* ctx) {
  std::vector<std::string> items;
  items.reserve(pageIDs.size());
  for (const std::string& pageID : pageIDs) items.push_back(statusListItem(pageID, titles, ctx));
  std::vector<const std::string*> listed;
  listed.reserve(items.size());
  // Pointers are taken only once the vector of items is full, since growing it could move the
  // strings.
  for (const std::string& item : items) listed.push_back(&item);
  return statusListing(title, listed);
}

base::Status generateStatusPages(const std::string& pagesDir, const wikiStatusMap& statuses,
                                 const wikiStatusMap& titles, const std::vector<std::string>& managedNamespaces,
                                 std::string_view scope, const std::vector<wikiManualSection>& sections,
                                 const wikiContext* ctx) {
  // The names are checked before the folder is opened, because opening with create set may already
  // touch the disk. The overload called below repeats the check for callers that bring their own
  // folder.
  if (auto st = validateWikiManagedNamespaces(managedNamespaces); !st) return st;
  auto pages = wikiPageFolder::Open(pagesDir, /*create=*/true);
  if (!pages) return base::Fail(pages.error());
  return generateStatusPages(*pages, statuses, titles, managedNamespaces, scope, sections, ctx);
}

base::Status generateStatusPages(wikiPageFolder& pagesDir, const wikiStatusMap& statuses,
                                 const wikiStatusMap& titles, const std::vector<std::string>& managedNamespaces,
                                 std::string_view scope, const std::vector<wikiManualSection>& sections,
                                 const wikiContext* ctx) {
  // Namespaces become directories and page id pieces: check them all before
  // anything is written.
  if (auto st = validateWikiManagedNamespaces(managedNamespaces); !st) return st;
  const auto summaries = buildWikiNamespaceSummaries(statuses, managedNamespaces);
  if (auto st = writeWikiFile(pagesDir, "meta/wikistatus.html",
                              renderWikiStatusReportPage(summaries, managedNamespaces, ctx), sections);
      !st) {
    return st;
  }
  // Every listing in one pass over the statuses (in page id order, as
  // filterWikiPageIDs gives them); each page's list item made once.
  const bool listAll = scope.empty() || scope == "all";
  using listings = std::array<std::vector<const std::string*>, kListedStatuses.size()>;
  // The keys are views into managedNamespaces, which must stay unchanged while this map is in use.
  std::map<std::string_view, listings> byNamespace;
  for (const std::string& ns : managedNamespaces) byNamespace.try_emplace(ns);
  listings all;
  std::vector<std::string> items;
  // This reserve is required for correctness: the lists hold pointers into items, and at most one
  // item is added per status entry, so the vector never reallocates and the pointers stay valid.
  items.reserve(statuses.size());
  for (const auto& [pageID, status] : statuses) {
    size_t kind = 0;
    while (kind < kListedStatuses.size() && kListedStatuses[kind].status != status) ++kind;
    // A page whose status is not in kListedStatuses appears in no listing, though it still counts
    // towards its namespace's total.
    if (kind == kListedStatuses.size()) continue;
    auto ns = byNamespace.find(wikiPageNamespace(pageID));
    // A page of an unmanaged namespace is rendered only if the lists over all namespaces will show
    // it.
    if (ns == byNamespace.end() && !listAll) continue;
    const std::string* item = &items.emplace_back(statusListItem(pageID, titles, ctx));
    if (ns != byNamespace.end()) ns->second[kind].push_back(item);
    if (listAll) all[kind].push_back(item);
  }
  for (const std::string& ns : managedNamespaces) {
    const std::string dir = "meta/wikistatus/" + ns;
    if (auto st = writeWikiFile(pagesDir, dir + ".html", renderWikiNamespaceFragment(ns, summaries.at(ns), ctx),
                                sections);
        !st) {
      return st;
    }
    const std::string title = wikiNamespacePublicTitle(ctx, ns);
    const listings& lists = byNamespace.at(ns);
    for (size_t kind = 0; kind < kListedStatuses.size(); ++kind) {
      const std::string_view status = kListedStatuses[kind].status;
      // An empty list still produces a file, with the text that no pages match.
      const std::string body =
          statusListing(title + " " + std::string(kListedStatuses[kind].label) + " Pages", lists[kind]);
      if (auto st = writeWikiFile(pagesDir, dir + "/" + std::string(status) + ".html", body, sections); !st) {
        return st;
      }
    }
  }
  // The scope decides only whether these overall listings are written; the pages of each managed
  // namespace are written for any scope.
  if (listAll) {
    for (size_t kind = 0; kind < kListedStatuses.size(); ++kind) {
      const std::string_view status = kListedStatuses[kind].status;
      const std::string body = statusListing(std::string(kListedStatuses[kind].label) + " Pages", all[kind]);
      if (auto st = writeWikiFile(pagesDir, "meta/wikistatus/" + std::string(status) + ".html", body, sections);
          !st) {
        return st;
      }
    }
  }
  return {};
}

}  // namespace kilncraft::topdata
