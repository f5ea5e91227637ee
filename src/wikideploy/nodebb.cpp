// The NodeBB client: the forum's REST API v3 and the lanthorn-wiki plugin.
#include <nlohmann/json.hpp>

#include <set>

#include "base/duration.hpp"
#include "base/format.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
#include "wikideploy/internal/keep.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/nodebb_response.hpp"

namespace kilncraft::wikideploy {

namespace {

using json = nlohmann::json;
using base::Errorf;
using base::Fail;

// Counts the first try too. `request` reads kPauses[n - 1] after failed attempt n, for n = 1 and
// 2, so raising this number needs another pause in the table.
constexpr int kAttempts = 3;
// The pause after the first and after the second failed attempt.
constexpr int64_t kPauses[] = {5 * base::kSecond, 15 * base::kSecond};
// The wiki plugin's endpoints.
constexpr std::string_view kPlugin = "/api/v3/plugins/lanthorn-wiki";
const std::string kEditLockPath = "/api/v3/plugins/lanthorn-wiki/edit-lock";
const std::string kMovePath = "/api/v3/plugins/lanthorn-wiki/page/move";
const std::string kTombstonePath = "/api/v3/plugins/lanthorn-wiki/page/tombstone";
const std::string kHardPurgePath = "/api/v3/plugins/lanthorn-wiki/page/hard-purge";
// Nesting no NodeBB answer reaches; deeper ones are refused, not walked.
constexpr size_t kMaxAnswerDepth = 512;

// Wrapped by failures that another attempt cannot mend.
const base::Error& errFinal() {
  static const base::Error e = base::Error::New("not retryable");
  return e;
}

// Ends a write whose lost answer the caller found applied after all.
const base::Error& errApplied() {
  static const base::Error e = base::Error::New("applied before its answer was lost");
  return e;
}

// Tells `attempt` which methods must not take a redirect for success.
bool isWrite(std::string_view method) { return method != "GET" && method != "HEAD"; }

// A request body: one compact JSON object written member by member.
class body {
 public:
  // Opens the object at once; `done` closes it, so every member has to be added before that call.
  body() : w_(out_) { w_.BeginObject(); }
  body& num(std::string_view key, int64_t v) {
    w_.Key(key);
    w_.Int(v);
    return *this;
  }
  body& text(std::string_view key, std::string_view v) {
    w_.Key(key);
    w_.String(v);
    return *this;
  }
  // Left out when empty.
  body& optional(std::string_view key, std::string_view v) { return v.empty() ? *this : text(key, v); }
  // Call it once, last: a second call would write another closing brace. The reference points into
  // this body and dies with it.
  const std::string& done() {
    w_.EndObject();
    return out_;
  }

 private:
  // Declared before `w_`, which writes into it: members are built in this order, and the
  // constructor hands `out_` to the writer.
  std::string out_;
  jsonio::Writer w_;
};

}  // namespace

std::string nodeBBHTTPError::Error() const {
  return base::Sprintf("NodeBB %s %s failed: HTTP %d: %s", Method, Path, Status, Body);
}

// Null when the failure is not an HTTP answer of 400 or above, such as a timeout. The detail it
// looks for is attached in `attempt`.
const nodeBBHTTPError* asNodeBBHTTPError(const base::Error& err) { return err.As<nodeBBHTTPError>(); }

bool isNodeBBMissingResource(const base::Error& err) {
  const auto* h = asNodeBBHTTPError(err);
  return h != nullptr && (h->Status == 404 || h->Status == 410);
}

bool isNodeBBWikiPageUndeletable(const base::Error& err) {
  const auto* h = asNodeBBHTTPError(err);
  return h != nullptr && h->Status == 403;
}

// The status alone does not tell a collision from another bad request, so the answer's text
// decides. It is lowered first, so the phrases searched for must be in lower case.
bool isNodeBBWikiPageCollision(const base::Error& err) {
  const auto* h = asNodeBBHTTPError(err);
  if (h == nullptr || h->Status != 400) return false;
  const std::string body = base::ToLower(h->Body);
  return body.find("wiki page with this url already exists") != std::string::npos ||
         body.find("page-collision") != std::string::npos ||
         body.find("namespace-page-collision") != std::string::npos;
}

// An HTTP error is judged by its status alone, so a 500 or a 403 ends the request at once. Any
// other failure is tried again unless it wraps errFinal or names an invalid address; that includes
// an answer that does not parse.
bool isNodeBBRetryable(const base::Error& err) {
  if (const auto* h = asNodeBBHTTPError(err)) {
    return h->Status == 429 || h->Status == 502 || h->Status == 503 || h->Status == 504;
  }
  return !err.Is(errFinal()) && !err.Is(httpclient::ErrInvalidAddress());
}

// Trailing slashes are cut because each request path starts with one. Passing a sleeper replaces
// the real pauses between attempts; an empty one selects them.
nodeBBClient::nodeBBClient(std::string_view endpoint, std::string token, int64_t timeout_ns,
                           httpclient::Sleeper sleeper)
    : base_(base::TrimRight(endpoint, "/")),
      token_(std::move(token)),
      sleep_(sleeper ? std::move(sleeper) : httpclient::RealSleeper()),
      http_(std::make_unique<httpclient::Client>(httpclient::Options{.timeout_ns = timeout_ns, .idle_connections = 1})) {}

nodeBBClient::~nodeBBClient() = default;

// Makes one request and turns the outcome into JSON or an error; whether to try again is left to
// `request`, which reads that from the error.
base::Result<json> nodeBBClient::attempt(std::string_view method, const std::string& path, const std::string* body,
                                         answerUse use) const {
  httpclient::Request req;
  req.method = std::string(method);
  req.url = base_ + path;
  req.headers.push_back({"Authorization", "Bearer " + token_, true});
  req.headers.push_back({"Accept", "application/json"});
  if (body != nullptr) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = *body;
  }
  req.body_limit = response_limit_;
  auto resp = http_->Do(req);
  if (!resp) {
    if (!resp.error().Is(httpclient::ErrBodyTooLarge())) return Fail(resp.error());
    // Another attempt would read the same answer again.
    return Fail(base::Error::Wrapping(
        base::Sprintf("NodeBB %s %s failed: response body exceeds %d bytes", method, path, response_limit_),
        {resp.error(), errFinal()}));
  }
  // A redirect does not show that the write was made, so it is a failure, and errFinal keeps the
  // write from being sent again.
  if (isWrite(method) && resp->status >= 300 && resp->status < 400) {
    return Fail(base::Error::Wrapping(
        base::Sprintf("NodeBB %s %s failed: unexpected redirect HTTP %d", method, path, resp->status), {errFinal()}));
  }
  if (resp->status >= 400) {
    // The token is masked before the body enters the error, because both the error's text and its
    // detail carry the body onward.
    nodeBBHTTPError h{std::string(method), path, resp->status,
                      base::MaskSecrets(base::TrimSpace(resp->body), {token_})};
    // Built before the call below, since `h` is moved there and arguments have no fixed order of
    // evaluation.
    std::string text = h.Error();
    return Fail(base::Error::WithDetail(std::move(text), std::move(h)));
  }
  // A blank answer becomes null JSON even for `decoded`, so callers still have to check that the
  // fields they need came back.
  if (use == answerUse::ignored || base::IsBlank(resp->body)) return json();
  auto doc = jsonio::Parse(resp->body, {.max_depth = kMaxAnswerDepth});
  // The status already said the write succeeded. Failing over an unreadable body would make
  // `request` send the write again.
  if (!doc && use == answerUse::peeked) return json();
  if (!doc) return Fail(Errorf("parse NodeBB response: %w", doc.error()));
  return std::move(*doc);
}

// Tries up to kAttempts times: a failure at n = 1 waits 5 seconds, at n = 2 it waits 15, and at n
// = 3 the error is returned. `body` is read afresh through its pointer on each attempt, so
// `resend` may change the text before the next one.
base::Result<json> nodeBBClient::request(std::string_view method, const std::string& path, const std::string* body,
                                         answerUse use, const ResendCheck& resend) const {
  for (int n = 1;; ++n) {
    auto r = attempt(method, path, body, use);
    if (r || n == kAttempts || !isNodeBBRetryable(r.error())) return r;
    sleep_(kPauses[n - 1]);
    // Without a check the same request simply goes again. With one, its error ends the request,
    // false means the write had landed and gives errApplied, and true allows another attempt.
    if (!resend) continue;
    auto again = resend();
    if (!again) return Fail(again.error());
    if (!*again) return Fail(errApplied());
  }
}

base::Result<nodeBBPost> nodeBBClient::getPost(int64_t pid) const {
  auto v = request("GET", base::Sprintf("/api/v3/posts/%d", pid), nullptr, answerUse::decoded);
  if (!v) return Fail(v.error());
  return parseNodeBBPost(*v);
}

base::Result<nodeBBPost> nodeBBClient::getTopic(int64_t tid) const {
  auto v = request("GET", base::Sprintf("/api/v3/topics/%d", tid), nullptr, answerUse::decoded);
  if (!v) return Fail(v.error());
  nodeBBPost post = parseNodeBBPost(*v);
  // The caller's id fills in for an answer that names no topic; PID gets no such help and can
  // still be 0.
  if (post.TID == 0) post.TID = tid;
  return post;
}

// Follows the listing's cursors and gathers the pages without duplicates. Passing either limit is
// an error, not a shortened list, so a caller never takes part of a namespace for the whole.
base::Result<std::vector<nodeBBWikiPage>> nodeBBClient::listNamespacePagesWithQuery(int64_t cid,
                                                                                    std::string_view query) const {
  std::vector<nodeBBWikiPage> pages;
  std::set<std::string> seenPages, seenCursors;
  std::string cursor;
  for (int64_t sent = 0;; ++sent) {
    if (sent >= listing_limit_) {
      return Fail(Errorf("NodeBB wiki namespace %d listing exceeded %d requests", cid, listing_limit_));
    }
    std::string path = base::Sprintf("%s/namespace/%d/pages?limit=80", kPlugin, cid);
    if (!query.empty()) path += "&q=" + httpclient::QueryEscape(query);
    if (!cursor.empty()) path += "&after=" + httpclient::QueryEscape(cursor);
    auto v = request("GET", path, nullptr, answerUse::decoded);
    if (!v) return Fail(v.error());
    nodeBBWikiPageList list = parseNodeBBWikiPageList(*v);
    size_t added = 0;
    for (auto& p : list.Pages) {
      // A page without an identity cannot be compared with the others, so it is kept each time it
      // turns up.
      const std::string id = nodeBBWikiPageIdentity(p);
      if (!id.empty() && !seenPages.insert(id).second) continue;
      pages.push_back(std::move(p));
      ++added;
    }
    if (static_cast<int64_t>(pages.size()) > listing_page_limit_) {
      return Fail(Errorf("NodeBB wiki namespace %d listing exceeded %d pages", cid, listing_page_limit_));
    }
    if (!list.HasMore || list.NextCursor.empty()) break;
    // A cursor seen before would lead round in a circle: after A and B, a second A is caught here.
    // If that last answer brought no new page, the listing is taken as ended; if it did, the
    // listing cannot be trusted as complete and fails.
    if (list.NextCursor == cursor || seenCursors.contains(list.NextCursor)) {
      if (added == 0) break;
      return Fail(Errorf("NodeBB wiki namespace %d returned repeated pagination cursor %q", cid, list.NextCursor));
    }
    seenCursors.insert(list.NextCursor);
    cursor = std::move(list.NextCursor);
  }
  return pages;
}

base::Result<std::vector<nodeBBWikiPage>> nodeBBClient::listNamespacePages(int64_t cid) const {
  return listNamespacePagesWithQuery(cid, "");
}

base::Result<std::vector<nodeBBWikiPage>> nodeBBClient::searchNamespacePages(int64_t cid,
                                                                             std::string_view query) const {
  return listNamespacePagesWithQuery(cid, query);
}

// Gives the new post, or an empty optional when `resend` found the topic already made after a lost
// answer. In that case the ids were lost with the answer, and the caller has to find them by other
// means.
base::Result<std::optional<nodeBBPost>> nodeBBClient::createTopic(int64_t cid, std::string_view title,
                                                                  std::string_view content, std::string_view editNote,
                                                                  const ResendCheck& resend) const {
  body b;
  b.num("cid", cid).text("title", title).text("content", content).text("sourceContent", content);
  b.optional("_uid_note", editNote);
  auto v = request("POST", "/api/v3/topics", &b.done(), answerUse::decoded, resend);
  if (!v && v.error().Is(errApplied())) return std::optional<nodeBBPost>{};
  if (!v) return Fail(v.error());
  nodeBBPost post = parseNodeBBPost(*v);
  if (post.TID == 0 || post.PID == 0) {
    // A forum that took the request but refused it says why, whatever the
    // code of its status.
    return Fail(Errorf("NodeBB topic create response did not include tid and pid%s", answeredLine(post.Answer)));
  }
  return std::optional<nodeBBPost>(std::move(post));
}

// Takes an edit lock on the topic, then writes the post with the lock's token. Success means the
// write was accepted or the post was found to hold the content; an error message inside an
// accepted answer goes to `answered` for the caller to judge.
base::Status nodeBBClient::updatePost(int64_t tid, int64_t pid, std::string_view content, std::string_view editNote,
                                      std::string* answered) const {
  if (answered != nullptr) answered->clear();
  // The lock is taken per topic, so the topic is looked up from the post. If that gives 0 as well,
  // `acquireEditLock` refuses.
  if (tid == 0) {
    auto post = getPost(pid);
    if (!post) return Fail(post.error());
    tid = post->TID;
  }
  const auto payload = [&](const std::string& lock) {
    body b;
    b.text("content", content).text("sourceContent", content).optional("wikiEditLockToken", lock);
    b.optional("_uid_note", editNote);
    // Copied out, because `done` returns a reference into the local body.
    return std::string(b.done());
  };
  auto lock = acquireEditLock(tid);
  if (!lock) return Fail(lock.error());
  std::string sent = payload(*lock);
  // An attempt that got no answer (timed out, lost at a gateway) may have
  // been applied, and its edit lock spent with it: the post is read back
  // first, and a write it does not hold yet goes again under a new lock.
  const std::string path = base::Sprintf("/api/v3/posts/%d", pid);
  const ResendCheck resend = [&]() -> base::Result<bool> {
    auto post = getPost(pid);
    if (!post) {
      return Fail(Errorf("NodeBB PUT %s was not answered (timed out, or failed at a gateway), and reading the post "
                         "back failed: %w",
                         path, post.error()));
    }
    // Asked before comparability: a post that holds the content needs no second write. False ends
    // `request` with errApplied, which is turned into success below.
    if (holdsSent(*post, content)) return false;
    if (!comparablePost(*post)) {
      return Fail(Errorf("NodeBB PUT %s was not answered (timed out, or failed at a gateway), and the post cannot "
                         "be read back to see whether it was written; rerun the deploy",
                         path));
    }
    auto fresh = acquireEditLock(tid);
    if (!fresh) return Fail(fresh.error());
    // `request` holds a pointer to `sent`, so this assignment is what puts the new token into the
    // next attempt.
    sent = payload(*fresh);
    return true;
  };
  auto v = request("PUT", path, &sent, answerUse::peeked, resend);
  if (!v && v.error().Is(errApplied())) return {};
  if (!v) return Fail(v.error());
  if (answered != nullptr) *answered = nodeBBAnswerError(*v);
  return {};
}

// Has no resend check, so a failed request for a lock is simply repeated. It goes through
// `request` with attempts of its own, also when called from within the resend check of
// `updatePost`.
base::Result<std::string> nodeBBClient::acquireEditLock(int64_t tid) const {
  if (tid == 0) return Fail("NodeBB wiki post update requires a topic id for edit locking");
  body b;
  b.num("tid", tid);
  auto v = request("PUT", kEditLockPath, &b.done(), answerUse::decoded);
  if (!v) return Fail(v.error());
  std::string token = parseNodeBBEditLock(*v);
  if (token.empty()) {
    return Fail(Errorf("NodeBB wiki edit lock response for topic %d did not include token%s", tid,
                       answeredLine(nodeBBAnswerMessage(*v))));
  }
  return token;
}

base::Status nodeBBClient::renameWikiPage(int64_t tid, int64_t cid, std::string_view title) const {
  if (tid == 0 || cid == 0) return Fail("NodeBB wiki page rename requires topic id and category id");
  body b;
  b.num("tid", tid).num("cid", cid).text("title", title);
  auto v = request("PUT", kMovePath, &b.done(), answerUse::ignored);
  if (!v) return Fail(v.error());
  return {};
}

// Sends the tombstone first and the hard purge second, with the same payload. A failed tombstone
// returns before the DELETE is sent, and a 404 or 410 from either step counts as done.
base::Status nodeBBClient::purgeWikiPage(int64_t tid) const {
  if (tid == 0) return Fail("NodeBB wiki page purge requires topic id");
  body b;
  b.num("tid", tid);
  const std::string& payload = b.done();
  for (const auto& [method, step] : {std::pair{"PUT", &kTombstonePath}, std::pair{"DELETE", &kHardPurgePath}}) {
    auto v = request(method, *step, &payload, answerUse::ignored);
    if (!v) {
      // The page is gone already: nothing left to purge.
      if (isNodeBBMissingResource(v.error())) return {};
      return Fail(v.error());
    }
  }
  return {};
}

}  // namespace kilncraft::wikideploy
