// The managed-page format that the wiki build writes and the deployer reads
// back, the wiki namespace declarations both of them load, and the
// deployer's own parts: its options and records, the NodeBB client with the
// readers of NodeBB's answers, the local pages, the deploy manifest, the
// managed namespace reset plan, adoption of pages NodeBB already holds with
// collision recovery, the planner and the driver.
//
// A managed page is UTF-8 text with comment markers: the page marker
// ("<!-- dkh-topdata-wiki:page=ID -->"), the managed region between
// "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:HASH\" -->" and
// "<!-- dkh-topdata-wiki:managed:end -->" (owned by the generator, guarded
// by the hash), and manual sections between
// "<!-- dkh-topdata-wiki:manual:start id=\"ID\" -->" and
// "<!-- dkh-topdata-wiki:manual:end id=\"ID\" -->" (owned by people). The
// text functions below never fail and never read outside their input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.hpp"
#include "base/fields.hpp"
#include "httpclient/httpclient.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/generated.hpp"

namespace kilncraft::topdata {

// Whether progress names position `pos` (1-based) of `total`: the first,
// every hundredth and the last.
inline bool reportedPosition(size_t pos, size_t total) { return pos == 1 || pos % 100 == 0 || pos == total; }

// ---- managed-page format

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

// SHA-256 (64 lower-case hex digits) of the managed region (else the whole
// text) with every manual section body replaced by the preserved-section
// placeholder, trimmed.
std::string computeManagedHash(std::string_view text);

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

// The complete text of an archived page.
std::string renderArchivedWikiPage(std::string_view pageID, std::string_view title);

// The namespace of a page id: the text before its first ":", or all of it.
inline std::string_view wikiPageNamespace(std::string_view pageID) { return pageID.substr(0, pageID.find(':')); }

// The page id of the page marker (double quotes around it removed), or "".
std::string extractWikiPageID(std::string_view text);

// What keeps `text` out of a page marker, which is an HTML comment: "\"--\"",
// "\">\"" or "a control character" (the first met); "" when nothing does.
std::string_view wikiMarkerUnsafe(std::string_view text);
// Refuses a page id that the page marker cannot hold: "wiki page id %q
// cannot stand in a page marker: it holds %s".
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

// ---- namespace declarations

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
// namespaces_file under the wiki source directory), in file order and
// untrimmed; an empty list when the file does not exist. Errors: "read wiki
// namespaces: %w", "parse wiki namespaces: %w", and the first failing
// declaration's check.
base::Result<std::vector<wikiNamespaceDeclaration>> loadWikiNamespaceDeclarations(const project::Project& proj);

// Checks that the declaration's title and canonical path can begin public
// page paths.
base::Status validateWikiNamespaceDeclarationPath(const wikiNamespaceDeclaration& decl);

// ---- wiki deployer: options and records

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

// One local page as the wiki build wrote it.
struct wikiDeployPage {
  std::string PageID;
  std::string Title;
  std::string PublicPath;  // canonical public path, may be empty
  std::string Namespace;   // the page id up to its first ":"
  std::string Content;     // the whole file
  std::string Hash;        // computeManagedHash(Content)
};

// The part of a page index entry the deployer reads.
struct deployPageIndexEntry {
  std::string PageID;
  std::string Title;
  std::string PublicPath;
};

// What the deploy manifest remembers of one page. Written in this order;
// every key but "hash" is left out when empty, false or 0.
struct wikiDeployManifestPage {
  std::string Hash;          // "hash"
  std::string RemoteHash;    // "remote_hash"
  std::string LastSeenHash;  // "last_seen_hash"
  std::string ArchivedHash;  // "archived_hash"
  std::string Title;         // "title"
  std::string TopicTitle;    // "topic_title"
  std::string Namespace;     // "namespace"
  bool Stale = false;        // "stale"
  bool SourceContentSynced = false;  // "source_content_synced"
  int64_t TID = 0;           // "tid"
  int64_t PID = 0;           // "pid"
  int64_t CID = 0;           // "cid"
  bool operator==(const wikiDeployManifestPage&) const = default;
};

inline constexpr std::string_view kWikiDeployManifestVersion = "nodebb-v1";

// The deploy manifest: page id -> entry, in byte order of page id.
struct wikiDeployManifest {
  std::string Version{kWikiDeployManifestVersion};
  std::map<std::string, wikiDeployManifestPage> Pages;
};

// A loaded manifest and, when the file could not be decoded (and an empty
// manifest stands in for it), the warning line for standard error.
struct loadedDeployManifest {
  wikiDeployManifest Manifest;
  std::string Warning;
};

// One planned NodeBB action.
struct wikiDeployPlan {
  wikiDeployPage Page;
  wikiDeployManifestPage Entry;  // topic, post and category ids for the request
  std::string Action;            // "create", "update", "rename", "archive" or "purge"
  std::string Content;           // the text to write (create, update, archive)
  std::string Title;             // the new topic title (rename)
  bool Reset = false;            // a purge of the managed namespace reset
  bool Unrecognized = false;     // a reset purge of a topic the manifest did not track
};

// ---- NodeBB responses (generic JSON values; the readers never fail)

// A post, or a topic read through its main post.
struct nodeBBPost {
  int64_t PID = 0;
  int64_t TID = 0;
  std::string Title;
  std::string Content;        // SourceContent when not empty, else "content"
  std::string SourceContent;  // empty when NodeBB sent none
  bool operator==(const nodeBBPost&) const = default;
};

// One page of a namespace listing.
struct nodeBBWikiPage {
  int64_t TID = 0;
  std::string Title;
  std::string TitleLeaf;
  std::string Slug;
  std::string WikiPath;
  std::string CanonicalPath;
  bool operator==(const nodeBBWikiPage&) const = default;
};

// One answer of a namespace listing.
struct nodeBBWikiPageList {
  std::vector<nodeBBWikiPage> Pages;
  std::string NextCursor;
  bool HasMore = false;
};

nodeBBPost parseNodeBBPost(const nlohmann::json& value);
nodeBBWikiPageList parseNodeBBWikiPageList(const nlohmann::json& value);
// The edit-lock token: through every "response" member, then "token" when
// it is text; else "".
std::string parseNodeBBEditLock(const nlohmann::json& value);
// "tid:N", else the first non-blank of wikiPath, canonicalPath, slug and
// title, trimmed and lower-cased; else "".
std::string nodeBBWikiPageIdentity(const nodeBBWikiPage& page);

// Readers of one member value; a null pointer is an absent member.
// An integer as it is (0 beyond int64), a float cut toward zero (0 out of
// range), decimal text with an optional sign (0 when it does not parse),
// anything else 0.
int64_t intFromAny(const nlohmann::json* value);
// True for the boolean true and the texts "true" and "1".
bool boolFromAny(const nlohmann::json* value);
// The first named member of `object` whose value is text, even empty; "".
std::string firstString(const nlohmann::json& object, std::initializer_list<std::string_view> names);
// The first named member whose intFromAny is not 0; 0.
int64_t firstInt(const nlohmann::json& object, std::initializer_list<std::string_view> names);

// ---- NodeBB client

// A NodeBB call that reached the server and was answered with HTTP 400 or
// above. Carried by the error (base::Error::As) through any wrapping.
struct nodeBBHTTPError {
  std::string Method;
  std::string Path;  // as requested, query included, without the base URL
  int Status = 0;
  std::string Body;  // the whole answer, trimmed
  // "NodeBB %s %s failed: HTTP %d: %s"
  std::string Error() const;
};

const nodeBBHTTPError* asNodeBBHTTPError(const base::Error& err);
// HTTP 404 or 410.
bool isNodeBBMissingResource(const base::Error& err);
// HTTP 403 (a reset purge that NodeBB refused).
bool isNodeBBWikiPageUndeletable(const base::Error& err);
// HTTP 400 naming an existing page at that address.
bool isNodeBBWikiPageCollision(const base::Error& err);
// Worth another attempt: HTTP 429, 502, 503, 504, and every failure that
// is no HTTP answer, except an unusable address and a redirected write.
bool isNodeBBRetryable(const base::Error& err);

// The deployer's way to NodeBB: REST API v3 and the lanthorn-wiki plugin,
// JSON with a bearer token, one request at a time. A request is tried up to
// three times (pauses of 5 s, then 15 s) while its failure is retryable.
// GETs follow redirects (the token stays with the first origin); a write
// answered with a redirect fails at once. The token appears in no error.
class nodeBBClient {
 public:
  // `endpoint` loses every trailing "/"; `timeout_ns` bounds one attempt;
  // an empty sleeper sleeps for real.
  nodeBBClient(std::string_view endpoint, std::string token, int64_t timeout_ns, httpclient::Sleeper sleeper = {});
  ~nodeBBClient();
  nodeBBClient(const nodeBBClient&) = delete;
  nodeBBClient& operator=(const nodeBBClient&) = delete;

  const std::string& baseURL() const { return base_; }
  // The most requests one namespace listing may send (default 1,000) and
  // the most pages it may collect (default 10,000): a plugin that hands out
  // a new cursor with every answer would otherwise be listed for ever.
  void setListingLimits(int64_t requests, int64_t pages) {
    listing_limit_ = requests;
    listing_page_limit_ = pages;
  }

  base::Result<nodeBBPost> getPost(int64_t pid) const;
  // The topic's main post; its TID is `tid` when the answer names none.
  base::Result<nodeBBPost> getTopic(int64_t tid) const;
  base::Result<std::vector<nodeBBWikiPage>> listNamespacePagesWithQuery(int64_t cid, std::string_view query) const;
  base::Result<std::vector<nodeBBWikiPage>> listNamespacePages(int64_t cid) const;
  base::Result<std::vector<nodeBBWikiPage>> searchNamespacePages(int64_t cid, std::string_view query) const;
  // The new topic's TID and PID.
  base::Result<nodeBBPost> createTopic(int64_t cid, std::string_view title, std::string_view content,
                                       std::string_view editNote) const;
  // Takes the topic's edit lock (reading the post first when `tid` is 0),
  // then writes the post.
  base::Status updatePost(int64_t tid, int64_t pid, std::string_view content, std::string_view editNote) const;
  base::Result<std::string> acquireEditLock(int64_t tid) const;
  base::Status renameWikiPage(int64_t tid, int64_t cid, std::string_view title) const;
  // Tombstone, then hard purge; a page already gone (404, 410) is done.
  base::Status purgeWikiPage(int64_t tid) const;

 private:
  // One request with its retries; with `want` the decoded answer (null for
  // a blank body), else null and nothing decoded.
  base::Result<nlohmann::json> request(std::string_view method, const std::string& path, const std::string* body,
                                       bool want) const;
  base::Result<nlohmann::json> attempt(std::string_view method, const std::string& path, const std::string* body,
                                       bool want) const;

  std::string base_;
  std::string token_;
  httpclient::Sleeper sleep_;
  int64_t listing_limit_ = 1000;
  int64_t listing_page_limit_ = 10000;
  std::unique_ptr<httpclient::Client> http_;
};

// ---- local pages and the deploy manifest

// Page id -> entry of the page index ("page_id", "title" and "public_path"
// read; blank ids dropped, a later entry replacing an earlier one). A
// missing file gives an empty index. Errors: "read wiki page index: %w",
// "parse wiki page index: %w".
base::Result<std::unordered_map<std::string, deployPageIndexEntry>> loadDeployPageIndex(std::string_view path);

// The pages of the wanted namespaces under `pagesDir` (".md" and ".html"
// files), by page id.
base::Result<std::map<std::string, wikiDeployPage>> collectLocalPages(const std::string& pagesDir,
                                                                      std::string_view pageIndexPath,
                                                                      const std::vector<std::string>& namespaces);

// True when `path` exists and is a directory (a link to one counts).
bool isDir(const std::string& path);

// The manifest at `path`. A missing file gives an empty manifest; a file
// that does not decode gives an empty manifest and a warning; any other
// read failure fails with "read wiki deploy manifest %s: %w".
base::Result<loadedDeployManifest> loadDeployManifest(const std::string& path);
// The manifest's JSON text (version always "nodebb-v1").
std::string encodeDeployManifest(const std::map<std::string, wikiDeployManifestPage>& entries);
// Writes the manifest atomically (parents 0755, file 0644); a failure
// leaves the old file as it was.
base::Status saveDeployManifest(const std::string& path, const std::map<std::string, wikiDeployManifestPage>& entries);

// Reads post `pid` back and records the managed hash of its content as the
// page's RemoteHash (creating the entry when missing).
base::Status recordRemoteHash(std::map<std::string, wikiDeployManifestPage>& entries, const std::string& pageID,
                              int64_t pid, const nodeBBClient& client);

// The ids joined with ", ", at most ten of them, then " and N more".
std::string summarizeDriftedPages(const std::vector<std::string>& ids);

// The keys of a map keyed by text, in ascending byte order.
template <class M>
std::vector<std::string> sortedKeysFromMap(const M& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ---- managed namespace reset

struct managedNamespaceReset {
  std::vector<wikiDeployPlan> Purges;  // in the order made
  int64_t Count = 0;
  int64_t Unrecognized = 0;  // topics no old entry tracked
};

// One reset purge for every topic listed in the managed categories.
base::Result<managedNamespaceReset> planManagedNamespaceReset(
    const std::map<std::string, wikiDeployManifestPage>& old, const nodeBBClient& client, const ProgressFunc& progress,
    const WikiDeployOptions& options);

// ---- adoption of existing pages and collision recovery

// The comparison keys of one listed page, worked out once per listing.
struct nodeBBListedKeys {
  std::string WikiPathKey;       // normalizeWikiPath of each path
  std::string CanonicalPathKey;
  std::string SlugKey;
  std::string WikiPathLeaf;      // path leaf, canonical and lower-cased
  std::string SlugLeaf;
  std::string TitleLeafKey;      // normalizeWikiTitle
  std::string TitleKey;
  bool WikiPathBlank = true;
  bool CanonicalPathBlank = true;
  bool SlugBlank = true;
};

// A namespace listing (or one search answer) with its keys and lookups by
// key; every lookup lists positions in listing order.
class nodeBBListing {
 public:
  nodeBBListing() = default;
  explicit nodeBBListing(std::vector<nodeBBWikiPage> pages);

  const std::vector<nodeBBWikiPage>& pages() const { return pages_; }
  const nodeBBListedKeys& keys(size_t i) const { return keys_[i]; }
  // Pages with this wikiPath or canonicalPath key.
  const std::vector<uint32_t>& byPath(const std::string& key) const { return find(by_path_, key); }
  const std::vector<uint32_t>& bySlug(const std::string& key) const { return find(by_slug_, key); }
  // Pages with a blank wikiPath whose slug has this leaf.
  const std::vector<uint32_t>& bySlugLeaf(const std::string& leaf) const { return find(by_slug_leaf_, leaf); }
  // Pages whose titleLeaf or title has this key (each page once).
  const std::vector<uint32_t>& byTitle(const std::string& key) const { return find(by_title_, key); }

 private:
  using index = std::unordered_map<std::string, std::vector<uint32_t>>;
  static const std::vector<uint32_t>& find(const index& m, const std::string& key);
  std::vector<nodeBBWikiPage> pages_;
  std::vector<nodeBBListedKeys> keys_;
  index by_path_, by_slug_, by_slug_leaf_, by_title_;
};

// Category id -> its listing, filled on first use and shared by the run.
using nodeBBListingCache = std::map<int64_t, nodeBBListing>;

// Trimmed, "_" as blanks, lower case, white space runs as one blank.
std::string normalizeWikiTitle(std::string_view text);
// Trimmed, a leading "/wiki/" then "wiki/" removed, each "/" part canonical
// and lower-cased, empty parts dropped.
std::string normalizeWikiPath(std::string_view text);
// The last non-empty "/" part of the trimmed text, or "".
std::string nodeBBPathLeaf(std::string_view text);
// The last non-empty ":" or "/" part of the trimmed page id, or "".
std::string pageIDLeaf(std::string_view pageID);
// The page id after its first ":", else the whole id.
std::string pageIDRemainder(std::string_view pageID);
// The flat one-segment path leaf a nested page id once had, or "".
std::string retiredGeneratedWikiPathLeaf(std::string_view pageID);
// A public path of more than two canonical segments.
bool isNestedCanonicalWikiPath(std::string_view publicPath);
bool isRetiredGeneratedWikiPath(const wikiDeployPage& page, std::string_view path);
bool onlyHasRetiredGeneratedWikiPaths(const nodeBBWikiPage& listed, const wikiDeployPage& page);

// The listed page that stands for the local page, or null.
const nodeBBWikiPage* matchExistingNodeBBPage(const nodeBBListing& listing, const wikiDeployPage& page);
// The one listed page with the local page's title key, or null.
const nodeBBWikiPage* matchByTitle(const nodeBBListing& listing, const wikiDeployPage& page);
// Refuses to adopt a nested page by leaf or title alone.
base::Status nestedCanonicalAdoptionFallbackError(const nodeBBListing& listing, const wikiDeployPage& page);

// A page found on NodeBB: its topic, main post and category ids.
struct nodeBBPageMapping {
  bool Found = false;
  wikiDeployManifestPage Mapping;
};

base::Result<nodeBBPageMapping> fetchNodeBBWikiPageMapping(int64_t cid, const nodeBBClient& client,
                                                           const wikiDeployPage& page, const nodeBBWikiPage& matched);
// Looks for the page in its category's listing (listed once per run).
base::Result<nodeBBPageMapping> adoptExistingNodeBBPage(int64_t cid, nodeBBListingCache& cache,
                                                        const nodeBBClient& client, const ProgressFunc& progress,
                                                        const wikiDeployPage& page);
// Looks for the page through the plugin's search.
base::Result<nodeBBPageMapping> findExistingNodeBBPage(int64_t cid, const nodeBBClient& client,
                                                       const wikiDeployPage& page);
// Looks for the page by title in a fresh listing of the category.
base::Result<nodeBBPageMapping> findCollisionPageByTitle(int64_t cid, const nodeBBClient& client,
                                                         const wikiDeployPage& page);
// The texts trimmed, blank ones and repeats (ignoring letter case) dropped.
std::vector<std::string> uniqueNodeBBPageSearchQueries(const std::vector<std::string>& texts);
// After NodeBB refused a create because the page exists: finds that page,
// writes the merged content into it and maps it. False when nothing was
// found.
base::Result<bool> recoverCreateCollision(std::map<std::string, wikiDeployManifestPage>& entries,
                                          const nodeBBClient& client, std::string_view editNote,
                                          const wikiDeployPlan& action);

// ---- deploy planner

struct plannedNodeBBDeploy {
  std::vector<wikiDeployPlan> Actions;  // in the order added
  wikiDeployManifest Manifest;          // true once the actions have run
};

// One action per page that needs one, and the new manifest; counts into
// `result`. Reads from NodeBB, writes nothing.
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

// ---- deploy driver

// `wiki deploy`: collects the pages, plans against NodeBB, executes the
// actions one request at a time and saves the manifest. `sleeper` stands in
// for the pauses between retries (empty: real sleep).
base::Result<WikiDeployResult> DeployWikiWithOptions(const project::Project& proj, const ProgressFunc& progress,
                                                     WikiDeployOptions options, httpclient::Sleeper sleeper = {});

// Namespace id -> category id from each declaration's category_env
// variable (unset or blank variables skipped).
base::Result<std::map<std::string, int64_t>> categoryIDsFromNamespaceEnv(
    const std::vector<wikiNamespaceDeclaration>& decls);

// Every "purge" first, then the rest, each group in plan order.
std::vector<wikiDeployPlan> orderNodeBBDeployPlans(std::vector<wikiDeployPlan> plans);

// Runs the ordered actions, each to completion before the next, keeping
// `entries` and the counters of `result` current. The first failure ends
// the run.
base::Status executeNodeBBDeployPlans(const std::vector<wikiDeployPlan>& plans,
                                      std::map<std::string, wikiDeployManifestPage>& entries,
                                      const nodeBBClient& client, std::string_view editNote,
                                      const ProgressFunc& progress, WikiDeployResult& result);

}  // namespace kilncraft::topdata
