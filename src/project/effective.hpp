// The effective configuration: the loaded tree with every toolkit default
// applied, the path templates expanded and the provenance map completed.
// Built anew by `Project::EffectiveConfig()` on every call; never cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/config.hpp"

namespace kilncraft::project {

struct EffectivePathConfig {
  std::string Source;  // source (trimmed, no default)
  std::string Assets;  // assets (trimmed, no default)
  std::string Build;   // build
  std::string Cache;   // cache
  std::string Tools;   // tools
};

struct EffectiveOutputConfig {
  std::string ModuleArchive;  // module_archive
  std::string HAKManifest;    // hak_manifest
  std::string HAKArchive;     // hak_archive

  // module_archive with every "{module.resref}" replaced, trimmed.
  std::string ModuleArchiveName(const ModuleConfig& module) const;
  // hak_archive with every "{hak.name}" replaced, trimmed.
  std::string HAKArchiveName(std::string_view hak_name) const;
};

// Same keys, fields and types as the loaded topdata section; in the effective
// form every defaulted text is filled and Wiki.StatusPages always holds a value.
using EffectiveTopDataConfig = TopDataConfig;

struct EffectiveAutogenCacheConfig {
  std::string Root;                     // root (expanded)
  std::string MaxAge;                   // max_age
  std::string RefreshEnv;               // refresh_env
  std::string PartsManifestRefreshEnv;  // parts_manifest_refresh_env (not a file key)
};

struct EffectiveAutogenReleaseSourceConfig {
  std::string Provider;      // provider
  std::string ServerURLEnv;  // server_url_env
  std::string RepoEnv;       // repo_env
};

struct EffectiveAutogenConfig {
  std::vector<AutogenProducerConfig> Producers;  // producers
  std::vector<AutogenConsumerConfig> Consumers;  // consumers
  EffectiveAutogenCacheConfig Cache;             // cache
  EffectiveAutogenReleaseSourceConfig ReleaseSource;  // release_source
};

// One environment variable that stands in for a configuration key. Reported,
// never applied.
struct ConfigOverride {
  std::string Key;     // key: the configuration key the variable stands for
  std::string Value;   // value: trimmed value, "<set>" for secrets
  std::string Source;  // source: "env:" + variable name

  bool operator==(const ConfigOverride&) const = default;
};

// Field order is also the order of written output.
struct EffectiveConfig {
  project::ConfigSource ConfigSource;    // config_source
  ModuleConfig Module;                   // module
  EffectivePathConfig Paths;             // paths
  EffectiveOutputConfig Outputs;         // outputs
  BuildConfig Build;                     // build
  GeneratedConfig Generated;             // generated_assets
  InventoryConfig Inventory;             // inventory
  ValidationConfig Validation;           // validation
  EffectiveTopDataConfig TopData;        // topdata
  ExtractConfig Extract;                 // extract
  EffectiveAutogenConfig Autogen;        // autogen
  std::vector<HAKConfig> HAKs;           // haks
  ConfigProvenance Provenance;           // provenance (file keys plus defaults)
  std::vector<ConfigOverride> Overrides;  // overrides (omitted when empty)
};

// Fresh copies of the built-in default list and map.
StringList DefaultBuiltinScriptPrefixes();
RequiredFieldsMap DefaultRequiredFields();
StringList DefaultSourceExtensions();
StringList DefaultAssetExtensions();
StringList DefaultManagedWikiNamespaces();

// One row of the defaults table: a dotted key and the text recorded as the
// detail of its "toolkit default" provenance.
struct ConfigDefault {
  std::string Key;
  std::string Detail;
};
// The 57 defaults, in table order.
const std::vector<ConfigDefault>& ConfigDefaults();

// Adds a "toolkit default" entry for every default key the map lacks.
void MarkMissingDefaults(ConfigProvenance& provenance);

// The effective path values that replace the path templates.
struct PathTemplateValues {
  std::string Source, Assets, Build, Cache, Tools;
};
// One left-to-right pass replacing "{paths.source}" ... "{paths.tools}";
// replaced text is not scanned again; every "\" of the result becomes "/".
std::string ExpandPathTemplate(std::string_view tmpl, const PathTemplateValues& paths);

// True when the text, lower-cased, contains "token" or "password".
bool IsSensitiveOverrideKey(std::string_view text);

// A URL with a password in its user information ("https://user:pw@host/x")
// comes back with the password shown as "<set>"; any other text unchanged.
std::string MaskURLPassword(std::string_view value);

}  // namespace kilncraft::project
