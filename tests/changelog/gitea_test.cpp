// Pull-request lookups against a loopback stand-in for Gitea.
#include <gtest/gtest.h>

#include "changelog/generator.hpp"
#include "changelog/gitea_fixtures.hpp"
#include "kit/fake_http.hpp"

namespace kilncraft::changelog {
namespace {

using fixtures::kPulls;
using testkit::FakeAnswer;
using testkit::FakeHttpServer;
using testkit::RecordedRequest;

// A run's state pointed at `server`, with `client`.
generator runAgainst(const FakeHttpServer& server, httpclient::Client& client, std::string token = "") {
  // The state keeps a plain pointer to `client`, so the client must outlive the returned
  // generator. The tests below see to that by declaring the client first.
  generator g;
  g.apiBaseURL = server.url() + "/api/v1";
  g.repoURL = server.url() + "/owner/repo";
  g.owner = "owner";
  g.repo = "repo";
  g.token = std::move(token);
  g.client = &client;
  return g;
}

// Answers pull requests from a table of bodies by path.
void answer(FakeHttpServer& server, std::map<std::string, FakeAnswer> answers) {
  // The handler owns the table, moved into its capture, so callers may pass a temporary. A path
  // missing from the table gives `nullopt` rather than a made-up answer.
  server.Handle([answers = std::move(answers)](const RecordedRequest& q) -> std::optional<FakeAnswer> {
    if (auto it = answers.find(q.path); it != answers.end()) return it->second;
    return std::nullopt;
  });
}

// One lookup and what it gives: the author, or the failure when `err` is
// not empty.
struct Lookup {
  std::string number, author, err;
};

// Runs the lookups in order on one generator, so what an earlier row caches is still there for a
// later one. A failed ASSERT leaves this helper only; the calling test goes on after it.
void expectLookups(generator& g, const std::vector<Lookup>& lookups) {
  for (const auto& c : lookups) {
    auto got = g.pullDetails(c.number);
    if (c.err.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the result, which holds no
      // author when the lookup failed.
      ASSERT_TRUE(got) << c.number << ": " << got.error().text();
      EXPECT_EQ(*got, c.author);
    } else {
      ASSERT_FALSE(got) << c.number;
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
}

// A full name is trimmed and wins over the login; a blank one falls back to the login, itself
// trimmed, so pull 7 gives "bob". A null user is a success with an empty author, while a field of
// the wrong type or a body that is not JSON is a failure naming the pull.
TEST(GiteaPulls, AuthorsHeadersAndCache) {
  FakeHttpServer gitea;
  answer(gitea, {
                    {std::string(kPulls) + "42", {200, R"({"user":{"full_name":" Jane Doe ","login":"jd"}})"}},
                    {std::string(kPulls) + "7", {200, R"({"user":{"full_name":" ","login":" bob "},"x":1})"}},
                    {std::string(kPulls) + "8", {200, R"({"user":null})"}},
                    {std::string(kPulls) + "9", {200, R"({"user":{"full_name":5}})"}},
                    {std::string(kPulls) + "10", {200, R"(not json)"}},
                });
  httpclient::Client client(giteaClientOptions());
  generator g = runAgainst(gitea, client, "t");

  expectLookups(g, {
                       {"42", "Jane Doe", ""},
                       {"7", "bob", ""},
                       {"8", "", ""},
                       {"9", "", "decode Gitea pull #9: field \"user.full_name\": expected text, got a number"},
                       {"10", "", "decode Gitea pull #10: invalid character 'o' in literal null (expecting 'u')"},
                   });
  // Successful lookups are cached for the run; failed ones are asked again.
  ASSERT_TRUE(g.pullDetails("42"));
  // This repeats a lookup that already failed in the table above, so the server should have seen
  // pull 10 twice and pull 42 once, as the counts below check.
  ASSERT_FALSE(g.pullDetails("10"));
  EXPECT_EQ(gitea.Count("GET", std::string(kPulls) + "42"), 1u);
  EXPECT_EQ(gitea.Count("GET", std::string(kPulls) + "10"), 2u);

  const auto reqs = gitea.Requests();
  ASSERT_FALSE(reqs.empty());
  // The first request recorded is the one for pull 42, the first row of the table.
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("Authorization"), "token t");

  // Without a token no Authorization header goes out.
  gitea.ClearRequests();
  // Pull 7 was already looked up through `g`, yet one request is expected below: the cache belongs
  // to the generator, not to the client both share. The log was cleared first so that the count
  // covers this lookup alone.
  generator anonymous = runAgainst(gitea, client);
  ASSERT_TRUE(anonymous.pullDetails("7"));
  ASSERT_EQ(gitea.Requests().size(), 1u);
  // `nullopt` means the header is absent, which is stricter than a header with an empty value.
  EXPECT_EQ(gitea.Requests()[0].Header("Authorization"), std::nullopt);
}

// Owner, repository and number are each escaped as one path segment. A slash becomes %2F, so
// "r/../x" cannot climb to another path, and "?" becomes %3F, so the number cannot start a query.
TEST(GiteaPulls, SegmentsAreEscaped) {
  FakeHttpServer gitea;
  // Any path gets the same answer, because the escaped target is what is under test. The empty
  // object has no user and still counts as a successful lookup.
  gitea.Handle([](const RecordedRequest&) -> std::optional<FakeAnswer> { return FakeAnswer{200, "{}"}; });
  httpclient::Client client(giteaClientOptions());
  generator g = runAgainst(gitea, client);
  g.owner = "a b";
  g.repo = "r/../x";
  ASSERT_TRUE(g.pullDetails("1?x"));
  ASSERT_EQ(gitea.Requests().size(), 1u);
  EXPECT_EQ(gitea.Requests()[0].target, "/api/v1/repos/a%20b/r%2F..%2Fx/pulls/1%3Fx");
}

// The error carries the status and the body, trimmed and cut: of 600 bytes the first 512 are
// shown. An empty body leaves the message ending in a colon and a space.
TEST(GiteaPulls, RefusalsShowTheStartOfTheBody) {
  FakeHttpServer gitea;
  answer(gitea, {
                    {std::string(kPulls) + "42", {404, "  not found\n"}},
                    {std::string(kPulls) + "43", {500, std::string(600, 'e')}},
                    {std::string(kPulls) + "44", {401, ""}},
                });
  httpclient::Client client(giteaClientOptions());
  generator g = runAgainst(gitea, client, "s3cret");
  struct Case {
    std::string number, err;
  } cases[] = {
      {"42", "request Gitea pull #42: unexpected HTTP 404: not found"},
      {"43", "request Gitea pull #43: unexpected HTTP 500: " + std::string(512, 'e')},
      {"44", "request Gitea pull #44: unexpected HTTP 401: "},
  };
  for (const auto& c : cases) {
    auto got = g.pullDetails(c.number);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.err);
  }
  // A refusal must leave no entry among the authors, or a later lookup would take it for a cached
  // success.
  EXPECT_TRUE(g.authors.empty());
}

// Both servers are on loopback and differ by port, so the port counts as part of the origin that
// decides whether the token goes along on a redirect.
TEST(GiteaPulls, TheTokenStaysWithTheAPIOrigin) {
  FakeHttpServer other;  // another host
  FakeHttpServer gitea;
  answer(other, {{std::string(kPulls) + "42", {200, R"({"user":{"login":"elsewhere"}})"}}});
  // The request path is appended to the redirect target, which is why `other` is set up to answer
  // under the same path as `gitea`.
  gitea.Redirect(std::string(kPulls) + "42", other.url(), 302);
  gitea.Redirect(std::string(kPulls) + "5", gitea.url() + "/moved", 301);  // same origin: -> /moved/api/...
  answer(gitea, {{"/moved" + std::string(kPulls) + "5", {200, R"({"user":{"login":"here"}})"}}});
  httpclient::Client client(giteaClientOptions());
  generator g = runAgainst(gitea, client, "s3cret");

  auto away = g.pullDetails("42");
  ASSERT_TRUE(away) << away.error().text();
  EXPECT_EQ(*away, "elsewhere");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), std::nullopt);
  // Accept still crosses to the other origin; it is the Authorization header that is dropped.
  EXPECT_EQ(other.Requests()[0].Header("Accept"), "application/json");

  auto home = g.pullDetails("5");
  ASSERT_TRUE(home) << home.error().text();
  EXPECT_EQ(*home, "here");
  // Covers the redirected request for pull 42, the first request for pull 5 and its follow-up
  // under /moved, so the token must survive a redirect within the origin.
  for (const auto& r : gitea.Requests()) EXPECT_EQ(r.Header("Authorization"), "token s3cret") << r.target;
}

// An answer is read up to the cap and no further: one that never ends fails
// the lookup instead of filling memory, and one of exactly the cap passes.
TEST(GiteaPulls, AnswersAreCapped) {
  constexpr int64_t kCap = 4096;
  std::string atCap = R"({"user":{"login":"fits"}})";
  // Trailing blanks are valid after a JSON value, so the padding brings the body to exactly 4096
  // bytes without changing what it decodes to. One more blank, for pull 3, makes 4097 and must
  // fail.
  atCap.resize(kCap, ' ');
  FakeHttpServer gitea;
  answer(gitea, {
                    {std::string(kPulls) + "1", {200, R"({"user":{"login":"x"}})", {}, true}},
                    {std::string(kPulls) + "2", {200, atCap}},
                    {std::string(kPulls) + "3", {200, atCap + " "}},
                });
  httpclient::Client client(giteaClientOptions());
  generator g = runAgainst(gitea, client);
  // Checks the default before the next line lowers it; the small cap keeps the test bodies short.
  EXPECT_EQ(g.pullBodyLimit, kPullBodyLimit);
  g.pullBodyLimit = kCap;
  expectLookups(g, {
                       {"1", "", "request Gitea pull #1: response body exceeds 4096 bytes"},
                       {"2", "fits", ""},
                       {"3", "", "request Gitea pull #3: response body exceeds 4096 bytes"},
                   });
  // The table compares the message alone. This second lookup checks that the cause can still be
  // recognised through the added context, which callers need in order to tell it from other
  // failures.
  auto endless = g.pullDetails("1");
  ASSERT_FALSE(endless);
  EXPECT_TRUE(endless.error().Is(httpclient::ErrBodyTooLarge()));
}

// An address that cannot be requested is the configuration's fault: it is
// reported as such, and nothing is sent.
TEST(GiteaPulls, UnusableAddressesAreRefusedBeforeSending) {
  FakeHttpServer gitea;
  httpclient::Client client(giteaClientOptions());
  generator g = runAgainst(gitea, client, "s3cret");
  struct Case {
    std::string base, err;
  } cases[] = {
      {"::bad/api/v1", "build Gitea request for pull #7: parse \"::bad/api/v1/repos/owner/repo/pulls/7\": missing "
                       "protocol scheme"},
      {"ftp://" + gitea.url().substr(7) + "/api/v1",
       "build Gitea request for pull #7: address \"ftp://" + gitea.url().substr(7) +
           "/api/v1/repos/owner/repo/pulls/7\": scheme \"ftp\" is not http or https"},
      {"http:///api/v1", "build Gitea request for pull #7: address \"http:///api/v1/repos/owner/repo/pulls/7\" has "
                         "no host"},
  };
  for (const auto& c : cases) {
    // One generator serves all rows; the base address is read at each lookup, so changing it here
    // is enough.
    g.apiBaseURL = c.base;
    auto got = g.pullDetails("7");
    ASSERT_FALSE(got) << c.base;
    EXPECT_EQ(got.error().text(), c.err);
  }
  EXPECT_TRUE(gitea.Requests().empty());
}

TEST(GiteaPulls, TimeOutsAndTransportFailuresNameThePull) {
  FakeHttpServer gitea;
  // The delay has to outlast the 200 ms timeout set below, or the lookup would succeed.
  gitea.Delay(std::string(kPulls) + "1", 1000);
  httpclient::Options opts = giteaClientOptions();
  // The defaults, 10 s to connect and 30 s in all, are checked before the total is shortened to
  // keep the test quick.
  EXPECT_EQ(opts.connect_timeout_ns, 10 * 1000000000LL);
  EXPECT_EQ(opts.timeout_ns, 30 * 1000000000LL);
  opts.timeout_ns = 200 * 1000000LL;
  httpclient::Client client(opts);
  generator g = runAgainst(gitea, client, "s3cret");
  auto got = g.pullDetails("1");
  ASSERT_FALSE(got);
  // Only the start of the message is fixed here; the rest is the client's wording, so the kind of
  // failure is checked through `Is` instead.
  EXPECT_TRUE(got.error().text().starts_with("request Gitea pull #1: GET \"" + gitea.url() + kPulls + "1\": "))
      << got.error().text();
  EXPECT_TRUE(got.error().Is(httpclient::ErrTimeout()));
  EXPECT_EQ(got.error().text().find("s3cret"), std::string::npos);

  // Nothing listening: the client's error, again without the token.
  std::string closed;
  {
    // The server is destroyed at the end of this block, which frees its port. Its address is
    // copied out first, giving one that was valid a moment ago and has no listener now.
    FakeHttpServer gone;
    closed = gone.url();
  }
  g.apiBaseURL = closed + "/api/v1";
  got = g.pullDetails("2");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("request Gitea pull #2: GET \"" + closed)) << got.error().text();
  EXPECT_EQ(got.error().text().find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace kilncraft::changelog
