// The run's settings: what the configuration and the environment decide
// together, resolved once when the project loads and then passed down with
// the project (Project::Settings). Texts are trimmed, defaults applied and
// every environment variable these settings depend on is read here, once,
// through the lookup given to Load, never again where it is used. The
// loaded configuration itself stays as the file wrote it (for `config
// effective` and `explain`).
//
//   auto proj = project::Load(root, base::MapEnv({{"KILNCRAFT_SKIP_LFS", "1"}}));
//   proj->Settings.SkipLFS;                       // true
//   proj->Settings.Env("KILNCRAFT_SKIP_LFS");     // "1": trimmed, "" when unset
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "project/config_autogen.hpp"
#include "project/config_generated.hpp"
#include "project/config_topdata_datasets.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::project {

// The limits of the autogen release server and CDN requests. The built-in
// ones hold for every run; a test hands in small ones with the settings, so
// that a test of a limit sends kilobytes.
struct AssetsHTTPLimits {
  int64_t TimeoutNs = 30LL * 1000 * 1000 * 1000;  // each whole request; 0: none
  int64_t APIBody = 64LL << 20;                   // the most a successful API answer may hold
  int64_t APIErrorBody = 4096;                    // of an API error answer at most this much is read and quoted
  int64_t CDNBody = 8LL << 20;                    // the most a CDN answer may hold
  bool operator==(const AssetsHTTPLimits&) const = default;
};

struct Settings {
  // KILNCRAFT_SKIP_LFS switched on: the Git LFS step leaves pointer stubs
  // alone. A command's --skip-lfs sets it too.
  bool SkipLFS = false;
  // build.keep_existing_haks, or DKH_BUILD_HAKS_KEEP_EXISTING switched on.
  bool KeepExistingHAKs = false;
  // Where the module build reads and refreshes the HAK list:
  // DKH_HAK_MANIFEST_PATH (trimmed, a relative path under the root) when not
  // blank, else the configured HAK manifest.
  std::string HAKManifestPath;
  // DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH switched on: the module build
  // reuses the HAK list instead of refreshing it.
  bool ReuseHAKManifest = false;
  // The variable named by autogen.cache.refresh_env is set to a non-blank value.
  bool AutogenRefresh = false;
  // The trimmed values of the variables named by
  // autogen.release_source.server_url_env and .repo_env ("" when unset).
  std::string AssetsServerURL;
  std::string AssetsRepo;
  // GITHUB_REF_NAME, trimmed: the release being built ("" when unset).
  std::string ReleaseRef;
  // The token of the autogen release server: DKH_ASSETS_TOKEN, else
  // GITEA_TOKEN, trimmed ("" when both are blank or unset). A secret: it
  // goes only into the request headers of that server.
  std::string AssetsToken;
  // GIT_DIR is set (to anything, even ""): git may find a repository
  // wherever the checkout lies.
  bool GitDirSet = false;
  // The limits of the autogen release server and CDN requests (not read
  // from the environment: always the built-in ones when loaded).
  AssetsHTTPLimits AssetsHTTP;

  // The configured autogen consumers (autogen.consumers), in order, as the
  // run reads them: see NormalizedAutogenConsumer.
  std::vector<AutogenConsumerConfig> AutogenConsumers;
  // The generated 2DA groups (generated_assets.topdata_2da), in order, as
  // the effective configuration gives them (the output defaulted, its path
  // templates filled in), with source and output trimmed once.
  std::vector<GeneratedTopData2DAConfig> Generated2DAGroups;

  // The parts-rows settings the compile applies: those of the first
  // configured autogen consumer whose mode, trimmed, is "parts_rows"
  // (empty settings without one), see NormalizedPartsRows.
  PartsRowsConfig PartsRows;

  // The configured value encodings (topdata.value_encodings), in order, as
  // the compile reads them: see NormalizedValueEncoding.
  std::vector<TopDataValueEncodingConfig> TopDataValueEncodings;
  // The configured value defaults (topdata.value_defaults), in order: see
  // NormalizedValueDefault.
  std::vector<TopDataValueDefaultConfig> TopDataValueDefaults;
  // The row generation entries (topdata.row_generation), in order: see
  // NormalizedRowGeneration.
  std::vector<TopDataRowGenerationConfig> TopDataRowGeneration;
  // The row extension entries (topdata.row_extensions), in order: see
  // NormalizedRowExtension.
  std::vector<TopDataRowExtensionConfig> TopDataRowExtensions;
  // The class feat injection rules (topdata.class_feat_injections): see
  // NormalizedClassFeatInjections.
  TopDataClassFeatInjectionConfig ClassFeatInjections;

  // The trimmed values of the variables the fields above read (the token and
  // GIT_DIR excepted) that were set to a non-blank value, plus those the
  // source of each autogen consumer names (its CDN base, channel and offline
  // override variables), keyed by trimmed name.
  std::map<std::string, std::string, std::less<>> Variables;

  // The trimmed value of variable `name` (itself trimmed) as read at load;
  // "" when the name is blank, the variable unset or not one the run consults.
  std::string Env(std::string_view name) const;
};

// The variables every run consults whatever the configuration says.
inline constexpr std::string_view kSkipLFSEnv = "KILNCRAFT_SKIP_LFS";
inline constexpr std::string_view kKeepExistingHAKsEnv = "DKH_BUILD_HAKS_KEEP_EXISTING";
inline constexpr std::string_view kHAKManifestPathEnv = "DKH_HAK_MANIFEST_PATH";
inline constexpr std::string_view kReuseHAKManifestEnv = "DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH";
inline constexpr std::string_view kReleaseRefEnv = "GITHUB_REF_NAME";
inline constexpr std::string_view kAssetsTokenEnv = "DKH_ASSETS_TOKEN";
inline constexpr std::string_view kGiteaTokenEnv = "GITEA_TOKEN";
inline constexpr std::string_view kGitDirEnv = "GIT_DIR";

// An autogen consumer as the run reads it: the record as written, with the
// texts that name a file, a dataset, a source kind or an address trimmed
// once (dataset, local_override_root, manifest_file and, of its source,
// kind, cdn_base, cdn_base_env, channels_path, manifest_path and
// release_marker_path), and its parts-rows settings as NormalizedPartsRows
// gives them. Its id and mode stay as written: messages quote the id, and
// the mode is compared as written where the consumer picks its datasets.
AutogenConsumerConfig NormalizedAutogenConsumer(AutogenConsumerConfig consumer);

// Parts-rows settings as the run reads them: the strategy and the format of
// every ACBONUS policy (the default, each acbonus.datasets entry and each
// datasets entry's acbonus) trimmed once. The fixed value, the numbers, the
// row defaults and every map key stay as written.
PartsRowsConfig NormalizedPartsRows(PartsRowsConfig settings);
PartsRowsACBonusPolicy NormalizedACBonusPolicy(PartsRowsACBonusPolicy policy);

// A dataset name or pattern as configured names and descriptor names are
// compared: trimmed, "\" read as "/".
std::string NormalizedDatasetName(std::string_view written);

// A value encoding as the run reads it: its dataset (trimmed, "\" read as
// "/"), column and mode trimmed once; its numbers as written.
TopDataValueEncodingConfig NormalizedValueEncoding(TopDataValueEncodingConfig encoding);

// A value default as the run reads it: its dataset trimmed with "\" read
// as "/", its column trimmed; the value as written.
TopDataValueDefaultConfig NormalizedValueDefault(TopDataValueDefaultConfig entry);

// A row generation entry as the run (and the effective configuration) reads
// it: a blank dataset takes the namespace and a blank namespace the dataset,
// both trimmed with "\" read as "/"; the mode trimmed, "after_base" when
// blank.
TopDataRowGenerationConfig NormalizedRowGeneration(TopDataRowGenerationConfig rule);

// A row extension entry as the run (and the effective configuration) reads
// it: its dataset pattern trimmed with "\" read as "/", its mode and level
// column trimmed.
TopDataRowExtensionConfig NormalizedRowExtension(TopDataRowExtensionConfig rule);

// The class feat injection rules as the run reads them: each rule's feat or
// masterfeat, list, granted-on level and on-menu texts trimmed once; the
// require_present and unless_present lists as written.
TopDataClassFeatInjectionConfig NormalizedClassFeatInjections(TopDataClassFeatInjectionConfig injections);

// The settings of a loaded project, its environment read through `env`.
Settings ResolveSettings(const Project& proj, const base::EnvLookup& env);

}  // namespace kilncraft::project
