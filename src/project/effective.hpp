// The effective configuration: the loaded tree with every toolkit default
// applied, the path templates expanded and the provenance map completed.
// Built anew by `Project::EffectiveConfig()` on every call; never cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/config_autogen.hpp"
#include "project/config_common.hpp"
#include "project/config_extract.hpp"
#include "project/config_generated.hpp"
#include "project/config_haks.hpp"
#include "project/config_module.hpp"
#include "project/config_source.hpp"
#include "project/config_topdata.hpp"
#include "project/config_validation.hpp"

namespace kilncraft::project {

// The effective paths: source and assets trimmed without default, the
// others defaulted.
using EffectivePathConfig = PathConfig;

struct EffectiveOutputConfig : OutputConfig {
  // module_archive with every "{module.resref}" replaced, trimmed.
  std::string ModuleArchiveName(const ModuleConfig& module) const;
  // hak_archive with every "{hak.name}" replaced, trimmed.
  std::string HAKArchiveName(std::string_view hak_name) const;
};

template <class V, RecordOf<EffectiveOutputConfig> R>
void Fields(V& v, R& r) {
  Fields(v, base::BaseOf<OutputConfig>(r));
}

// Same keys, fields and types as the loaded topdata section; in the effective
// form every defaulted text is filled and Wiki.StatusPages always holds a value.
using EffectiveTopDataConfig = TopDataConfig;

// The file's cache keys (root expanded) and one that is not a file key.
struct EffectiveAutogenCacheConfig : AutogenCacheConfig {
  std::string PartsManifestRefreshEnv;
};

template <class V, RecordOf<EffectiveAutogenCacheConfig> R>
void Fields(V& v, R& r) {
  Fields(v, base::BaseOf<AutogenCacheConfig>(r));
  v("parts_manifest_refresh_env", r.PartsManifestRefreshEnv);
}

using EffectiveAutogenConfig = BasicAutogenConfig<EffectiveAutogenCacheConfig>;

// One environment variable that stands in for a configuration key. Reported,
// never applied.
struct ConfigOverride {
  std::string Key;     // the configuration key the variable stands for
  std::string Value;   // trimmed value, "<set>" for secrets
  std::string Source;  // "env:" + variable name

  bool operator==(const ConfigOverride&) const = default;
};

template <class V, RecordOf<ConfigOverride> R>
void Fields(V& v, R& r) {
  v("key", r.Key);
  v("value", r.Value);
  v("source", r.Source);
}

// Written out in the order its Fields list gives.
struct EffectiveConfig {
  project::ConfigSource ConfigSource;
  ModuleConfig Module;
  EffectivePathConfig Paths;
  EffectiveOutputConfig Outputs;
  BuildConfig Build;
  GeneratedConfig Generated;
  InventoryConfig Inventory;
  ValidationConfig Validation;
  EffectiveTopDataConfig TopData;
  ExtractConfig Extract;
  EffectiveAutogenConfig Autogen;
  std::vector<HAKConfig> HAKs;
  ConfigProvenance Provenance;  // file keys plus defaults
  std::vector<ConfigOverride> Overrides;
  // Not a key: the lists the file writes as [] (Project::EmptyLists).
  project::WrittenEmptyLists EmptyLists;
};

template <class V, RecordOf<EffectiveConfig> R>
void Fields(V& v, R& r) {
  v("config_source", r.ConfigSource);
  v("module", r.Module);
  v("paths", r.Paths);
  v("outputs", r.Outputs);
  v("build", r.Build);
  v("generated_assets", r.Generated);
  v("inventory", r.Inventory);
  v("validation", r.Validation);
  v("topdata", r.TopData);
  v("extract", r.Extract);
  v("autogen", r.Autogen);
  v("haks", r.HAKs);
  v("provenance", r.Provenance);
  v("overrides", r.Overrides, kOmitEmpty);
}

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

}  // namespace kilncraft::project
