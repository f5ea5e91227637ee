// The project configuration tree as the configuration file writes it.
//
// Every record mirrors one section of "modbench.yaml" (or the legacy
// "modbench.json"); the comment after each member gives its file key. The
// loaded tree holds exactly what the file said, after the few normalisations
// that loading applies (see load.hpp): texts keep their surrounding blanks,
// lists keep their order (sorted only where loading sorts them), and whether
// a key was written at all is answered by the project's provenance map
// (`Project::Written`). Defaults live in the effective configuration
// (effective.hpp), never here.
//
// Optional booleans are `std::optional<bool>`: absent stays distinguishable
// from false. Generic values (`TopDataValueDefaultConfig::Value`) are
// nlohmann::ordered_json holding the file's value in file order; integers
// stay exact (int64/uint64), floats are doubles.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kilncraft::project {

using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;
using GenericValue = nlohmann::ordered_json;

// ---------------------------------------------------------------- module

struct ModuleConfig {
  std::string Name;         // name
  std::string ResRef;       // resref
  std::string Description;  // description
  StringList HAKOrder;      // hak_order
};

// ---------------------------------------------------------------- paths

struct PathConfig {
  std::string Source;  // source
  std::string Assets;  // assets
  std::string Build;   // build ("build" before the file is decoded)
  std::string Cache;   // cache
  std::string Tools;   // tools
};

struct OutputConfig {
  std::string ModuleArchive;  // module_archive
  std::string HAKManifest;    // hak_manifest
  std::string HAKArchive;     // hak_archive
};

struct BuildConfig {
  bool KeepExistingHAKs = false;  // keep_existing_haks (omitted when false)
};

// ---------------------------------------------------------------- autogen

struct AutogenDeriveConfig {
  std::string Kind;       // kind
  std::string GroupFrom;  // group_from (omitted when empty)
};

struct AutogenManifestConfig {
  std::string ReleaseTag;  // release_tag
  std::string AssetName;   // asset_name
  std::string CacheName;   // cache_name
};

// Every member is omitted from written output when empty.
struct AutogenSourceConfig {
  std::string Kind;                // kind
  std::string CDNBase;             // cdn_base
  std::string CDNBaseEnv;          // cdn_base_env
  std::string ChannelsPath;        // channels_path
  std::string ManifestPath;        // manifest_path
  std::string ReleaseMarkerPath;   // release_marker_path
  std::string ChannelEnv;          // channel_env
  std::string OfflineOverrideEnv;  // offline_override_env

  bool Empty() const {
    return Kind.empty() && CDNBase.empty() && CDNBaseEnv.empty() && ChannelsPath.empty() &&
           ManifestPath.empty() && ReleaseMarkerPath.empty() && ChannelEnv.empty() &&
           OfflineOverrideEnv.empty();
  }
};

struct PartsRowsACBonusPolicy {
  std::string Strategy;  // strategy
  int64_t MaxRowID = 0;  // max_row_id
  int64_t Divisor = 0;   // divisor
  std::string Format;    // format
  std::string Value;     // value
};

struct PartsRowsACBonusConfig {
  PartsRowsACBonusPolicy Default;                        // default
  std::map<std::string, PartsRowsACBonusPolicy> Datasets;  // datasets
};

struct PartsRowsDatasetConfig {
  PartsRowsACBonusPolicy ACBonus;  // acbonus
};

struct PartsRowsConfig {
  StringMap RowDefaults;                                   // row_defaults
  PartsRowsACBonusConfig ACBonus;                          // acbonus
  std::map<std::string, PartsRowsDatasetConfig> Datasets;  // datasets
};

struct AccessoryVisualeffectGroupConfig {
  std::string Prefix;       // prefix
  std::string ModelColumn;  // model_column (omitted from JSON when empty)
  StringList ModelColumns;  // model_columns (omitted from JSON when empty)
  StringMap RowDefaults;    // row_defaults (omitted from JSON when empty)
};

// Every member is omitted from JSON output when empty (kept in YAML output).
struct AccessoryVisualeffectsConfig {
  std::map<std::string, AccessoryVisualeffectGroupConfig> Groups;  // groups
  std::string GroupTokenSource;                                    // group_token_source
  std::string CategoryFrom;                                        // category_from
  std::string Delimiter;                                           // delimiter
  std::string Case;                                                // case
  StringList StripModelPrefixes;                                   // strip_model_prefixes
  std::string KeyFormat;                                           // key_format
  std::string LabelFormat;                                         // label_format
  std::string ModelColumn;                                         // model_column
  StringMap RowDefaults;                                           // row_defaults
};

struct AutogenProducerConfig {
  std::string ID;                                       // id
  std::string Root;                                     // root
  StringList Include;                                   // include (sorted by loading)
  AutogenDeriveConfig Derive;                           // derive
  AutogenManifestConfig Manifest;                       // manifest
  AccessoryVisualeffectsConfig AccessoryVisualeffects;  // accessory_visualeffects
};

struct AutogenConsumerConfig {
  std::string ID;                                       // id
  std::string Producer;                                 // producer
  std::string Dataset;                                  // dataset
  std::string Mode;                                     // mode
  bool Optional = false;                                // optional (omitted when false)
  std::string Root;                                     // root
  StringList Include;                                   // include
  AutogenDeriveConfig Derive;                           // derive
  PartsRowsConfig PartsRows;                            // parts_rows
  AccessoryVisualeffectsConfig AccessoryVisualeffects;  // accessory_visualeffects
  AutogenManifestConfig Manifest;                       // manifest
  std::string LocalOverrideRoot;                        // local_override_root (omitted when empty)
  std::string ManifestFile;                             // manifest_file (omitted when empty)
  AutogenSourceConfig Source;                           // source (omitted from YAML when empty)
};

struct AutogenCacheConfig {
  std::string Root;        // root (path template)
  std::string MaxAge;      // max_age (a span of time such as 1h0m0s)
  std::string RefreshEnv;  // refresh_env
};

struct AutogenReleaseSourceConfig {
  std::string Provider;      // provider
  std::string ServerURLEnv;  // server_url_env
  std::string RepoEnv;       // repo_env
};

struct AutogenConfig {
  std::vector<AutogenProducerConfig> Producers;  // producers
  std::vector<AutogenConsumerConfig> Consumers;  // consumers
  AutogenCacheConfig Cache;                      // cache
  AutogenReleaseSourceConfig ReleaseSource;      // release_source
};

// ---------------------------------------------------------------- generated assets

struct GeneratedTopData2DAConfig {
  std::string ID;              // id
  std::string Source;          // source
  std::string Output;          // output (path template)
  StringList IncludeDatasets;  // include_datasets
  std::string PackageRoot;     // package_root
  AutogenConsumerConfig Autogen;  // autogen (its include list is kept as written)
};

struct GeneratedConfig {
  std::vector<GeneratedTopData2DAConfig> TopData2DA;  // topdata_2da
};

// ---------------------------------------------------------------- haks

struct HAKConfig {
  std::string Name;      // name
  int64_t Priority = 0;  // priority
  int64_t MaxBytes = 0;  // max_bytes
  bool Split = false;    // split
  bool Optional = false;  // optional (omitted when false)
  StringList Include;    // include (sorted by loading)
};

// ---------------------------------------------------------------- inventory, validation

struct InventoryConfig {
  StringList SourceExtensions;    // source_extensions (normalised: ".ext", sorted)
  StringList AssetExtensions;     // asset_extensions (normalised: ".ext", sorted)
  std::string SourceJSONPattern;  // source_json_pattern
};

// Required GFF field labels per resource extension.
using RequiredFieldsMap = std::map<std::string, StringList>;

// One entry of validation.required_fields exactly as the file wrote it
// (before normalisation), in file order. Loading merges keys that normalise
// alike; this record lets validation still name the keys as written.
struct RequiredFieldsEntry {
  std::string Key;
  StringList Fields;
};

struct ValidationConfig {
  std::string Profile;               // profile (trimmed, lower-cased)
  StringList BuiltinScriptPrefixes;  // builtin_script_prefixes (lower-cased, sorted)
  RequiredFieldsMap RequiredFields;  // required_fields (normalised)
  // Not a file key: the required_fields entries as written, in file order.
  std::vector<RequiredFieldsEntry> RequiredFieldsAsWritten;
};

// ---------------------------------------------------------------- topdata

struct TopDataValueEncodingConfig {
  std::string Dataset;   // dataset
  std::string Column;    // column
  std::string Mode;      // mode
  int64_t Min = 0;       // min
  int64_t Max = 0;       // max
  int64_t HexWidth = 0;  // hex_width
};

struct TopDataValueDefaultConfig {
  std::string Dataset;  // dataset
  std::string Column;   // column
  GenericValue Value;   // value (any value; null when absent)
};

struct TopDataRowGenerationConfig {
  std::string Dataset;     // dataset (omitted when empty)
  std::string Namespace;   // namespace (omitted when empty)
  std::string Mode;        // mode
  int64_t MinimumRow = 0;  // minimum_row (omitted when 0)
};

struct TopDataRowExtensionConfig {
  std::string Dataset;      // dataset
  std::string Mode;         // mode
  std::string LevelColumn;  // level_column
  int64_t TargetLevel = 0;  // target_level
};

struct TopDataClassFeatGlobalRule {
  std::string Feat;            // feat
  std::string List;            // list
  std::string GrantedOnLevel;  // granted_on_level
  std::string OnMenu;          // on_menu
  StringList RequirePresent;   // require_present (omitted when empty)
  StringList UnlessPresent;    // unless_present (omitted when empty)
};

struct TopDataClassFeatMasterfeatRule {
  std::string Masterfeat;      // masterfeat
  std::string List;            // list
  std::string GrantedOnLevel;  // granted_on_level
  std::string OnMenu;          // on_menu
};

struct TopDataClassFeatInjectionConfig {
  std::vector<TopDataClassFeatGlobalRule> GlobalFeats;                // global_feats
  std::vector<TopDataClassFeatMasterfeatRule> ClassSkillMasterfeats;  // class_skill_masterfeats
};

struct TopDataWikiAlignmentLinks {
  std::string TargetPattern;  // target_pattern
  std::string LinkFormat;     // link_format
};

struct TopDataWikiStalePagesConfig {
  std::string Default;      // default
  std::string LiveCleanup;  // live_cleanup
};

struct TopDataWikiManagedRegionConfig {
  std::string MarkerFormat;      // marker_format
  std::string PageMarkerPrefix;  // page_marker_prefix
};

struct TopDataWikiConfig {
  std::string OutputRoot;                   // output_root
  std::string PagesDir;                     // pages_dir
  std::string StateFile;                    // state_file
  StringList ManagedNamespaces;             // managed_namespaces
  std::string DeployManifest;               // deploy_manifest
  std::string DeployEditSummary;            // deploy_edit_summary
  std::string Source;                       // source
  std::string Renderer;                     // renderer
  std::string LinkStrategy;                 // link_strategy
  std::string NamespacesFile;               // namespaces_file
  std::string TablesFile;                   // tables_file
  std::string VisibilityFile;               // visibility_file
  std::string DataFile;                     // data_file
  std::string PagePathsFile;                // page_paths_file
  std::string TemplatesDir;                 // templates_dir
  std::string PageTemplatesDir;             // page_templates_dir
  std::string ManualSectionsDir;            // manual_sections_dir
  std::string ManualSectionsFile;           // manual_sections_file
  std::string PageIndexFile;                // page_index_file
  TopDataWikiAlignmentLinks AlignmentLinks;  // alignment_links
  int64_t TitlePrefixMinLength = 0;         // title_prefix_min_length
  std::optional<bool> StatusPages;          // status_pages (omitted when absent)
  std::string StatusListingScope;           // status_listing_scope
  TopDataWikiStalePagesConfig StalePages;   // stale_pages
  TopDataWikiManagedRegionConfig ManagedRegion;  // managed_region
};

struct TopDataConfig {
  std::string Source;            // source (topdata is configured when not blank)
  std::string Build;             // build (path template)
  std::string ReferenceBuilder;  // reference_builder
  std::string Assets;            // assets
  std::string Compiled2DADir;    // compiled_2da_dir
  std::string CompiledTLK;       // compiled_tlk
  std::string PackageHAK;        // package_hak
  std::string PackageTLK;        // package_tlk
  std::vector<TopDataValueEncodingConfig> ValueEncodings;  // value_encodings
  std::vector<TopDataValueDefaultConfig> ValueDefaults;    // value_defaults
  std::vector<TopDataRowGenerationConfig> RowGeneration;   // row_generation
  std::vector<TopDataRowExtensionConfig> RowExtensions;    // row_extensions
  TopDataClassFeatInjectionConfig ClassFeatInjections;     // class_feat_injections
  TopDataWikiConfig Wiki;                                   // wiki
};

// ---------------------------------------------------------------- extract

struct ExtractListMergeRule {
  std::string Field;     // field
  std::string KeyField;  // key_field
  std::string Strategy;  // strategy
};

struct ExtractSetFieldRule {
  std::string Field;  // field
  int32_t Value = 0;  // value
};

struct ExtractGFFJSONMergeRule {
  std::string Target;                           // target (cleaned, "/" separators)
  StringList PreserveFields;                    // preserve_fields (sorted by loading)
  std::vector<ExtractListMergeRule> MergeLists;  // merge_lists
  std::vector<ExtractSetFieldRule> SetFields;    // set_fields
};

struct ExtractMergeConfig {
  std::vector<ExtractGFFJSONMergeRule> GFFJSON;  // gff_json
};

struct ExtractConfig {
  StringList IgnoreExtensions;                   // ignore_extensions (sorted by loading)
  StringList Archives;                           // archives (sorted; omitted when empty)
  std::string Layout;                            // layout
  std::string HAKDiscovery;                      // hak_discovery
  std::optional<bool> CleanupStale;              // cleanup_stale (omitted when absent)
  std::optional<bool> ConsumeArchives;           // consume_archives (omitted when absent)
  bool DeleteModuleArchiveAfterSuccess = false;  // delete_module_archive_after_success
  ExtractMergeConfig Merge;                      // merge
};

// ---------------------------------------------------------------- top level

struct Config {
  ModuleConfig Module;          // module
  PathConfig Paths;             // paths
  OutputConfig Outputs;         // outputs
  BuildConfig Build;            // build
  GeneratedConfig Generated;    // generated_assets
  std::vector<HAKConfig> HAKs;  // haks
  InventoryConfig Inventory;    // inventory
  ValidationConfig Validation;  // validation
  TopDataConfig TopData;        // topdata
  ExtractConfig Extract;        // extract
  AutogenConfig Autogen;        // autogen
};

// ---------------------------------------------------------------- source and provenance

// The three accepted configuration file names, in search order.
inline constexpr const char* kConfigYAMLName = "modbench.yaml";
inline constexpr const char* kConfigYMLName = "modbench.yml";
inline constexpr const char* kConfigLegacyName = "modbench.json";
const std::vector<std::string>& ConfigCandidates();

// Which configuration file was read. Written out inside the effective
// configuration as "Path"/"Name"/"Format"/"Legacy" (JSON) or
// "path"/"name"/"format"/"legacy" (YAML).
struct ConfigSource {
  std::string Path;    // the root joined with the file name
  std::string Name;    // "modbench.yaml", "modbench.yml" or "modbench.json"
  std::string Format;  // "yaml" or "json"
  bool Legacy = false;  // true for "modbench.json" only
};

inline constexpr const char* kSourceYAML = "yaml";
inline constexpr const char* kSourceLegacyJSON = "legacy json";
inline constexpr const char* kSourceToolkitDefault = "toolkit default";

// Where one key's value came from.
struct ConfigValueProvenance {
  std::string Source;       // source: "yaml", "legacy json" or "toolkit default"
  std::string Detail;       // detail (omitted when empty): file name or default text
  bool Deprecated = false;  // deprecated (omitted when false): legacy file keys

  // "source" alone, or "source (detail)".
  std::string String() const;
  bool operator==(const ConfigValueProvenance&) const = default;
};

// Dotted key ("paths.build", "topdata.wiki.pages_dir") to provenance, in
// byte order of the keys.
using ConfigProvenance = std::map<std::string, ConfigValueProvenance>;

}  // namespace kilncraft::project
