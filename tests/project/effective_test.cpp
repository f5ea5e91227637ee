// Defaults, path templates, provenance completion, explain and overrides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "jsonio/encode.hpp"
#include "project/config.hpp"
#include "project/effective.hpp"
#include "project/tree.hpp"
#include "yamlio/convert.hpp"
#include "yamlio/emit.hpp"
#include "yamlio/node.hpp"
#include "project_test_util.hpp"

namespace kilncraft::project {
namespace {

using ::testing::ElementsAre;
using testing::NoEnv;
using testing::ScratchProject;

constexpr const char* kDemo = "module: {name: Demo, resref: demo}\npaths: {source: src, assets: assets}\n";

TEST(EffectiveConfigTest, DemoProjectExplainsAndCountsProvenance) {
  ScratchProject p(kDemo);
  Project proj = p.MustLoad();

  ConfigExplanation build = proj.ExplainConfig("paths.build", NoEnv());
  ASSERT_TRUE(build.Found);
  EXPECT_EQ(*build.Value, "build");
  EXPECT_EQ(build.Provenance.Source, "toolkit default");
  EXPECT_EQ(build.Provenance.Detail, "build");
  EXPECT_FALSE(build.Provenance.Deprecated);
  EXPECT_THAT(build.Rules,
              ElementsAre("relative paths must not escape the repository root unless explicitly documented"));

  EXPECT_FALSE(proj.ExplainConfig("nope", NoEnv()).Found);

  EffectiveConfig e = proj.EffectiveConfig(NoEnv());
  int defaults = 0, from_file = 0;
  for (const auto& [key, entry] : e.Provenance) {
    if (entry.Source == "toolkit default") defaults++;
    if (entry.Source == "yaml") from_file++;
  }
  EXPECT_EQ(defaults, 57);
  EXPECT_EQ(from_file, 4);
  EXPECT_EQ(e.Provenance.size(), 61u);
  EXPECT_EQ(e.Provenance.at("autogen.cache.max_age").Detail, "1h0m0s");
  EXPECT_EQ(e.Provenance.at("autogen.cache.max_age").String(), "toolkit default (1h0m0s)");
  EXPECT_EQ(e.Provenance.at("paths.source").String(), "yaml (modbench.yaml)");
  // The project's own map is untouched.
  EXPECT_EQ(proj.Provenance.size(), 4u);
}

TEST(EffectiveConfigTest, DefaultsOfAModuleOnlyProject) {
  ScratchProject p("module: {name: Demo, resref: mymod}\n");
  Project proj = p.MustLoad();
  EffectiveConfig e = proj.EffectiveConfig(NoEnv());
  EXPECT_EQ(e.Paths.Build, "build");
  EXPECT_EQ(e.Paths.Cache, ".cache");
  EXPECT_EQ(e.Paths.Tools, "tools");
  EXPECT_EQ(e.Paths.Source, "");
  EXPECT_EQ(e.TopData.Build, "build/topdata");
  EXPECT_EQ(e.Autogen.Cache.Root, ".cache");
  EXPECT_EQ(e.Autogen.Cache.MaxAge, "1h0m0s");
  EXPECT_EQ(e.Autogen.Cache.PartsManifestRefreshEnv, "DKH_PARTS_MANIFEST_REFRESH");
  EXPECT_EQ(e.TopData.CompiledTLK, "dkh_tlk.tlk");
  EXPECT_EQ(e.Validation.RequiredFields, (RequiredFieldsMap{{"ifo", {"Mod_Name"}}}));
  EXPECT_THAT(e.Validation.BuiltinScriptPrefixes,
              ElementsAre("ga_", "gc_", "gen_", "gui_", "nw_", "nwg_", "ta_", "x0_", "x1_", "x2_", "x3_"));
  EXPECT_EQ(e.Inventory.SourceExtensions.size(), 15u);
  EXPECT_EQ(e.Inventory.AssetExtensions.size(), 24u);
  EXPECT_THAT(e.TopData.Wiki.ManagedNamespaces,
              ElementsAre("classes", "feat", "itemtypes", "races", "skills", "spells", "meta"));
  EXPECT_EQ(e.TopData.Wiki.TitlePrefixMinLength, 3);
  EXPECT_EQ(e.TopData.Wiki.StatusPages, std::optional<bool>(true));
  EXPECT_EQ(e.TopData.Wiki.PageTemplatesDir, "templates/pages");
  EXPECT_EQ(e.TopData.Wiki.ManualSectionsFile, "manual-sections/default.yaml");
  EXPECT_THAT(e.Extract.Archives, ElementsAre("mymod.mod"));
  EXPECT_EQ(e.Extract.CleanupStale, std::optional<bool>(true));
  EXPECT_EQ(e.Extract.ConsumeArchives, std::optional<bool>(false));
  EXPECT_EQ(e.Outputs.ModuleArchiveName(e.Module), "mymod.mod");
  EXPECT_EQ(e.Outputs.HAKArchiveName("core"), "core.hak");
  EXPECT_TRUE(e.Overrides.empty());
  // The defaults are copies: changing one leaves the next call alone.
  EXPECT_EQ(DefaultBuiltinScriptPrefixes().front(), "nw_");
}

TEST(EffectiveConfigTest, TemplatesAndDerivedValues) {
  ScratchProject p(R"(module: {resref: mymod}
paths:
  build: out
  cache: 'c\tmp'
outputs:
  module_archive: "{module.resref}-beta.mod"
topdata:
  build: "{paths.source}/x"
  wiki:
    templates_dir: " tpl "
    manual_sections_dir: man
    title_prefix_min_length: -2
    status_pages: false
generated_assets:
  topdata_2da:
    - id: armor
    - id: named
      output: "{paths.build}/{paths.tools}/g"
autogen:
  cache:
    root: "{paths.build}/{paths.cache}"
)");
  Project proj = p.MustLoad();
  EffectiveConfig e = proj.EffectiveConfig(NoEnv());
  EXPECT_EQ(e.Paths.Cache, "c\\tmp");
  EXPECT_EQ(e.TopData.Build, "/x");
  EXPECT_EQ(e.TopData.Wiki.PageTemplatesDir, "tpl/pages");
  EXPECT_EQ(e.TopData.Wiki.ManualSectionsFile, "man/default.yaml");
  EXPECT_EQ(e.TopData.Wiki.TitlePrefixMinLength, -2);
  EXPECT_EQ(e.TopData.Wiki.StatusPages, std::optional<bool>(false));
  ASSERT_EQ(e.Generated.TopData2DA.size(), 2u);
  EXPECT_EQ(e.Generated.TopData2DA[0].Output, "c/tmp/generated-assets/armor");
  EXPECT_EQ(e.Generated.TopData2DA[1].Output, "out/tools/g");
  EXPECT_EQ(e.Autogen.Cache.Root, "out/c/tmp");
  EXPECT_THAT(e.Extract.Archives, ElementsAre("mymod-beta.mod"));
  // Computing again gives the same answer and leaves the loaded tree alone.
  EXPECT_EQ(proj.EffectiveConfig(NoEnv()).Generated.TopData2DA[0].Output, "c/tmp/generated-assets/armor");
  EXPECT_EQ(proj.Config->Generated.TopData2DA[0].Output, "");
}

TEST(EffectiveConfigTest, ExpandPathTemplateIsOnePass) {
  PathTemplateValues v{"{paths.build}", "", "b", "c", "t"};
  EXPECT_EQ(ExpandPathTemplate("{paths.source}/{paths.assets}/{paths.tools}", v), "{paths.build}//t");
  EXPECT_EQ(ExpandPathTemplate("{paths.cache", v), "{paths.cache");
  EXPECT_EQ(ExpandPathTemplate("a\\{paths.build}\\z", v), "a/b/z");
}

TEST(EffectiveConfigTest, KeyWrittenEmptyKeepsFileProvenanceAndGetsDefault) {
  ScratchProject p("paths:\n  build: \"  \"\n  source: src\n");
  Project proj = p.MustLoad();
  ConfigExplanation x = proj.ExplainConfig("paths.build", NoEnv());
  ASSERT_TRUE(x.Found);
  EXPECT_EQ(*x.Value, "build");
  EXPECT_EQ(x.Provenance, (ConfigValueProvenance{"yaml", "modbench.yaml", false}));
}

TEST(EffectiveConfigTest, RowGenerationAndExtensionsAreCompleted) {
  ScratchProject p(R"(topdata:
  row_generation:
    - namespace: " ns\\sub "
    - dataset: ds
      mode: " first_null_row "
      minimum_row: 4
  row_extensions:
    - {dataset: " a\\b ", mode: " repeat_last ", level_column: " L ", target_level: 40}
)");
  Project proj = p.MustLoad();
  EffectiveConfig e = proj.EffectiveConfig(NoEnv());
  ASSERT_EQ(e.TopData.RowGeneration.size(), 2u);
  EXPECT_EQ(e.TopData.RowGeneration[0].Dataset, "ns/sub");
  EXPECT_EQ(e.TopData.RowGeneration[0].Namespace, "ns/sub");
  EXPECT_EQ(e.TopData.RowGeneration[0].Mode, "after_base");
  EXPECT_EQ(e.TopData.RowGeneration[1].Namespace, "ds");
  EXPECT_EQ(e.TopData.RowGeneration[1].Mode, "first_null_row");
  EXPECT_EQ(e.TopData.RowGeneration[1].MinimumRow, 4);
  EXPECT_EQ(e.TopData.RowExtensions[0].Dataset, "a/b");
  EXPECT_EQ(e.TopData.RowExtensions[0].Mode, "repeat_last");
  EXPECT_EQ(e.TopData.RowExtensions[0].LevelColumn, "L");
  // The loaded rules keep what the file said.
  EXPECT_EQ(proj.Config->TopData.RowGeneration[0].Dataset, "");
}

// ---------------------------------------------------------------- explain

TEST(ExplainConfigTest, LooksUpTheJSONForm) {
  ScratchProject p(R"(module: {name: Demo, resref: demo}
haks:
  - name: core
    priority: 1
    max_bytes: 9007199254740993
)");
  Project proj = p.MustLoad();
  struct Case {
    const char* key;
    bool found;
  };
  for (const Case& c : {Case{"build.keep_existing_haks", false}, Case{"config_source.Path", true},
                        Case{"config_source.path", false}, Case{"haks.0.name", false}, Case{"paths.", false},
                        Case{"", false}, Case{"provenance.paths.build", false}, Case{"overrides", false}}) {
    EXPECT_EQ(proj.ExplainConfig(c.key, NoEnv()).Found, c.found) << c.key;
  }
  EXPECT_EQ(*proj.ExplainConfig("config_source.Path", NoEnv()).Value, p.root() + "/modbench.yaml");

  ConfigExplanation paths = proj.ExplainConfig("paths", NoEnv());
  ASSERT_TRUE(paths.Found);
  EXPECT_TRUE(paths.Value->is_object());
  EXPECT_EQ((*paths.Value)["build"], "build");
  EXPECT_EQ(paths.Provenance, (ConfigValueProvenance{"yaml", "modbench.yaml", false}));

  // Integers stay exact: 2^53 + 1 does not survive a double.
  ConfigExplanation haks = proj.ExplainConfig("haks", NoEnv());
  ASSERT_TRUE(haks.Found);
  EXPECT_EQ((*haks.Value)[0]["max_bytes"].get<int64_t>(), 9007199254740993LL);
  EXPECT_EQ(haks.Value->dump(), R"([{"name":"core","priority":1,"max_bytes":9007199254740993,"split":false,"include":null}])");

  ConfigExplanation age = proj.ExplainConfig("autogen.cache.max_age", NoEnv());
  ASSERT_EQ(age.Rules.size(), 1u);
  EXPECT_THAT(age.Rules[0], ::testing::HasSubstr("1h or 30m"));
}

// The lookup reads the JSON form of the record: when that cannot be written
// (a NaN value default), no key is found, not even an unrelated one.
TEST(ExplainConfigTest, RecordWithoutAJSONFormFindsNothing) {
  for (const char* value : {".nan", ".inf", "-.inf"}) {
    ScratchProject p(std::string("module: {name: Demo}\ntopdata:\n  value_defaults:\n    - {dataset: a, column: b, value: ") +
                     value + "}\n");
    Project proj = p.MustLoad();
    EXPECT_FALSE(proj.ExplainConfig("module.name", NoEnv()).Found) << value;
    EXPECT_FALSE(proj.ExplainConfig("topdata.value_defaults", NoEnv()).Found) << value;
  }
  ScratchProject ok("module: {name: Demo}\ntopdata:\n  value_defaults:\n    - {dataset: a, column: b, value: 1.5}\n");
  EXPECT_TRUE(ok.MustLoad().ExplainConfig("module.name", NoEnv()).Found);
}

TEST(ExplainConfigTest, ParentKeysOfALegacyFileStillReadYAML) {
  ScratchProject p(R"({"module": {"name": "Demo"}})", "modbench.json");
  Project proj = p.MustLoad();
  ConfigExplanation module = proj.ExplainConfig("module", NoEnv());
  ASSERT_TRUE(module.Found);
  EXPECT_EQ(module.Provenance, (ConfigValueProvenance{"yaml", "modbench.json", false}));
  ConfigExplanation name = proj.ExplainConfig("module.name", NoEnv());
  EXPECT_EQ(name.Provenance, (ConfigValueProvenance{"legacy json", "modbench.json", true}));
}

TEST(ConfigValidationRulesTest, FirstMatchingRowWins) {
  struct Case {
    const char* key;
    const char* rule;  // "" for none
  };
  for (const Case& c : {
           Case{"autogen.cache.max_age", "duration written as numbers with unit letters, for example 1h or 30m"},
           Case{"autogen.cache.root", "relative paths must not escape the repository root unless explicitly documented"},
           Case{"autogen.cache.refresh_env", "relative paths must not escape the repository root unless explicitly documented"},
           Case{"topdata.wiki.output_root", ""},
           Case{"outputs.hak_manifest",
                "generated output names must use the configured extension and must not escape the repository root"},
           Case{"extract.layout", "supported value: nwn_canonical_json"},
           Case{"extract.archives", "build-relative .mod/.hak glob patterns; .erf is intentionally rejected"},
           Case{"extract.consume_archives",
                "when true, selected build archives are deleted only after successful extraction"},
           Case{"extract.hak_discovery", "deprecated; use extract.archives instead"},
           Case{"topdata.package_hak", "must be a .hak file name"},
           Case{"topdata.compiled_tlk", "must be a .tlk file name"},
           Case{"module.name", ""},
       }) {
    StringList rules = ConfigValidationRules(c.key);
    if (*c.rule == '\0') {
      EXPECT_TRUE(rules.empty()) << c.key;
    } else {
      EXPECT_THAT(rules, ElementsAre(c.rule)) << c.key;
    }
  }
}

// ---------------------------------------------------------------- overrides

TEST(ActiveOverridesTest, ReportsSetVariablesInKeyOrderWithSecretsMasked) {
  ScratchProject p(kDemo);
  Project proj = p.MustLoad();
  EXPECT_THAT(proj.ActiveOverrides(base::MapEnv({{"NODEBB_API_TOKEN", "abc"}})),
              ElementsAre(ConfigOverride{"wiki.token", "<set>", "env:NODEBB_API_TOKEN"}));

  auto all = proj.ActiveOverrides(base::MapEnv({
      {"NODEBB_API_TOKEN", "abc"},
      {"NODEBB_API_ENDPOINT", " https://bot:hunter2@forum.example/api "},
      {"GITHUB_REF_NAME", "v1.2"},
      {"DKH_BUILD_HAKS_KEEP_EXISTING", "   "},
      {"DKH_PARTS_MANIFEST_REFRESH", "1"},
      {"DKH_ASSETS_SERVER_URL", "https://git.example"},
  }));
  EXPECT_THAT(all, ElementsAre(
                       ConfigOverride{"autogen.cache.parts_manifest_refresh", "1", "env:DKH_PARTS_MANIFEST_REFRESH"},
                       ConfigOverride{"autogen.release_source.server_url", "https://git.example",
                                      "env:DKH_ASSETS_SERVER_URL"},
                       ConfigOverride{"release.version", "v1.2", "env:GITHUB_REF_NAME"},
                       ConfigOverride{"wiki.endpoint", "https://bot:<set>@forum.example/api",
                                      "env:NODEBB_API_ENDPOINT"},
                       ConfigOverride{"wiki.token", "<set>", "env:NODEBB_API_TOKEN"}));
}

TEST(ActiveOverridesTest, ConfiguredVariableNamesAreFollowedAndMasked) {
  ScratchProject p("autogen:\n  cache:\n    refresh_env: MY_PassWord_VAR\n  release_source:\n    repo_env: MY_REPO\n");
  Project proj = p.MustLoad();
  auto got = proj.ActiveOverrides(base::MapEnv({{"MY_PassWord_VAR", "x"}, {"MY_REPO", "org/repo"},
                                                {"DKH_AUTOGEN_MANIFEST_REFRESH", "1"}}));
  EXPECT_THAT(got, ElementsAre(ConfigOverride{"autogen.cache.refresh", "<set>", "env:MY_PassWord_VAR"},
                               ConfigOverride{"autogen.release_source.repo", "org/repo", "env:MY_REPO"}));
  // Reported, never applied.
  EXPECT_EQ(proj.EffectiveConfig(base::MapEnv({{"DKH_BUILD_HAKS_KEEP_EXISTING", "1"}})).Build.KeepExistingHAKs,
            false);
}

TEST(IsSensitiveOverrideKeyTest, TokenOrPasswordInAnyCase) {
  EXPECT_TRUE(IsSensitiveOverrideKey("wiki.TOKEN"));
  EXPECT_TRUE(IsSensitiveOverrideKey("x_PASSWORD"));
  EXPECT_FALSE(IsSensitiveOverrideKey("wiki.endpoint"));
}

// ---------------------------------------------------------------- tree forms

TEST(EffectiveTreeTest, JSONAndYAMLFormsDiffer) {
  ScratchProject p(R"(module: {name: Demo, resref: demo}
build: {keep_existing_haks: false}
autogen:
  cache: {root: "https://u:secret@cdn.example/x"}
  consumers:
    - id: c
      accessory_visualeffects: {delimiter: "-"}
)");
  Project proj = p.MustLoad();
  EffectiveConfig e = proj.EffectiveConfig(NoEnv());
  auto json = EffectiveConfigTree(e, TreeForm::JSON);
  auto yaml = EffectiveConfigTree(e, TreeForm::YAML);

  std::vector<std::string> keys;
  for (const auto& [k, _] : json.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("config_source", "module", "paths", "outputs", "build", "generated_assets",
                                "inventory", "validation", "topdata", "extract", "autogen", "haks", "provenance"));
  EXPECT_TRUE(json["config_source"].contains("Path"));
  EXPECT_TRUE(yaml["config_source"].contains("path"));
  EXPECT_EQ(yaml["config_source"]["legacy"], false);
  EXPECT_EQ(json["build"].dump(), "{}");
  EXPECT_TRUE(json["haks"].is_null());
  EXPECT_TRUE(yaml["haks"].is_array());
  EXPECT_TRUE(json["module"]["hak_order"].is_null());

  const auto& jc = json["autogen"]["consumers"][0];
  const auto& yc = yaml["autogen"]["consumers"][0];
  EXPECT_EQ(jc["accessory_visualeffects"].dump(), R"({"delimiter":"-"})");
  EXPECT_TRUE(yc["accessory_visualeffects"].contains("groups"));
  EXPECT_TRUE(jc.contains("source"));
  EXPECT_FALSE(yc.contains("source"));
  EXPECT_FALSE(jc.contains("optional"));

  EXPECT_EQ(json["autogen"]["cache"]["root"], "https://u:<set>@cdn.example/x");
  EXPECT_EQ(json["extract"]["cleanup_stale"], true);
  EXPECT_EQ(json["provenance"]["paths.build"].dump(), R"({"source":"toolkit default","detail":"build"})");
  EXPECT_FALSE(json.contains("overrides"));

  e = proj.EffectiveConfig(base::MapEnv({{"GITHUB_REF_NAME", "v1"}}));
  json = EffectiveConfigTree(e, TreeForm::JSON);
  EXPECT_EQ(json["overrides"].dump(), R"([{"key":"release.version","value":"v1","source":"env:GITHUB_REF_NAME"}])");
}

// The JSON form writes an empty list as null, except a list that the file
// itself writes as [] (in either file format, inside a list element too).
TEST(EffectiveTreeTest, ListsWrittenAsEmptyStayEmptyInJSON) {
  const std::pair<std::string, std::string> files[] = {
      {"modbench.yaml",
       "module: {name: D, resref: d, hak_order: []}\n"
       "haks: [{name: core, priority: 1, include: []}, {name: tex, priority: 2}]\n"
       "autogen: {consumers: [{id: c, include: null}]}\n"},
      {"modbench.json",
       R"({"module": {"name": "D", "resref": "d", "hak_order": []},
           "haks": [{"name": "core", "priority": 1, "include": []}, {"name": "tex", "priority": 2}],
           "autogen": {"consumers": [{"id": "c", "include": null}]}})"},
  };
  for (const auto& [name, text] : files) {
    ScratchProject p(text, name);
    Project proj = p.MustLoad();
    auto json = EffectiveConfigTree(proj.EffectiveConfig(NoEnv()), TreeForm::JSON);
    EXPECT_EQ(json["module"]["hak_order"].dump(), "[]") << name;
    EXPECT_EQ(json["haks"][0]["include"].dump(), "[]") << name;
    EXPECT_TRUE(json["haks"][1]["include"].is_null()) << name;                  // absent
    EXPECT_TRUE(json["autogen"]["consumers"][0]["include"].is_null()) << name;  // written null
    EXPECT_TRUE(json["extract"]["ignore_extensions"].is_null()) << name;
    EXPECT_EQ(proj.ExplainConfig("module.hak_order", NoEnv()).Value->dump(), "[]") << name;
  }
}

// A file that writes every key, in the order of the effective configuration.
constexpr const char* kEveryKey = R"(module: {name: Demo, resref: demo, description: d, hak_order: [core]}
paths: {source: src, assets: assets, build: out, cache: .c, tools: tl}
outputs: {module_archive: m.mod, hak_manifest: h.json, hak_archive: h.hak}
build: {keep_existing_haks: true}
generated_assets:
  topdata_2da:
    - id: g
      source: s
      output: o
      include_datasets: [d]
      package_root: pr
      autogen: &consumer
        id: c
        producer: p
        dataset: ds
        mode: m
        optional: true
        root: r
        include: [i]
        derive: {kind: k, group_from: gf}
        parts_rows:
          row_defaults: {A: "1"}
          acbonus:
            default: &policy {strategy: fixed, max_row_id: 7, divisor: 2, format: f, value: "3"}
            datasets: {x: *policy}
          datasets: {q: {acbonus: *policy}}
        accessory_visualeffects: &accessory
          groups: {g: {prefix: p, model_column: mc, model_columns: [a], row_defaults: {k: v}}}
          group_token_source: gts
          category_from: cf
          delimiter: "-"
          case: lower
          strip_model_prefixes: [x_]
          key_format: kf
          label_format: lf
          model_column: m
          row_defaults: {r: "1"}
        manifest: &manifest {release_tag: rt, asset_name: an, cache_name: cn}
        local_override_root: lor
        manifest_file: mf
        source:
          kind: cdn
          cdn_base: b
          cdn_base_env: E
          channels_path: c
          manifest_path: m
          release_marker_path: r
          channel_env: ce
          offline_override_env: oo
inventory: {source_extensions: [.utc], asset_extensions: [.tga], source_json_pattern: p}
validation: {profile: x, builtin_script_prefixes: [a_], required_fields: {ifo: [Mod_Name]}}
topdata:
  source: td
  build: b
  reference_builder: rb
  assets: as
  compiled_2da_dir: c2
  compiled_tlk: ct.tlk
  package_hak: ph.hak
  package_tlk: pt.tlk
  value_encodings: [{dataset: d, column: c, mode: m, min: -1, max: 9, hex_width: 4}]
  value_defaults: [{dataset: d, column: c, value: {k: [1]}}]
  row_generation: [{dataset: d, namespace: n, mode: m, minimum_row: 3}]
  row_extensions: [{dataset: d, mode: m, level_column: l, target_level: 5}]
  class_feat_injections:
    global_feats:
      - {feat: f, list: l, granted_on_level: g, on_menu: o, require_present: [a], unless_present: [b]}
    class_skill_masterfeats: [{masterfeat: m, list: l, granted_on_level: g, on_menu: o}]
  wiki:
    output_root: o
    pages_dir: p
    state_file: s
    managed_namespaces: [a]
    deploy_manifest: d
    deploy_edit_summary: des
    source: src
    renderer: r
    link_strategy: ls
    namespaces_file: nf
    tables_file: tf
    visibility_file: vf
    data_file: df
    page_paths_file: ppf
    templates_dir: td
    page_templates_dir: ptd
    manual_sections_dir: msd
    manual_sections_file: msf
    page_index_file: pif
    alignment_links: {target_pattern: tp, link_format: lf}
    title_prefix_min_length: 4
    status_pages: false
    status_listing_scope: sls
    stale_pages: {default: d, live_cleanup: lc}
    managed_region: {marker_format: mf, page_marker_prefix: pmp}
extract:
  ignore_extensions: [a]
  archives: [x.mod]
  layout: l
  hak_discovery: hd
  cleanup_stale: false
  consume_archives: true
  delete_module_archive_after_success: true
  merge:
    gff_json:
      - target: a/b
        preserve_fields: [F]
        merge_lists: [{field: f, key_field: k, strategy: s}]
        set_fields: [{field: f, value: -5}]
autogen:
  producers:
    - {id: p, root: r, include: [i], derive: {kind: k, group_from: gf}, manifest: *manifest, accessory_visualeffects: *accessory}
  consumers: [*consumer]
  cache: {root: r, max_age: 2h, refresh_env: RE}
  release_source: {provider: p, server_url_env: S, repo_env: R}
haks:
  - {name: core, priority: 1, max_bytes: 100, split: true, optional: true, include: [a/*]}
)";

// The dotted path of every member, in tree order ("[]" for list items).
void keyPaths(const nlohmann::ordered_json& v, const std::string& prefix, std::vector<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [k, x] : v.items()) {
      out.push_back(prefix + "." + k);
      keyPaths(x, prefix + "." + k, out);
    }
  } else if (v.is_array()) {
    for (const auto& x : v) keyPaths(x, prefix + "[]", out);
  }
}

TEST(EffectiveTreeTest, EveryKeyComesOutInTheFilesOrder) {
  ScratchProject p(kEveryKey);
  Project proj = p.MustLoad();
  auto doc = yamlio::Load(kEveryKey);
  ASSERT_TRUE(doc);
  std::vector<std::string> want;
  keyPaths(yamlio::ToJSON(*doc->root).value(), "", want);
  ASSERT_GT(want.size(), 200u);
  for (TreeForm form : {TreeForm::JSON, TreeForm::YAML}) {
    auto tree = EffectiveConfigTree(proj.EffectiveConfig(NoEnv()), form);
    // The members that only the effective configuration has.
    tree.erase("config_source");
    tree.erase("provenance");
    tree["autogen"]["cache"].erase("parts_manifest_refresh_env");
    std::vector<std::string> got;
    keyPaths(tree, "", got);
    EXPECT_EQ(got, want) << (form == TreeForm::JSON ? "json" : "yaml");
  }
}

TEST(EffectiveTreeTest, GenericValuesAreWrittenWithSortedKeys) {
  ScratchProject p("topdata:\n  value_defaults:\n    - {dataset: d, column: c, value: {z: 1, a: {y: 2, b: 3}}}\n");
  Project proj = p.MustLoad();
  auto json = EffectiveConfigTree(proj.EffectiveConfig(NoEnv()), TreeForm::JSON);
  EXPECT_EQ(json["topdata"]["value_defaults"][0]["value"].dump(), R"({"a":{"b":3,"y":2},"z":1})");
}

TEST(EffectiveTreeTest, MapKeysFollowEachWritersOrder) {
  ScratchProject p("topdata:\n  value_defaults:\n    - {dataset: d, column: c, value: {a10: 1, a2: 2, B: 3, _x: 4}}\n");
  Project proj = p.MustLoad();
  EffectiveConfig e = proj.EffectiveConfig(NoEnv());
  auto keys = [](const nlohmann::ordered_json& obj) {
    std::vector<std::string> out;
    for (const auto& [k, _] : obj.items()) out.push_back(k);
    return out;
  };
  EXPECT_THAT(keys(EffectiveConfigTree(e, TreeForm::JSON)["topdata"]["value_defaults"][0]["value"]),
              ElementsAre("B", "_x", "a10", "a2"));
  EXPECT_THAT(keys(EffectiveConfigTree(e, TreeForm::YAML)["topdata"]["value_defaults"][0]["value"]),
              ElementsAre("_x", "B", "a2", "a10"));
}

TEST(EffectiveTreeTest, ManyKeysWithoutQuadraticCost) {
  // 40,000 keys in a map, in a generic value and in the provenance: a
  // search per key, as an ordered object's operator[] makes, takes many
  // seconds.
  constexpr int kKeys = 40000;
  std::string yaml = "validation:\n  required_fields:\n";
  for (int i = 0; i < kKeys; ++i) yaml += "    k" + std::to_string(i) + ": [f]\n";
  yaml += "topdata:\n  value_defaults:\n    - dataset: d\n      column: c\n      value:\n";
  for (int i = 0; i < kKeys; ++i) yaml += "        v" + std::to_string(i) + ": 1\n";
  ScratchProject p(yaml);
  // Timed against loading the file, which is linear: writing both trees
  // takes about as long; with a search per key, a hundred times as long.
  const auto start = std::chrono::steady_clock::now();
  Project proj = p.MustLoad();
  EffectiveConfig e = proj.EffectiveConfig(NoEnv());
  const auto loaded = std::chrono::steady_clock::now();
  for (TreeForm form : {TreeForm::JSON, TreeForm::YAML}) {
    auto tree = EffectiveConfigTree(e, form);
    EXPECT_EQ(tree["validation"]["required_fields"].size(), static_cast<size_t>(kKeys));
    EXPECT_EQ(tree["topdata"]["value_defaults"][0]["value"].size(), static_cast<size_t>(kKeys));
    EXPECT_EQ(tree["validation"]["required_fields"].begin().key(), "k0");
  }
  const auto written = std::chrono::steady_clock::now();
  EXPECT_LT(written - loaded, 20 * (loaded - start));
}

TEST(EffectiveTreeTest, BothFormsAreWritable) {
  ScratchProject p(kDemo);
  Project proj = p.MustLoad();
  EffectiveConfig e = proj.EffectiveConfig(NoEnv());
  auto json = jsonio::Encode(EffectiveConfigTree(e, TreeForm::JSON), 2, true);
  ASSERT_TRUE(json) << json.error().text();
  EXPECT_THAT(*json, ::testing::StartsWith("{\n  \"config_source\": {\n    \"Path\": "));
  EXPECT_THAT(*json, ::testing::HasSubstr("\"module_archive\": \"{module.resref}.mod\""));
  auto yaml = yamlio::Emit(EffectiveConfigTree(e, TreeForm::YAML));
  ASSERT_TRUE(yaml) << yaml.error().text();
  EXPECT_THAT(*yaml, ::testing::StartsWith("config_source:\n    path: "));
  EXPECT_THAT(*yaml, ::testing::HasSubstr("\n    legacy: false\nmodule:\n    name: Demo\n"));
}

}  // namespace
}  // namespace kilncraft::project
