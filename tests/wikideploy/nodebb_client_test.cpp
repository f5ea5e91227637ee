/*
 * Drives the NodeBB client over HTTP against a fake forum and checks both sides: what the caller
 * gets back and which requests the forum logged. A test sets answers by method and target, calls
 * the client, then compares results, error texts, request bodies and the recorded pauses. The
 * cases run from retries, size limits and redirects through paged listings to topic creation,
 * locked updates, purges and collision detection. Answers and the request log persist within a
 * test, so later steps replace an answer or clear the log before counting again.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "base/duration.hpp"
#include "base/format.hpp"
#include "kit/fake_nodebb.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/nodebb_response.hpp"

namespace kilncraft::wikideploy {
namespace {

using testkit::FakeNodeBB;
using testkit::NodeBBAnswer;

// A distinctive value, so that finding it in an error text can only mean the client let it
// through.
const std::string kToken = "tok-5ecret-8e4f";
// The fake matches the target with its query, so the page size and the order of parameters are
// part of what the listing tests check.
const std::string kPages = "/api/v3/plugins/lanthorn-wiki/namespace/5/pages?limit=80";
const std::string kLock = "/api/v3/plugins/lanthorn-wiki/edit-lock";
const std::string kTombstone = "/api/v3/plugins/lanthorn-wiki/page/tombstone";
const std::string kHardPurge = "/api/v3/plugins/lanthorn-wiki/page/hard-purge";

// A client whose pauses are recorded instead of slept.
struct Harness {
  // The order of the members matters: the client is declared last and so destroyed first, while
  // the forum and the pause list it uses still exist. Its pause callback holds this, so a Harness
  // must not be copied or moved.
  FakeNodeBB forum;
  std::vector<int64_t> pauses;
  std::unique_ptr<nodeBBClient> client;
  // An empty endpoint means the harness's own forum; another one is given to test a dead port or
  // an unsupported scheme.
  explicit Harness(int64_t timeout = 5 * base::kSecond, std::string endpoint = "") {
    client = std::make_unique<nodeBBClient>(endpoint.empty() ? forum.url() : endpoint, kToken, timeout,
                                            [this](int64_t ns) { pauses.push_back(ns); });
  }
};

void ExpectNoToken(const base::Error& e) { EXPECT_EQ(e.text().find(kToken), std::string::npos) << e.text(); }

// Waits (bounded) until the forum has logged `n` requests: a request the
// client gave up on is logged only once its slow answer is done.
void AwaitRequests(const FakeNodeBB& forum, size_t n) {
  // Gives up after 300 waits of 10 ms, about 3 seconds, without failing; the caller's own count
  // check then reports the shortfall.
  for (int i = 0; i < 300 && forum.Requests().size() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(NodeBBClient, RetriesTransientAnswersWithTheSameBody) {
  // Two pauses, 5 s and then 15 s, mean three attempts in all.
  const std::vector<int64_t> backoff = {5 * base::kSecond, 15 * base::kSecond};
  for (const int status : {503, 429, 502, 504}) {
    Harness h;
    // The tid comes as a string and the pid as a number; both forms must be read as integers.
    h.forum.Script("POST", "/api/v3/topics",
                   {{status, "busy"}, {status, "busy"}, {200, R"({"response":{"tid":"7","pid":9}})"}});
    auto post = h.client->createTopic(5, "T", "<p>a & b</p>", "note");
    ASSERT_TRUE(post) << post.error().text();
    EXPECT_EQ((*post)->TID, 7);
    EXPECT_EQ((*post)->PID, 9);
    const auto reqs = h.forum.Requests();
    ASSERT_EQ(reqs.size(), 3u) << status;
    // A retry must repeat the write exactly, so the body may not change between attempts.
    for (const auto& r : reqs) EXPECT_EQ(r.body, reqs[0].body);
    EXPECT_EQ(h.pauses, backoff) << status;
  }
}

TEST(NodeBBClient, FailuresThatAreNotRetried) {
  Harness h;
  // The spaces and the newline around the body are there to show that it is trimmed, both in the
  // message and in the typed error.
  h.forum.Answer("GET", "/api/v3/posts/12", "  boom\n", 500);
  auto r = h.client->getPost(12);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "NodeBB GET /api/v3/posts/12 failed: HTTP 500: boom");
  const nodeBBHTTPError* http = asNodeBBHTTPError(r.error());
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->Status, 500);
  EXPECT_EQ(http->Body, "boom");
  EXPECT_FALSE(isNodeBBMissingResource(r.error()));
  EXPECT_EQ(h.forum.Count("GET", "/api/v3/posts/12"), 1u);

  for (const int status : {404, 410}) {
    h.forum.ClearRequests();
    h.forum.Answer("GET", "/api/v3/topics/3", "{}", status);
    auto t = h.client->getTopic(3);
    ASSERT_FALSE(t);
    // The error is wrapped first, as a caller would do, so the check must look through the chain
    // and not only at the outermost error.
    EXPECT_TRUE(isNodeBBMissingResource(base::Errorf("plan: %w", t.error()))) << status;
    EXPECT_EQ(h.forum.Requests().size(), 1u);
  }
  EXPECT_TRUE(h.pauses.empty());

  // 403 is what a protected page answers a reset purge.
  h.forum.Answer("PUT", kTombstone, "forbidden", 403);
  // The refusal comes from the tombstone request, the first of a purge's two steps.
  auto p = h.client->purgeWikiPage(8);
  ASSERT_FALSE(p);
  EXPECT_TRUE(isNodeBBWikiPageUndeletable(p.error()));
  EXPECT_FALSE(isNodeBBRetryable(p.error()));
}

TEST(NodeBBClient, AnswersAboveTheLimitFailAtOnce) {
  // An answer longer than the limit, endless or not, of any status, fails
  // its request at once, naming it; one at the limit is read.
  constexpr int64_t kLimit = 4096;
  // The JSON around the filler takes 23 bytes, 21 before it and 2 after, so 4096 - 23 = 4073
  // filler bytes make the answer exactly as long as the limit. Changing the wrapper means changing
  // the 23, which the next assertion guards.
  const std::string at_limit = R"({"pid":12,"content":")" + std::string(kLimit - 23, 'x') + R"("})";
  ASSERT_EQ(static_cast<int64_t>(at_limit.size()), kLimit);
  struct Case {
    const char* name;
    NodeBBAnswer answer;
    std::string error;  // "": read
  };
  const std::string failed = "NodeBB GET /api/v3/posts/12 failed: response body exceeds 4096 bytes";
  // The 503 and 404 rows show that the limit outranks the status: a busy answer would otherwise be
  // retried and a missing one reported as such. The busy body also carries the token, which must
  // not reach the error.
  const Case cases[] = {
      {"endless", {.status = 200, .body = R"({"pid":12,"content":")", .endless = true}, failed},
      {"one byte over", {.status = 200, .body = at_limit + " "}, failed},
      {"endless busy answer", {.status = 503, .body = "busy " + kToken, .endless = true}, failed},
      {"endless missing answer", {.status = 404, .body = "gone", .endless = true}, failed},
      {"at the limit", {.status = 200, .body = at_limit}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.client->setResponseLimit(kLimit);
    h.forum.Script("GET", "/api/v3/posts/12", {c.answer});
    auto r = h.client->getPost(12);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->PID, 12);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_FALSE(isNodeBBRetryable(r.error()));
    // An oversized answer is no HTTP status error, so code that looks for a status finds none.
    EXPECT_EQ(asNodeBBHTTPError(r.error()), nullptr);
    ExpectNoToken(r.error());
    EXPECT_EQ(h.forum.Count("GET", "/api/v3/posts/12"), 1u);
    EXPECT_TRUE(h.pauses.empty());
  }
  // A listing's page of results is one such answer.
  Harness h;
  h.client->setResponseLimit(kLimit);
  h.forum.Script("GET", kPages, {{.status = 200, .body = R"({"pages":[)", .endless = true}});
  auto pages = h.client->listNamespacePages(5);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().text(), "NodeBB GET " + kPages + " failed: response body exceeds 4096 bytes");
}

TEST(NodeBBClient, UndecodableAndBlankSuccessAnswers) {
  Harness h;
  // A success status with a body that is not JSON is treated as transient: three requests and two
  // pauses before the parse error is reported.
  h.forum.Answer("GET", "/api/v3/posts/12", "<html>");
  auto r = h.client->getPost(12);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "parse NodeBB response: invalid character '<' looking for beginning of value");
  EXPECT_EQ(h.forum.Requests().size(), 3u);
  EXPECT_EQ(h.pauses.size(), 2u);

  // A body of white space alone is not a parse failure: it gives a default post after a single
  // request, with no retry.
  h.forum.Answer("GET", "/api/v3/posts/13", " \n\t");
  auto blank = h.client->getPost(13);
  ASSERT_TRUE(blank) << blank.error().text();
  EXPECT_EQ(*blank, nodeBBPost{});
  EXPECT_EQ(h.forum.Count("GET", "/api/v3/posts/13"), 1u);

  // A write whose answer is not read ignores its body.
  h.forum.Answer("PUT", "/api/v3/plugins/lanthorn-wiki/page/move", "<html>");
  EXPECT_TRUE(h.client->renameWikiPage(4, 5, "New"));
}

TEST(NodeBBClient, TransportFailuresAreRetriedThenReported) {
  // The inner block ends the fake's life, which leaves a port number where no forum is listening
  // any more.
  int closed = 0;
  {
    FakeNodeBB gone;
    closed = gone.port();
  }
  Harness h(5 * base::kSecond, "http://127.0.0.1:" + std::to_string(closed));
  auto r = h.client->getPost(1);
  ASSERT_FALSE(r);
  // A find from the end limited to position 0 is a prefix test. What follows the colon is the
  // network layer's own wording and is left open.
  EXPECT_EQ(r.error().text().rfind("GET \"http://127.0.0.1:" + std::to_string(closed) + "/api/v3/posts/1\": ", 0), 0u)
      << r.error().text();
  EXPECT_EQ(h.pauses.size(), 2u);
  ExpectNoToken(r.error());

  // The answer is delayed by 600 against a client timeout of 200 ms, so each of the three attempts
  // times out.
  Harness slow(200 * base::kMillisecond);
  slow.forum.Script("GET", "/api/v3/posts/2", {{200, R"({"pid":2})", 600}});
  auto t = slow.client->getPost(2);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Is(httpclient::ErrTimeout())) << t.error().text();
  EXPECT_EQ(slow.pauses.size(), 2u);
  // The client gives up before the fake has logged its last request; counting without this wait
  // could see fewer than three.
  AwaitRequests(slow.forum, 3);
  EXPECT_EQ(slow.forum.Count("GET", "/api/v3/posts/2"), 3u);
  ExpectNoToken(t.error());
}

TEST(NodeBBClient, OnlyHttpAndHttpsAndNoRedirectedWrites) {
  // An unsupported scheme cannot get better with time, so it must fail without a pause, unlike the
  // dead port above.
  Harness ftp(5 * base::kSecond, "ftp://127.0.0.1:21");
  auto r = ftp.client->getPost(1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(httpclient::ErrInvalidAddress())) << r.error().text();
  EXPECT_TRUE(ftp.pauses.empty());

  // A write answered with a redirect wrote nothing: fail at once.
  Harness h;
  for (const int status : {301, 302, 307, 308}) {
    h.forum.ClearRequests();
    // The target is on the same forum, so a redirect that was followed would show up as a second
    // request in its log.
    h.forum.Script("POST", "/api/v3/topics", {{status, "", 0, {{"Location", h.forum.url() + "/elsewhere"}}}});
    auto c = h.client->createTopic(5, "T", "C", "");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), "NodeBB POST /api/v3/topics failed: unexpected redirect HTTP " + std::to_string(status));
    EXPECT_EQ(h.forum.Requests().size(), 1u);
    EXPECT_FALSE(isNodeBBRetryable(c.error()));
  }
  // A 303 is refused too, even without a Location, and the purge stops there with no second step.
  h.forum.Script("PUT", kTombstone, {{303, ""}});
  auto p = h.client->purgeWikiPage(4);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "NodeBB PUT " + kTombstone + " failed: unexpected redirect HTTP 303");
  EXPECT_TRUE(h.pauses.empty());

  // A read follows; the token stays with the first origin.
  FakeNodeBB mirror;
  // The mirror listens on another port and is therefore another origin, so the redirected read
  // must arrive there without the Authorization header.
  mirror.Answer("GET", "/api/v3/posts/6", R"({"pid":6,"tid":2})");
  h.forum.Script("GET", "/api/v3/posts/6", {{302, "", 0, {{"Location", mirror.url() + "/api/v3/posts/6"}}}});
  auto g = h.client->getPost(6);
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(g->PID, 6);
  ASSERT_EQ(mirror.Requests().size(), 1u);
  EXPECT_EQ(mirror.Requests()[0].Header("Authorization"), std::nullopt);
}

TEST(NodeBBClient, HeadersEndpointAndTokenSecrecy) {
  FakeNodeBB forum;
  // Both trailing slashes must be dropped, otherwise the target checked below would start with
  // more than one.
  nodeBBClient client(forum.url() + "//", kToken, 5 * base::kSecond, [](int64_t) {});
  EXPECT_EQ(client.baseURL(), forum.url());
  forum.Answer("GET", "/api/v3/posts/1", R"({"pid":1})");
  forum.Answer("PUT", "/api/v3/plugins/lanthorn-wiki/page/move", "{}");
  ASSERT_TRUE(client.getPost(1));
  ASSERT_TRUE(client.renameWikiPage(3, 5, "T"));
  const auto reqs = forum.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v3/posts/1");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(r.Header("Accept"), "application/json");
  }
  // A read has no body and so names no content type; a write does.
  EXPECT_EQ(reqs[0].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"tid":3,"cid":5,"title":"T"})");

  // A forum that echoes the request back does not get the token into our errors.
  forum.Answer("GET", "/api/v3/posts/2", "bad header Authorization: Bearer " + kToken, 400);
  auto r = client.getPost(2);
  ASSERT_FALSE(r);
  // The rest of the echoed text stays readable; just the token is replaced by a marker.
  EXPECT_EQ(r.error().text(), "NodeBB GET /api/v3/posts/2 failed: HTTP 400: bad header Authorization: Bearer <set>");
}

TEST(NodeBBClient, ListingFollowsCursorsAndKeepsEachTopicOnce) {
  Harness h;
  // Query values are form-encoded: in "a b&c" the space becomes + and the ampersand %26. The
  // cursor "c 1/2" is encoded the same way, to c+1%2F2, and the search text must be sent again
  // with it.
  const std::string first = kPages + "&q=a+b%26c";
  const std::string second = first + "&after=c+1%2F2";
  // This page is wrapped in "response" and the next is not; both shapes must be read. The string
  // tid "2" counts as 2, and the bare 7 is no page and is skipped.
  h.forum.Answer("GET", first, R"({"response":{"pages":[
      {"tid":1,"title":"One"},
      {"tid":"2","title":"Two"},
      {"title":"no tid","wikiPath":" /Feats/Axe "},
      {},
      {},
      7
    ],"nextCursor":"c 1/2","hasMore":true}})");
  // Topic 2 repeats by its tid, and /feats/axe repeats " /Feats/Axe " once trimmed and compared
  // without case, so only topic 3 is new. The empty cursor ends the listing although hasMore says
  // true.
  h.forum.Answer("GET", second, R"({"pages":[
      {"tid":2,"title":"Two again"},
      {"tid":3,"titleLeaf":"Three"},
      {"wiki_path":"/feats/axe"}
    ],"next_cursor":"","hasMore":"true"})");
  auto pages = h.client->searchNamespacePages(5, "a b&c");
  ASSERT_TRUE(pages) << pages.error().text();
  std::vector<std::string> got;
  for (const auto& p : *pages) got.push_back(std::to_string(p.TID) + ":" + p.Title + p.TitleLeaf + p.WikiPath);
  // Entries without tid and path have nothing to be compared by, so both empty ones are kept. A
  // page seen twice keeps its first form: "Two", not "Two again".
  EXPECT_EQ(got, (std::vector<std::string>{"1:One", "2:Two", "0:no tid /Feats/Axe ", "0:", "0:", "3:Three"}));
  EXPECT_EQ(h.forum.Count("GET", second), 1u);
}

TEST(NodeBBClient, ListingEndsOnRepeatedCursorsAndRunawayPlugins) {
  Harness h;
  const std::string after = kPages + "&after=c1";
  h.forum.Answer("GET", kPages, R"({"pages":[{"tid":1}],"nextCursor":"c1","hasMore":true})");
  // The same cursor again, nothing new: the listing is complete.
  h.forum.Answer("GET", after, R"({"pages":[{"tid":1}],"nextCursor":"c1","hasMore":true})");
  auto pages = h.client->listNamespacePages(5);
  ASSERT_TRUE(pages) << pages.error().text();
  EXPECT_EQ(pages->size(), 1u);

  // The same cursor with a new page would lose pages: refuse.
  h.forum.Answer("GET", after, R"({"pages":[{"tid":2}],"nextCursor":"c1","hasMore":true})");
  // What decides between finishing and refusing is whether the repeated cursor came with a new
  // page: topic 1 was already known, topic 2 is not.
  pages = h.client->listNamespacePages(5);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().text(), "NodeBB wiki namespace 5 returned repeated pagination cursor \"c1\"");

  // A new cursor on every answer stops at the request limit, or earlier at
  // the page limit.
  h.client->setListingLimits(3, 100);
  // Answer i holds topic 10 + i and points to cursor ci, so neither topics nor cursors repeat.
  // There is one answer more than the request limit allows, so the limit ends the listing and not
  // a lack of answers.
  for (int i = 1; i <= 4; ++i) {
    const std::string target = i == 1 ? kPages : kPages + "&after=c" + std::to_string(i - 1);
    h.forum.Answer("GET", target,
                   R"({"pages":[{"tid":)" + std::to_string(10 + i) + R"(}],"nextCursor":"c)" + std::to_string(i) +
                       R"(","hasMore":true})");
  }
  h.forum.ClearRequests();
  pages = h.client->listNamespacePages(5);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().text(), "NodeBB wiki namespace 5 listing exceeded 3 requests");
  EXPECT_EQ(h.forum.Requests().size(), 3u);
  // The first answer brings one page, which is still within the limit; the second makes it two and
  // fails, hence two requests.
  h.client->setListingLimits(100, 1);
  h.forum.ClearRequests();
  pages = h.client->listNamespacePages(5);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().text(), "NodeBB wiki namespace 5 listing exceeded 1 pages");
  EXPECT_EQ(h.forum.Requests().size(), 2u);
}

TEST(NodeBBClient, CreateTopic) {
  Harness h;
  h.forum.Answer("POST", "/api/v3/topics", R"({"response":{"tid":"7","pid":9}})");
  auto post = h.client->createTopic(5, "T", "<p>x & \"y\"</p>", "");
  ASSERT_TRUE(post) << post.error().text();
  EXPECT_EQ((*post)->TID, 7);
  EXPECT_EQ((*post)->PID, 9);
  auto reqs = h.forum.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body,
            R"({"cid":5,"title":"T","content":"\u003cp\u003ex \u0026 \"y\"\u003c/p\u003e",)"
            R"("sourceContent":"\u003cp\u003ex \u0026 \"y\"\u003c/p\u003e"})");
  h.forum.ClearRequests();
  ASSERT_TRUE(h.client->createTopic(5, "T", "C", "Deploy (v1)"));
  EXPECT_EQ(h.forum.Requests().at(0).body,
            R"j({"cid":5,"title":"T","content":"C","sourceContent":"C","_uid_note":"Deploy (v1)"})j");

  // A success status alone does not count as a created topic; without both ids the call must fail.
  h.forum.Answer("POST", "/api/v3/topics", "{}");
  post = h.client->createTopic(5, "T", "C", "");
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().text(), "NodeBB topic create response did not include tid and pid");
  // A forum that took the request and refused it says why.
  h.forum.Answer("POST", "/api/v3/topics", R"({"status":{"code":"error","message":"[[error:title-too-long]]"}})");
  post = h.client->createTopic(5, "T", "C", "");
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().text(), "NodeBB topic create response did not include tid and pid\nthe forum answered "
                                 "\"[[error:title-too-long]]\" (status \"error\")");
  // So does one whose status says ok.
  h.forum.Answer("POST", "/api/v3/topics",
                 R"({"status":{"code":"ok","message":"[[error:invalid-data]]"},"response":{}})");
  post = h.client->createTopic(5, "T", "C", "");
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().text(), "NodeBB topic create response did not include tid and pid\nthe forum answered "
                                 "\"[[error:invalid-data]]\" (status \"ok\")");
}

TEST(NodeBBClient, UpdatePostTakesTheEditLock) {
  Harness h;
  // The token sits two levels deep here, so the client has to unwrap nested "response" objects to
  // find it.
  h.forum.Answer("PUT", kLock, R"({"response":{"response":{"token":"L"}}})");
  h.forum.Answer("PUT", "/api/v3/posts/9", "{}");
  // Starts non-empty to show that an update whose answer names no error clears the caller's
  // string.
  std::string answered = "left over";
  ASSERT_TRUE(h.client->updatePost(4, 9, "C", "N", &answered));
  EXPECT_EQ(answered, "");
  // The lock has to come first, because the token from its answer is part of the post's body.
  auto reqs = h.forum.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, kLock);
  EXPECT_EQ(reqs[0].body, R"({"tid":4})");
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].target, "/api/v3/posts/9");
  EXPECT_EQ(reqs[1].body, R"({"content":"C","sourceContent":"C","wikiEditLockToken":"L","_uid_note":"N"})");

  // Without a topic id the post names it.
  h.forum.ClearRequests();
  h.forum.Answer("GET", "/api/v3/posts/9", R"({"response":{"pid":9,"tid":"4"}})");
  // With topic id 0 the client reads the post to learn its topic, so three requests go out: read,
  // lock, write.
  ASSERT_TRUE(h.client->updatePost(0, 9, "C", ""));
  reqs = h.forum.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /api/v3/posts/9");
  EXPECT_EQ(reqs[1].body, R"({"tid":4})");
  EXPECT_EQ(reqs[2].body, R"({"content":"C","sourceContent":"C","wikiEditLockToken":"L"})");

  // An answer that names an error is handed on (whether the write was
  // made, its read-back tells); one that is no JSON is no error.
  for (const auto& [body, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"status":{"code":"error","message":"[[error:content-too-long]]"},"response":{}})",
            R"("[[error:content-too-long]]" (status "error"))"},
           {"OK", ""}}) {
    h.forum.Answer("PUT", "/api/v3/posts/9", body);
    ASSERT_TRUE(h.client->updatePost(4, 9, "C", "N", &answered));
    EXPECT_EQ(answered, want) << body;
  }

  h.forum.ClearRequests();
  // A lock answer without a token must stop the update before the post is touched, which the count
  // of zero writes confirms.
  h.forum.Answer("PUT", kLock, R"({"response":{"locked":true}})");
  auto st = h.client->updatePost(4, 9, "C", "N");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "NodeBB wiki edit lock response for topic 4 did not include token");
  EXPECT_EQ(h.forum.Count("PUT", "/api/v3/posts/9"), 0u);
  h.forum.Answer("PUT", kLock, R"({"status":{"code":"ok","message":"[[error:no-privileges]]"},"response":{}})");
  st = h.client->updatePost(4, 9, "C", "N");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "NodeBB wiki edit lock response for topic 4 did not include token\nthe forum "
                               "answered \"[[error:no-privileges]]\" (status \"ok\")");

  // This post does not name its topic either, so there is nothing to lock and the update must
  // fail.
  h.forum.Answer("GET", "/api/v3/posts/10", R"({"pid":10})");
  st = h.client->updatePost(0, 10, "C", "N");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "NodeBB wiki post update requires a topic id for edit locking");
}

TEST(NodeBBClient, RenameAndPurge) {
  Harness h;
  struct Case {
    base::Status st;
    std::string want;
  };
  // The calls run while this array is built, before the check that the forum received no request.
  // Missing ids must be caught before sending anything.
  const Case refused[] = {
      {h.client->renameWikiPage(0, 5, "T"), "NodeBB wiki page rename requires topic id and category id"},
      {h.client->renameWikiPage(4, 0, "T"), "NodeBB wiki page rename requires topic id and category id"},
      {h.client->purgeWikiPage(0), "NodeBB wiki page purge requires topic id"},
  };
  for (const auto& c : refused) {
    ASSERT_FALSE(c.st);
    EXPECT_EQ(c.st.error().text(), c.want);
  }
  EXPECT_TRUE(h.forum.Requests().empty());

  h.forum.Answer("PUT", kTombstone, "{}");
  h.forum.Answer("DELETE", kHardPurge, "{}");
  // A purge is two steps in a fixed order: the tombstone, then the hard purge, both with the same
  // topic id.
  ASSERT_TRUE(h.client->purgeWikiPage(12));
  auto reqs = h.forum.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target + " " + reqs[0].body, "PUT " + kTombstone + R"( {"tid":12})");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target + " " + reqs[1].body, "DELETE " + kHardPurge + R"( {"tid":12})");

  // Already gone: done.
  h.forum.ClearRequests();
  // A page missing at the first step ends the purge as a success, without sending the second
  // request.
  h.forum.Answer("PUT", kTombstone, "gone", 404);
  ASSERT_TRUE(h.client->purgeWikiPage(12));
  EXPECT_EQ(h.forum.Requests().size(), 1u);
  h.forum.Answer("PUT", kTombstone, "{}");
  // A 410 at the second step counts as done as well, whereas the 500 set next is a real failure
  // and is reported.
  h.forum.Answer("DELETE", kHardPurge, "gone", 410);
  EXPECT_TRUE(h.client->purgeWikiPage(12));
  h.forum.Answer("DELETE", kHardPurge, "nope", 500);
  auto st = h.client->purgeWikiPage(12);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "NodeBB DELETE " + kHardPurge + " failed: HTTP 500: nope");
}

TEST(NodeBBClient, CollisionAnswers) {
  Harness h;
  struct Case {
    int status;
    std::string body;
    bool collision;
  };
  // Both the status and the body decide. The marker may be a phrase in any letter case, a key or a
  // translation key, but it counts with a 400 alone: the 409 row has the same body as the second
  // row and is no collision.
  const Case cases[] = {
      {400, R"({"status":{"message":"A Wiki Page With This URL Already Exists in this namespace"}})", true},
      {400, R"({"namespace-page-collision":true})", true},
      {400, "[[lanthorn-wiki:page-collision]]", true},
      {400, "invalid title", false},
      {409, R"({"namespace-page-collision":true})", false},
  };
  for (const auto& c : cases) {
    h.forum.Answer("POST", "/api/v3/topics", c.body, c.status);
    auto r = h.client->createTopic(5, "T", "C", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(isNodeBBWikiPageCollision(base::Errorf("deploy: %w", r.error())), c.collision) << c.body;
  }
  // The text alone is not enough: an error that merely reads like a collision but did not come
  // from an HTTP answer is not taken for one.
  EXPECT_FALSE(isNodeBBWikiPageCollision(base::Error::New("HTTP 400: namespace-page-collision")));
}

}  // namespace
}  // namespace kilncraft::wikideploy
