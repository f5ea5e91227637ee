// The records the deployer's steps hand each other: local pages, page index
// entries, the deploy manifest and planned NodeBB actions, and the rule for
// which positions the steps' progress names (internal to the wiki package).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kilncraft::wikideploy {

// Whether progress names position `pos` (1-based) of `total`: the first,
// every hundredth and the last.
inline bool reportedPosition(size_t pos, size_t total) { return pos == 1 || pos % 100 == 0 || pos == total; }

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
  // "sent_hash": the managed hash of what the last write sent, when the
  // forum stored it in a form of its own (sameInForumForm; its hash is
  // RemoteHash); "" when the forum stores what was sent. A post of either
  // hash holds what the last write sent.
  std::string SentHash;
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

// A loaded manifest and the warning lines for standard error: one when the
// file could not be decoded (and an empty manifest stands in for it), else
// one for each entry that could not be decoded (and was left out).
struct loadedDeployManifest {
  wikiDeployManifest Manifest;
  std::vector<std::string> Warnings;
};

// One planned NodeBB action.
struct wikiDeployPlan {
  wikiDeployPage Page;
  wikiDeployManifestPage Entry;  // topic, post and category ids for the request
  std::string Action;            // "create", "update", "rename", "archive" or "purge"
  std::string Content;           // the text to write (create, update, archive)
  std::string Title;             // the new topic title (rename)
  std::string ReadHash;          // the managed hash of the post as the planner read it (update)
  bool Reset = false;            // a purge of the managed namespace reset
  bool Unrecognized = false;     // a reset purge of a topic the manifest did not track
};

}  // namespace kilncraft::wikideploy
