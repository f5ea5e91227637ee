// The run's settings: resolved once at load from the configuration and an
// injected environment lookup, trimmed, with their defaults.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "project/config.hpp"
#include "project/settings.hpp"
#include "project_test_util.hpp"

namespace kilncraft::project {
namespace {

using testing::ScratchProject;

using EnvMap = std::map<std::string, std::string, std::less<>>;

TEST(SettingsTest, ResolvedFromConfigurationAndLookup) {
  struct Case {
    std::string name;
    std::string extraYAML;
    EnvMap env;
    bool skipLFS = false;
    bool keepExisting = false;
    std::string manifest = "build/haks.json";  // under the root
    bool reuseManifest = false;
    bool refresh = false;
    std::string server, repo;
    std::string token;
    bool gitDir = false;
  };
  const Case cases[] = {
      {.name = "defaults, nothing set"},
      {.name = "switches trimmed, any case",
       .env = {{"KILNCRAFT_SKIP_LFS", "  YES "}, {"DKH_BUILD_HAKS_KEEP_EXISTING", "True"},
               {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", " on"}},
       .skipLFS = true,
       .keepExisting = true,
       .reuseManifest = true},
      {.name = "switch values that are off",
       .env = {{"KILNCRAFT_SKIP_LFS", "0"}, {"DKH_BUILD_HAKS_KEEP_EXISTING", "enabled"},
               {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", ""}}},
      {.name = "keep existing from the configuration",
       .extraYAML = "build:\n  keep_existing_haks: true\n",
       .keepExisting = true},
      {.name = "manifest path relative, trimmed", .env = {{"DKH_HAK_MANIFEST_PATH", "  out/h.json "}},
       .manifest = "out/h.json"},
      {.name = "manifest path blank keeps the configured one",
       .extraYAML = "outputs:\n  hak_manifest: \" m.json \"\n",
       .env = {{"DKH_HAK_MANIFEST_PATH", "   "}},
       .manifest = "build/m.json"},
      {.name = "manifest path absolute", .env = {{"DKH_HAK_MANIFEST_PATH", "/abs/h.json"}}, .manifest = "/abs/h.json"},
      {.name = "default variable names",
       .env = {{"DKH_AUTOGEN_MANIFEST_REFRESH", " 1 "}, {"DKH_ASSETS_SERVER_URL", " http://s/ "},
               {"DKH_ASSETS_REPO", "o/r "}},
       .refresh = true,
       .server = "http://s/",
       .repo = "o/r"},
      {.name = "variable names from the configuration, trimmed",
       .extraYAML = "autogen:\n  cache:\n    refresh_env: \" MY_REFRESH \"\n  release_source:\n"
                    "    server_url_env: MY_SERVER\n    repo_env: MY_REPO\n",
       .env = {{"MY_REFRESH", "x"}, {"MY_SERVER", "http://m"}, {"MY_REPO", "a/b"}, {"DKH_ASSETS_REPO", "ignored/x"},
               {"DKH_AUTOGEN_MANIFEST_REFRESH", "1"}},
       .refresh = true,
       .server = "http://m",
       .repo = "a/b"},
      {.name = "blank refresh value is unset", .env = {{"DKH_AUTOGEN_MANIFEST_REFRESH", "  "}}},
      {.name = "assets token before the Gitea token, trimmed",
       .env = {{"DKH_ASSETS_TOKEN", " dt "}, {"GITEA_TOKEN", "gt"}, {"GIT_DIR", "/g/.git"}},
       .token = "dt",
       .gitDir = true},
      {.name = "blank assets token, GIT_DIR set but empty",
       .env = {{"DKH_ASSETS_TOKEN", "  "}, {"GITEA_TOKEN", " gt\n"}, {"GIT_DIR", ""}},
       .token = "gt",
       .gitDir = true},
  };
  for (const auto& c : cases) {
    ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\n" + c.extraYAML);
    auto proj = Load(p.root(), base::MapEnv(c.env));
    ASSERT_TRUE(proj) << c.name << ": " << proj.error().text();
    const Settings& s = proj->Settings;
    EXPECT_EQ(s.SkipLFS, c.skipLFS) << c.name;
    EXPECT_EQ(s.KeepExistingHAKs, c.keepExisting) << c.name;
    EXPECT_EQ(s.HAKManifestPath, c.manifest.starts_with("/") ? c.manifest : p.root() + "/" + c.manifest) << c.name;
    EXPECT_EQ(s.ReuseHAKManifest, c.reuseManifest) << c.name;
    EXPECT_EQ(s.AutogenRefresh, c.refresh) << c.name;
    EXPECT_EQ(s.AssetsServerURL, c.server) << c.name;
    EXPECT_EQ(s.AssetsRepo, c.repo) << c.name;
    EXPECT_EQ(s.AssetsToken, c.token) << c.name;
    EXPECT_EQ(s.GitDirSet, c.gitDir) << c.name;
    // The token is no variable anyone may read.
    EXPECT_EQ(s.Env("DKH_ASSETS_TOKEN") + s.Env("GITEA_TOKEN"), "") << c.name;
  }
}

// The autogen consumers and generated groups as the run reads them: texts
// trimmed once, the mode and id as written; the configuration itself keeps
// what the file says.
TEST(SettingsTest, ConsumersAndGroupsTrimmedOnce) {
  ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src, cache: .c}\n"
                   "autogen:\n  consumers:\n"
                   "    - {id: ' a ', mode: ' parts_rows', dataset: ' vfx ', local_override_root: ' over ',\n"
                   "       manifest_file: ' m.json ', source: {kind: ' cdn_channel ', cdn_base: ' http://c/ ',\n"
                   "       cdn_base_env: ' CDN ', channels_path: ' /ch.json ', manifest_path: ' /{tag}/p.yml ',\n"
                   "       release_marker_path: '  '}}\n"
                   "generated_assets:\n  topdata_2da:\n"
                   "    - {id: g, source: ' gen ', output: ' {paths.cache}/out '}\n"
                   "    - {id: ' h ', source: gen2}\n");
  auto proj = Load(p.root(), base::MapEnv({}));
  ASSERT_TRUE(proj) << proj.error().text();
  ASSERT_EQ(proj->Settings.AutogenConsumers.size(), 1U);
  const AutogenConsumerConfig& c = proj->Settings.AutogenConsumers[0];
  EXPECT_EQ(c.ID, " a ");
  EXPECT_EQ(c.Mode, " parts_rows");
  EXPECT_EQ(c.Dataset, "vfx");
  EXPECT_EQ(c.LocalOverrideRoot, "over");
  EXPECT_EQ(c.ManifestFile, "m.json");
  EXPECT_EQ(c.Source.Kind, "cdn_channel");
  EXPECT_EQ(c.Source.CDNBase, "http://c/");
  EXPECT_EQ(c.Source.CDNBaseEnv, "CDN");
  EXPECT_EQ(c.Source.ChannelsPath, "/ch.json");
  EXPECT_EQ(c.Source.ManifestPath, "/{tag}/p.yml");
  EXPECT_EQ(c.Source.ReleaseMarkerPath, "");
  EXPECT_EQ(proj->Config->Autogen.Consumers[0].Dataset, " vfx ");

  const auto& groups = proj->Settings.Generated2DAGroups;
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[0].Source, "gen");
  EXPECT_EQ(groups[0].Output, ".c/out");
  EXPECT_EQ(groups[1].Output, ".c/generated-assets/ h");  // the default output, trimmed
  EXPECT_EQ(proj->Config->Generated.TopData2DA[0].Source, " gen ");
}

// The value encodings as the compile reads them: dataset, column and mode
// trimmed once, the numbers as written; the configuration keeps the file's
// texts.
TEST(SettingsTest, ValueEncodingsTrimmedOnce) {
  ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\n"
                   "topdata:\n  value_encodings:\n"
                   "    - {dataset: ' classes ', column: ' AlignRestrict ', mode: ' external_hex_list ',\n"
                   "       min: 0, max: 255, hex_width: 2}\n");
  auto proj = Load(p.root(), base::MapEnv({}));
  ASSERT_TRUE(proj) << proj.error().text();
  ASSERT_EQ(proj->Settings.TopDataValueEncodings.size(), 1U);
  const TopDataValueEncodingConfig& e = proj->Settings.TopDataValueEncodings[0];
  EXPECT_EQ(e.Dataset, "classes");
  EXPECT_EQ(e.Column, "AlignRestrict");
  EXPECT_EQ(e.Mode, "external_hex_list");
  EXPECT_EQ(e.Max, 255);
  EXPECT_EQ(e.HexWidth, 2);
  EXPECT_EQ(proj->Config->TopData.ValueEncodings[0].Mode, " external_hex_list ");
}

// An injected lookup is the only environment consulted, and only once: a
// later change of the process environment reaches nothing loaded before it.
TEST(SettingsTest, LookupIsTheOnlyEnvironment) {
  ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\n");
  testkit::EnvGuard skip("KILNCRAFT_SKIP_LFS", "1");
  int asked = 0;
  const base::EnvLookup counting = [&](std::string_view name) -> std::optional<std::string> {
    ++asked;
    return name == "DKH_BUILD_HAKS_KEEP_EXISTING" ? std::optional<std::string>("yes") : std::nullopt;
  };
  auto proj = Load(p.root(), counting);
  ASSERT_TRUE(proj) << proj.error().text();
  EXPECT_FALSE(proj->Settings.SkipLFS);
  EXPECT_TRUE(proj->Settings.KeepExistingHAKs);
  const int atLoad = asked;
  EXPECT_GT(atLoad, 0);
  Project copy = *proj;
  (void)copy.HAKManifestPath();
  EXPECT_EQ(copy.Settings.Env(" DKH_BUILD_HAKS_KEEP_EXISTING "), "yes");
  EXPECT_EQ(copy.Settings.Env("KILNCRAFT_SKIP_LFS"), "");
  EXPECT_EQ(asked, atLoad);

  // Without a lookup the process environment is read, at load.
  auto fromProcess = Load(p.root());
  ASSERT_TRUE(fromProcess);
  EXPECT_TRUE(fromProcess->Settings.SkipLFS);
}

}  // namespace
}  // namespace kilncraft::project
