// The run's settings: resolved once at load from the configuration and an
// injected environment lookup, trimmed, with their defaults.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "project/config.hpp"
#include "project/settings.hpp"
#include "project_test_util.hpp"

namespace kilncraft::project {
namespace {

using testing::ScratchProject;

using EnvMap = std::map<std::string, std::string, std::less<>>;

TEST(SettingsTest, ResolvedFromConfigurationAndLookup) {
  // The defaults describe a run with nothing set, so a case names only what differs. Designated
  // initialisers must follow the order of declaration, which matters when a field is added or
  // moved.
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
  // Three kinds of variable behave differently. Switches accept words such as yes, true and on in
  // any letter case, while "0", "enabled" and an empty text leave them off. The refresh variable
  // is on for values such as "1" or even "x", and a blank one counts as unset. GIT_DIR only has to
  // exist.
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
    // The extra text is appended as further top-level keys, so it has to start at column zero and
    // must not repeat module or paths; a duplicate key would make the load fail.
    ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\n" + c.extraYAML);
    // The map replaces the process environment, so variables set on the machine running the test
    // cannot change the outcome.
    auto proj = Load(p.root(), base::MapEnv(c.env));
    ASSERT_TRUE(proj) << c.name << ": " << proj.error().text();
    const Settings& s = proj->Settings;
    EXPECT_EQ(s.SkipLFS, c.skipLFS) << c.name;
    // Either the variable or the configuration can turn this on, and each has its own case.
    EXPECT_EQ(s.KeepExistingHAKs, c.keepExisting) << c.name;
    // A relative path from the variable is taken from the root, giving out/h.json beneath it,
    // while the configured " m.json " lands under the build directory as build/m.json. An absolute
    // path is used unchanged.
    EXPECT_EQ(s.HAKManifestPath, c.manifest.starts_with("/") ? c.manifest : p.root() + "/" + c.manifest) << c.name;
    EXPECT_EQ(s.ReuseHAKManifest, c.reuseManifest) << c.name;
    EXPECT_EQ(s.AutogenRefresh, c.refresh) << c.name;
    EXPECT_EQ(s.AssetsServerURL, c.server) << c.name;
    // Once the configuration names its own variable, the default one is no longer consulted:
    // DKH_ASSETS_REPO is set to ignored/x in that case and a/b still comes out.
    EXPECT_EQ(s.AssetsRepo, c.repo) << c.name;
    // A blank assets token does not block the fallback: " " is passed over and " gt\n" gives gt,
    // line break removed.
    EXPECT_EQ(s.AssetsToken, c.token) << c.name;
    // Presence is what counts here, so GIT_DIR set to an empty text still gives true.
    EXPECT_EQ(s.GitDirSet, c.gitDir) << c.name;
    // The token is no variable anyone may read.
    EXPECT_EQ(s.Env("DKH_ASSETS_TOKEN") + s.Env("GITEA_TOKEN"), "") << c.name;
  }
}

// The autogen consumers and generated groups as the run reads them: texts
// trimmed once, the mode and id as written; the configuration itself keeps
// what the file says.
TEST(SettingsTest, ConsumersAndGroupsTrimmedOnce) {
  // The quoted YAML texts carry spaces on purpose; unquoted, the parser itself would strip them
  // and nothing would be left to trim. The cache path .c is set because the groups' outputs refer
  // to it.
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
  // The id and the mode keep their spaces in this list, so code that compares them has to trim
  // them itself.
  EXPECT_EQ(c.ID, " a ");
  EXPECT_EQ(c.Mode, " parts_rows");
  EXPECT_EQ(c.Dataset, "vfx");
  EXPECT_EQ(c.LocalOverrideRoot, "over");
  EXPECT_EQ(c.ManifestFile, "m.json");
  EXPECT_EQ(c.Source.Kind, "cdn_channel");
  // Only white space is removed. The trailing slash stays, as do the leading slashes of the two
  // paths below.
  EXPECT_EQ(c.Source.CDNBase, "http://c/");
  EXPECT_EQ(c.Source.CDNBaseEnv, "CDN");
  EXPECT_EQ(c.Source.ChannelsPath, "/ch.json");
  EXPECT_EQ(c.Source.ManifestPath, "/{tag}/p.yml");
  // A text of spaces alone becomes empty, the same as if it had not been written.
  EXPECT_EQ(c.Source.ReleaseMarkerPath, "");
  EXPECT_EQ(proj->Config->Autogen.Consumers[0].Dataset, " vfx ");

  const auto& groups = proj->Settings.Generated2DAGroups;
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[0].Source, "gen");
  // Trimming and filling in the placeholder both happen: " {paths.cache}/out " becomes .c/out.
  EXPECT_EQ(groups[0].Output, ".c/out");
  // The group writes no output, so one is built from the cache path and its id " h ". Trimming the
  // finished path removes the last space but not the one after the slash.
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
  // Only the ends are touched; the letter case of the column name stays as written.
  EXPECT_EQ(e.Column, "AlignRestrict");
  EXPECT_EQ(e.Mode, "external_hex_list");
  EXPECT_EQ(e.Max, 255);
  EXPECT_EQ(e.HexWidth, 2);
  // Trimming works on a copy, so the file's own text is still there to be shown or reported.
  EXPECT_EQ(proj->Config->TopData.ValueEncodings[0].Mode, " external_hex_list ");
}

// The parts-rows settings the compile applies: the first consumer whose
// mode, trimmed, is parts_rows gives them, with the ACBONUS strategy and
// format trimmed once (a generated group's consumer too); the fixed value
// and the configuration stay as written.
TEST(SettingsTest, PartsRowsOfTheFirstPartsRowsConsumer) {
  // Built by hand without a file, so that consumers can be added directly and ResolveSettings
  // called on its own.
  Project proj;
  // With no consumer to choose, the settings fall back to empty parts rows instead of failing.
  EXPECT_TRUE(ResolveSettings(proj, base::MapEnv({})).PartsRows.RowDefaults.empty());
  // The order matters: the first entry has another mode and must be skipped, the second matches
  // only after trimming, and the third matches as it stands but comes too late.
  for (const auto& [mode, value] : std::vector<std::pair<std::string, std::string>>{
           {"accessory_visualeffects", "vfx"}, {" parts_rows ", "first"}, {"parts_rows", "second"}}) {
    AutogenConsumerConfig c;
    c.Mode = mode;
    c.PartsRows.RowDefaults = {{"X", value}};
    proj.Config->Autogen.Consumers.push_back(c);
  }
  // Resolved anew, since the consumers were added after the first call. An answer of "vfx" would
  // mean the mode was ignored, "second" that the untrimmed mode was compared.
  EXPECT_EQ(ResolveSettings(proj, base::MapEnv({})).PartsRows.RowDefaults.at("X"), "first");

  ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\n"
                   "autogen:\n  consumers:\n"
                   "    - {id: parts, mode: parts_rows, parts_rows: {acbonus: {\n"
                   "         default: {strategy: ' fixed ', format: ' %.1f ', value: ' 1 '},\n"
                   "         datasets: {chest: {strategy: ' ascending_row_id_sort_key ', divisor: 10}}},\n"
                   "       datasets: {belt: {acbonus: {strategy: ' fixed '}}}}}\n"
                   "generated_assets:\n  topdata_2da:\n"
                   "    - {id: g, source: gen, autogen: {mode: parts_rows,\n"
                   "       parts_rows: {acbonus: {default: {strategy: ' fixed ', value: '2'}}}}}\n");
  // This part goes through Load and a file, so decoding, the choice of consumer and the trimming
  // are checked together.
  auto loaded = Load(p.root(), base::MapEnv({}));
  ASSERT_TRUE(loaded) << loaded.error().text();
  const PartsRowsConfig& rows = loaded->Settings.PartsRows;
  EXPECT_EQ(rows.ACBonus.Default.Strategy, "fixed");
  EXPECT_EQ(rows.ACBonus.Default.Format, "%.1f");
  // The value comes from the autogen consumer; the generated group's "2" does not take part in the
  // choice. Its spaces stay, unlike those of the strategy and format above.
  EXPECT_EQ(rows.ACBonus.Default.Value, " 1 ");
  EXPECT_EQ(rows.ACBonus.Datasets.at("chest").Strategy, "ascending_row_id_sort_key");
  // The rule nested under a part's own dataset is trimmed as well, not only the shared defaults
  // and their dataset entries.
  EXPECT_EQ(rows.Datasets.at("belt").ACBonus.Strategy, "fixed");
  // The consumer list holds its own trimmed rules, so code reading it gets the same strategy as
  // code reading the chosen parts rows.
  EXPECT_EQ(loaded->Settings.AutogenConsumers[0].PartsRows.ACBonus.Default.Strategy, "fixed");
  EXPECT_EQ(loaded->Settings.Generated2DAGroups[0].Autogen.PartsRows.ACBonus.Default.Strategy, "fixed");
  EXPECT_EQ(loaded->Config->Autogen.Consumers[0].PartsRows.ACBonus.Default.Strategy, " fixed ");
}

// The topdata rules as the compile reads them: names, modes and rule texts
// trimmed once, dataset names with "/", defaults applied; the lists a rule
// checks and the configuration itself as written.
TEST(SettingsTest, TopDataRulesTrimmedOnce) {
  // The doubled backslashes are C++ escapes, so the YAML holds a single one, and single-quoted
  // YAML leaves it alone. The dataset is therefore read as a\b with spaces around it.
  ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\n"
                   "topdata:\n"
                   "  value_defaults:\n    - {dataset: ' a\\b ', column: ' Icon ', value: ' x '}\n"
                   "  row_generation:\n    - {namespace: ' feat ', mode: ' '}\n"
                   "    - {dataset: ' skills ', mode: ' first_null_row ', minimum_row: 3}\n"
                   "  row_extensions:\n    - {dataset: ' classes\\* ', mode: ' repeat_last ', level_column: ' Level ',\n"
                   "       target_level: 5}\n"
                   "  class_feat_injections:\n"
                   "    global_feats:\n      - {feat: ' feat:dodge ', list: ' 3 ', granted_on_level: ' 1 ', on_menu: ' 0 ',\n"
                   "         require_present: [' feat:throw ']}\n"
                   "    class_skill_masterfeats:\n"
                   "      - {masterfeat: ' masterfeats:skill_focus ', list: ' 1 ', granted_on_level: '-1 ', on_menu: ' 0'}\n");
  auto proj = Load(p.root(), base::MapEnv({}));
  ASSERT_TRUE(proj) << proj.error().text();
  const Settings& s = proj->Settings;
  ASSERT_EQ(s.TopDataValueDefaults.size(), 1U);
  EXPECT_EQ(s.TopDataValueDefaults[0].Dataset, "a/b");
  EXPECT_EQ(s.TopDataValueDefaults[0].Column, "Icon");
  // The default's value is data and not a name, so its spaces are kept.
  EXPECT_EQ(s.TopDataValueDefaults[0].Value->get<std::string>(), " x ");

  ASSERT_EQ(s.TopDataRowGeneration.size(), 2U);
  // This entry gives only a namespace, which also fills the dataset; the second gives only a
  // dataset, which fills the namespace. After resolving, either field can be read without checking
  // the other.
  EXPECT_EQ(s.TopDataRowGeneration[0].Dataset, "feat");
  EXPECT_EQ(s.TopDataRowGeneration[0].Namespace, "feat");
  // A blank mode means the default, not an empty one.
  EXPECT_EQ(s.TopDataRowGeneration[0].Mode, "after_base");
  EXPECT_EQ(s.TopDataRowGeneration[1].Dataset, "skills");
  EXPECT_EQ(s.TopDataRowGeneration[1].Namespace, "skills");
  EXPECT_EQ(s.TopDataRowGeneration[1].Mode, "first_null_row");
  EXPECT_EQ(s.TopDataRowGeneration[1].MinimumRow, 3);
  // The effective configuration shows the same entries.
  EXPECT_EQ(proj->EffectiveConfig().TopData.RowGeneration[0].Dataset, "feat");

  ASSERT_EQ(s.TopDataRowExtensions.size(), 1U);
  // The pattern's backslash is turned round as in plain dataset names, while the star is left for
  // matching.
  EXPECT_EQ(s.TopDataRowExtensions[0].Dataset, "classes/*");
  EXPECT_EQ(s.TopDataRowExtensions[0].Mode, "repeat_last");
  EXPECT_EQ(s.TopDataRowExtensions[0].LevelColumn, "Level");

  ASSERT_EQ(s.ClassFeatInjections.GlobalFeats.size(), 1U);
  const TopDataClassFeatGlobalRule& g = s.ClassFeatInjections.GlobalFeats[0];
  // Joining the four texts makes one comparison, and a mismatch prints them all at once.
  EXPECT_EQ(g.Feat + "|" + g.List + "|" + g.GrantedOnLevel + "|" + g.OnMenu, "feat:dodge|3|1|0");
  // The entries of this list are not trimmed, unlike the rule's own texts, so whoever matches them
  // sees the spaces.
  EXPECT_EQ(g.RequirePresent, (StringList{" feat:throw "}));
  ASSERT_EQ(s.ClassFeatInjections.ClassSkillMasterfeats.size(), 1U);
  const TopDataClassFeatMasterfeatRule& m = s.ClassFeatInjections.ClassSkillMasterfeats[0];
  // The level remains text, so "-1 " only loses its space and is not turned into a number here.
  EXPECT_EQ(m.Masterfeat + "|" + m.List + "|" + m.GrantedOnLevel + "|" + m.OnMenu, "masterfeats:skill_focus|1|-1|0");

  // Resolving must leave the configuration alone; one field from each kind of rule is checked for
  // its original spaces.
  const TopDataConfig& written = proj->Config->TopData;
  EXPECT_EQ(written.ValueDefaults[0].Column, " Icon ");
  EXPECT_EQ(written.RowGeneration[1].Mode, " first_null_row ");
  EXPECT_EQ(written.RowExtensions[0].Mode, " repeat_last ");
  EXPECT_EQ(written.ClassFeatInjections.GlobalFeats[0].Feat, " feat:dodge ");
}

// An injected lookup is the only environment consulted, and only once: a
// later change of the process environment reaches nothing loaded before it.
TEST(SettingsTest, LookupIsTheOnlyEnvironment) {
  ScratchProject p("module: {name: Demo, resref: demo}\npaths: {source: src}\n");
  // Sets the variable in the real process environment. A load that looked there in spite of the
  // injected lookup would switch SkipLFS on.
  testkit::EnvGuard skip("KILNCRAFT_SKIP_LFS", "1");
  int asked = 0;
  // The lambda holds the counter by reference, so the counter must outlive every use of the
  // lookup.
  const base::EnvLookup counting = [&](std::string_view name) -> std::optional<std::string> {
    ++asked;
    return name == "DKH_BUILD_HAKS_KEEP_EXISTING" ? std::optional<std::string>("yes") : std::nullopt;
  };
  auto proj = Load(p.root(), counting);
  ASSERT_TRUE(proj) << proj.error().text();
  EXPECT_FALSE(proj->Settings.SkipLFS);
  EXPECT_TRUE(proj->Settings.KeepExistingHAKs);
  // The number of questions varies with what the settings need, so it is noted here and not fixed.
  const int atLoad = asked;
  // Without this check, a load that never used the lookup would leave both counts at zero and pass
  // the comparison at the end.
  EXPECT_GT(atLoad, 0);
  Project copy = *proj;
  (void)copy.HAKManifestPath();
  // The name is trimmed before it is looked up, and the answer comes from what was recorded at
  // load; the copy carries those answers with it.
  EXPECT_EQ(copy.Settings.Env(" DKH_BUILD_HAKS_KEEP_EXISTING "), "yes");
  // The variable is set in the process, yet the lookup had no value for it at load, so it reads as
  // empty.
  EXPECT_EQ(copy.Settings.Env("KILNCRAFT_SKIP_LFS"), "");
  // Neither copying the project, nor asking for the manifest path, nor reading variables through
  // the settings goes back to the lookup.
  EXPECT_EQ(asked, atLoad);

  // Without a lookup the process environment is read, at load.
  auto fromProcess = Load(p.root());
  ASSERT_TRUE(fromProcess);
  // The guard is still in scope, so the value "1" is visible to this second load. It also shows
  // that the earlier false came from the injected lookup and not from a missing variable.
  EXPECT_TRUE(fromProcess->Settings.SkipLFS);
}

}  // namespace
}  // namespace kilncraft::project
