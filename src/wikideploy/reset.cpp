// The managed namespace reset: a purge of every topic in the categories of
// the managed namespaces, whoever wrote it, but for the pages of the other
// namespaces (their manifest entries or their posts' markers say so).
#include <algorithm>
#include <set>

#include "base/format.hpp"
#include "base/text.hpp"
#include "wikideploy/internal/keep.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/nodebb_response.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/internal/reset.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy {

namespace {

// The page id whose marker the main post of topic `tid` carries, when that
// page is of a namespace outside `reset` (sorted): the marker says whose the
// topic is, and a reset purges only its own namespaces' pages. "" for a
// topic that is gone, a post without a marker and a page of the reset. A
// post whose read carries no text is refused: its marker cannot be seen.
base::Result<std::string> markedOutsideReset(const nodeBBClient& client, const std::vector<std::string>& reset,
                                             int64_t tid) {
  auto topic = client.getTopic(tid);
  if (!topic) {
    if (isNodeBBMissingResource(topic.error())) return std::string();
    return base::Fail(base::Errorf("managed namespace reset: read NodeBB topic %d: %w", tid, topic.error()));
  }
  if (topic->PID == 0) return std::string();
  auto post = client.getPost(topic->PID);
  if (!post) {
    if (isNodeBBMissingResource(post.error())) return std::string();
    return base::Fail(base::Errorf("managed namespace reset: read NodeBB post %d of topic %d: %w", topic->PID, tid,
                                   post.error()));
  }
  if (!readablePost(*post)) {
    return base::Fail(base::Errorf("managed namespace reset: NodeBB post %d cannot be read back (the forum's answer "
                                   "holds neither its content nor its source content); refusing to purge its topic "
                                   "%d, whose page marker cannot be seen",
                                   topic->PID, tid));
  }
  std::string id = extractWikiPageID(post->Content);
  if (id.empty() || std::binary_search(reset.begin(), reset.end(), wikiPageNamespace(id))) return std::string();
  return id;
}

}  // namespace

std::vector<std::string> managedResetNamespaces(const WikiDeployOptions& options) {
  std::vector<std::string> namespaces = options.Namespaces;
  if (namespaces.empty()) namespaces = sortedKeysFromMap(options.Categories);
  std::sort(namespaces.begin(), namespaces.end());
  return namespaces;
}

std::map<std::string, wikiDeployManifestPage> entriesOutsideReset(
    const std::map<std::string, wikiDeployManifestPage>& old, const WikiDeployOptions& options) {
  const std::vector<std::string> reset = managedResetNamespaces(options);
  std::map<std::string, wikiDeployManifestPage> kept;
  for (const auto& [id, entry] : old) {
    const std::string_view ns = wikiPageNamespace(id);
    if (!std::binary_search(reset.begin(), reset.end(), ns)) kept.emplace_hint(kept.end(), id, entry);
  }
  return kept;
}

base::Result<managedNamespaceReset> planManagedNamespaceReset(const std::map<std::string, wikiDeployManifestPage>& old,
                                                              const nodeBBClient& client,
                                                              const ProgressFunc& progress,
                                                              const WikiDeployOptions& options) {
  const std::vector<std::string> namespaces = managedResetNamespaces(options);

  std::set<int64_t> tracked;
  for (const auto& [id, e] : old) {
    if (e.TID != 0) tracked.insert(e.TID);
  }
  // The topics of pages outside the reset (a namespace sharing the
  // category): theirs, never the reset's to purge.
  std::map<int64_t, std::string> kept;
  for (const auto& [id, e] : entriesOutsideReset(old, options)) {
    if (e.TID != 0) kept.try_emplace(e.TID, id);
  }
  const auto report = [&](const std::string& line) {
    if (progress) progress(line);
  };

  managedNamespaceReset reset;
  std::set<int64_t> planned;
  for (const auto& ns : namespaces) {
    const auto it = options.Categories.find(ns);
    if (it == options.Categories.end() || it->second == 0) continue;
    const int64_t cid = it->second;
    report(base::Sprintf("Listing NodeBB wiki namespace category %d for managed reset", cid));
    auto listed = client.listNamespacePages(cid);
    if (!listed) return base::Fail(listed.error());
    std::stable_sort(listed->begin(), listed->end(),
                     [](const nodeBBWikiPage& a, const nodeBBWikiPage& b) { return a.TID < b.TID; });
    for (const auto& p : *listed) {
      if (p.TID == 0 || !planned.insert(p.TID).second) continue;
      if (p.CID != 0 && p.CID != cid) {
        report(base::Sprintf("warning: managed namespace reset leaves NodeBB wiki topic %d: the listing of "
                             "category %d places it in category %d",
                             p.TID, cid, p.CID));
        continue;
      }
      if (const auto k = kept.find(p.TID); k != kept.end()) {
        report(base::Sprintf("warning: managed namespace reset leaves NodeBB wiki topic %d: wiki page %q outside "
                             "the reset maps it",
                             p.TID, k->second));
        continue;
      }
      auto outside = markedOutsideReset(client, namespaces, p.TID);
      if (!outside) return base::Fail(outside.error());
      if (!outside->empty()) {
        report(base::Sprintf("warning: managed namespace reset leaves NodeBB wiki topic %d: its post carries the "
                             "marker of wiki page %q outside the reset",
                             p.TID, *outside));
        continue;
      }
      std::string title(base::TrimSpace(p.Title));
      if (title.empty()) title = std::string(base::TrimSpace(p.TitleLeaf));
      wikiDeployPlan plan;
      plan.Action = "purge";
      plan.Reset = true;
      plan.Unrecognized = !tracked.contains(p.TID);
      plan.Page.PageID = base::Sprintf("%s:reset-topic-%d", ns, p.TID);
      plan.Page.Title = title;
      plan.Page.Namespace = ns;
      plan.Entry.Title = std::move(title);
      plan.Entry.Namespace = ns;
      plan.Entry.TID = p.TID;
      plan.Entry.CID = cid;
      reset.Unrecognized += plan.Unrecognized ? 1 : 0;
      reset.Purges.push_back(std::move(plan));
    }
  }
  reset.Count = static_cast<int64_t>(reset.Purges.size());
  return reset;
}

}  // namespace kilncraft::wikideploy
