// Adoption of pages NodeBB already holds, and recovery from a create that
// collided with one (internal to the wiki package).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy {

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

// Among the listed pages with the local page's title key, and `matched`,
// the one whose main post carries this page's marker: a topic this
// deployer wrote for the page is the page's, a person's topic of the same
// title is left as it is. Of several that carry it, the one whose managed
// region still matches the hash in its marker; several such (a person's
// copy of the page beside it) fail, naming them. When none carries it but
// some read without a marker to see (a rendering, no text), they fail,
// named: one may be the page's own, and no other is to be made beside it.
// `matched` when none carries it, or when there are fewer than two such
// pages (nothing is read then).
base::Result<const nodeBBWikiPage*> preferMarkedNodeBBPage(const nodeBBListing& listing, const nodeBBClient& client,
                                                           const wikiDeployPage& page, const nodeBBWikiPage* matched);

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
// After NodeBB refused a create because the page exists (or a create's
// answer was lost): finds that page, writes the merged content into it and
// maps it. False when nothing was found. A topic that another live page of
// `entries` maps is refused (a stale entry mapping it leaves `entries`);
// unless `force`, so is a post whose text the merge would lose (forced,
// kept: mergeKeepingRemoteText) and one whose managed region no longer
// matches the hash in its own marker (forced, overwritten). A post whose
// read carries no text is never written (unreadablePostError). The write
// is read back as every write is (recordRemoteHash, with `ownForms`).
base::Result<bool> recoverCreateCollision(std::map<std::string, wikiDeployManifestPage>& entries,
                                          const nodeBBClient& client, std::string_view editNote,
                                          const wikiDeployPlan& action, bool force,
                                          std::vector<storedOwnForm>* ownForms = nullptr);

}  // namespace kilncraft::wikideploy
