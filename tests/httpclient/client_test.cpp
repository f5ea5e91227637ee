#include "httpclient/httpclient.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/cancel.hpp"
#include "base/duration.hpp"
#include "kit/fake_http.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::httpclient {
namespace {

using testkit::FakeHttpServer;

Request Get(const std::string& url, std::vector<Header> headers = {}) {
  Request r;
  r.url = url;
  r.headers = std::move(headers);
  return r;
}

TEST(Client, GetStatusesBodiesAndSinks) {
  FakeHttpServer srv;
  srv.PutFile("/a", "hello world");
  Client client;

  auto r = client.Do(Get(srv.url() + "/a?x=1", {{"Range", "bytes=0-0"}}));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "h");
  EXPECT_EQ(r->Get("content-range"), "bytes 0-0/11");
  EXPECT_EQ(r->url, srv.url() + "/a?x=1");
  ASSERT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(srv.Requests()[0].target, "/a?x=1");
  EXPECT_EQ(srv.Requests()[0].Header("Range"), "bytes=0-0");

  // A sink takes 2xx bodies in pieces; other answers' bodies are dropped.
  std::string got;
  Request s = Get(srv.url() + "/a");
  s.sink = [&](std::string_view chunk) -> base::Status {
    got += chunk;
    return {};
  };
  r = client.Do(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(got, "hello world");
  EXPECT_EQ(r->body, "");
  got.clear();
  srv.Handle([](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
    if (q.path == "/err") return testkit::FakeAnswer{.status = 503, .body = "try later"};
    return std::nullopt;
  });
  s.url = srv.url() + "/err";
  r = client.Do(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(got, "");
  r = client.Do(Get(srv.url() + "/err"));  // without a sink the body is kept
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "try later");

  // A sink's error ends the request with that error.
  static const base::Error kFull = base::Error::New("disk full");
  s.url = srv.url() + "/a";
  s.sink = [](std::string_view) -> base::Status { return base::Fail(kFull); };
  r = client.Do(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same(kFull));

  // The body limit counts delivered bytes.
  Request lim = Get(srv.url() + "/a");
  lim.body_limit = 4;
  r = client.Do(lim);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "response body exceeds 4 bytes: response body too large");
  EXPECT_TRUE(r.error().Is(ErrBodyTooLarge()));
  lim.body_limit = 11;
  EXPECT_TRUE(client.Do(lim));

  // The error body limit cuts only the bodies of answers outside 2xx, and
  // the cut answer is still an answer.
  srv.Handle([](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
    if (q.path == "/big-err") return testkit::FakeAnswer{.status = 404, .body = std::string(100000, 'x')};
    return std::nullopt;
  });
  Request cut = Get(srv.url() + "/big-err");
  cut.error_body_limit = 512;
  r = client.Do(cut);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, std::string(512, 'x'));
  cut.url = srv.url() + "/a";
  cut.error_body_limit = 2;
  r = client.Do(cut);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello world");

  // The head limit takes the start of a body, kept or sunk, and leaves an
  // endless one unread: the answer stands with its status and headers.
  srv.Handle([](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
    if (q.path != "/endless") return std::nullopt;
    return testkit::FakeAnswer{.status = 200, .body = "0123456789", .headers = {{"X-Kind", "stream"}}, .endless = true};
  });
  for (const bool sunk : {false, true}) {
    SCOPED_TRACE(sunk ? "sink" : "kept");
    Request h = Get(srv.url() + "/endless");
    h.head_limit = 25;
    got.clear();
    if (sunk) h.sink = [&](std::string_view chunk) -> base::Status {
      got += chunk;
      return {};
    };
    r = client.Do(h);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Get("X-Kind"), "stream");
    EXPECT_EQ(sunk ? got : r->body, "0123456789012345678901234");
  }
  Request whole = Get(srv.url() + "/a");
  whole.head_limit = 11;  // a body that fits is taken whole, the connection kept
  r = client.Do(whole);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello world");

  // HEAD has no body.
  Request head = Get(srv.url() + "/a");
  head.method = "HEAD";
  r = client.Do(head);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
}

TEST(Client, PutStreamsFromAReader) {
  FakeHttpServer srv;
  Client client;
  const std::string payload(300000, 'z');
  size_t pos = 0;
  Request put;
  put.method = "PUT";
  put.url = srv.url() + "/zone/k";
  put.headers = {{"AccessKey", "secret", true}, {"Checksum", "ABC"}};
  put.body_size = static_cast<int64_t>(payload.size());
  put.body_reader = [&](char* buf, size_t n) -> base::Result<size_t> {
    const size_t got = std::min(n, payload.size() - pos);
    std::memcpy(buf, payload.data() + pos, got);
    pos += got;
    return got;
  };
  auto r = client.Do(put);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(srv.File("/zone/k"), payload);
  const auto req = srv.Requests().at(0);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.Header("AccessKey"), "secret");
  EXPECT_EQ(req.Header("Content-Length"), "300000");
  EXPECT_EQ(req.Header("Expect"), std::nullopt);

  // A text body; a reader's failure is the request's failure.
  Request post;
  post.method = "POST";
  post.url = srv.url() + "/api";
  post.body = "{\"a\":1}";
  srv.Handle([](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
    return testkit::FakeAnswer{.status = 200, .body = q.method + " " + q.body};
  });
  r = client.Do(post);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST {\"a\":1}");
  // DELETE carries an in-memory body as well.
  Request del = post;
  del.method = "DELETE";
  del.body = "{\"tid\":4}";
  r = client.Do(del);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "DELETE {\"tid\":4}");
  EXPECT_EQ(srv.Requests().back().Header("Content-Length"), "9");
  static const base::Error kRead = base::Error::New("read blob: i/o error");
  put.body_reader = [](char*, size_t) -> base::Result<size_t> { return base::Fail(kRead); };
  r = client.Do(put);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same(kRead));
}

TEST(Client, RefusesBadInputBeforeSending) {
  FakeHttpServer srv;
  Client client;
  struct Case {
    Request req;
    std::string text;
  };
  const Case cases[] = {
      {Get("ftp://127.0.0.1/x"), "GET \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {Get("file:///etc/passwd"), "GET \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {Get(srv.url() + "/x", {{"AccessKey", "k\r\nX-Evil: 1", true}}),
       "GET \"" + srv.url() + "/x\": invalid header field value for \"AccessKey\""},
      {Get(srv.url() + "/x", {{"Bad: name", "v"}}), "GET \"" + srv.url() + "/x\": invalid header field name \"Bad: name\""},
  };
  for (const auto& c : cases) {
    auto r = client.Do(c.req);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
  EXPECT_TRUE(srv.Requests().empty());
  // Addresses that no retry can mend say so; a header fault does not.
  EXPECT_TRUE(client.Do(Get("ftp://127.0.0.1/x")).error().Is(ErrInvalidAddress()));
  EXPECT_TRUE(client.Do(Get("http://[::1/x")).error().Is(ErrInvalidAddress()));
  EXPECT_FALSE(client.Do(cases[2].req).error().Is(ErrInvalidAddress()));
}

TEST(Escape, PathAndQuery) {
  struct Case {
    std::string in, path, query;
  };
  const Case cases[] = {
      {"a b/c?d#e%f;g,h", "a%20b%2Fc%3Fd%23e%25f%3Bg%2Ch", "a+b%2Fc%3Fd%23e%25f%3Bg%2Ch"},
      {"Az09-_.~", "Az09-_.~", "Az09-_.~"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"a b&c", "a%20b&c", "a+b%26c"},
      {"c 1/2", "c%201%2F2", "c+1%2F2"},
      {"\xc3\xa9\x01\xff", "%C3%A9%01%FF", "%C3%A9%01%FF"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
  }
}

TEST(Client, TimeOutsAndTransportFailures) {
  FakeHttpServer srv;
  srv.PutFile("/slow", "x");
  srv.Delay("/slow", 800);
  Client quick({.timeout_ns = 200 * base::kMillisecond});
  auto r = quick.Do(Get(srv.url() + "/slow"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout())) << r.error().text();
  EXPECT_EQ(r.error().text().rfind("GET \"" + srv.url() + "/slow\": ", 0), 0u) << r.error().text();

  Client patient({.timeout_ns = 0});  // no limit
  r = patient.Do(Get(srv.url() + "/slow"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "x");

  // A closed port: a transport failure that is not a time-out.
  int closed_port = 0;
  {
    FakeHttpServer gone;
    closed_port = gone.port();
  }
  r = patient.Do(Get("http://127.0.0.1:" + std::to_string(closed_port) + "/x"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Is(ErrTimeout()));
}

TEST(Client, ErrorTextsHideCredentials) {
  // Every failure the client words shows the address with its password and
  // secret query values hidden, whatever went wrong.
  int closed_port = 0;
  {
    FakeHttpServer gone;
    closed_port = gone.port();
  }
  FakeHttpServer slow;
  slow.PutFile("/slow", "x");
  slow.Delay("/slow", 800);
  FakeHttpServer hop;
  hop.Redirect("/", "ftp://u:HOPPASSWORD3@127.0.0.1");
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  Client client({.timeout_ns = 200 * base::kMillisecond});
  const std::vector<Request> cases = {
      Get("http://user:PASSWORD7@" + closed + "/x?token=TOKEN8"),                       // connection refused
      Get("http://user:PASSWORD7@127.0.0.1:" + std::to_string(slow.port()) + "/slow"),  // time-out
      Get("ftp://user:PASSWORD7@127.0.0.1/x"),                                           // scheme
      Get("http://user:PASSWORD7@127.0.0.1:" + std::to_string(hop.port()) + "/r"),      // redirect elsewhere
      Get("http://user:PASSWORD7@" + closed + "/x", {{"Bad: name", "v"}}),               // header
  };
  for (const auto& req : cases) {
    auto r = client.Do(req);
    ASSERT_FALSE(r) << req.url;
    const std::string& text = r.error().text();
    EXPECT_EQ(text.find("PASSWORD"), std::string::npos) << text;
    EXPECT_EQ(text.find("TOKEN8"), std::string::npos) << text;
    EXPECT_NE(text.find("<set>@"), std::string::npos) << text;
  }
  auto parsed = ParseAddress("http://user:PASSWORD7@host:port/x");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text().find("PASSWORD"), std::string::npos) << parsed.error().text();
}

TEST(Client, RedirectsKeepCredentialsOnlyWithinTheOrigin) {
  FakeHttpServer other;
  other.PutFile("/blob", "far");
  FakeHttpServer srv;
  srv.PutFile("/near", "near");
  srv.Redirect("/same", srv.url() + "/near-target");
  srv.PutFile("/near-target/same/x", "same origin");
  srv.Redirect("/away", other.url(), 307);
  other.Redirect("/back", srv.url(), 302);
  srv.PutFile("/back/x", "came back");
  srv.Redirect("/loop", srv.url());
  Client client;
  const std::vector<Header> creds = {{"AccessKey", "k", true}, {"Authorization", "Bearer t"}, {"Range", "bytes=0-0"}};

  auto r = client.Do(Get(srv.url() + "/same/x", creds));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "s");
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/near-target/same/x");
  EXPECT_EQ(reqs[1].Header("AccessKey"), "k");

  srv.ClearRequests();
  r = client.Do(Get(srv.url() + "/away/blob", creds));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 404);  // other has "/blob", not "/away/blob"
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("AccessKey"), std::nullopt);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), std::nullopt);
  EXPECT_EQ(other.Requests()[0].Header("Range"), "bytes=0-0");
  EXPECT_EQ(r->url, other.url() + "/away/blob");

  // Once dropped, credentials stay dropped, even back at the first origin.
  other.ClearRequests();
  srv.ClearRequests();
  r = client.Do(Get(other.url() + "/back/x", creds));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(other.Requests().at(0).Header("AccessKey"), "k");
  EXPECT_EQ(srv.Requests().at(0).Header("AccessKey"), std::nullopt);

  // A PUT never follows a redirect.
  srv.ClearRequests();
  Request put;
  put.method = "PUT";
  put.url = srv.url() + "/away/k";
  put.body = "data";
  put.headers = creds;
  r = client.Do(put);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 307);
  EXPECT_EQ(srv.Requests().size(), 1u);

  // Endless redirects stop after 10.
  srv.ClearRequests();
  r = client.Do(Get(srv.url() + "/loop"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("stopped after 10 redirects"), std::string::npos) << r.error().text();
  EXPECT_EQ(srv.Requests().size(), 11u);

  // A redirect to another protocol is refused by its scheme.
  srv.Redirect("/local", "file:///etc/passwd");
  r = client.Do(Get(srv.url() + "/local"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "GET \"file:///etc/passwd/local\": unsupported protocol scheme \"file\"");
  EXPECT_TRUE(r.error().Is(ErrInvalidAddress()));
}

TEST(Client, SameOrigin) {
  EXPECT_TRUE(SameOrigin("https://Host.example/a", "https://host.example:443/b"));
  EXPECT_TRUE(SameOrigin("http://h:80", "http://h/x?y"));
  EXPECT_FALSE(SameOrigin("http://h/x", "https://h/x"));
  EXPECT_FALSE(SameOrigin("http://h:8080/", "http://h/"));
  EXPECT_FALSE(SameOrigin("http://h/", "http://other/"));
  EXPECT_FALSE(SameOrigin("file:///a", "file:///a"));
  EXPECT_FALSE(SameOrigin("http://[bad", "http://[bad"));
}

TEST(Client, KeepsConnectionsAlivePerWorker) {
  FakeHttpServer srv;
  srv.PutFile("/a", "x");
  {
    Client client({.idle_connections = 4});
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(client.Do(Get(srv.url() + "/a")));
    EXPECT_EQ(srv.Connections(), 1u);
    srv.ClearRequests();
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&] {
        for (int i = 0; i < 25; ++i) failures += client.Do(Get(srv.url() + "/a")) ? 0 : 1;
      });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(srv.Requests().size(), 100u);
    EXPECT_LE(srv.Connections(), 4u);
  }
  srv.ClearRequests();
  Client none({.idle_connections = -1});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(none.Do(Get(srv.url() + "/a")));
  EXPECT_EQ(srv.Connections(), 5u);
}

TEST(Client, ProxiesFromTheEnvironment) {
  FakeHttpServer proxy;
  proxy.Handle([](const testkit::RecordedRequest&) -> std::optional<testkit::FakeAnswer> {
    return testkit::FakeAnswer{.status = 200, .body = "via proxy"};
  });
  FakeHttpServer srv;
  srv.PutFile("/a", "direct");
  testkit::EnvGuard p1("http_proxy", proxy.url());
  testkit::EnvGuard p2("no_proxy", std::nullopt);
  testkit::EnvGuard p3("NO_PROXY", std::nullopt);
  // 127.0.0.2 is not loopback-by-name to the exception list: the proxy is asked...
  const std::string far = "http://127.0.0.2:" + std::to_string(srv.port()) + "/a";
  auto r = Client().Do(Get(far));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "via proxy");
  // ...unless proxies are switched off; loopback is never proxied.
  proxy.ClearRequests();
  r = Client({.no_proxy = true}).Do(Get(far));
  EXPECT_FALSE(r && r->body == "via proxy");
  r = Client().Do(Get(srv.url() + "/a"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "direct");
  EXPECT_TRUE(proxy.Requests().empty());
}

}  // namespace
}  // namespace kilncraft::httpclient

namespace kilncraft::httpclient {
namespace {

// A transfer waiting on a server that holds its answer gives up once the
// run is cancelled, with an error naming the request; a cancelled run sends
// no further request.
TEST(Client, CancelledTransfer) {
  base::ResetCancelForTest();
  std::atomic<bool> release{false};
  std::atomic<bool> asked{false};
  testkit::FakeHttpServer srv;
  srv.Handle([&](const testkit::RecordedRequest&) -> std::optional<testkit::FakeAnswer> {
    asked = true;
    for (int i = 0; i < 60000 && !release; ++i) ::usleep(1000);
    return testkit::FakeAnswer{.status = 200, .body = "late"};
  });
  Client client;
  std::jthread canceller([&] {
    if (testkit::WaitUntil([&] { return asked.load(); }, "the request")) base::RequestCancel(SIGTERM);
  });
  auto r = client.Do(Get(srv.url() + "/held"));
  canceller.join();
  release = true;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrCancelled()));
  EXPECT_EQ(r.error().text(), "GET \"" + srv.url() + "/held\": cancelled");

  // No request starts once the run is cancelled. The held request is
  // recorded when its handler returns, which may be after this point, so
  // the check looks for the second path rather than counting.
  r = client.Do(Get(srv.url() + "/next"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrCancelled()));
  ASSERT_TRUE(testkit::WaitUntil([&] { return !srv.Requests().empty(); }, "the held request's record"));
  for (const auto& req : srv.Requests()) EXPECT_NE(req.path, "/next");
  base::ResetCancelForTest();
}

}  // namespace
}  // namespace kilncraft::httpclient
