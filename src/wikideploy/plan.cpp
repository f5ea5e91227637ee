// The deploy planner: one NodeBB action per page that needs one, and the
// deploy manifest that holds once those actions have run.
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "wikideploy/internal/adopt.hpp"
#include "wikideploy/internal/keep.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/nodebb_response.hpp"
#include "wikideploy/internal/plan.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/internal/reset.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy {

namespace {

using base::Errorf;
using base::Fail;

// A read of a page's post that failed, with the page named when the post
// is larger than an answer may be (no later run can read it either).
base::Error namedReadFailure(const wikiDeployPage& page, const base::Error& err) {
  if (!err.Is(httpclient::ErrBodyTooLarge())) return err;
  // A forum that sends both the post's content and its source content
  // answers with the post twice over.
  return Errorf("wiki page %q: %w\n"
                "hint: the answer holds the post twice when the forum sends both its content and its source "
                "content; raise NODEBB_MAX_RESPONSE_BYTES above twice the post's size, or shorten the page",
                page.PageID, err);
}

// Whether the post (managed hash `remote`) holds the forum's own form of
// `sending`: the last write sent that same managed region, and the forum
// stored it in markup of its own, which it still holds (recordRemoteHash
// recorded the pair).
bool heldInOwnForm(const wikiDeployManifestPage& e, const std::string& remote, std::string_view sending) {
  return !e.SentHash.empty() && e.RemoteHash == remote && e.SentHash == computeManagedHash(sending);
}

// Whether the post (managed hash `remote`) holds what the entry's last
// write sent: as the forum read it back, or as it was sent (a forum that
// showed its own form on a read, and then what it stores).
bool heldSinceLastWrite(const wikiDeployManifestPage& e, const std::string& remote) {
  return remote == e.RemoteHash || (!e.SentHash.empty() && remote == e.SentHash);
}

std::string ownFormWarning(const std::string& id, int64_t pid) {
  return base::Sprintf("warning: wiki page %q: NodeBB post %d holds it in markup of the forum's own (the text as "
                       "sent); nothing is sent for it while it is unchanged",
                       id, pid);
}

class planner {
 public:
  planner(const nodeBBClient& client, const ProgressFunc& progress, const WikiDeployOptions& options,
          WikiDeployResult& result)
      : client_(client), progress_(progress), options_(options), result_(result) {}

  base::Result<plannedNodeBBDeploy> run(const std::map<std::string, wikiDeployPage>& pages,
                                        const std::map<std::string, wikiDeployManifestPage>& oldIn) {
    std::map<std::string, wikiDeployManifestPage> kept;
    const auto* old = &oldIn;
    if (!options_.ResetManagedNamespaces) {
      // Before the first request: nothing is read or written when refused.
      if (auto st = refuseEmptyNamespaceStale(pages, oldIn, options_); !st) return Fail(st.error());
    }
    if (options_.ResetManagedNamespaces) {
      if (!options_.Create && !pages.empty()) {
        return Fail("wiki managed namespace reset requires --create so current generated pages can be recreated");
      }
      auto reset = planManagedNamespaceReset(oldIn, client_, progress_, options_);
      if (!reset) return Fail(reset.error());
      out_.Actions = std::move(reset->Purges);
      result_.Purged += reset->Count;
      result_.Stale += reset->Count;
      result_.NamespaceReset = reset->Count;
      result_.NamespaceResetUnrecognized = reset->Unrecognized;
      // Nothing is adopted and nothing of the reset namespaces is stale:
      // their pages are created anew. The entries of every other namespace
      // are carried over as they were, so their drift checks still hold.
      for (const auto& ns : managedResetNamespaces(options_)) {
        const auto c = options_.Categories.find(ns);
        if (c != options_.Categories.end() && c->second != 0) cache_[c->second] = nodeBBListing{};
      }
      kept = entriesOutsideReset(oldIn, options_);
      old = &kept;
    }
    if (auto st = claimMappedTopics(pages, *old); !st) return Fail(st.error());
    // Pages and old entries are both in byte order of their ids: one pass
    // over the two.
    size_t i = 0;
    auto held = old->begin();
    for (const auto& [id, page] : pages) {
      ++i;
      if (progress_ && reportedPosition(i, pages.size())) {
        progress_(base::Sprintf("Planning NodeBB wiki page %d/%d: %s", i, pages.size(), id));
      }
      while (held != old->end() && held->first < id) ++held;
      static const wikiDeployManifestPage kEmpty;
      const bool mapped = held != old->end() && held->first == id;
      if (auto st = planPage(page, mapped ? held->second : kEmpty); !st) return Fail(st.error());
    }
    if (auto st = planStale(pages, *old); !st) return Fail(st.error());
    return std::move(out_);
  }

 private:
  void add(const wikiDeployPage& page, const wikiDeployManifestPage& entry, std::string action, std::string content,
           std::string title = {}) {
    wikiDeployPlan p;
    p.Page = page;
    p.Entry = entry;
    p.Action = std::move(action);
    p.Content = std::move(content);
    p.Title = std::move(title);
    out_.Actions.push_back(std::move(p));
  }

  void report(const std::string& line) const {
    if (progress_) progress_(line);
  }

  // Each topic the old manifest maps to a local page, or to a live page of
  // a namespace this run leaves alone, is that page's: no other page adopts
  // it, and two pages mapping one topic are refused before anything is
  // written (each update would overwrite the other). A topic of a page no
  // longer generated may be taken over (a renamed row key).
  base::Status claimMappedTopics(const std::map<std::string, wikiDeployPage>& pages,
                                 const std::map<std::string, wikiDeployManifestPage>& old) {
    for (const auto& [id, entry] : old) {
      if (entry.TID == 0) continue;
      if (!pages.contains(id) && (collected(wikiPageNamespace(id)) || entry.Stale)) continue;
      const auto [it, fresh] = claimed_.try_emplace(entry.TID, id);
      if (!fresh) {
        // The way out names the file: its entry edited out, or the whole
        // file removed (every page is then adopted again).
        const std::string file = options_.ManifestPath.empty() ? "" : " " + options_.ManifestPath;
        return Fail(Errorf("wiki pages %q and %q both map NodeBB topic %d in the deploy manifest%s; remove the "
                           "entry that is wrong from it, or remove the manifest so that every page is adopted again",
                           it->second, id, entry.TID, file));
      }
    }
    return {};
  }

  base::Result<bool> adopt(const wikiDeployPage& page, wikiDeployManifestPage& entry) {
    auto found = adoptExistingNodeBBPage(entry.CID, cache_, client_, progress_, page);
    if (!found) return Fail(found.error());
    if (!found->Found) return false;
    const int64_t tid = found->Mapping.TID;
    if (const auto it = claimed_.find(tid); it != claimed_.end() && it->second != page.PageID) {
      // One topic per page: this page gets one of its own.
      report(base::Sprintf("warning: wiki page %q is not adopting NodeBB topic %d: wiki page %q maps it",
                           page.PageID, tid, it->second));
      return false;
    }
    claimed_[tid] = page.PageID;
    entry.TID = tid;
    entry.PID = found->Mapping.PID;
    entry.CID = found->Mapping.CID;
    return true;
  }

  // Reads the mapped post. A post that NodeBB reports missing, or that
  // belongs to another topic than the mapped one, drops the mapping: the
  // page is looked for again (nullopt when it is to be created).
  base::Result<std::optional<nodeBBPost>> readMappedPost(const wikiDeployPage& page, wikiDeployManifestPage& entry) {
    for (bool again = false;; again = true) {
      auto post = client_.getPost(entry.PID);
      if (post && (entry.TID == 0 || post->TID == 0 || post->TID == entry.TID)) return std::optional(std::move(*post));
      if (again) {
        if (!post) return Fail(namedReadFailure(page, post.error()));
        return Fail(Errorf("wiki page %q: NodeBB post %d belongs to topic %d, not to topic %d", page.PageID,
                           entry.PID, post->TID, entry.TID));
      }
      if (!post && !isNodeBBMissingResource(post.error())) return Fail(namedReadFailure(page, post.error()));
      if (post) {
        report(base::Sprintf("warning: wiki page %q: NodeBB post %d belongs to topic %d, not to the mapped topic %d; "
                             "the mapping is dropped",
                             page.PageID, entry.PID, post->TID, entry.TID));
      }
      // The mapped post is gone (or is another topic's): look for the page
      // again, else create it.
      entry.TID = 0;
      entry.PID = 0;
      if (entry.CID != 0) {
        if (auto found = adopt(page, entry); !found) return Fail(found.error());
      }
      if (entry.PID == 0) return std::optional<nodeBBPost>{};
    }
  }

  base::Status planPage(const wikiDeployPage& page, const wikiDeployManifestPage& old) {
    // The entry lives in the new manifest from here on; every change below
    // lands there.
    // Planned in ascending id order, each page after the ones before it.
    wikiDeployManifestPage& entry =
        out_.Manifest.Pages.insert_or_assign(out_.Manifest.Pages.end(), page.PageID, old)->second;
    entry.Hash = page.Hash;
    entry.LastSeenHash = page.Hash;
    entry.Title = page.Title;
    entry.TopicTitle = nodeBBTopicTitle(page.PageID, page.Title, page.Namespace, options_.TitlePrefixMinLength);
    entry.Namespace = page.Namespace;
    entry.Stale = false;
    if (entry.CID == 0) {
      const auto c = options_.Categories.find(page.Namespace);
      entry.CID = c == options_.Categories.end() ? 0 : c->second;
    }
    if (entry.PID == 0 && entry.CID != 0) {
      if (auto found = adopt(page, entry); !found) return Fail(found.error());
    }
    if (entry.PID == 0) return planCreate(page, entry);

    if (entry.TID != 0 && entry.CID != 0 &&
        shouldCheckRemoteTopicTitle(page.Title, entry.TopicTitle, options_.TitlePrefixMinLength, old)) {
      auto topic = findMappedRemoteTopic(client_, entry);
      if (!topic) return Fail(topic.error());
      if (*topic && titleNeedsRename((*topic)->Title, entry.TopicTitle)) {
        add(page, entry, "rename", "", entry.TopicTitle);
        ++result_.Renamed;
      }
    }
    if (old.Hash == page.Hash && old.SourceContentSynced) {
      ++result_.Skipped;
      if (!old.SentHash.empty()) report(ownFormWarning(page.PageID, entry.PID));
      return {};
    }

    auto read = readMappedPost(page, entry);
    if (!read) return Fail(read.error());
    if (!*read) return planCreate(page, entry);
    const nodeBBPost& post = **read;
    if (entry.TID == 0 && post.TID != 0) entry.TID = post.TID;
    return planUpdate(page, old, entry, post);
  }

  // Drift, then the merge: an update when the merged text is new. Every
  // test reads the post's effective content (its source when NodeBB sends
  // it, else its "content").
  base::Status planUpdate(const wikiDeployPage& page, const wikiDeployManifestPage& old, wikiDeployManifestPage& entry,
                          const nodeBBPost& post) {
    const std::string& content = post.Content;
    // Nothing is written over a post whose text the read did not carry.
    if (!readablePost(post)) return Fail(Errorf("wiki page %q: %w", page.PageID, unreadablePostError(post, entry.PID)));
    // Adopted in this run (no old mapping, or the old one was dropped).
    const bool adopted = entry.PID != old.PID;
    // A post this deployer wrote that reads back without what it wrote (a
    // rendering), and any post read as an empty rendering: a write could
    // neither be merged nor checked.
    if (emptyRendering(post) ||
        (!adopted && (old.SourceContentSynced || !old.RemoteHash.empty()) && !comparablePost(post))) {
      return Fail(Errorf("wiki page %q: %w", page.PageID, unjudgedPostError(entry.PID)));
    }
    std::string merged = mergeManagedContent(content, page.Content);
    const std::string remote = computeManagedHash(content);
    // The forum's own form of what the last write sent, as it stores it.
    const bool ownForm = !adopted && heldInOwnForm(old, remote, merged);
    // A remote region equal to the local page is synced already (a deploy
    // that failed after writing it left the manifest behind): no drift,
    // and its hash is the one to compare with next time.
    const bool synced = ownForm || remote == page.Hash || sameManagedRegion(content, page.Content);
    if (synced) entry.RemoteHash = remote;
    bool hashDrifted = !synced && (!old.RemoteHash.empty() ? !heldSinceLastWrite(old, remote)
                                                           : (!old.Hash.empty() && old.Hash != remote));
    // Without an old entry for the post, its own start marker tells
    // whether someone edited the managed region since it was written.
    if (adopted && !synced && managedRegionEdited(content)) hashDrifted = true;
    // What people wrote that the merge would drop (a manual section the
    // local page lacks or holds once where the post repeats it, text
    // outside every marker, a whole post this deployer never wrote) is
    // drift too: forced, it is kept.
    const bool dropping = dropsRemoteText(content, merged);
    if (hashDrifted || dropping) {
      ++result_.Drifted;
      result_.DriftedPages.push_back(page.PageID);
      if (!options_.Force) return {};
      if (dropping) merged = mergeKeepingRemoteText(content, page.Content);
    }
    // The same text as the forum stores it: nothing to write (never so
    // when the managed regions differ).
    if (old.SourceContentSynced && (merged == content || (synced && sameHTML(merged, content)) || ownForm)) {
      ++result_.Skipped;
      if (ownForm) report(ownFormWarning(page.PageID, entry.PID));
      return {};
    }
    ++result_.Updated;
    entry.SourceContentSynced = true;
    add(page, entry, "update", std::move(merged));
    out_.Actions.back().ReadHash = remote;
    return {};
  }

  base::Status planCreate(const wikiDeployPage& page, wikiDeployManifestPage& entry) {
    if (!options_.Create) {
      return Fail(Errorf("wiki page %q has no manifest post mapping; pass --create and --category %s=<cid> to create it",
                         page.PageID, page.Namespace));
    }
    if (entry.CID == 0) {
      return Fail(Errorf("wiki page %q requires --category %s=<cid> for creation", page.PageID, page.Namespace));
    }
    ++result_.Created;
    entry.SourceContentSynced = true;
    wikiDeployPage titled = page;
    titled.Title = entry.TopicTitle;
    add(titled, entry, "create", page.Content);
    return {};
  }

  // Entries of pages no longer generated, in page id order.
  base::Status planStale(const std::map<std::string, wikiDeployPage>& pages,
                         const std::map<std::string, wikiDeployManifestPage>& old) {
    const std::string& policy = options_.StalePolicy;
    auto local = pages.begin();  // both in byte order of their ids
    for (const auto& [id, oldEntry] : old) {
      while (local != pages.end() && local->first < id) ++local;
      if (local != pages.end() && local->first == id) continue;
      if (const auto live = claimed_.find(oldEntry.TID);
          oldEntry.TID != 0 && live != claimed_.end() && live->second != id) {
        // A live page of this run maps its topic now (a renamed row key
        // that kept its title): neither archived nor purged, and gone
        // from the manifest.
        report(base::Sprintf("warning: wiki page %q is no longer generated; its NodeBB topic %d is now wiki page "
                             "%q's (superseded: dropped from the manifest)",
                             id, oldEntry.TID, live->second));
        continue;
      }
      if (!collected(wikiPageNamespace(id))) {
        // A namespace this run did not look at: kept as it was.
        out_.Manifest.Pages[id] = oldEntry;
        continue;
      }
      wikiDeployManifestPage entry = oldEntry;
      entry.Stale = true;
      if (entry.Namespace.empty()) entry.Namespace = std::string(wikiPageNamespace(id));
      if (entry.Title.empty()) entry.Title = extractHTMLTitle("", id);
      ++result_.Stale;
      wikiDeployPage page;
      page.PageID = id;
      page.Title = entry.Title;
      page.Namespace = entry.Namespace;
      if (policy == "purge" && entry.TID == 0) {
        return Fail(Errorf("stale generated wiki page %q cannot be purged without tracked NodeBB topic id", id));
      }
      if (policy == "purge" || policy == "archive") {
        // Only a post that carries this page's marker is archived or
        // purged; any other is left alone, and the entry dropped. A post
        // whose read cannot show its markers is left too, and its entry
        // kept as it is, stale: a later run judges it.
        auto read = stalePost(id, entry, policy);
        if (!read) return Fail(read.error());
        if (read->verdict == staleVerdict::dropped) continue;
        if (read->verdict == staleVerdict::own) {
          if (entry.PID == 0) entry.PID = read->post.PID;
          if (policy == "purge") {
            ++result_.Purged;
            add(page, entry, "purge", "");
            continue;  // no entry in the new manifest
          }
          planArchive(page, entry, read->post);
        }
      }
      out_.Manifest.Pages[id] = std::move(entry);
    }
    return {};
  }

  // What the read of a stale entry's post says of whose the post is.
  enum class staleVerdict {
    own,       // it carries this page's marker: archived or purged
    dropped,   // its topic is gone, it is another topic's, or its source holds no marker of this page
    unjudged,  // its read cannot show markers (a rendering): left, and the entry kept
  };
  struct staleRead {
    staleVerdict verdict = staleVerdict::dropped;
    nodeBBPost post;  // for `own`
  };

  // Reads the post of a stale entry that is to be archived or purged
  // (`policy`), to show that it is the page's; a warning names the entry
  // of every other verdict.
  base::Result<staleRead> stalePost(const std::string& id, const wikiDeployManifestPage& entry,
                                    const std::string& policy) {
    const std::string done = policy + "d";  // "archived", "purged"
    const auto drop = [&](const std::string& why) {
      report(base::Sprintf("warning: stale wiki page %q: %s; not %s, and its entry is dropped from the deploy manifest",
                           id, why, done));
      return staleRead{};
    };
    int64_t pid = entry.PID;
    if (pid == 0) {
      auto topic = findMappedRemoteTopic(client_, entry);
      if (!topic) return Fail(Errorf("stale wiki page %q: read NodeBB topic %d: %w", id, entry.TID, topic.error()));
      if (!*topic || (*topic)->PID == 0) return drop(base::Sprintf("its NodeBB topic %d is gone", entry.TID));
      pid = (*topic)->PID;
    }
    auto post = client_.getPost(pid);
    if (!post) {
      if (isNodeBBMissingResource(post.error())) return drop(base::Sprintf("its NodeBB post %d is gone", pid));
      return Fail(Errorf("stale wiki page %q: read NodeBB post %d: %w", id, pid, post.error()));
    }
    if (!readablePost(*post)) return Fail(Errorf("stale wiki page %q: %w", id, unreadablePostError(*post, pid)));
    if (post->PID == 0) post->PID = pid;
    if (entry.TID != 0 && post->TID != 0 && post->TID != entry.TID) {
      return drop(base::Sprintf("NodeBB post %d belongs to topic %d, not to the mapped topic %d", pid, post->TID,
                                entry.TID));
    }
    if (!comparablePost(*post)) {
      // A rendering hides every marker: "none seen" is not "none there".
      report(base::Sprintf("warning: stale wiki page %q: NodeBB post %d cannot be judged (the forum sends no source "
                           "content and its content shows no marker of this deployer); not %s, and its entry is kept: "
                           "a run whose reads show the post's source %ss it",
                           id, pid, done, policy));
      return staleRead{.verdict = staleVerdict::unjudged};
    }
    if (const std::string holds = extractWikiPageID(post->Content); holds != id) {
      return drop(holds.empty() ? base::Sprintf("NodeBB post %d carries no page marker of this deployer", pid)
                                : base::Sprintf("NodeBB post %d carries the marker of wiki page %q", pid, holds));
    }
    return staleRead{.verdict = staleVerdict::own, .post = std::move(*post)};
  }

  // The archived page merged into the stale page's post as an update is:
  // the managed region replaced, what people wrote kept; a managed region
  // someone edited is drift.
  void planArchive(wikiDeployPage& page, wikiDeployManifestPage& entry, const nodeBBPost& post) {
    const std::string archived = renderArchivedWikiPage(page.PageID, entry.Title);
    const std::string hash = computeManagedHash(archived);
    const std::string& content = post.Content;
    const std::string remote = computeManagedHash(content);
    const bool synced = remote == hash || sameManagedRegion(content, archived);
    const bool drifted =
        !synced && (!entry.RemoteHash.empty() ? !heldSinceLastWrite(entry, remote) : managedRegionEdited(content));
    if (drifted) {
      ++result_.Drifted;
      result_.DriftedPages.push_back(page.PageID);
      if (!options_.Force) return;
    }
    std::string merged = mergeKeepingRemoteText(content, archived);
    // Archived already, in the forum's own markup.
    const bool ownForm = heldInOwnForm(entry, remote, merged);
    entry.Hash = hash;
    entry.ArchivedHash = hash;
    entry.SourceContentSynced = true;
    if (synced) entry.RemoteHash = remote;
    ++result_.Archived;
    if (ownForm) {
      report(ownFormWarning(page.PageID, entry.PID));
      return;
    }
    if (synced && sameHTML(merged, content)) return;  // archived already: nothing to write
    page.Content = std::move(merged);
    page.Hash = hash;
    add(page, entry, "archive", page.Content);
  }

  bool collected(std::string_view ns) const {
    if (!options_.CollectedNamespaces) return true;
    const auto& c = *options_.CollectedNamespaces;
    return std::find(c.begin(), c.end(), ns) != c.end();
  }

  const nodeBBClient& client_;
  const ProgressFunc& progress_;
  const WikiDeployOptions& options_;
  WikiDeployResult& result_;
  nodeBBListingCache cache_;
  // Topic id -> the local page that maps it in this run.
  std::map<int64_t, std::string> claimed_;
  plannedNodeBBDeploy out_;
};

}  // namespace

std::string normalizedWikiStalePolicy(std::string_view policy) {
  const std::string_view trimmed = base::TrimSpace(policy);
  return trimmed.empty() ? std::string("report") : std::string(trimmed);
}

base::Status refuseEmptyNamespaceStale(const std::map<std::string, wikiDeployPage>& pages,
                                       const std::map<std::string, wikiDeployManifestPage>& old,
                                       const WikiDeployOptions& options) {
  const std::string& policy = options.StalePolicy;
  if (policy != "archive" && policy != "purge") return {};
  // Namespace -> live manifest entries; -1 marks a namespace with local pages.
  std::map<std::string, int64_t, std::less<>> mapped;
  if (options.CollectedNamespaces) {
    for (const auto& ns : *options.CollectedNamespaces) mapped.try_emplace(ns, 0);
  }
  for (const auto& [id, entry] : old) {
    const std::string_view ns = wikiPageNamespace(id);
    auto it = mapped.find(ns);
    if (it == mapped.end()) {
      if (options.CollectedNamespaces) continue;
      it = mapped.emplace(std::string(ns), 0).first;
    }
    // Entries archived or reported stale before are no live pages.
    if (!entry.Stale) ++it->second;
  }
  for (const auto& [id, page] : pages) {
    if (auto it = mapped.find(wikiPageNamespace(id)); it != mapped.end()) it->second = -1;
  }
  for (const auto& [ns, n] : mapped) {
    if (n > 0) {
      return Fail(Errorf(
          "wiki namespace %q has no local pages but the deploy manifest maps %d; refusing to %s them (rebuild the "
          "wiki first)",
          ns, n, policy));
    }
  }
  return {};
}

base::Result<plannedNodeBBDeploy> planNodeBBDeploy(const std::map<std::string, wikiDeployPage>& pages,
                                                   const std::map<std::string, wikiDeployManifestPage>& old,
                                                   const nodeBBClient& client, const ProgressFunc& progress,
                                                   const WikiDeployOptions& options, WikiDeployResult& result) {
  return planner(client, progress, options, result).run(pages, old);
}

bool shouldCheckRemoteTopicTitle(std::string_view pageTitle, std::string_view newTopicTitle, int64_t minimum,
                                 const wikiDeployManifestPage& old) {
  if (const std::string_view recorded = base::TrimSpace(old.TopicTitle); !recorded.empty()) {
    return recorded != base::TrimSpace(newTopicTitle);
  }
  const uint64_t n = base::utf8::RuneCount(base::TrimSpace(pageTitle));
  if (n == 0) return false;
  if (n < 5) return true;
  return static_cast<int64_t>(n) < minimum;
}

bool titleNeedsRename(std::string_view remoteTitle, std::string_view newTopicTitle) {
  const std::string_view a = base::TrimSpace(remoteTitle);
  const std::string_view b = base::TrimSpace(newTopicTitle);
  return !a.empty() && !b.empty() && a != b;
}

base::Result<std::optional<nodeBBPost>> findMappedRemoteTopic(const nodeBBClient& client,
                                                              const wikiDeployManifestPage& entry) {
  auto topic = client.getTopic(entry.TID);
  if (!topic) {
    if (isNodeBBMissingResource(topic.error())) return std::optional<nodeBBPost>{};
    return Fail(topic.error());
  }
  return std::optional<nodeBBPost>(std::move(*topic));
}

}  // namespace kilncraft::wikideploy
