// The release repository client: git, remote specs, the repository
// derivation and the two HTTP operations against loopback servers.
#include "topdata/autogen/internal/assets_repo.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "httpclient/httpclient.hpp"
#include "kit/fake_http.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "project/config.hpp"
#include "project/project.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::EnvGuard;
using testkit::FakeAnswer;
using testkit::FakeHttpServer;
using testkit::RecordedRequest;
using testkit::TempDir;

// Hosts under the reserved domain "invalid" never resolve; only the
// built-in address is refused for it, and only when it is one.
TEST(AssetsRepoSpec, PlaceholderAddresses) {
  const std::pair<std::string, bool> hosts[] = {
      {"https://git.kilncraft.invalid", true}, {"https://CDN.Example.INVALID:8443/x", true},
      {"https://invalid", true},               {"https://x.invalid./", true},
      {"https://invalid.example.org", false},  {"https://git.example.org", false},
      {"http://127.0.0.1:9", false},           {"not an address", false},
  };
  for (const auto& [url, placeholder] : hosts) EXPECT_EQ(isPlaceholderAddress(url), placeholder) << url;

  const std::string builtin = "https://cdn.kilncraft.invalid";
  EXPECT_TRUE(refuseBuiltinPlaceholder("https://other.invalid", builtin, "CDN", "it"));
  EXPECT_FALSE(refuseBuiltinPlaceholder(" https://cdn.kilncraft.invalid/ ", builtin, "CDN", "X or Y").has_value());
  auto refused = refuseBuiltinPlaceholder(builtin, builtin, "CDN", "X or Y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "no CDN configured: the built-in https://cdn.kilncraft.invalid is a placeholder; set X or Y");
  EXPECT_TRUE(refuseBuiltinPlaceholder("https://git.example.org", "https://git.example.org", "server", "it"));
}

TEST(AssetsRepoSpec, ParseRepoSpecTable) {
  struct Case {
    std::string remote;
    std::optional<repoSpec> want;
  };
  const Case cases[] = {
      {"git@git.example.org:owner/repo.git", repoSpec{"https://git.example.org", "owner", "repo"}},
      {"ssh://git@git-ssh.example.org:2222/o/r.git", repoSpec{"https://git.example.org", "o", "r"}},
      {"https://u:t@host:3000/a/o/r", repoSpec{"https://host:3000", "o", "r"}},
      {"http://host/o/r.git/", repoSpec{"http://host", "o", "r.git"}},  // ".git" goes before the slashes
      {"HTTPS://host/o/r", std::nullopt},  // the prefix test is exact
      {"git@host:/deep/group/o/r.git", repoSpec{"https://host", "o", "r"}},
      {"git@git-ssh.host:o/r", repoSpec{"https://git.host", "o", "r"}},
      {"https://host/r", std::nullopt},
      {"https:///o/r", std::nullopt},  // no host
      {"git@host", std::nullopt},
      {"git@host:r.git", std::nullopt},
      {"/srv/git/o/r.git", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRepoSpec(c.remote), c.want) << c.remote;
}

TEST(AssetsRepoSpec, SmallParsers) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(parseOwnerRepo("o/r.git"), (P{"o", "r"}));
  EXPECT_EQ(parseOwnerRepo("/o/r/"), (P{"o", "r"}));
  EXPECT_EQ(parseOwnerRepo("a/ o / r "), (P{"o", "r"}));
  EXPECT_EQ(parseOwnerRepo("x"), std::nullopt);
  EXPECT_EQ(parseOwnerRepo("o/ "), std::nullopt);
  EXPECT_EQ(normalizeGiteaHTTPHost(" git-ssh.a.b "), "git.a.b");
  EXPECT_EQ(normalizeGiteaHTTPHost("ssh.git-ssh.a"), "ssh.git-ssh.a");
  EXPECT_TRUE(looksLikeGitRepoSpec("https://h/o/r"));
  EXPECT_TRUE(looksLikeGitRepoSpec("git@h:o/r"));
  EXPECT_TRUE(looksLikeGitRepoSpec("../assets.git"));
  EXPECT_FALSE(looksLikeGitRepoSpec("../assets"));
}

class AssetsRepoGitTest : public ::testing::Test {
 protected:
  AssetsRepoGitTest()
      : global_("GIT_CONFIG_GLOBAL", "/dev/null"),
        nosystem_("GIT_CONFIG_NOSYSTEM", "1"),
        ceiling_("GIT_CEILING_DIRECTORIES", base::path::Dir(dir.path())) {
    proj.Root = dir.path();
  }
  TempDir dir;
  EnvGuard global_, nosystem_, ceiling_;  // for the git children
  project::Project proj;
  // The environment the settings read (nothing else is set).
  std::map<std::string, std::string, std::less<>> env;
};

TEST_F(AssetsRepoGitTest, GitOutputTextsAndMasking) {
  testkit::GitInit(dir.path());
  auto missing = gitOutput(dir.path(), {"rev-parse", "--verify", "-q", "nosuch"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "[rev-parse --verify -q nosuch]: ");
  EXPECT_TRUE(missing.error().causes().empty());

  testkit::Git(dir.path(), {"remote", "add", "origin", "https://user:s3cret@git.example.invalid/o/r.git"});
  auto url = gitOutput(dir.path(), {"remote", "get-url", "origin"});
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(*url, "https://user:s3cret@git.example.invalid/o/r.git");  // data stays whole

  // Arguments and output shown in a failure hide the credentials.
  auto failed = gitOutput(dir.path(), {"fetch", "https://user:s3cret@127.0.0.1:1/o/r.git"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text().find("s3cret"), std::string::npos) << failed.error().text();
  EXPECT_EQ(failed.error().text().find("user"), std::string::npos) << failed.error().text();
  EXPECT_TRUE(failed.error().text().starts_with("[fetch https://<set>@127.0.0.1:1/o/r.git]: "))
      << failed.error().text();

  // Only standard output is data: a warning on standard error stays out.
  auto quiet = gitOutput(dir.path(), {"switch", "-c", "topic"});  // "Switched to a new branch" on stderr
  ASSERT_TRUE(quiet) << quiet.error().text();
  EXPECT_EQ(*quiet, "");

  TempDir empty;
  EnvGuard path("PATH", empty.path());
  auto none = gitOutput(dir.path(), {"status"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "[status]: ");
}

TEST_F(AssetsRepoGitTest, DeriveAssetsRepo) {
  // The settings read `env` as a load would, after each change.
  const auto derive = [&] {
    proj.Settings = project::ResolveSettings(proj, base::MapEnv(env));
    return deriveDkhAssetsRepoSpec(proj);
  };
  // Outside git: the built-in defaults, unless the server is a placeholder
  // (a build not given a real one), which names what to set instead.
  const repoSpec builtin = defaultDkhAssetsRepoSpec();
  EXPECT_EQ(builtin.Repo, "dkh-assets");
  EXPECT_TRUE(builtin.ServerURL.starts_with("https://")) << builtin.ServerURL;
  auto defaults = derive();
  if (isPlaceholderAddress(builtin.ServerURL)) {
    ASSERT_FALSE(defaults);
    EXPECT_EQ(defaults.error().text(),
              "no autogen release server configured: the built-in " + builtin.ServerURL +
                  " is a placeholder; set the environment variable DKH_ASSETS_SERVER_URL (named by "
                  "autogen.release_source.server_url_env) or an origin remote of the checkout");
    // A repository override alone changes nothing about the server.
    env["DKH_ASSETS_REPO"] = "o/r";
    EXPECT_FALSE(derive());
    env.clear();
  } else {
    ASSERT_TRUE(defaults) << defaults.error().text();
    EXPECT_EQ(*defaults, builtin);
  }

  testkit::GitInit(dir.path());
  testkit::Git(dir.path(), {"remote", "add", "origin", "ssh://git@git-ssh.example.invalid:2222/team/proj.git"});
  auto fromOrigin = derive();
  ASSERT_TRUE(fromOrigin);
  EXPECT_EQ(*fromOrigin, (repoSpec{"https://git.example.invalid", "team", "dkh-assets"}));

  struct Case {
    std::string server, repo;
    repoSpec want;
  };
  const Case cases[] = {
      {" http://127.0.0.1:9/ ", "", {"http://127.0.0.1:9", "team", "dkh-assets"}},
      {"", " o/r.git ", {"https://git.example.invalid", "o", "r"}},
      {"", "/o/r/", {"https://git.example.invalid", "o", "r"}},
      {"   ", "  ", {"https://git.example.invalid", "team", "dkh-assets"}},  // blank is unset
  };
  for (const auto& c : cases) {
    env = {{"DKH_ASSETS_SERVER_URL", c.server}, {"DKH_ASSETS_REPO", c.repo}};
    auto got = derive();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want) << c.server << "|" << c.repo;
  }

  env = {{"DKH_ASSETS_REPO", "x"}};
  auto badRepo = derive();
  ASSERT_FALSE(badRepo);
  EXPECT_EQ(badRepo.error().text(), "invalid DKH_ASSETS_REPO \"x\"; expected owner/repo");
  // Variables named by the configuration; the message still says
  // DKH_ASSETS_REPO.
  proj.Config->Autogen.ReleaseSource.RepoEnv = "MY_REPO";
  proj.Config->Autogen.ReleaseSource.ServerURLEnv = "MY_SERVER";
  env = {{"MY_REPO", "x"}, {"MY_SERVER", "https://other.invalid"}, {"DKH_ASSETS_REPO", "a/b"}};
  auto bad = derive();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid DKH_ASSETS_REPO \"x\"; expected owner/repo");
  env["MY_REPO"] = "c/d";
  auto named = derive();
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, (repoSpec{"https://other.invalid", "c", "d"}));
}

// ---------------------------------------------------------------- HTTP

class AssetsHTTPTest : public ::testing::Test {
 protected:
  AssetsHTTPTest() {
    server.PutFile("/api/v1/repos/o/r/releases/tags/v1", R"({"id": 7, "assets": [{"name": "a.json"}]})");
  }
  std::optional<std::string> authorization(size_t i) const { return server.Requests().at(i).Header("Authorization"); }
  // The server with the token a project loaded with `env` would send.
  releaseServer at(std::string url) const {
    return {std::move(url), project::ResolveSettings(project::Project{}, base::MapEnv(env)).AssetsToken, limits};
  }

  FakeHttpServer server, other;
  std::map<std::string, std::string, std::less<>> env;  // what the settings read
  assetsHTTPLimits limits;                               // handed to every request
  const std::string path = "/api/v1/repos/o/r/releases/tags/v1";
};

TEST_F(AssetsHTTPTest, FetchJSONTokens) {
  nlohmann::json got;
  ASSERT_TRUE(fetchJSON(at(server.url()), server.url() + path, got));
  EXPECT_EQ(got["id"], 7);
  EXPECT_EQ(authorization(0), std::nullopt);

  env["GITEA_TOKEN"] = "gt";
  ASSERT_TRUE(fetchJSON(at(server.url()), server.url() + path, got));
  EXPECT_EQ(authorization(1), "token gt");
  env["DKH_ASSETS_TOKEN"] = " dt ";
  ASSERT_TRUE(fetchJSON(at(server.url() + "/"), server.url() + path, got));
  EXPECT_EQ(authorization(2), "token dt");
  env["DKH_ASSETS_TOKEN"] = "   ";
  ASSERT_TRUE(fetchJSON(at(server.url()), server.url() + path, got));
  EXPECT_EQ(authorization(3), "token gt");
  env = {{"GITEA_TOKEN", "  "}};
  ASSERT_TRUE(fetchJSON(at(server.url()), server.url() + path, got));
  EXPECT_EQ(authorization(4), std::nullopt);
}

TEST_F(AssetsHTTPTest, TokenStaysWithTheServer) {
  env["DKH_ASSETS_TOKEN"] = "secret";
  other.PutFile("/dl/a.json", R"({"ok": true})");
  nlohmann::json got;

  // A download address on another origin gets no token.
  ASSERT_TRUE(fetchJSON(at(server.url()), other.url() + "/dl/a.json", got));
  EXPECT_EQ(other.Requests().at(0).Header("Authorization"), std::nullopt);
  // Same host, other port: another origin.
  const std::string localhost = "http://localhost:" + std::to_string(other.port());
  ASSERT_TRUE(fetchJSON(at(other.url()), localhost + "/dl/a.json", got));
  EXPECT_EQ(other.Requests().at(1).Header("Authorization"), std::nullopt);

  // A redirect from the server to another origin goes without it.
  server.Redirect("/moved/", localhost);
  other.PutFile("/moved/a.json", R"({"ok": 2})");
  ASSERT_TRUE(fetchJSON(at(server.url()), server.url() + "/moved/a.json", got));
  EXPECT_EQ(got["ok"], 2);
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "token secret");
  EXPECT_EQ(other.Requests().back().path, "/moved/a.json");
  EXPECT_EQ(other.Requests().back().Header("Authorization"), std::nullopt);
  EXPECT_EQ(other.Requests().back().method, "GET");
}

TEST_F(AssetsHTTPTest, FetchJSONFailures) {
  env["DKH_ASSETS_TOKEN"] = "secret";
  nlohmann::json got;
  server.SetStatus("/private", 401);
  auto denied = fetchJSON(at(server.url()), server.url() + "/private", got);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "HTTP 401 from " + server.url() +
                                       "/private; set DKH_ASSETS_TOKEN or GITEA_TOKEN if the repo is private");

  const std::string page = "  <html>" + std::string(10 * 1024, 'x') + "</html>";
  server.Handle([&](const RecordedRequest& r) -> std::optional<FakeAnswer> {
    if (r.path == "/gone") return FakeAnswer{404, page, {}};
    if (r.path == "/broken") return FakeAnswer{200, "{\"id\": ", {}};
    if (r.path == "/file") return FakeAnswer{302, "", {{"Location", "file:///etc/passwd"}}};
    return std::nullopt;
  });
  auto gone = fetchJSON(at(server.url()), server.url() + "/gone", got);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(),
            "HTTP 404 from " + server.url() + "/gone: " + std::string(base::TrimSpace(page.substr(0, 4096))));

  EXPECT_FALSE(fetchJSON(at(server.url()), server.url() + "/broken", got));

  // Only http and https, redirects included; nothing local is read.
  for (const std::string& url : {std::string("file:///etc/passwd"), server.url() + "/file"}) {
    auto local = fetchJSON(at(server.url()), url, got);
    ASSERT_FALSE(local) << url;
    EXPECT_NE(local.error().text().find("unsupported protocol scheme \"file\""), std::string::npos)
        << local.error().text();
    EXPECT_EQ(local.error().text().find("root:"), std::string::npos);
  }
  auto malformed = fetchJSON(at(server.url()), "http://[bad", got);
  EXPECT_FALSE(malformed);
  // Failures never show the token.
  for (const auto& e : {denied.error(), gone.error(), malformed.error()}) {
    EXPECT_EQ(e.text().find("secret"), std::string::npos);
  }
}

TEST_F(AssetsHTTPTest, TimeOutAndBodyLimits) {
  server.Delay("/slow", 3000);
  server.PutFile("/slow", "{}");
  // Small limits, so that the tests of the limits send kilobytes.
  constexpr int64_t kAPIBody = 256 << 10, kCDNBody = 64 << 10;
  limits = {.TimeoutNs = 300LL * 1000 * 1000, .APIBody = kAPIBody, .CDNBody = kCDNBody};
  nlohmann::json got;
  auto slow = fetchJSON(at(server.url()), server.url() + "/slow", got);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(httpclient::ErrTimeout())) << slow.error().text();
  auto slowCDN = httpGetStatus(server.url() + "/slow", limits);
  ASSERT_FALSE(slowCDN);
  EXPECT_TRUE(slowCDN.error().Is(httpclient::ErrTimeout()));
  limits = {.APIBody = kAPIBody, .CDNBody = kCDNBody};

  const std::string big(kCDNBody + (1 << 10), 'a');
  server.PutFile("/big.yml", big);
  auto cut = httpGetStatus(server.url() + "/big.yml", limits);
  ASSERT_FALSE(cut);  // never a silently shortened listing
  EXPECT_TRUE(cut.error().Is(httpclient::ErrBodyTooLarge())) << cut.error().text();

  server.Handle([&](const RecordedRequest& r) -> std::optional<FakeAnswer> {
    if (r.path == "/big404") return FakeAnswer{404, big, {}};
    if (r.path == "/huge.json") return FakeAnswer{200, std::string(kAPIBody + 10, ' '), {}};
    return std::nullopt;
  });
  auto missing = httpGetStatus(server.url() + "/big404", limits);
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(missing->Status, 404);
  EXPECT_EQ(missing->Body.size(), size_t{kCDNBody});

  auto exact = httpGetStatus(server.url() + "/api/v1/repos/o/r/releases/tags/v1", limits);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Status, 200);
  EXPECT_EQ(exact->Body, R"({"id": 7, "assets": [{"name": "a.json"}]})");

  auto huge = fetchJSON(at(server.url()), server.url() + "/huge.json", got);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().text().find("response body exceeds 262144 bytes"), std::string::npos)
      << huge.error().text();

  auto local = httpGetStatus("file:///etc/passwd", limits);
  ASSERT_FALSE(local);
  EXPECT_NE(local.error().text().find("unsupported protocol scheme \"file\""), std::string::npos);
}

}  // namespace
}  // namespace kilncraft::topdata
