// A fake NodeBB forum with its lanthorn-wiki plugin, for the wiki deployer's
// tests: a loopback server (FakeHttpServer) that plays scripted answers per
// method and request target and records every request.
//
//   testkit::FakeNodeBB forum;
//   forum.Script("GET", "/api/v3/posts/12", {{503}, {503}, {200, R"({"pid":12})"}});
//   forum.Answer("PUT", "/api/v3/plugins/lanthorn-wiki/edit-lock", R"({"token":"L"})");
//   ... point the client at forum.url() ...
//   EXPECT_EQ(forum.Count("GET", "/api/v3/posts/12"), 3u);
//
// Each request to a scripted target takes the next answer; the last one
// repeats. The target is the path with its query exactly as sent (escapes
// kept). A target without a script answers 404 with a NodeBB-style error,
// unless the fake plays a whole forum:
//
//   testkit::FakeNodeBB forum(true);
//   forum.AddTopic({.cid = 5, .title = "Cleave", .content = "...", .wikiPath = "/wiki/Feats/Cleave"});
//
// Then topics and their main posts live in memory: POST /api/v3/topics
// creates one; namespace listings and "q" searches are served from the
// topics (a search looks into titles, slugs and wikiPaths), one page of
// results per answer with "nextCursor" and "hasMore";
// a post update needs the token of the topic's last edit lock; move,
// tombstone and hard purge work. Scripts still come first; a scripted
// answer of status 0 leaves the request to the forum.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/fake_http.hpp"

namespace kilncraft::testkit {

// One topic of the forum (its main post included).
struct FakeWikiTopic {
  int64_t tid = 0;  // 0: the next free id
  int64_t pid = 0;  // 0: the next free id
  int64_t cid = 0;
  std::string title;
  std::string content;  // the post's source content (also its "content")
  std::string wikiPath;
  std::string canonicalPath;
  std::string slug;
  std::string titleLeaf;
  bool listed = true;   // false: only searches find it, until a post update
  // Other categories whose listings show it too, as a stale plugin index
  // does after a moderator moved the topic (the listing names its "cid").
  std::vector<int64_t> alsoListedIn;
  std::string note;     // the last "_uid_note" written with the post
  bool tombstoned = false;
};

struct NodeBBAnswer {
  int status = 200;
  std::string body;
  int delay_ms = 0;  // wait this long before answering
  std::vector<std::pair<std::string, std::string>> headers;
  bool endless = false;  // send `body` over and over (FakeAnswer::endless)
  // The forum acts on the request, and its answer is lost on the way: the
  // client gets a gateway's 504 instead.
  bool lost = false;
  // The forum acts on the request, and the client gets this answer (its
  // status and body) instead of the forum's own.
  bool acted = false;
  // Runs when the request has arrived, before the forum acts and answers
  // (the client waits meanwhile): a test looks at what the deployer left
  // on disk at that instant, or changes the forum as a person would.
  std::function<void()> before;
};

// What a post read sends of the post.
enum class FakePostReads {
  Source,       // "content" and "sourceContent", both the stored text
  ContentOnly,  // "content" only: the stored text
  Rendered,     // "content" only: the stored text without its HTML comments
  Neither,      // no "content" and no "sourceContent"
  Empty,        // "content" only, empty: a rendering of nothing
};

// How a forum's sanitizer rewrites a written post's HTML before storing it
// (comments, and with them the markers, stay as they are).
enum class FakeHTMLRewrite {
  None,
  VoidSlash,     // "<br>" stored as "<br />"
  BlankInTags,   // a blank before each start tag's ">": "<p >"
  SingleQuotes,  // attribute values in '...' instead of "..."
  NFC,           // the text in Unicode NFC
  NFD,           // the text in Unicode NFD
  // Between tags (outside comments and tags): each "'" stored as "&#39;",
  // as "&apos;" or as "&#x27;", or "&#39;" and "&#34;" stored as the
  // characters they stand for.
  QuotesAsDecimal,
  QuotesAsNamed,
  QuotesAsHex,
  QuotesAsCharacters,
  Reindented,      // the white space between two block-level tags (table rows and cells among them) indented anew
  AttributesReordered,  // the attributes of each tag in reverse order
  // The rewrites below change the markup (the text stays).
  StrongForBold,   // "<b>" stored as "<strong>"
  LinksMarked,     // rel="nofollow ugc" class="plugin-link" added to each link ("<a ...>")
  LooseLinesInP,   // each line of text that begins with no tag put in a "<p>"
  // The blanks (spaces, tabs) just before each line's end dropped, comments
  // and <pre> included.
  TrailingBlanks,
};

// A managed wiki page: the page marker "page=<marker>", the managed region
// holding `body` and, when `manual` is not empty, a "user_bottom" manual
// section with that body at its end.
std::string ManagedWikiPage(const std::string& marker, const std::string& body, const std::string& manual = "");

class FakeNodeBB {
 public:
  // With `forum`, unscripted requests are served from the topics.
  explicit FakeNodeBB(bool forum = false);
  ~FakeNodeBB();
  FakeNodeBB(const FakeNodeBB&) = delete;
  FakeNodeBB& operator=(const FakeNodeBB&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT", no final "/".
  std::string url() const;

  // The answers of `method` requests to `target`, one per request, the
  // last repeating (replaces an earlier script of the same request).
  void Script(const std::string& method, const std::string& target, std::vector<NodeBBAnswer> answers);
  // One answer for every such request.
  void Answer(const std::string& method, const std::string& target, std::string body, int status = 200);

  // ---- the forum
  // Adds a topic; returns its id.
  int64_t AddTopic(FakeWikiTopic topic);
  // A topic not purged yet.
  std::optional<FakeWikiTopic> Topic(int64_t tid) const;
  // The topics not purged yet, by id.
  std::vector<FakeWikiTopic> Topics() const;
  // Changes a post on the forum (as a person editing it would).
  void EditPost(int64_t tid, std::string content);
  // Creates with this title answer 400 namespace-page-collision.
  void RefuseCreate(std::string title);
  // With `on`, a create whose title gives the slug of a topic of its
  // category answers 400 namespace-page-collision, as the plugin does
  // (the slug: the title lower-cased). Off by default: the plain forum
  // takes two topics of one title.
  void CollideBySlug(bool on);
  // The tombstone of this topic answers `status` (403: no privileges; 0
  // lets it succeed again).
  void RefuseDeletion(int64_t tid, int status = 403);
  // Requests without "Authorization: Bearer <token>" answer 401.
  void RequireToken(std::string token);
  // Plugin paths answer 404 "Not Found".
  void SetPluginAbsent(bool absent);
  // The most pages one listing answer holds (besides the "limit" asked).
  void SetListingPageSize(int n);
  // What post reads send (FakePostReads::Source by default).
  void SetPostReads(FakePostReads reads);
  // With `on`, a written post is stored with "&#39;" as "&apos;" and
  // "&#34;" as "&quot;", as some forums' sanitizers rewrite them.
  void RewriteEntities(bool on);
  // A written post is stored as `rewrite` makes it.
  void RewriteHTML(FakeHTMLRewrite rewrite);
  // A written post (both its fields) is stored as `rewrite` makes it, after
  // the rewrites above; an empty function stores it as they leave it.
  void RewriteStored(std::function<std::string(std::string)> rewrite);
  // Post reads show the stored text as `rewrite` makes it (what the post
  // holds is left as it is); an empty function shows it as stored.
  void RewriteReads(std::function<std::string(std::string)> rewrite);

  // Every request in arrival order, or only those of `method` to `target`.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& target) const;
  size_t Count(const std::string& method, const std::string& target) const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kilncraft::testkit
