// Autogen manifest resolution and its cache against a loopback release
// server.
#include "topdata/autogen/internal/resolve.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "topdata/autogen/release_fixture.hpp"
#include "topdata/driver/project_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using fixture::ReleaseServer;
using testing::MTime;
using testing::SetMTime;
using testkit::Slurp;
using testkit::TempDir;

constexpr int64_t kMinute = 60LL * 1000 * 1000 * 1000;

const std::string kEntries = R"([{"source":"belt/b1.mdl","group":"belt","row_id":1}])";

class ResolveTest : public ::testing::Test {
 protected:
  ResolveTest()
      : env{{"DKH_ASSETS_SERVER_URL", server.api.url()},
            {"DKH_ASSETS_REPO", "org/dkh-assets"},
            {"DKH_ASSETS_TOKEN", "tok"}} {
    dir.Write("modbench.yaml", "module: {name: Demo, resref: demo}\npaths: {source: src}\n");
    auto loaded = project::Load(dir.path(), base::MapEnv(env));
    EXPECT_TRUE(loaded);
    if (loaded) proj = *loaded;
    consumer.ID = "c";
    consumer.Producer = "parts";
    consumer.Mode = "accessory_visualeffects";
    consumer.Manifest = {"v1", "m.json", "m.json"};
    manifestURL = server.downloads.url() + "/dl/m.json";
    server.downloads.PutFile("/dl/m.json", R"({"id":"parts","entries":)" + kEntries + "}");
    server.SetRelease(kRelease, {{"m.json", manifestURL, "", "2024-01-01T00:00:00Z"}});
  }
  base::Result<autogenManifest> resolve() {
    lines.clear();
    return resolveReleasedAutogenManifest(proj, [this](std::string_view l) { lines.emplace_back(l); }, consumer);
  }
  std::string cache() const { return dir(".cache/m.json"); }
  // The settings as a load reads them from `env`.
  void resolveSettings() { proj.Settings = project::ResolveSettings(proj, base::MapEnv(env)); }

  const std::string kRelease = ReleaseServer::ReleasePath("org", "dkh-assets", "v1");
  ReleaseServer server;
  // The variables the settings are read from (no process environment).
  std::map<std::string, std::string, std::less<>> env;
  TempDir dir;
  project::Project proj;
  project::AutogenConsumerConfig consumer;
  std::string manifestURL;
  std::vector<std::string> lines;
};

TEST_F(ResolveTest, DownloadsCachesAndReusesTheRelease) {
  auto m = resolve();
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(lines, std::vector<std::string>{"Fetching released autogen manifest from " + manifestURL + "..."});
  ASSERT_EQ(m->Entries.size(), 1U);
  auto info = base::Lstat(cache());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->perm, 0644U);
  EXPECT_TRUE(Slurp(cache()).ends_with("}\n"));
  // Same origin as the release server's API? No: the download host is
  // another origin and gets no token; a download on the server itself does.
  EXPECT_EQ(server.downloads.Requests().at(0).Header("Authorization"), std::nullopt);
  server.api.PutFile("/own/m.json", R"({"id":"parts","entries":)" + kEntries + "}");
  ASSERT_TRUE(fetchAutogenManifest({server.api.url(), proj.Settings.AssetsToken}, server.api.url() + "/own/m.json"));
  EXPECT_EQ(server.api.Requests().back().Header("Authorization"), "token tok");

  // Fresh and current: used, one metadata request, no download.
  server.Clear();
  m = resolve();
  ASSERT_TRUE(m);
  EXPECT_EQ(lines, std::vector<std::string>{"Using cached released autogen manifest " + cache() + "..."});
  EXPECT_EQ(server.downloads.Requests().size(), 0U);

  // The same bytes downloaded again only refresh the cache's time.
  SetMTime(cache(), MTime(cache()) - 30 * kMinute);
  const int64_t before = MTime(cache());
  const std::string bytes = Slurp(cache());
  env["DKH_AUTOGEN_MANIFEST_REFRESH"] = "yes";
  resolveSettings();
  m = resolve();
  ASSERT_TRUE(m);
  EXPECT_EQ(lines, std::vector<std::string>{"Fetching released autogen manifest from " + manifestURL + "..."});
  env.erase("DKH_AUTOGEN_MANIFEST_REFRESH");
  resolveSettings();
  EXPECT_GT(MTime(cache()), before);
  EXPECT_EQ(Slurp(cache()), bytes);

  // A cache that does not read is ignored and replaced.
  dir.Write(".cache/m.json", "{");
  m = resolve();
  ASSERT_TRUE(m);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(lines[0].starts_with("Ignoring cached autogen manifest m.json: ")) << lines[0];
  EXPECT_EQ(Slurp(cache()), bytes);
}

TEST_F(ResolveTest, UnavailableAndHardFailures) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string want;
    bool unavailable;
  };
  const std::vector<Case> cases{
      {"no asset", [&] { server.SetRelease(kRelease, {{"n.json", manifestURL, "", ""}}); },
       "autogen manifest unavailable: autogen manifest asset m.json not found in release org/dkh-assets:v1", true},
      {"parts wording", [&] {
         server.SetRelease(kRelease, {{"n.json", manifestURL, "", ""}});
         consumer.Mode = "parts_rows";
       },
       "autogen manifest unavailable: parts manifest asset m.json not found in release org/dkh-assets:v1", true},
      {"no urls", [&] { server.SetRelease(kRelease, {{"m.json", "", "", ""}}); },
       "autogen manifest unavailable: autogen manifest asset m.json not found in release org/dkh-assets:v1", true},
      {"metadata 404", [&] { server.SetAnswer(404, "  gone  "); },
       "autogen manifest unavailable: fetch autogen manifest release metadata: HTTP 404 from " + server.api.url() +
           kRelease + ": gone",
       true},
      {"file url", [&] { server.SetRelease(kRelease, {{"m.json", "file:///etc/passwd", "", ""}}); },
       "autogen manifest unavailable: download autogen manifest: ", true},
      {"parts download", [&] {
         server.SetRelease(kRelease, {{"m.json", "file:///etc/passwd", "", ""}});
         consumer.Mode = "parts_rows";
       },
       "autogen manifest unavailable: download parts manifest: ", true},
      {"empty", [&] { server.downloads.PutFile("/dl/m.json", R"({"id":"parts","entries":[]})"); },
       "autogen manifest unavailable: download autogen manifest: entries is empty", true},
      {"bad repo", [&] { env["DKH_ASSETS_REPO"] = "one"; },
       "autogen manifest unavailable: invalid DKH_ASSETS_REPO \"one\"; expected owner/repo", true},
      {"wrong id", [&] { consumer.Producer = "vfx"; }, "autogen manifest m.json declared id \"parts\", expected \"vfx\"",
       false},
  };
  for (const Case& c : cases) {
    server.SetAnswer(200);
    server.SetRelease(kRelease, {{"m.json", manifestURL, "", ""}});
    server.downloads.PutFile("/dl/m.json", R"({"id":"parts","entries":)" + kEntries + "}");
    env["DKH_ASSETS_REPO"] = "org/dkh-assets";
    consumer.Mode = "accessory_visualeffects";
    consumer.Producer = "parts";
    std::filesystem::remove_all(dir(".cache"));
    c.setup();
    resolveSettings();
    auto m = resolve();
    ASSERT_FALSE(m) << c.name;
    EXPECT_TRUE(m.error().text().starts_with(c.want)) << c.name << ": " << m.error().text();
    EXPECT_EQ(m.error().Is(errAutogenManifestUnavailable()), c.unavailable) << c.name;
    EXPECT_FALSE(base::Exists(cache())) << c.name;
  }
}

TEST_F(ResolveTest, MetadataURLAndAssetChoice) {
  EXPECT_EQ(releasePathEscape("a/b c~._-%+é"), "a%2Fb%20c~._-%25%2B%C3%A9");
  server.SetRelease(ReleaseServer::ReleasePath("o w", "r/x", "v1+2"),  // as the server reads it
                    {{"m.json", "", "", ""},
                     {"m.json", "", "https://b.example/m.json", "not a time"},
                     {"m.json", "https://a.example/m.json", "https://c.example/m.json", "2024-01-01T00:00:00Z"}});
  auto meta = resolveAutogenManifestAssetMetadata({server.api.url() + "/", ""}, "o w", "r/x", "v1+2", "m.json");
  ASSERT_TRUE(meta) << meta.error().text();
  EXPECT_EQ(meta->URL, "https://b.example/m.json");
  EXPECT_FALSE(meta->UpdatedAt);
  EXPECT_EQ(server.api.Requests().back().target, "/api/v1/repos/o%20w/r%2Fx/releases/tags/v1%2B2");

  // One answer (or failure) per URL while a memo lives.
  server.Clear();
  {
    const autogenReleaseMemo memo;
    const autogenReleaseMemo nested;
    const releaseServer at{server.api.url(), ""};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(resolveAutogenManifestAssetMetadata(at, "org", "dkh-assets", "v1", "m.json"));
    server.SetAnswer(500, "boom");
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(resolveAutogenManifestAssetMetadata(at, "org", "dkh-assets", "v2", "m.json"));
  }
  EXPECT_EQ(server.api.Requests().size(), 2U);
  EXPECT_FALSE(resolveAutogenManifestAssetMetadata({server.api.url(), ""}, "org", "dkh-assets", "v1", "m.json"));
  EXPECT_EQ(server.api.Requests().size(), 3U);
}

TEST_F(ResolveTest, LegacyPartsManifests) {
  server.downloads.PutFile("/dl/m.json",
                           R"({"repo":"r","ref":"x","generated_at":"g","categories":{"shin":[2],"belt":[3,1],"cloak":[9]}})");
  consumer.Producer = "parts";
  auto m = resolve();
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(server.downloads.Requests().size(), 1U);  // one answer read in both forms
  EXPECT_EQ(m->ID, "parts");
  EXPECT_EQ(m->Repo, "r");
  EXPECT_EQ(m->Entries, (std::vector<autogenManifestEntry>{
                            {"", "belt", "", "", "", 1}, {"", "belt", "", "", "", 3}, {"", "shin", "", "", "", 2}}));
  // Stored converted; a legacy cache reads as well.
  EXPECT_NE(Slurp(cache()).find("\"id\": \"parts\""), std::string::npos);
  dir.Write(".cache/legacy.json", R"({"categories":{"hand":[4]}})");
  auto cached = readFreshAutogenManifestCache(dir(".cache/legacy.json"), 0);
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->Entries, (std::vector<autogenManifestEntry>{{"", "hand", "", "", "", 4}}));
}

TEST_F(ResolveTest, CacheReads) {
  struct Case {
    std::string name, text;
    int64_t age, maxAge;
    std::string want;  // "found", "none" or the error's start
  };
  const std::vector<Case> cases{
      {"fresh", R"({"entries":)" + kEntries + "}", 10 * kMinute, 60 * kMinute, "found"},
      {"too old", R"({"entries":)" + kEntries + "}", 61 * kMinute, 60 * kMinute, "none"},
      {"no limit", R"({"entries":)" + kEntries + "}", 600 * kMinute, 0, "found"},
      {"empty", R"({"id":"x","entries":[]})", 0, 60 * kMinute, "entries is empty"},
      {"no categories", R"({"categories":{}})", 0, 60 * kMinute, "entries is empty"},
      {"bad", "[1", 0, 60 * kMinute, "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    dir.Write("c.json", c.text);
    SetMTime(dir("c.json"), autogenNowNS() - c.age);
    auto r = readFreshAutogenManifestCache(dir("c.json"), c.maxAge);
    if (c.want == "found" || c.want == "none") {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(r->has_value(), c.want == "found") << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.name << ": " << r.error().text();
    }
  }
  auto missing = readFreshAutogenManifestCache(dir("none.json"), 0);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(ResolveTest, CacheWritesLeaveNoTemporaryFile) {
  autogenManifest m;
  m.ID = "parts";
  m.Entries = {{"belt/b1.mdl", "belt", "", "", "b1", 1}};
  // Not writable by the writer: the write fails, nothing is left.
  dir.Write("ro/keep", "");
  ASSERT_EQ(::chmod(dir("ro").c_str(), 0755), 0);
  // A sticky directory whose cache file belongs to someone else: the
  // temporary file is written, the rename refused, the file removed.
  dir.Write("sticky/m.json", "old");
  ASSERT_EQ(::chmod(dir("sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string got = testkit::RunAsNobody([&] {
    std::string out;
    for (const char* path : {"ro/m.json", "sticky/m.json"}) {
      auto st = writeAutogenManifestCache(dir(path), m);
      out += (st ? std::string("ok") : st.error().text()) + "\n";
    }
    return out;
  });
  EXPECT_EQ(got, "write autogen manifest cache: open " + dir("ro/m.json.tmp") + ": permission denied\n" +
                     "replace autogen manifest cache: rename " + dir("sticky/m.json.tmp") + " " +
                     dir("sticky/m.json") + ": operation not permitted\n");
  EXPECT_FALSE(base::Exists(dir("ro/m.json.tmp")));
  EXPECT_FALSE(base::Exists(dir("sticky/m.json.tmp")));
  EXPECT_EQ(Slurp(dir("sticky/m.json")), "old");

  dir.Write("file", "");
  auto st = writeAutogenManifestCache(dir("file/m.json"), m);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("create autogen manifest cache dir: ")) << st.error().text();
}

TEST_F(ResolveTest, StalenessInput) {
  const int64_t now = autogenNowNS();
  auto input = [&] { return newestReleasedAutogenManifestInput(proj, now, cache(), consumer); };
  auto missing = input();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Time, now);
  EXPECT_EQ(missing->Path, cache());

  dir.Write(".cache/m.json", R"({"id":"parts","entries":)" + kEntries + "}");
  SetMTime(cache(), now - 59 * kMinute);
  auto recent = input();
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->Time, now - 59 * kMinute);
  EXPECT_EQ(recent->Path, cache());

  // The release's asset changed after the cache: its time and name.
  server.SetUpdatedAt(kRelease, "2099-01-01T00:00:00Z");
  auto newer = input();
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->Time, parseAutogenTime("2099-01-01T00:00:00Z")->NS);
  EXPECT_EQ(newer->Path, "m.json");
  // A failing check keeps the cache's time.
  server.SetAnswer(500, "boom");
  EXPECT_EQ(input()->Time, now - 59 * kMinute);
  server.SetAnswer(200);

  SetMTime(cache(), now - 61 * kMinute);
  EXPECT_EQ(input()->Time, now);
  SetMTime(cache(), now - 10 * kMinute);
  env["DKH_AUTOGEN_MANIFEST_REFRESH"] = " 1";
  resolveSettings();
  EXPECT_EQ(input()->Time, now);
  env.erase("DKH_AUTOGEN_MANIFEST_REFRESH");
  resolveSettings();
  dir.Write(".cache/m.json", "not json");
  SetMTime(cache(), now - 10 * kMinute);
  EXPECT_EQ(input()->Time, now - 10 * kMinute);
}

TEST_F(ResolveTest, LocalSources) {
  project::AutogenConsumerConfig local = consumer;
  local.Root = "part";
  local.Include = {"**/*.mdl"};
  local.Derive = {"trailing_numeric_suffix", "first_path_segment"};

  // A manifest file: relative to the root, any producer when it has no id;
  // the consumer as the run reads it (its texts trimmed).
  dir.Write("m/file.json", R"({"entries":)" + kEntries + "}");
  local.ManifestFile = " m/file.json ";
  std::vector<std::string> seen;
  const ProgressFunc collect = [&](std::string_view l) { seen.emplace_back(l); };
  auto m = resolveAutogenConsumerManifest(proj, collect, project::NormalizedAutogenConsumer(local));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(seen, std::vector<std::string>{"Reading local autogen manifest for c from " + dir("m/file.json") + "..."});
  local.ManifestFile = "m/none.json";
  m = resolveAutogenConsumerManifest(proj, collect, local);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "autogen manifest unavailable: manifest file " + dir("m/none.json") + " not found");
  EXPECT_TRUE(m.error().Is(errAutogenManifestUnavailable()));
  dir.Write("m/bad.json", "{");
  local.ManifestFile = "m/bad.json";
  m = resolveAutogenConsumerManifest(proj, collect, local);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().text().starts_with("parse autogen manifest file " + dir("m/bad.json") + ": "));
  EXPECT_FALSE(m.error().Is(errAutogenManifestUnavailable()));

  // A local override root whose tree is missing: no entries, no error.
  local.ManifestFile.clear();
  local.LocalOverrideRoot = "over";
  seen.clear();
  m = resolveAutogenConsumerManifest(proj, collect, local);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->ID, "parts");
  EXPECT_TRUE(m->Entries.empty());
  EXPECT_EQ(seen, std::vector<std::string>{"Scanning local autogen override for c from " + dir("over") + "..."});
  dir.Write("over/part/belt/b7.mdl", "");
  m = resolveAutogenConsumerManifest(proj, collect, local);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Entries, (std::vector<autogenManifestEntry>{{"belt/b7.mdl", "belt", "", "", "b7", 7}}));
  EXPECT_EQ(server.api.Requests().size(), 0U);

  // topdata.assets: used when it holds the consumer's root.
  local.LocalOverrideRoot.clear();
  struct Case {
    std::string assets, want;  // want: the directory, or the error
  };
  dir.Write("tree/part/x.mdl", "");
  dir.Write("flat/part", "");
  const std::vector<Case> cases{
      {"tree", dir("tree")},
      {"empty", ""},
      {"missing", "configured topdata.assets path " + dir("missing") + " is not accessible: stat " + dir("missing") +
                      ": no such file or directory"},
      {"flat", "configured topdata.assets override root " + dir("flat/part") + " is not a directory"},
      {"https://h/o/a", "topdata.assets no longer supports git repo specs"},
      {"a.git", "topdata.assets no longer supports git repo specs"},
  };
  std::filesystem::create_directories(dir("empty"));
  for (const Case& c : cases) {
    proj.Config->TopData.Assets = c.assets;
    auto root = resolveAutogenLocalOverrideRoot(proj, local);
    if (root) {
      EXPECT_EQ(*root, c.want) << c.assets;
    } else {
      EXPECT_TRUE(root.error().text().starts_with(c.want)) << c.assets << ": " << root.error().text();
    }
  }
}

TEST(AutogenTime, ReadsAndWritesRFC3339) {
  EXPECT_EQ(parseAutogenTime("1970-01-01T00:00:01Z"), (autogenTime{1000000000, 0}));
  EXPECT_EQ(parseAutogenTime("1970-01-01T02:00:01.5+02:00"), (autogenTime{1500000000, 7200}));
  EXPECT_EQ(formatAutogenTime(*parseAutogenTime("2024-02-29T23:59:59.9-01:30")), "2024-02-29T23:59:59-01:30");
  EXPECT_EQ(formatAutogenTime(*parseAutogenTime("2099-01-01T00:00:00Z")), "2099-01-01T00:00:00Z");
  for (const char* bad : {"", "2024-01-01", "2024-01-01T00:00:00", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z",
                          "2024-01-01T00:00:00Zx", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00.Z"}) {
    EXPECT_FALSE(parseAutogenTime(bad)) << bad;
  }
}

}  // namespace
}  // namespace kilncraft::topdata
