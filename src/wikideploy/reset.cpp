// The managed namespace reset: a purge of every topic in the categories of
// the managed namespaces, whoever wrote it, but for the pages of the other
// namespaces (their manifest entries or their posts' markers say so).
#include <algorithm>
#include <functional>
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

// What the main post of a listed topic says of whose the topic is.
struct resetTopicRead {
  bool judged = true;   // false: its read cannot show markers (a rendering)
  std::string outside;  // the page outside the reset (sorted in `reset`) whose marker it carries
};

// Reads the main post of topic `tid`. A topic or post that is gone is
// judged (nothing outside the reset holds it); a post whose read carries
// no text is refused: its marker cannot be seen, and nothing can be read.
base::Result<resetTopicRead> readResetTopic(const nodeBBClient& client, const std::vector<std::string>& reset,
                                            int64_t tid) {
  auto topic = client.getTopic(tid);
  if (!topic) {
    if (isNodeBBMissingResource(topic.error())) return resetTopicRead{};
    return base::Fail(base::Errorf("managed namespace reset: read NodeBB topic %d: %w", tid, topic.error()));
  }
  if (topic->PID == 0) return resetTopicRead{};
  auto post = client.getPost(topic->PID);
  if (!post) {
    if (isNodeBBMissingResource(post.error())) return resetTopicRead{};
    return base::Fail(base::Errorf("managed namespace reset: read NodeBB post %d of topic %d: %w", topic->PID, tid,
                                   post.error()));
  }
  if (!readablePost(*post)) {
    return base::Fail(base::Errorf("managed namespace reset: NodeBB post %d cannot be read back (the forum's answer "
                                   "holds neither its content nor its source content); refusing to purge its topic "
                                   "%d, whose page marker cannot be seen%s",
                                   topic->PID, tid, answeredLine(post->Answer)));
  }
  if (!comparablePost(*post)) return resetTopicRead{.judged = false};
  std::string id = extractWikiPageID(post->Content);
  if (id.empty() || std::binary_search(reset.begin(), reset.end(), wikiPageNamespace(id))) return resetTopicRead{};
  return resetTopicRead{.outside = std::move(id)};
}

std::string joinedTopics(const std::vector<int64_t>& tids) {
  std::vector<std::string> out;
  out.reserve(tids.size());
  for (const int64_t tid : tids) out.push_back(std::to_string(tid));
  return base::JoinStrings(out, ", ");
}

// The reset purge of listed page `p` of namespace `ns` (category `cid`).
wikiDeployPlan resetPurge(const std::string& ns, int64_t cid, const nodeBBWikiPage& p, bool unrecognized) {
  std::string title(base::TrimSpace(p.Title));
  if (title.empty()) title = std::string(base::TrimSpace(p.TitleLeaf));
  wikiDeployPlan plan;
  plan.Action = "purge";
  plan.Reset = true;
  plan.Unrecognized = unrecognized;
  plan.Page.PageID = base::Sprintf("%s:reset-topic-%d", ns, p.TID);
  plan.Page.Title = title;
  plan.Page.Namespace = ns;
  plan.Entry.Title = std::move(title);
  plan.Entry.Namespace = ns;
  plan.Entry.TID = p.TID;
  plan.Entry.CID = cid;
  return plan;
}

// The listed topics whose posts cannot be judged and that no entry maps:
// left, each named, while the manifest maps listed topics of the reset
// (`mappedOwn`) to go by; with none, the reset is refused, naming them.
base::Status leaveUnjudged(const std::vector<int64_t>& unjudged, int64_t mappedOwn,
                           const std::function<void(const std::string&)>& report) {
  if (unjudged.empty()) return {};
  if (mappedOwn == 0) {
    // Nothing to go by: any of them may be another namespace's page.
    return base::Fail(base::Errorf(
        "managed namespace reset: NodeBB wiki topic(s) %s cannot be judged (the forum sends no source content and "
        "their content shows no marker of this deployer), and the deploy manifest maps no topic of the reset; "
        "refusing to purge anything, since any of them may be another namespace's page\n"
        "hint: rerun when the forum's post reads carry their source content, or with the deploy manifest of the "
        "last deploy",
        joinedTopics(unjudged)));
  }
  for (const int64_t tid : unjudged) {
    report(base::Sprintf("warning: managed namespace reset leaves NodeBB wiki topic %d: its post cannot be judged "
                         "(the forum sends no source content and its content shows no marker of this deployer), "
                         "and the deploy manifest maps it to no page of the reset",
                         tid));
  }
  return {};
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
  const std::function<void(const std::string&)> report = [&](const std::string& line) {
    if (progress) progress(line);
  };

  managedNamespaceReset reset;
  std::set<int64_t> planned;
  // Listed topics whose posts cannot be judged and that no entry maps; and
  // how many listed topics the manifest maps to pages of the reset.
  std::vector<int64_t> unjudged;
  int64_t mappedOwn = 0;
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
      auto read = readResetTopic(client, namespaces, p.TID);
      if (!read) return base::Fail(read.error());
      if (!read->outside.empty()) {
        report(base::Sprintf("warning: managed namespace reset leaves NodeBB wiki topic %d: its post carries the "
                             "marker of wiki page %q outside the reset",
                             p.TID, read->outside));
        continue;
      }
      // Past the topics of pages outside the reset, a topic the manifest
      // maps is a page of the reset's: purged by that record where its post
      // cannot be judged.
      const bool mapped = tracked.contains(p.TID);
      if (mapped) {
        ++mappedOwn;
      } else if (!read->judged) {
        // Neither another namespace's page nor the reset's own, as far as
        // anything shows: not purged.
        unjudged.push_back(p.TID);
        continue;
      }
      reset.Purges.push_back(resetPurge(ns, cid, p, !mapped));
      reset.Unrecognized += reset.Purges.back().Unrecognized ? 1 : 0;
    }
  }
  if (auto st = leaveUnjudged(unjudged, mappedOwn, report); !st) return base::Fail(st.error());
  reset.Count = static_cast<int64_t>(reset.Purges.size());
  return reset;
}

}  // namespace kilncraft::wikideploy
