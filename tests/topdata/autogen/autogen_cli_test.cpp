// `kilncraft topdata build` and `topdata package` with a released autogen
// consumer: the built program in a real git checkout whose origin names the
// release server's owner, against a loopback release server and a second
// server for the downloads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "kit/fake_http.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "topdata/autogen/internal/assets_repo.hpp"
#include "topdata/autogen/belt_fixture.hpp"
#include "topdata/autogen/release_fixture.hpp"
#include "topdata/driver/project_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using fixture::ReleaseAsset;
using fixture::ReleaseServer;
using testing::MTime;
using testing::SetMTime;
using testkit::Outcome;
using testkit::Slurp;

// Belt rows 1 and 2, cloak row 5, with members no manifest has.
const std::string kManifest = R"({"id":"parts","repo":"org/dkh-assets","ref":"abc","generated_at":"2024-01-01T00:00:00Z",)"
                              R"("extra":{"x":1},"entries":[)"
                              R"({"source":"belt/pfb0_belt001.mdl","group":"belt","model_stem":"pfb0_belt001","row_id":1,"note":"n"},)"
                              R"({"source":"belt/pfb0_belt002.mdl","group":"belt","model_stem":"pfb0_belt002","row_id":2},)"
                              R"({"source":"cloak/c005.mdl","group":"cloak","model_stem":"c005","row_id":5}]})";

// The exact bytes of the cache file once kManifest has been fetched. The manifest is written out
// afresh, not copied: the members extra and note are gone, each level is indented by two blanks,
// and the text ends in a newline. The test compares the whole text, so a change of member order or
// spacing in the writer fails here too.
const std::string kCached = R"({
  "id": "parts",
  "repo": "org/dkh-assets",
  "ref": "abc",
  "generated_at": "2024-01-01T00:00:00Z",
  "entries": [
    {
      "source": "belt/pfb0_belt001.mdl",
      "group": "belt",
      "model_stem": "pfb0_belt001",
      "row_id": 1
    },
    {
      "source": "belt/pfb0_belt002.mdl",
      "group": "belt",
      "model_stem": "pfb0_belt002",
      "row_id": 2
    },
    {
      "source": "cloak/c005.mdl",
      "group": "cloak",
      "model_stem": "c005",
      "row_id": 5
    }
  ]
}
)";

// One consumer as a YAML list item. writeConfig puts further members in place of %EXTRA%, inside
// the braces and before derive, so such text has to end in a comma, as " manifest_file: m.json,"
// does. The producer, parts, is the id a manifest must declare; MissingAssetAndRefusals has a file
// with another id refused.
const std::string kConsumer =
    "    - {id: parts, producer: parts, dataset: parts/belt, mode: parts_rows, root: part, include: [\"**/*.mdl\"],%EXTRA%\n"
    "       derive: {kind: trailing_numeric_suffix, group_from: first_path_segment},\n"
    "       manifest: {release_tag: v1, asset_name: parts_manifest.json, cache_name: parts_manifest.json}}\n";

// Runs the built program in a project of its own against two loopback servers: SetUp makes the
// checkout and the release, run starts the program there, and the counters tell what the servers
// were asked. Server state and project files last through a whole test, so a step starts from what
// the steps before it left.
class AutogenCLI : public ::testing::Test {
 protected:
  // The configuration and the dataset are in place before the commit, and .gitignore keeps the
  // build output and the manifest cache out of it. The owner in the origin, org, is also the owner
  // in kRelease; run removes DKH_ASSETS_REPO, so that variable cannot name another repository.
  void SetUp() override {
    writeConfig("", "");
    p.Put("data/parts/belt.json", fixture::kBeltDataset);
    testkit::GitInit(p.path());
    p.Write(".gitignore", "build/\n.cache/\n");
    testkit::Git(p.path(), {"add", "-A"});
    testkit::Git(p.path(), {"commit", "-q", "-m", "init"});
    testkit::Git(p.path(), {"remote", "add", "origin", "git@git.example.invalid:org/proj.git"});
    server.downloads.PutFile("/dl/parts_manifest.json", kManifest);
    // Two assets share the wanted name. The first has neither address filled in and the second
    // only the later of the two address fields, so a build passes only if it looks beyond the
    // first match and accepts that field.
    server.SetRelease(kRelease, {{"parts_manifest.json", "", "", "2024-01-01T00:00:00Z"},
                                 {"parts_manifest.json", "", server.downloads.url() + "/dl/parts_manifest.json",
                                  "2024-01-01T00:00:00Z"}});
  }
  void writeConfig(const std::string& consumerExtra, const std::string& topdataExtra) {
    std::string consumer = kConsumer;
    // The 7 is the length of %EXTRA%. The replacement is made in a copy, so the template can serve
    // the next call.
    consumer.replace(consumer.find("%EXTRA%"), 7, consumerExtra);
    // Writes the whole file anew, so a second call drops the extras of the first. topdataExtra
    // lands between the topdata members and the autogen key: it must be full lines, indented by
    // two blanks and ended by a newline.
    p.Write("modbench.yaml", "module: {name: Demo, resref: demo}\npaths: {source: src, build: build}\n"
                             "topdata:\n  source: topdata\n" +
                                 topdataExtra + "autogen:\n  consumers:\n" + consumer);
  }
  // env is taken by value and filled with try_emplace, which leaves a name that is already there
  // alone. A test's own value therefore wins, even an empty one: with DKH_ASSETS_TOKEN given as
  // "", the default "tok" is not put in.
  Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) const {
    env.try_emplace("DKH_TOOLS_TTY_MODE", "off");
    env.try_emplace("DKH_ASSETS_SERVER_URL", server.api.url());
    env.try_emplace("DKH_ASSETS_TOKEN", "tok");
    // Keeps git from reading the user's and the machine's configuration, which could rewrite
    // remote addresses.
    env.try_emplace("GIT_CONFIG_GLOBAL", "/dev/null");
    env.try_emplace("GIT_CONFIG_NOSYSTEM", "1");
    // Stops git's upward search for a repository at the parent of the project, so a checkout that
    // happens to surround it is not found.
    env.try_emplace("GIT_CEILING_DIRECTORIES", base::path::Dir(p.path()));
    // The names in unsetEnv could otherwise come in from the shell that runs the tests.
    // DKH_AUTOGEN_MANIFEST_REFRESH can stand in both lists, and the refresh step of the first test
    // relies on the set value winning.
    return testkit::RunProgram(args, {.dir = p.path(),
                                      .setEnv = std::move(env),
                                      .unsetEnv = {"KILNCRAFT_SKIP_LFS", "GITEA_TOKEN", "DKH_ASSETS_REPO",
                                                   "DKH_AUTOGEN_MANIFEST_REFRESH"}});
  }
  std::string cache() const { return p(".cache/parts_manifest.json"); }
  // Counts since the last server.Clear(), which forgets the requests but keeps the release and the
  // files being served.
  size_t metadataRequests() const { return server.api.Count("GET", kRelease); }
  size_t downloads() const { return server.downloads.Count("GET", "/dl/parts_manifest.json"); }

  const std::string kRelease = ReleaseServer::ReleasePath("org", "dkh-assets", "v1");
  ReleaseServer server;
  testing::TopdataProject p;
};

// A chain of builds over one project: the cache and output of each step are the starting point of
// the next, so steps cannot be moved or dropped on their own.
TEST_F(AutogenCLI, BuildsFromTheReleaseAndKeepsItsCache) {
  Outcome built = run({"topdata", "build", "--debug"});
  ASSERT_EQ(built.code, 0) << built.err;
  // Manifest row 1 meets a row the dataset already has: its ACBONUS of 0.25 stays, and the two
  // cells left unset, shown as **** in MissingAssetAndRefusals, become 0. Row 2 is new and gets 0,
  // 0.00 and 0. The cloak entry with row 5 leaves no trace in the belt table.
  EXPECT_EQ(Slurp(p.Out("2da/belt.2da")),
            "2DA V2.0\n\nCOSTMODIFIER\tACBONUS\tHIDEROBE\n0\t5\t0.50\t1\n1\t0\t0.25\t0\n2\t0\t0.00\t0\n");
  EXPECT_EQ(Slurp(cache()), kCached);
  // The trial compile of the validation fetched the manifest without a
  // word; the compile then found its cache, asking the release only once.
  EXPECT_EQ(built.out.find("Fetching released autogen manifest"), std::string::npos) << built.out;
  // Splitting at the line gives two parts exactly when it occurs once; a second occurrence would
  // give three.
  EXPECT_EQ(base::Split(built.out, "[debug] Using cached released autogen manifest " + cache() + "...\n").size(), 2U)
      << built.out;
  EXPECT_EQ(metadataRequests(), 1U);
  EXPECT_EQ(downloads(), 1U);
  const auto requests = server.api.Requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_EQ(r.Header("Authorization"), "token tok") << r.path;
  const auto fetched = server.downloads.Requests();
  ASSERT_EQ(fetched.size(), 1U);
  // The download address is on another server, so the token must not travel with this request.
  EXPECT_EQ(fetched[0].Header("Authorization"), std::nullopt);

  // A forced build does not throw the manifest cache away: the line about the cached manifest must
  // still appear.
  Outcome forced = run({"topdata", "build", "--force", "--debug"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(forced.out.find("[debug] Using cached released autogen manifest " + cache() + "...\n"), std::string::npos)
      << forced.out;

  // Current: one metadata request, no download.
  server.Clear();
  Outcome noop = run({"topdata", "build", "--debug"});
  ASSERT_EQ(noop.code, 0) << noop.err;
  EXPECT_NE(noop.out.find("[debug] Topdata outputs are current; skipping native build and top package refresh."),
            std::string::npos)
      << noop.out;
  EXPECT_EQ(metadataRequests(), 1U);
  EXPECT_EQ(downloads(), 0U);

  // Without the package, the two checks still ask once.
  server.Clear();
  ASSERT_TRUE(base::RemoveAll(p("build/dkh_top.hak")));
  Outcome repack = run({"topdata", "build", "--debug"});
  ASSERT_EQ(repack.code, 0) << repack.err;
  EXPECT_NE(repack.out.find("[debug] Compiled topdata outputs are current; refreshing"), std::string::npos) << repack.out;
  EXPECT_EQ(metadataRequests(), 1U);
  EXPECT_EQ(downloads(), 0U);

  // A changed source: the up-to-date checks, the trial compile and the
  // compile still ask once.
  server.Clear();
  // The time is set relative to the output's, not to the clock, so the source counts as newer
  // without the test having to wait.
  SetMTime(p.Source("data/parts/belt.json"), MTime(p.Out("2da/belt.2da")) + 1000000000);
  Outcome recompiled = run({"topdata", "build", "--debug"});
  ASSERT_EQ(recompiled.code, 0) << recompiled.err;
  EXPECT_NE(recompiled.out.find("[debug] Using cached released autogen manifest " + cache() + "...\n"),
            std::string::npos)
      << recompiled.out;
  EXPECT_NE(recompiled.out.find("Building native topdata datasets..."), std::string::npos) << recompiled.out;
  EXPECT_EQ(metadataRequests(), 1U);
  EXPECT_EQ(downloads(), 0U);

  // The release's asset changed after the cache: stale for package, refreshed by build.
  server.SetUpdatedAt(kRelease, "2099-01-01T00:00:00Z");
  // package leaves the cache as it is, since the build after it still finds something to refresh.
  // Its message names the manifest by the bare cache name, whereas a manifest_file is named by its
  // path in the next test.
  Outcome stale = run({"topdata", "package"});
  EXPECT_EQ(stale.code, 1);
  EXPECT_NE(stale.err.find("topdata build output is older than source file parts_manifest.json; run kilncraft "
                           "topdata build first"),
            std::string::npos)
      << stale.err;
  Outcome refreshed = run({"topdata", "build", "--debug"});
  ASSERT_EQ(refreshed.code, 0) << refreshed.err;
  EXPECT_NE(refreshed.out.find(
                "[debug] Refreshing released autogen manifest parts_manifest.json; remote asset changed at "
                "2099-01-01T00:00:00Z.\n"),
            std::string::npos)
      << refreshed.out;
  // Puts the earlier date back, so that the next step's fetch cannot be put down to a newer asset.
  server.SetUpdatedAt(kRelease, "2024-01-01T00:00:00Z");

  // The variable counts in spite of the blank before the 1, and brings on a download although a
  // cache is there.
  Outcome refresh = run({"topdata", "build", "--debug"}, {{"DKH_AUTOGEN_MANIFEST_REFRESH", " 1"}});
  ASSERT_EQ(refresh.code, 0) << refresh.err;
  EXPECT_NE(refresh.out.find("[debug] Fetching released autogen manifest from " + server.downloads.url() +
                             "/dl/parts_manifest.json...\n"),
            std::string::npos)
      << refresh.out;

  // With a cache on disk a failed metadata check is no error: the build uses the cache and gives
  // the cause, status and body included, in the debug line. ReleaseServerFailuresAreMasked meets
  // the same status without a cache, and there the build ends with 1.
  server.SetAnswer(500, "boom");
  Outcome failing = run({"topdata", "build", "--force", "--debug"});
  ASSERT_EQ(failing.code, 0) << failing.err;
  EXPECT_NE(failing.out.find("[debug] Using cached released autogen manifest " + cache() +
                             " (remote check failed: fetch autogen manifest release metadata: HTTP 500 from " +
                             server.api.url() + kRelease + ": boom)...\n"),
            std::string::npos)
      << failing.out;
}

TEST_F(AutogenCLI, AManifestFileIsCurrentRightAfterTheBuild) {
  // A manifest_file consumer writes no cache: its file's time counts.
  p.Write("m.json", kManifest);
  // The consumer still has its manifest member with release and asset, but manifest_file takes
  // precedence: the release server gets no request at all.
  writeConfig(" manifest_file: m.json,", "");
  Outcome built = run({"topdata", "build"});
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_EQ(server.api.Requests().size(), 0U);
  Outcome pkg = run({"topdata", "package"});
  EXPECT_EQ(pkg.code, 0) << pkg.err;
  // Only now is the file later than the output, and the same command that just passed is refused.
  SetMTime(p("m.json"), MTime(p.Out("2da/belt.2da")) + 1000000000);
  Outcome stale = run({"topdata", "package"});
  EXPECT_EQ(stale.code, 1);
  EXPECT_NE(stale.err.find("topdata build output is older than source file " + p("m.json")), std::string::npos)
      << stale.err;
}

TEST_F(AutogenCLI, MissingAssetAndRefusals) {
  // Replaces the release of SetUp: the release can still be read, but it holds no asset of the
  // wanted name.
  server.SetRelease(kRelease, {{"other.json", "", server.downloads.url() + "/dl/other.json", ""}});
  const std::string unavailable =
      "autogen manifest unavailable: parts manifest asset parts_manifest.json not found in release "
      "org/dkh-assets:v1";

  // Each fails in the trial compile of the validation, before the compile.
  struct Case {
    std::string consumerExtra, topdataExtra, want;
  };
  p.Write("x.json", R"({"id":"x","entries":[]})");
  const std::string wrongID = "autogen manifest file " + p("x.json") + " declared id \"x\", expected \"parts\"";
  // The last case shows that optional covers a manifest that cannot be had, not one that declares
  // the wrong id.
  const std::vector<Case> refusals{
      {"", "", unavailable},
      {"", "  assets: git@h:o/a.git\n",
       "topdata.assets no longer supports git repo specs for autogen discovery; use a local path override or the "
       "default released manifest"},
      {" manifest_file: x.json,", "", wrongID},
      {" optional: true, manifest_file: x.json,", "", wrongID},
  };
  // The cases share one project, so the checks for a missing cache and a missing table also show
  // that no earlier case left one behind.
  for (const Case& c : refusals) {
    writeConfig(c.consumerExtra, c.topdataExtra);
    Outcome o = run({"topdata", "build", "--force"});
    EXPECT_EQ(o.code, 1) << c.want;
    EXPECT_NE(o.err.find("native topdata buildability check failed: " + c.want), std::string::npos) << o.err;
    EXPECT_FALSE(base::Exists(cache())) << c.want;
    EXPECT_FALSE(base::Exists(p.Out("2da/belt.2da"))) << c.want;
  }

  // The release still lacks the asset and only optional is new: the text that was an error above
  // is now the reason given in a debug line.
  writeConfig(" optional: true,", "");
  Outcome optional = run({"topdata", "build", "--debug"});
  ASSERT_EQ(optional.code, 0) << optional.err;
  EXPECT_NE(optional.out.find("[debug] Autogen consumer parts: released manifest unavailable (" + unavailable +
                              "); preserving existing lock entries, generating no new rows\n"),
            std::string::npos)
      << optional.out;
  // The dataset on its own: there is no row 2, and row 1 keeps its unset cells, where the first
  // test has 0.
  EXPECT_EQ(Slurp(p.Out("2da/belt.2da")),
            "2DA V2.0\n\nCOSTMODIFIER\tACBONUS\tHIDEROBE\n0\t5\t0.50\t1\n1\t****\t0.25\t****\n");
}

// A release server that fails with the request's headers in its answer,
// reached through an address with a password: the status message of every
// compile that resolves the release shows neither the password nor the
// token nor the Basic credential sent for the password.
TEST_F(AutogenCLI, ReleaseServerFailuresAreMasked) {
  // Sends the received headers back in the body, so the credentials return in text that the
  // program quotes in its own error.
  server.api.Handle([](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
    return testkit::FakeAnswer{500, "internal error; you sent:\n" + testkit::EchoedHeaders(q), {}};
  });
  const std::string address = "http://u:SRVPASSWORD9@" + server.api.url().substr(7);
  // Basic authentication sends user:password in Base64, which is easily turned back, so that form
  // has to be hidden as well.
  const std::string basic = base::EncodeBase64("u:SRVPASSWORD9");
  struct Case {
    std::vector<std::string> args;
    std::string token;
    std::string echoed;  // the credential header as the server shows it, masked
  };
  // With a token, the token header is sent even though the address holds a password; with an empty
  // token, the password goes out as a Basic credential.
  const std::vector<Case> cases = {
      {{"topdata", "build", "--force"}, "TOKENVALUE6", "Authorization: token <set>"},
      {{"topdata", "validate"}, "TOKENVALUE6", "Authorization: token <set>"},
      {{"topdata", "build", "--force"}, "", "Authorization: Basic <set>"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args, {{"DKH_ASSETS_SERVER_URL", address}, {"DKH_ASSETS_TOKEN", c.token}});
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("HTTP 500 from http://u:<set>@127.0.0.1:"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.echoed), std::string::npos) << o.err;
    for (const std::string& secret : {std::string("SRVPASSWORD9"), std::string("TOKENVALUE6"), basic}) {
      EXPECT_EQ((o.out + o.err).find(secret), std::string::npos) << secret << " in:\n" << o.out << o.err;
    }
  }
  // Guards against the checks above passing merely because nothing was ever sent.
  EXPECT_GE(metadataRequests(), cases.size());
}

// Without an origin remote and without the server variable, the release
// server is the built-in placeholder: refused before any request, naming
// what to set. An optional consumer goes on without rows.
TEST_F(AutogenCLI, BuiltinPlaceholderServerIsRefused) {
  const std::string builtin = defaultDkhAssetsRepoSpec().ServerURL;
  // The texts below hold only for a placeholder address, so a program built with another server
  // skips the test instead of failing it.
  if (!isPlaceholderAddress(builtin)) GTEST_SKIP() << "built with the release server " << builtin;
  testkit::Git(p.path(), {"remote", "remove", "origin"});
  const std::string refused = "autogen manifest unavailable: no autogen release server configured: the built-in " +
                              builtin +
                              " is a placeholder; set the environment variable DKH_ASSETS_SERVER_URL (named by "
                              "autogen.release_source.server_url_env) or an origin remote of the checkout";
  // The variable is passed as a blank here and as an empty text below, and both count as not set.
  // Leaving it out would not do, because run would fill in the loopback server.
  Outcome o = run({"topdata", "build"}, {{"DKH_ASSETS_SERVER_URL", " "}});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("native topdata buildability check failed: " + refused), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("resolve"), std::string::npos) << o.err;

  writeConfig(" optional: true,", "");
  o = run({"topdata", "build", "--debug"}, {{"DKH_ASSETS_SERVER_URL", ""}});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("[debug] Autogen consumer parts: released manifest unavailable (" + refused + ")"),
            std::string::npos)
      << o.out;
  // Nothing was cleared in between, so this covers both runs.
  EXPECT_EQ(metadataRequests(), 0u);
}

}  // namespace
}  // namespace kilncraft::topdata
