// The project configuration tree as the configuration file writes it.
//
// Every record mirrors one section of "modbench.yaml" (or the legacy
// "modbench.json"). Each record's `Fields` lists its file keys with their
// members, in declared order (see base/fields.hpp); decoding, the written
// trees and the emptiness checks are all driven by these lists. The marks
// say which keys written output leaves out when empty. The loaded tree
// holds exactly what the file said, after the few normalisations that
// loading applies (normalize.cpp): texts keep their surrounding blanks,
// lists keep their order (sorted only where loading sorts them), and
// whether a key was written at all is answered by the project's provenance
// map (`Project::Written`). Defaults live in the effective configuration
// (effective.hpp), never here.
//
// Optional booleans are `std::optional<bool>`: absent stays distinguishable
// from false. Generic values (`TopDataValueDefaultConfig::Value`) are
// nlohmann::ordered_json holding the file's value in file order, kept in a
// `GenericBox`; integers stay exact (int64/uint64), floats are doubles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/fields.hpp"

namespace kilncraft::project {

using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;
using GenericValue = nlohmann::ordered_json;

using base::kLowerCaseYAMLKey;
using base::kOmitEmpty;
using base::kOmitEmptyJSON;
using base::kOmitEmptyYAML;
using base::RecordOf;

// A generic value held by a record: null unless set. The value lives behind
// a pointer so that the records need only nlohmann's forward declarations;
// `*box` and `box->` reach it, and a box reads as a const GenericValue&. A
// moved-from box may only be assigned to or destroyed.
class GenericBox {
 public:
  static constexpr std::string_view kTypeName = "interface {}";

  GenericBox();
  // Implicit both ways: a box is set from a value and reads as one.
  GenericBox(const GenericValue& value);
  GenericBox(GenericValue&& value);
  GenericBox(const GenericBox& other);
  GenericBox(GenericBox&& other) noexcept;
  GenericBox& operator=(const GenericBox& other);
  GenericBox& operator=(GenericBox&& other) noexcept;
  ~GenericBox();

  GenericValue& operator*() { return *value_; }
  const GenericValue& operator*() const { return *value_; }
  GenericValue* operator->() { return value_.get(); }
  const GenericValue* operator->() const { return value_.get(); }
  operator const GenericValue&() const { return *value_; }

 private:
  std::unique_ptr<GenericValue> value_;
};

// ---------------------------------------------------------------- module

struct ModuleConfig {
  static constexpr std::string_view kTypeName = "project.ModuleConfig";
  std::string Name;
  std::string ResRef;
  std::string Description;
  StringList HAKOrder;
};

template <class V, RecordOf<ModuleConfig> R>
void Fields(V& v, R& r) {
  v("name", r.Name);
  v("resref", r.ResRef);
  v("description", r.Description);
  v("hak_order", r.HAKOrder);
}

// ---------------------------------------------------------------- paths

struct PathConfig {
  static constexpr std::string_view kTypeName = "project.PathConfig";
  std::string Source;
  std::string Assets;
  std::string Build;  // "build" before the file is decoded
  std::string Cache;
  std::string Tools;
};

template <class V, RecordOf<PathConfig> R>
void Fields(V& v, R& r) {
  v("source", r.Source);
  v("assets", r.Assets);
  v("build", r.Build);
  v("cache", r.Cache);
  v("tools", r.Tools);
}

struct OutputConfig {
  static constexpr std::string_view kTypeName = "project.OutputConfig";
  std::string ModuleArchive;
  std::string HAKManifest;
  std::string HAKArchive;
};

template <class V, RecordOf<OutputConfig> R>
void Fields(V& v, R& r) {
  v("module_archive", r.ModuleArchive);
  v("hak_manifest", r.HAKManifest);
  v("hak_archive", r.HAKArchive);
}

struct BuildConfig {
  static constexpr std::string_view kTypeName = "project.BuildConfig";
  bool KeepExistingHAKs = false;
};

template <class V, RecordOf<BuildConfig> R>
void Fields(V& v, R& r) {
  v("keep_existing_haks", r.KeepExistingHAKs, kOmitEmpty);
}

// ---------------------------------------------------------------- autogen

struct AutogenDeriveConfig {
  static constexpr std::string_view kTypeName = "project.AutogenDeriveConfig";
  std::string Kind;
  std::string GroupFrom;
};

template <class V, RecordOf<AutogenDeriveConfig> R>
void Fields(V& v, R& r) {
  v("kind", r.Kind);
  v("group_from", r.GroupFrom, kOmitEmpty);
}

struct AutogenManifestConfig {
  static constexpr std::string_view kTypeName = "project.AutogenManifestConfig";
  std::string ReleaseTag;
  std::string AssetName;
  std::string CacheName;
};

template <class V, RecordOf<AutogenManifestConfig> R>
void Fields(V& v, R& r) {
  v("release_tag", r.ReleaseTag);
  v("asset_name", r.AssetName);
  v("cache_name", r.CacheName);
}

struct AutogenSourceConfig {
  static constexpr std::string_view kTypeName = "project.AutogenSourceConfig";
  std::string Kind;
  std::string CDNBase;
  std::string CDNBaseEnv;
  std::string ChannelsPath;
  std::string ManifestPath;
  std::string ReleaseMarkerPath;
  std::string ChannelEnv;
  std::string OfflineOverrideEnv;
};

template <class V, RecordOf<AutogenSourceConfig> R>
void Fields(V& v, R& r) {
  v("kind", r.Kind, kOmitEmpty);
  v("cdn_base", r.CDNBase, kOmitEmpty);
  v("cdn_base_env", r.CDNBaseEnv, kOmitEmpty);
  v("channels_path", r.ChannelsPath, kOmitEmpty);
  v("manifest_path", r.ManifestPath, kOmitEmpty);
  v("release_marker_path", r.ReleaseMarkerPath, kOmitEmpty);
  v("channel_env", r.ChannelEnv, kOmitEmpty);
  v("offline_override_env", r.OfflineOverrideEnv, kOmitEmpty);
}

struct PartsRowsACBonusPolicy {
  static constexpr std::string_view kTypeName = "project.PartsRowsACBonusPolicy";
  std::string Strategy;
  int64_t MaxRowID = 0;
  int64_t Divisor = 0;
  std::string Format;
  std::string Value;
};

template <class V, RecordOf<PartsRowsACBonusPolicy> R>
void Fields(V& v, R& r) {
  v("strategy", r.Strategy);
  v("max_row_id", r.MaxRowID);
  v("divisor", r.Divisor);
  v("format", r.Format);
  v("value", r.Value);
}

struct PartsRowsACBonusConfig {
  static constexpr std::string_view kTypeName = "project.PartsRowsACBonusConfig";
  PartsRowsACBonusPolicy Default;
  std::map<std::string, PartsRowsACBonusPolicy> Datasets;
};

template <class V, RecordOf<PartsRowsACBonusConfig> R>
void Fields(V& v, R& r) {
  v("default", r.Default);
  v("datasets", r.Datasets);
}

struct PartsRowsDatasetConfig {
  static constexpr std::string_view kTypeName = "project.PartsRowsDatasetConfig";
  PartsRowsACBonusPolicy ACBonus;
};

template <class V, RecordOf<PartsRowsDatasetConfig> R>
void Fields(V& v, R& r) {
  v("acbonus", r.ACBonus);
}

struct PartsRowsConfig {
  static constexpr std::string_view kTypeName = "project.PartsRowsConfig";
  StringMap RowDefaults;
  PartsRowsACBonusConfig ACBonus;
  std::map<std::string, PartsRowsDatasetConfig> Datasets;
};

template <class V, RecordOf<PartsRowsConfig> R>
void Fields(V& v, R& r) {
  v("row_defaults", r.RowDefaults);
  v("acbonus", r.ACBonus);
  v("datasets", r.Datasets);
}

struct AccessoryVisualeffectGroupConfig {
  static constexpr std::string_view kTypeName = "project.AccessoryVisualeffectGroupConfig";
  std::string Prefix;
  std::string ModelColumn;
  StringList ModelColumns;
  StringMap RowDefaults;
};

template <class V, RecordOf<AccessoryVisualeffectGroupConfig> R>
void Fields(V& v, R& r) {
  v("prefix", r.Prefix);
  v("model_column", r.ModelColumn, kOmitEmptyJSON);
  v("model_columns", r.ModelColumns, kOmitEmptyJSON);
  v("row_defaults", r.RowDefaults, kOmitEmptyJSON);
}

struct AccessoryVisualeffectsConfig {
  static constexpr std::string_view kTypeName = "project.AccessoryVisualeffectsConfig";
  std::map<std::string, AccessoryVisualeffectGroupConfig> Groups;
  std::string GroupTokenSource;
  std::string CategoryFrom;
  std::string Delimiter;
  std::string Case;
  StringList StripModelPrefixes;
  std::string KeyFormat;
  std::string LabelFormat;
  std::string ModelColumn;
  StringMap RowDefaults;
};

template <class V, RecordOf<AccessoryVisualeffectsConfig> R>
void Fields(V& v, R& r) {
  v("groups", r.Groups, kOmitEmptyJSON);
  v("group_token_source", r.GroupTokenSource, kOmitEmptyJSON);
  v("category_from", r.CategoryFrom, kOmitEmptyJSON);
  v("delimiter", r.Delimiter, kOmitEmptyJSON);
  v("case", r.Case, kOmitEmptyJSON);
  v("strip_model_prefixes", r.StripModelPrefixes, kOmitEmptyJSON);
  v("key_format", r.KeyFormat, kOmitEmptyJSON);
  v("label_format", r.LabelFormat, kOmitEmptyJSON);
  v("model_column", r.ModelColumn, kOmitEmptyJSON);
  v("row_defaults", r.RowDefaults, kOmitEmptyJSON);
}

struct AutogenProducerConfig {
  static constexpr std::string_view kTypeName = "project.AutogenProducerConfig";
  std::string ID;
  std::string Root;
  StringList Include;  // sorted by loading
  AutogenDeriveConfig Derive;
  AutogenManifestConfig Manifest;
  AccessoryVisualeffectsConfig AccessoryVisualeffects;
};

template <class V, RecordOf<AutogenProducerConfig> R>
void Fields(V& v, R& r) {
  v("id", r.ID);
  v("root", r.Root);
  v("include", r.Include);
  v("derive", r.Derive);
  v("manifest", r.Manifest);
  v("accessory_visualeffects", r.AccessoryVisualeffects);
}

struct AutogenConsumerConfig {
  static constexpr std::string_view kTypeName = "project.AutogenConsumerConfig";
  std::string ID;
  std::string Producer;
  std::string Dataset;
  std::string Mode;
  bool Optional = false;
  std::string Root;
  StringList Include;
  AutogenDeriveConfig Derive;
  PartsRowsConfig PartsRows;
  AccessoryVisualeffectsConfig AccessoryVisualeffects;
  AutogenManifestConfig Manifest;
  std::string LocalOverrideRoot;
  std::string ManifestFile;
  AutogenSourceConfig Source;
};

template <class V, RecordOf<AutogenConsumerConfig> R>
void Fields(V& v, R& r) {
  v("id", r.ID);
  v("producer", r.Producer);
  v("dataset", r.Dataset);
  v("mode", r.Mode);
  v("optional", r.Optional, kOmitEmpty);
  v("root", r.Root);
  v("include", r.Include);
  v("derive", r.Derive);
  v("parts_rows", r.PartsRows);
  v("accessory_visualeffects", r.AccessoryVisualeffects);
  v("manifest", r.Manifest);
  v("local_override_root", r.LocalOverrideRoot, kOmitEmpty);
  v("manifest_file", r.ManifestFile, kOmitEmpty);
  v("source", r.Source, kOmitEmptyYAML);
}

struct AutogenCacheConfig {
  static constexpr std::string_view kTypeName = "project.AutogenCacheConfig";
  std::string Root;        // a path template
  std::string MaxAge;      // a span of time such as 1h0m0s
  std::string RefreshEnv;
};

template <class V, RecordOf<AutogenCacheConfig> R>
void Fields(V& v, R& r) {
  v("root", r.Root);
  v("max_age", r.MaxAge);
  v("refresh_env", r.RefreshEnv);
}

struct AutogenReleaseSourceConfig {
  static constexpr std::string_view kTypeName = "project.AutogenReleaseSourceConfig";
  std::string Provider;
  std::string ServerURLEnv;
  std::string RepoEnv;
};

template <class V, RecordOf<AutogenReleaseSourceConfig> R>
void Fields(V& v, R& r) {
  v("provider", r.Provider);
  v("server_url_env", r.ServerURLEnv);
  v("repo_env", r.RepoEnv);
}

// The autogen section; the effective configuration's holds an effective
// cache record (EffectiveAutogenConfig).
template <class CacheConfig>
struct BasicAutogenConfig {
  static constexpr std::string_view kTypeName = "project.AutogenConfig";
  std::vector<AutogenProducerConfig> Producers;
  std::vector<AutogenConsumerConfig> Consumers;
  CacheConfig Cache;
  AutogenReleaseSourceConfig ReleaseSource;
};

using AutogenConfig = BasicAutogenConfig<AutogenCacheConfig>;

template <class T>
inline constexpr bool kIsAutogenConfig = false;
template <class C>
inline constexpr bool kIsAutogenConfig<BasicAutogenConfig<C>> = true;

template <class V, class R>
  requires kIsAutogenConfig<std::remove_const_t<R>>
void Fields(V& v, R& r) {
  v("producers", r.Producers);
  v("consumers", r.Consumers);
  v("cache", r.Cache);
  v("release_source", r.ReleaseSource);
}

// ---------------------------------------------------------------- generated assets

struct GeneratedTopData2DAConfig {
  static constexpr std::string_view kTypeName = "project.GeneratedTopData2DAConfig";
  std::string ID;
  std::string Source;
  std::string Output;  // a path template
  StringList IncludeDatasets;
  std::string PackageRoot;
  AutogenConsumerConfig Autogen;  // its include list is kept as written
};

template <class V, RecordOf<GeneratedTopData2DAConfig> R>
void Fields(V& v, R& r) {
  v("id", r.ID);
  v("source", r.Source);
  v("output", r.Output);
  v("include_datasets", r.IncludeDatasets);
  v("package_root", r.PackageRoot);
  v("autogen", r.Autogen);
}

struct GeneratedConfig {
  static constexpr std::string_view kTypeName = "project.GeneratedConfig";
  std::vector<GeneratedTopData2DAConfig> TopData2DA;
};

template <class V, RecordOf<GeneratedConfig> R>
void Fields(V& v, R& r) {
  v("topdata_2da", r.TopData2DA);
}

// ---------------------------------------------------------------- haks

struct HAKConfig {
  static constexpr std::string_view kTypeName = "project.HAKConfig";
  std::string Name;
  int64_t Priority = 0;
  int64_t MaxBytes = 0;
  bool Split = false;
  bool Optional = false;
  StringList Include;  // sorted by loading
};

template <class V, RecordOf<HAKConfig> R>
void Fields(V& v, R& r) {
  v("name", r.Name);
  v("priority", r.Priority);
  v("max_bytes", r.MaxBytes);
  v("split", r.Split);
  v("optional", r.Optional, kOmitEmpty);
  v("include", r.Include);
}

// ---------------------------------------------------------------- inventory, validation

struct InventoryConfig {
  static constexpr std::string_view kTypeName = "project.InventoryConfig";
  StringList SourceExtensions;  // normalised: ".ext", sorted
  StringList AssetExtensions;   // normalised: ".ext", sorted
  std::string SourceJSONPattern;
};

template <class V, RecordOf<InventoryConfig> R>
void Fields(V& v, R& r) {
  v("source_extensions", r.SourceExtensions);
  v("asset_extensions", r.AssetExtensions);
  v("source_json_pattern", r.SourceJSONPattern);
}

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
  static constexpr std::string_view kTypeName = "project.ValidationConfig";
  std::string Profile;               // trimmed, lower-cased
  StringList BuiltinScriptPrefixes;  // lower-cased, sorted
  RequiredFieldsMap RequiredFields;  // normalised
  // Not a file key: the required_fields entries as written, in file order.
  std::vector<RequiredFieldsEntry> RequiredFieldsAsWritten;
};

template <class V, RecordOf<ValidationConfig> R>
void Fields(V& v, R& r) {
  v("profile", r.Profile);
  v("builtin_script_prefixes", r.BuiltinScriptPrefixes);
  v("required_fields", r.RequiredFields);
}

// ---------------------------------------------------------------- topdata

struct TopDataValueEncodingConfig {
  static constexpr std::string_view kTypeName = "project.TopDataValueEncodingConfig";
  std::string Dataset;
  std::string Column;
  std::string Mode;
  int64_t Min = 0;
  int64_t Max = 0;
  int64_t HexWidth = 0;
};

template <class V, RecordOf<TopDataValueEncodingConfig> R>
void Fields(V& v, R& r) {
  v("dataset", r.Dataset);
  v("column", r.Column);
  v("mode", r.Mode);
  v("min", r.Min);
  v("max", r.Max);
  v("hex_width", r.HexWidth);
}

struct TopDataValueDefaultConfig {
  static constexpr std::string_view kTypeName = "project.TopDataValueDefaultConfig";
  std::string Dataset;
  std::string Column;
  GenericBox Value;  // any value; null when absent
};

template <class V, RecordOf<TopDataValueDefaultConfig> R>
void Fields(V& v, R& r) {
  v("dataset", r.Dataset);
  v("column", r.Column);
  v("value", r.Value);
}

struct TopDataRowGenerationConfig {
  static constexpr std::string_view kTypeName = "project.TopDataRowGenerationConfig";
  std::string Dataset;
  std::string Namespace;
  std::string Mode;
  int64_t MinimumRow = 0;
};

template <class V, RecordOf<TopDataRowGenerationConfig> R>
void Fields(V& v, R& r) {
  v("dataset", r.Dataset, kOmitEmpty);
  v("namespace", r.Namespace, kOmitEmpty);
  v("mode", r.Mode);
  v("minimum_row", r.MinimumRow, kOmitEmpty);
}

struct TopDataRowExtensionConfig {
  static constexpr std::string_view kTypeName = "project.TopDataRowExtensionConfig";
  std::string Dataset;
  std::string Mode;
  std::string LevelColumn;
  int64_t TargetLevel = 0;
};

template <class V, RecordOf<TopDataRowExtensionConfig> R>
void Fields(V& v, R& r) {
  v("dataset", r.Dataset);
  v("mode", r.Mode);
  v("level_column", r.LevelColumn);
  v("target_level", r.TargetLevel);
}

struct TopDataClassFeatGlobalRule {
  static constexpr std::string_view kTypeName = "project.TopDataClassFeatGlobalRule";
  std::string Feat;
  std::string List;
  std::string GrantedOnLevel;
  std::string OnMenu;
  StringList RequirePresent;
  StringList UnlessPresent;
};

template <class V, RecordOf<TopDataClassFeatGlobalRule> R>
void Fields(V& v, R& r) {
  v("feat", r.Feat);
  v("list", r.List);
  v("granted_on_level", r.GrantedOnLevel);
  v("on_menu", r.OnMenu);
  v("require_present", r.RequirePresent, kOmitEmpty);
  v("unless_present", r.UnlessPresent, kOmitEmpty);
}

struct TopDataClassFeatMasterfeatRule {
  static constexpr std::string_view kTypeName = "project.TopDataClassFeatMasterfeatRule";
  std::string Masterfeat;
  std::string List;
  std::string GrantedOnLevel;
  std::string OnMenu;
};

template <class V, RecordOf<TopDataClassFeatMasterfeatRule> R>
void Fields(V& v, R& r) {
  v("masterfeat", r.Masterfeat);
  v("list", r.List);
  v("granted_on_level", r.GrantedOnLevel);
  v("on_menu", r.OnMenu);
}

struct TopDataClassFeatInjectionConfig {
  static constexpr std::string_view kTypeName = "project.TopDataClassFeatInjectionConfig";
  std::vector<TopDataClassFeatGlobalRule> GlobalFeats;
  std::vector<TopDataClassFeatMasterfeatRule> ClassSkillMasterfeats;
};

template <class V, RecordOf<TopDataClassFeatInjectionConfig> R>
void Fields(V& v, R& r) {
  v("global_feats", r.GlobalFeats);
  v("class_skill_masterfeats", r.ClassSkillMasterfeats);
}

struct TopDataWikiAlignmentLinks {
  static constexpr std::string_view kTypeName = "project.TopDataWikiAlignmentLinks";
  std::string TargetPattern;
  std::string LinkFormat;
};

template <class V, RecordOf<TopDataWikiAlignmentLinks> R>
void Fields(V& v, R& r) {
  v("target_pattern", r.TargetPattern);
  v("link_format", r.LinkFormat);
}

struct TopDataWikiStalePagesConfig {
  static constexpr std::string_view kTypeName = "project.TopDataWikiStalePagesConfig";
  std::string Default;
  std::string LiveCleanup;
};

template <class V, RecordOf<TopDataWikiStalePagesConfig> R>
void Fields(V& v, R& r) {
  v("default", r.Default);
  v("live_cleanup", r.LiveCleanup);
}

struct TopDataWikiManagedRegionConfig {
  static constexpr std::string_view kTypeName = "project.TopDataWikiManagedRegionConfig";
  std::string MarkerFormat;
  std::string PageMarkerPrefix;
};

template <class V, RecordOf<TopDataWikiManagedRegionConfig> R>
void Fields(V& v, R& r) {
  v("marker_format", r.MarkerFormat);
  v("page_marker_prefix", r.PageMarkerPrefix);
}

struct TopDataWikiConfig {
  static constexpr std::string_view kTypeName = "project.TopDataWikiConfig";
  std::string OutputRoot;
  std::string PagesDir;
  std::string StateFile;
  StringList ManagedNamespaces;
  std::string DeployManifest;
  std::string DeployEditSummary;
  std::string Source;
  std::string Renderer;
  std::string LinkStrategy;
  std::string NamespacesFile;
  std::string TablesFile;
  std::string VisibilityFile;
  std::string DataFile;
  std::string PagePathsFile;
  std::string TemplatesDir;
  std::string PageTemplatesDir;
  std::string ManualSectionsDir;
  std::string ManualSectionsFile;
  std::string PageIndexFile;
  TopDataWikiAlignmentLinks AlignmentLinks;
  int64_t TitlePrefixMinLength = 0;
  std::optional<bool> StatusPages;
  std::string StatusListingScope;
  TopDataWikiStalePagesConfig StalePages;
  TopDataWikiManagedRegionConfig ManagedRegion;
};

template <class V, RecordOf<TopDataWikiConfig> R>
void Fields(V& v, R& r) {
  v("output_root", r.OutputRoot);
  v("pages_dir", r.PagesDir);
  v("state_file", r.StateFile);
  v("managed_namespaces", r.ManagedNamespaces);
  v("deploy_manifest", r.DeployManifest);
  v("deploy_edit_summary", r.DeployEditSummary);
  v("source", r.Source);
  v("renderer", r.Renderer);
  v("link_strategy", r.LinkStrategy);
  v("namespaces_file", r.NamespacesFile);
  v("tables_file", r.TablesFile);
  v("visibility_file", r.VisibilityFile);
  v("data_file", r.DataFile);
  v("page_paths_file", r.PagePathsFile);
  v("templates_dir", r.TemplatesDir);
  v("page_templates_dir", r.PageTemplatesDir);
  v("manual_sections_dir", r.ManualSectionsDir);
  v("manual_sections_file", r.ManualSectionsFile);
  v("page_index_file", r.PageIndexFile);
  v("alignment_links", r.AlignmentLinks);
  v("title_prefix_min_length", r.TitlePrefixMinLength);
  v("status_pages", r.StatusPages, kOmitEmpty);
  v("status_listing_scope", r.StatusListingScope);
  v("stale_pages", r.StalePages);
  v("managed_region", r.ManagedRegion);
}

struct TopDataConfig {
  static constexpr std::string_view kTypeName = "project.TopDataConfig";
  std::string Source;  // topdata is configured when not blank
  std::string Build;   // a path template
  std::string ReferenceBuilder;
  std::string Assets;
  std::string Compiled2DADir;
  std::string CompiledTLK;
  std::string PackageHAK;
  std::string PackageTLK;
  std::vector<TopDataValueEncodingConfig> ValueEncodings;
  std::vector<TopDataValueDefaultConfig> ValueDefaults;
  std::vector<TopDataRowGenerationConfig> RowGeneration;
  std::vector<TopDataRowExtensionConfig> RowExtensions;
  TopDataClassFeatInjectionConfig ClassFeatInjections;
  TopDataWikiConfig Wiki;
};

template <class V, RecordOf<TopDataConfig> R>
void Fields(V& v, R& r) {
  v("source", r.Source);
  v("build", r.Build);
  v("reference_builder", r.ReferenceBuilder);
  v("assets", r.Assets);
  v("compiled_2da_dir", r.Compiled2DADir);
  v("compiled_tlk", r.CompiledTLK);
  v("package_hak", r.PackageHAK);
  v("package_tlk", r.PackageTLK);
  v("value_encodings", r.ValueEncodings);
  v("value_defaults", r.ValueDefaults);
  v("row_generation", r.RowGeneration);
  v("row_extensions", r.RowExtensions);
  v("class_feat_injections", r.ClassFeatInjections);
  v("wiki", r.Wiki);
}

// ---------------------------------------------------------------- extract

struct ExtractListMergeRule {
  static constexpr std::string_view kTypeName = "project.ExtractListMergeRule";
  std::string Field;
  std::string KeyField;
  std::string Strategy;
};

template <class V, RecordOf<ExtractListMergeRule> R>
void Fields(V& v, R& r) {
  v("field", r.Field);
  v("key_field", r.KeyField);
  v("strategy", r.Strategy);
}

struct ExtractSetFieldRule {
  static constexpr std::string_view kTypeName = "project.ExtractSetFieldRule";
  std::string Field;
  int32_t Value = 0;
};

template <class V, RecordOf<ExtractSetFieldRule> R>
void Fields(V& v, R& r) {
  v("field", r.Field);
  v("value", r.Value);
}

struct ExtractGFFJSONMergeRule {
  static constexpr std::string_view kTypeName = "project.ExtractGFFJSONMergeRule";
  std::string Target;         // cleaned, "/" separators
  StringList PreserveFields;  // sorted by loading
  std::vector<ExtractListMergeRule> MergeLists;
  std::vector<ExtractSetFieldRule> SetFields;
};

template <class V, RecordOf<ExtractGFFJSONMergeRule> R>
void Fields(V& v, R& r) {
  v("target", r.Target);
  v("preserve_fields", r.PreserveFields);
  v("merge_lists", r.MergeLists);
  v("set_fields", r.SetFields);
}

struct ExtractMergeConfig {
  static constexpr std::string_view kTypeName = "project.ExtractMergeConfig";
  std::vector<ExtractGFFJSONMergeRule> GFFJSON;
};

template <class V, RecordOf<ExtractMergeConfig> R>
void Fields(V& v, R& r) {
  v("gff_json", r.GFFJSON);
}

struct ExtractConfig {
  static constexpr std::string_view kTypeName = "project.ExtractConfig";
  StringList IgnoreExtensions;  // sorted by loading
  StringList Archives;          // sorted by loading
  std::string Layout;
  std::string HAKDiscovery;
  std::optional<bool> CleanupStale;
  std::optional<bool> ConsumeArchives;
  bool DeleteModuleArchiveAfterSuccess = false;
  ExtractMergeConfig Merge;
};

template <class V, RecordOf<ExtractConfig> R>
void Fields(V& v, R& r) {
  v("ignore_extensions", r.IgnoreExtensions);
  v("archives", r.Archives, kOmitEmpty);
  v("layout", r.Layout);
  v("hak_discovery", r.HAKDiscovery);
  v("cleanup_stale", r.CleanupStale, kOmitEmpty);
  v("consume_archives", r.ConsumeArchives, kOmitEmpty);
  v("delete_module_archive_after_success", r.DeleteModuleArchiveAfterSuccess, kOmitEmpty);
  v("merge", r.Merge);
}

// ---------------------------------------------------------------- top level

struct Config {
  static constexpr std::string_view kTypeName = "project.Config";
  ModuleConfig Module;
  PathConfig Paths;
  OutputConfig Outputs;
  BuildConfig Build;
  GeneratedConfig Generated;
  std::vector<HAKConfig> HAKs;
  InventoryConfig Inventory;
  ValidationConfig Validation;
  TopDataConfig TopData;
  ExtractConfig Extract;
  AutogenConfig Autogen;
};

template <class V, RecordOf<Config> R>
void Fields(V& v, R& r) {
  v("module", r.Module);
  v("paths", r.Paths);
  v("outputs", r.Outputs);
  v("build", r.Build);
  v("generated_assets", r.Generated);
  v("haks", r.HAKs);
  v("inventory", r.Inventory);
  v("validation", r.Validation);
  v("topdata", r.TopData);
  v("extract", r.Extract);
  v("autogen", r.Autogen);
}

// ---------------------------------------------------------------- source and provenance

// The three accepted configuration file names, in search order.
inline constexpr const char* kConfigYAMLName = "modbench.yaml";
inline constexpr const char* kConfigYMLName = "modbench.yml";
inline constexpr const char* kConfigLegacyName = "modbench.json";
const std::vector<std::string>& ConfigCandidates();

// Which configuration file was read. Written out inside the effective
// configuration under its member names ("Path" in JSON, "path" in YAML).
struct ConfigSource {
  std::string Path;    // the root joined with the file name
  std::string Name;    // "modbench.yaml", "modbench.yml" or "modbench.json"
  std::string Format;  // "yaml" or "json"
  bool Legacy = false;  // true for "modbench.json" only
};

template <class V, RecordOf<ConfigSource> R>
void Fields(V& v, R& r) {
  v("Path", r.Path, kLowerCaseYAMLKey);
  v("Name", r.Name, kLowerCaseYAMLKey);
  v("Format", r.Format, kLowerCaseYAMLKey);
  v("Legacy", r.Legacy, kLowerCaseYAMLKey);
}

inline constexpr const char* kSourceYAML = "yaml";
inline constexpr const char* kSourceLegacyJSON = "legacy json";
inline constexpr const char* kSourceToolkitDefault = "toolkit default";

// Where one key's value came from.
struct ConfigValueProvenance {
  std::string Source;       // "yaml", "legacy json" or "toolkit default"
  std::string Detail;       // file name or default text
  bool Deprecated = false;  // legacy file keys

  // "source" alone, or "source (detail)".
  std::string String() const;
  bool operator==(const ConfigValueProvenance&) const = default;
};

template <class V, RecordOf<ConfigValueProvenance> R>
void Fields(V& v, R& r) {
  v("source", r.Source);
  v("detail", r.Detail, kOmitEmpty);
  v("deprecated", r.Deprecated, kOmitEmpty);
}

// Dotted key ("paths.build", "topdata.wiki.pages_dir") to provenance, in
// byte order of the keys.
using ConfigProvenance = std::map<std::string, ConfigValueProvenance>;

}  // namespace kilncraft::project
