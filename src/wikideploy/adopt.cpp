// Finding pages that NodeBB already holds: adoption from a namespace
// listing before a create, and recovery after NodeBB refused a create
// because the page's address is taken.
#include <limits>

#include "base/format.hpp"
#include "base/text.hpp"
#include "wikideploy/internal/adopt.hpp"
#include "wikideploy/internal/keep.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/nodebb_response.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/page_format.hpp"

namespace kilncraft::wikideploy {

namespace {

using base::Errorf;
using base::Fail;

// The path leaf as a lower-cased canonical segment.
std::string canonicalLeaf(std::string_view path) { return base::ToLower(canonicalWikiSegment(nodeBBPathLeaf(path))); }

// The last non-empty part of `text` split at any of `seps`.
std::string lastPart(std::string_view text, std::string_view seps) {
  while (!text.empty()) {
    // Trailing separators are cut off one at a time: for "a/b/" with "/", the last slash has
    // nothing after it, so the text shrinks to "a/b" and the next pass returns "b". Text made of
    // separators alone shrinks to nothing and gives an empty string.
    const size_t at = text.find_last_of(seps);
    if (at == std::string_view::npos) return std::string(text);
    if (at + 1 < text.size()) return std::string(text.substr(at + 1));
    text = text.substr(0, at);
  }
  return "";
}

// Stands for "no page" as an index. Being the largest value, it loses each std::min against a real
// index and lets the "i >= hit" test in nestedCanonicalAdoptionFallbackError pass while nothing
// has been found; a small sentinel would break both.
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// The listed pages of category `cid`: a listing (a stale plugin index) may
// name topics that live in another category, which are never this
// category's pages.
std::vector<nodeBBWikiPage> ofCategory(std::vector<nodeBBWikiPage> pages, int64_t cid) {
  // A CID of 0 means the listing did not say which category the page is in, so such a page is kept
  // rather than treated as foreign.
  std::erase_if(pages, [cid](const nodeBBWikiPage& p) { return p.CID != 0 && p.CID != cid; });
  return pages;
}

// The index lists are filled in ascending page order, so the front element is the earliest page in
// the listing.
uint32_t first(const std::vector<uint32_t>& v) { return v.empty() ? kNone : v.front(); }

// What matching needs of the local page, worked out once per match.
struct localKeys {
  std::string want;     // path key of the public path
  std::string leaf;     // path leaf of want
  std::string title;    // title key
  std::string retired;  // retired leaf of the page id
  bool nested = false;

  // Members are initialised in declaration order, and leaf is computed from want, so want has to
  // stay declared before leaf.
  explicit localKeys(const wikiDeployPage& page)
      : want(normalizeWikiPath(page.PublicPath)),
        leaf(nodeBBPathLeaf(want)),
        title(normalizeWikiTitle(page.Title)),
        retired(retiredGeneratedWikiPathLeaf(page.PageID)),
        nested(isNestedCanonicalWikiPath(page.PublicPath)) {}
};

// onlyHasRetiredGeneratedWikiPaths on precomputed keys.
bool onlyRetired(const nodeBBListedKeys& k, const std::string& retired) {
  // A blank field does not speak against a retired match, but at least one of wikiPath and slug
  // must be present and every one present must equal the retired leaf. A page with neither field,
  // or a page id without a retired form, gives false.
  if (retired.empty() || (k.WikiPathBlank && k.SlugBlank)) return false;
  return (k.WikiPathBlank || k.WikiPathLeaf == retired) && (k.SlugBlank || k.SlugLeaf == retired);
}

}  // namespace

// ---- keys

std::string normalizeWikiTitle(std::string_view text) {
  // Underscores become spaces before the split, so runs of either collapse to one space: "
  // Iron_Sword  Guide" and "iron sword guide" share a key. Local and listed titles both have to
  // pass through here to be comparable.
  std::string s(base::TrimSpace(text));
  std::replace(s.begin(), s.end(), '_', ' ');
  return base::JoinStrings(base::Fields(base::ToLower(s)), " ");
}

std::string normalizeWikiPath(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  if (auto rest = base::CutPrefix(s, "/wiki/")) s = *rest;
  if (auto rest = base::CutPrefix(s, "wiki/")) s = *rest;
  std::string out;
  // Segments that canonicalise to nothing are dropped without leaving a slash, so the key has no
  // empty parts. Text with no usable segment yields an empty key, which the callers treat as "no
  // path" and never look up.
  for (const std::string& part : base::Split(s, "/")) {
    const std::string seg = canonicalWikiSegment(part);
    if (seg.empty()) continue;
    if (!out.empty()) out += '/';
    out += base::ToLower(seg);
  }
  return out;
}

std::string nodeBBPathLeaf(std::string_view text) { return lastPart(base::TrimSpace(text), "/"); }

// Splits at colons as well as slashes: "ns:combat/feats" gives "feats", while pageIDRemainder cuts
// just the first colon and gives "combat/feats".
std::string pageIDLeaf(std::string_view pageID) { return lastPart(base::TrimSpace(pageID), ":/"); }

std::string pageIDRemainder(std::string_view pageID) {
  const size_t colon = pageID.find(':');
  return std::string(colon == std::string_view::npos ? pageID : pageID.substr(colon + 1));
}

std::string retiredGeneratedWikiPathLeaf(std::string_view pageID) {
  std::string rem = pageIDRemainder(pageID);
  // A retired flat path exists just where the id has more than one level below its namespace. For
  // "ns:combat:feats" the remainder "combat:feats" differs from the leaf "feats" and is joined to
  // "combat-feats" before it is canonicalised; for "ns:feats" the two are equal and the result is
  // empty, which callers read as "none".
  if (rem.empty() || rem == pageIDLeaf(pageID)) return "";
  std::replace(rem.begin(), rem.end(), ':', '-');
  return base::ToLower(canonicalWikiSegment(rem));
}

bool isNestedCanonicalWikiPath(std::string_view publicPath) {
  // Two segments still count as flat; a third makes the path nested, which turns off slug, leaf
  // and title matching in matchExistingNodeBBPage.
  return canonicalWikiSlashPathSegments(publicPath).size() > 2;
}

bool isRetiredGeneratedWikiPath(const wikiDeployPage& page, std::string_view path) {
  const std::string retired = retiredGeneratedWikiPathLeaf(page.PageID);
  return !retired.empty() && retired == canonicalLeaf(path);
}

bool onlyHasRetiredGeneratedWikiPaths(const nodeBBWikiPage& listed, const wikiDeployPage& page) {
  // Fills in just the four fields onlyRetired reads; the other keys stay at their defaults, so
  // this object is no use for other matching.
  nodeBBListedKeys k;
  k.WikiPathBlank = base::IsBlank(listed.WikiPath);
  k.SlugBlank = base::IsBlank(listed.Slug);
  k.WikiPathLeaf = canonicalLeaf(listed.WikiPath);
  k.SlugLeaf = canonicalLeaf(listed.Slug);
  return onlyRetired(k, retiredGeneratedWikiPathLeaf(page.PageID));
}

// ---- listings

nodeBBListing::nodeBBListing(std::vector<nodeBBWikiPage> pages) : pages_(std::move(pages)) {
  keys_.reserve(pages_.size());
  // Empty keys are not indexed, so a page with a blank field cannot match by it. Pages are added
  // in ascending order, so comparing with back() is enough to keep a page from appearing twice
  // under one key, as when its wikiPath and canonicalPath normalise alike. The matchers rely on
  // both: a list of size 1 means one distinct page, and the front is the first in listing order.
  const auto add = [](index& m, const std::string& key, uint32_t i) {
    if (key.empty()) return;
    auto& v = m[key];
    if (v.empty() || v.back() != i) v.push_back(i);
  };
  for (uint32_t i = 0; i < pages_.size(); ++i) {
    const nodeBBWikiPage& p = pages_[i];
    nodeBBListedKeys k;
    k.WikiPathKey = normalizeWikiPath(p.WikiPath);
    k.CanonicalPathKey = normalizeWikiPath(p.CanonicalPath);
    k.SlugKey = normalizeWikiPath(p.Slug);
    k.WikiPathLeaf = canonicalLeaf(p.WikiPath);
    k.SlugLeaf = canonicalLeaf(p.Slug);
    k.TitleLeafKey = normalizeWikiTitle(p.TitleLeaf);
    k.TitleKey = normalizeWikiTitle(p.Title);
    k.WikiPathBlank = base::IsBlank(p.WikiPath);
    k.CanonicalPathBlank = base::IsBlank(p.CanonicalPath);
    k.SlugBlank = base::IsBlank(p.Slug);
    add(by_path_, k.WikiPathKey, i);
    add(by_path_, k.CanonicalPathKey, i);
    add(by_slug_, k.SlugKey, i);
    // A page that states a wikiPath is left out of the leaf index, because its full path already
    // says which page it is. Users of bySlugLeaf therefore need no wikiPath check of their own.
    if (k.WikiPathBlank) add(by_slug_leaf_, k.SlugLeaf, i);
    add(by_title_, k.TitleLeafKey, i);
    add(by_title_, k.TitleKey, i);
    keys_.push_back(std::move(k));
  }
}

const std::vector<uint32_t>& nodeBBListing::find(const index& m, const std::string& key) {
  // A miss returns a reference to this shared empty list, so callers can iterate or test the size
  // without a null check, and the reference outlives the call.
  static const std::vector<uint32_t> none;
  const auto it = m.find(key);
  return it == m.end() ? none : it->second;
}

// ---- matching

const nodeBBWikiPage* matchExistingNodeBBPage(const nodeBBListing& listing, const wikiDeployPage& page) {
  const localKeys local(page);
  const auto& pages = listing.pages();
  // 1. The exact path (the slug only for flat pages), first in listing order.
  if (!base::IsBlank(page.PublicPath) && !local.want.empty()) {
    uint32_t best = first(listing.byPath(local.want));
    // The smaller index wins whichever index it came from: with a path hit at 7 and a slug hit at
    // 3, page 3 is returned. A nested page skips the slug and accepts an exact wikiPath or
    // canonicalPath hit alone.
    if (!local.nested) best = std::min(best, first(listing.bySlug(local.want)));
    if (best != kNone) return &pages[best];
  }
  // 2. A nested page is never matched by leaf or title here.
  if (local.nested) return nullptr;
  // 3. The slug's leaf, when exactly one page without wikiPath has it (a
  //    slug that is this page's retired flat path does not count).
  if (!local.leaf.empty() && local.retired != local.leaf) {
    const auto& v = listing.bySlugLeaf(local.leaf);
    if (v.size() == 1) return &pages[v.front()];
  }
  // 4. The title, when exactly one page that may be matched by title has it.
  if (local.title.empty()) return nullptr;
  const nodeBBWikiPage* found = nullptr;
  for (uint32_t i : listing.byTitle(local.title)) {
    const nodeBBListedKeys& k = listing.keys(i);
    // When the local page has a path, a listed page with a wikiPath of its own is passed over:
    // step 1 has already shown that its path is a different one. Pages known just by this page's
    // retired path are passed over too. A second page that survives these tests makes the title
    // ambiguous, and the answer is no match rather than a guess.
    if ((!local.want.empty() && !k.WikiPathBlank) || onlyRetired(k, local.retired)) continue;
    if (found != nullptr) return nullptr;
    found = &pages[i];
  }
  return found;
}

// Looser than the title step of matchExistingNodeBBPage: pages with a wikiPath or a retired path
// count as well, so the title must be unique in the whole listing. Callers pass the result on to
// preferMarkedNodeBBPage, which may replace it with a topic that carries the page's marker.
const nodeBBWikiPage* matchByTitle(const nodeBBListing& listing, const wikiDeployPage& page) {
  const std::string title = normalizeWikiTitle(page.Title);
  if (title.empty()) return nullptr;
  const auto& v = listing.byTitle(title);
  return v.size() == 1 ? &listing.pages()[v.front()] : nullptr;
}

base::Status nestedCanonicalAdoptionFallbackError(const nodeBBListing& listing, const wikiDeployPage& page) {
  const localKeys local(page);
  if (!local.nested) return {};
  // The first page, in listing order, without wikiPath and canonicalPath
  // that a leaf or a title alone would pick.
  uint32_t hit = kNone;
  if (!local.leaf.empty()) {
    for (uint32_t i : listing.bySlugLeaf(local.leaf)) {
      const nodeBBListedKeys& k = listing.keys(i);
      if (k.CanonicalPathBlank && !onlyRetired(k, local.retired)) {
        hit = i;
        break;
      }
    }
  }
  if (!local.title.empty()) {
    for (uint32_t i : listing.byTitle(local.title)) {
      // The title list is ascending, so from the leaf hit onwards nothing can be earlier. With a
      // leaf hit at 5 and titles at 2 and 8, page 2 is tested and page 8 ends the loop; without a
      // leaf hit the bound is kNone and the whole list is searched.
      if (i >= hit) break;
      const nodeBBListedKeys& k = listing.keys(i);
      if (k.WikiPathBlank && k.CanonicalPathBlank) {
        hit = i;
        break;
      }
    }
  }
  if (hit == kNone) return {};
  return Fail(Errorf(
      "wiki page %q public path %q requires exact canonical wikiPath/canonicalPath for adoption; remote page %d only "
      "exposed leaf-compatible slug/title data",
      page.PageID, page.PublicPath, listing.pages()[hit].TID));
}

// ---- adoption and recovery

base::Result<nodeBBPageMapping> fetchNodeBBWikiPageMapping(int64_t cid, const nodeBBClient& client,
                                                           const wikiDeployPage& page, const nodeBBWikiPage& matched) {
  // A listing entry is used for its topic id alone; the main post id, which later reads and writes
  // need, comes from the topic itself. A topic without one is an error here, since a mapping with
  // post 0 could not be updated.
  auto topic = client.getTopic(matched.TID);
  if (!topic) return Fail(topic.error());
  if (topic->PID == 0) {
    return Fail(Errorf("NodeBB topic %d did not include main post id for wiki page %q%s", matched.TID, page.PageID,
                       answeredLine(topic->Answer)));
  }
  nodeBBPageMapping out;
  out.Found = true;
  out.Mapping.TID = topic->TID;
  out.Mapping.PID = topic->PID;
  out.Mapping.CID = cid;
  return out;
}

base::Result<const nodeBBWikiPage*> preferMarkedNodeBBPage(const nodeBBListing& listing, const nodeBBClient& client,
                                                           const wikiDeployPage& page, const nodeBBWikiPage* matched) {
  const auto& pages = listing.pages();
  std::vector<uint32_t> candidates;
  const std::string title = normalizeWikiTitle(page.Title);
  if (!title.empty()) {
    for (uint32_t i : listing.byTitle(title)) {
      if (pages[i].TID != 0) candidates.push_back(i);
    }
  }
  if (matched != nullptr && matched->TID != 0) {
    // The subtraction turns the pointer back into an index, so matched must point into this same
    // listing's pages; a pointer to a copy or to another listing would be undefined behaviour. The
    // index is inserted in sorted position, which keeps the candidates, and the topics named in
    // errors, in listing order.
    const auto at = static_cast<uint32_t>(matched - pages.data());
    if (std::find(candidates.begin(), candidates.end(), at) == candidates.end()) {
      candidates.insert(std::upper_bound(candidates.begin(), candidates.end(), at), at);
    }
  }
  // With fewer than two candidates there is nothing to choose between, so matched comes back
  // unchanged, null included, and no topic is read. From two on, each candidate costs a topic
  // request and usually a post request, and a failed request ends the choice instead of dropping
  // that candidate.
  if (candidates.size() < 2) return matched;
  // The topics that carry the page's marker (those whose managed region
  // still matches its hash apart), and those whose reads show no marker
  // at all: the page's own topic may be among them.
  std::vector<uint32_t> marked, intact, unjudged;
  for (uint32_t i : candidates) {
    auto topic = client.getTopic(pages[i].TID);
    if (!topic) return Fail(topic.error());
    if (topic->PID == 0) continue;
    auto post = client.getPost(topic->PID);
    if (!post) return Fail(Errorf("wiki page %q: read NodeBB topic %d of the same title: %w", page.PageID, pages[i].TID,
                                  post.error()));
    // The intact topics are a subset of the marked ones. One intact among three marked wins
    // outright; two intact, or none intact but two marked, is refused. A post that shows another
    // page's marker, or is comparable and shows none, is simply no contender.
    if (extractWikiPageID(post->Content) == page.PageID) {
      marked.push_back(i);
      if (!managedRegionEdited(post->Content)) intact.push_back(i);
    } else if (!comparablePost(*post)) {
      unjudged.push_back(i);
    }
  }
  const auto topics = [&](const std::vector<uint32_t>& of) {
    std::vector<std::string> tids;
    for (uint32_t i : of) tids.push_back(std::to_string(pages[i].TID));
    return base::JoinStrings(tids, ", ");
  };
  // A person's copy of the page (its markers and hash intact) is as much
  // the page as the page's own topic: the deployer cannot tell them apart.
  if (intact.size() == 1) return &pages[intact.front()];
  if (intact.size() > 1 || marked.size() > 1) {
    return Fail(Errorf("wiki page %q: NodeBB topics %s of its title all carry its page marker; refusing to choose "
                       "one (the others may be people's copies): remove the copies, or give them another title, "
                       "and rerun",
                       page.PageID, topics(intact.size() > 1 ? intact : marked)));
  }
  // Reached when the sole marked topic has an edited managed region: it is still this page's
  // topic, and whether the edit may be overwritten is decided by the caller. Unjudged topics
  // matter just when no marker was found.
  if (marked.size() == 1) return &pages[marked.front()];
  if (!unjudged.empty()) {
    return Fail(Errorf("wiki page %q: NodeBB topics %s of its title cannot be read back (the forum sends no source "
                       "content and their content shows no marker of this deployer); one may be the page's own, so "
                       "no other is created: remove the ones that are not the page, or map it in the deploy manifest",
                       page.PageID, topics(unjudged)));
  }
  return matched;
}

base::Result<nodeBBPageMapping> adoptExistingNodeBBPage(int64_t cid, nodeBBListingCache& cache,
                                                        const nodeBBClient& client, const ProgressFunc& progress,
                                                        const wikiDeployPage& page) {
  // Each category is listed once per cache and reused for later pages. A failed listing returns
  // before the emplace, so it is not remembered as an empty category.
  auto it = cache.find(cid);
  if (it == cache.end()) {
    if (progress) progress(base::Sprintf("Listing NodeBB wiki namespace category %d", cid));
    auto listed = client.listNamespacePages(cid);
    if (!listed) return Fail(listed.error());
    it = cache.emplace(cid, nodeBBListing(ofCategory(std::move(*listed), cid))).first;
  }
  const nodeBBListing& listing = it->second;
  const nodeBBWikiPage* m = matchExistingNodeBBPage(listing, page);
  if (m == nullptr || m->TID == 0) {
    // For a nested page this check runs before the title fallback, so a page exposing neither
    // wikiPath nor canonicalPath stops the adoption instead of being taken on its title. Flat
    // pages pass the check and go on with no match, but preferMarkedNodeBBPage may still find
    // their marker among several topics of the same title.
    if (auto st = nestedCanonicalAdoptionFallbackError(listing, page); !st) return Fail(st.error());
    m = isNestedCanonicalWikiPath(page.PublicPath) ? matchByTitle(listing, page) : nullptr;
  }
  auto marked = preferMarkedNodeBBPage(listing, client, page, m);
  if (!marked) return Fail(marked.error());
  m = *marked;
  if (m == nullptr || m->TID == 0) return nodeBBPageMapping{};
  return fetchNodeBBWikiPageMapping(cid, client, page, *m);
}

std::vector<std::string> uniqueNodeBBPageSearchQueries(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    std::string q(base::TrimSpace(t));
    if (q.empty()) continue;
    // The first spelling is kept and the order is preserved, so "Feats", " feats", "Combat" become
    // "Feats", "Combat". This spares a search request for terms that differ in case or surrounding
    // space.
    if (std::any_of(out.begin(), out.end(), [&](const std::string& o) { return base::EqualFold(o, q); })) continue;
    out.push_back(std::move(q));
  }
  return out;
}

base::Result<nodeBBPageMapping> findExistingNodeBBPage(int64_t cid, const nodeBBClient& client,
                                                       const wikiDeployPage& page) {
  const auto queries = uniqueNodeBBPageSearchQueries({pageIDLeaf(page.PageID), page.Title,
                                                      canonicalWikiSegment(page.Title), nodeBBPathLeaf(page.PublicPath),
                                                      pageIDRemainder(page.PageID)});
  for (const std::string& q : queries) {
    auto found = client.searchNamespacePages(cid, q);
    if (!found) return Fail(found.error());
    // Each query is judged on its own results, so "exactly one page" means one within this answer.
    // The match points into this listing, which dies at the end of the pass; the mapping is built
    // from it before then and returned by value.
    const nodeBBListing listing(ofCategory(std::move(*found), cid));
    const nodeBBWikiPage* m = matchExistingNodeBBPage(listing, page);
    if (m == nullptr || m->TID == 0) {
      if (auto st = nestedCanonicalAdoptionFallbackError(listing, page); !st) return Fail(st.error());
    }
    auto marked = preferMarkedNodeBBPage(listing, client, page, m);
    if (!marked) return Fail(marked.error());
    if (*marked != nullptr && (*marked)->TID != 0) return fetchNodeBBWikiPageMapping(cid, client, page, **marked);
  }
  return nodeBBPageMapping{};
}

base::Result<nodeBBPageMapping> findCollisionPageByTitle(int64_t cid, const nodeBBClient& client,
                                                         const wikiDeployPage& page) {
  // Lists the category afresh instead of using the adoption cache, since the refused create may
  // concern a topic that an earlier listing did not hold.
  auto listed = client.listNamespacePages(cid);
  if (!listed) return Fail(listed.error());
  const nodeBBListing listing(ofCategory(std::move(*listed), cid));
  auto m = preferMarkedNodeBBPage(listing, client, page, matchByTitle(listing, page));
  if (!m) return Fail(m.error());
  if (*m == nullptr || (*m)->TID == 0) return nodeBBPageMapping{};
  return fetchNodeBBWikiPageMapping(cid, client, page, **m);
}

// Returns false when no page was found, with the entries untouched, and true once the found post
// has been rewritten and its mapping stored. The executor's create depends on the difference:
// after a lost answer, false lets the create be sent again, while true or an error prevents a
// second topic.
base::Result<bool> recoverCreateCollision(std::map<std::string, wikiDeployManifestPage>& entries,
                                          const nodeBBClient& client, std::string_view editNote,
                                          const wikiDeployPlan& action, bool force,
                                          std::vector<storedOwnForm>* ownForms) {
  const wikiDeployPage& page = action.Page;
  const int64_t cid = action.Entry.CID;
  auto found = findExistingNodeBBPage(cid, client, page);
  if (!found) return Fail(found.error());
  if (!found->Found) {
    found = findCollisionPageByTitle(cid, client, page);
    if (!found) return Fail(found.error());
    if (!found->Found) return false;
  }
  wikiDeployManifestPage entry = std::move(found->Mapping);
  auto post = client.getPost(entry.PID);
  if (!post) return Fail(post.error());
  if (!readablePost(*post)) return Fail(unreadablePostError(*post, entry.PID));
  // An empty rendering shows nothing of what the post holds.
  if (emptyRendering(*post)) return Fail(unjudgedPostError(entry.PID));
  if (entry.TID == 0) entry.TID = post->TID;
  if (post->TID != 0 && post->TID != entry.TID) {
    return Fail(Errorf("NodeBB post %d belongs to topic %d, not to topic %d", entry.PID, post->TID, entry.TID));
  }
  // One topic per page: a topic another live page maps is not this one's.
  // A stale entry that maps it gives it up.
  std::vector<std::string> superseded;
  // Stale owners are collected here and erased after the update succeeds. Erasing now would
  // disturb the iteration, and would lose their mappings if a later check or the write failed.
  for (const auto& [id, e] : entries) {
    if (id == page.PageID || e.TID != entry.TID) continue;
    if (!e.Stale) return Fail(Errorf("NodeBB topic %d is wiki page %q's", entry.TID, id));
    superseded.push_back(id);
  }
  // The post's effective content (its source when NodeBB sends it) is
  // what the merge and its checks read.
  const std::string& content = post->Content;
  std::string merged = mergeManagedContent(content, action.Content);
  // An edited region is no obstacle when it already equals the one about to be written, because
  // overwriting it then loses nothing.
  if (!force && !sameManagedRegion(content, action.Content) && managedRegionEdited(content)) {
    return Fail(Errorf("remote managed wiki content of NodeBB topic %d was edited on the forum (its managed region no "
                       "longer matches the hash in its marker); rerun with --force to overwrite",
                       entry.TID));
  }
  if (dropsRemoteText(content, merged)) {
    if (!force) {
      // A read that cannot show markers says nothing of who wrote the text.
      return Fail(Errorf("remote wiki content of NodeBB topic %d would be lost (%s); rerun with --force to keep it in "
                         "a manual section",
                         entry.TID,
                         comparablePost(*post) ? "text this deployer did not write"
                                               : "text that cannot be judged: the forum sends no source content and "
                                                 "its content shows no marker of this deployer"));
    }
    // Force does not discard foreign text: the merge is redone so that what the first merge would
    // have dropped is kept.
    merged = mergeKeepingRemoteText(content, action.Content);
  }
  std::string answered;
  if (auto st = client.updatePost(entry.TID, entry.PID, merged, editNote, &answered); !st) return Fail(st.error());
  // The topic, post and category ids stay those of the page found; the hashes, titles and
  // namespace come from the planned action, whose content was just written.
  entry.Hash = action.Entry.Hash;
  entry.LastSeenHash = action.Entry.LastSeenHash;
  entry.Title = action.Entry.Title;
  entry.TopicTitle = action.Entry.TopicTitle;
  entry.Namespace = action.Entry.Namespace;
  entry.Stale = false;
  entry.SourceContentSynced = true;
  // The ids are copied out because entry is moved into the map before they are passed on.
  const int64_t tid = entry.TID, pid = entry.PID;
  for (const auto& id : superseded) entries.erase(id);
  entries[page.PageID] = std::move(entry);
  // The entry has to be in the map first: if reading the post back fails, the executor saves the
  // manifest from these entries, and the mapping to the written topic must be among them. The hash
  // passed along is that of the content before the write, so content, which refers into post, must
  // still be alive.
  if (auto st = recordRemoteHash(entries, page.PageID, tid, pid, client, merged, computeManagedHash(content), answered,
                                 ownForms);
      !st) {
    return Fail(st.error());
  }
  return true;
}

}  // namespace kilncraft::wikideploy
