// The autogen section of the configuration tree: producers, consumers, the
// cache and the release source.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "project/config_common.hpp"

namespace kilncraft::project {

// ---------------------------------------------------------------- autogen

struct AutogenDeriveConfig {
  static constexpr std::string_view kTypeName = "project.AutogenDeriveConfig";
  std::string Kind;
  std::string GroupFrom;
};

// The list is what ties a member to the file: a member added to the record but not listed here is
// neither decoded nor written. The key text is what users' files depend on, so a member can be
// renamed freely while a key cannot.
template <class V, RecordOf<AutogenDeriveConfig> R>
void Fields(V& v, R& r) {
  v("kind", r.Kind);
  // Left out when empty, whereas "kind" carries no mark and is written even as an empty text.
  v("group_from", r.GroupFrom, kOmitEmpty);
}

// Producers and consumers both hold this record, so a change to it alters the "manifest" key of
// both.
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

// All keys are marked, so a source with nothing set contributes no keys of its own. Whether
// "source" itself then appears is settled by the mark in the consumer's list.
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
  // The initialiser matters because a plain integer would otherwise be indeterminate in a
  // default-initialised record. A 0 read from the file looks the same here as an absent key; the
  // provenance map tells them apart.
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

// The policies in Datasets sit directly under their names, beside the one in Default. The map
// keeps them in byte order of the names, not in file order.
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

// A wrapper around one policy, which adds a level to the path. For a dataset "x", the divisor is
// at "datasets.x.acbonus.divisor" under "parts_rows" through this record, but at
// "acbonus.datasets.x.divisor" through PartsRowsACBonusConfig. The two are separate values, and
// nothing in these records ranks one above the other.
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
  // ModelColumn and ModelColumns are independent members whose keys differ by one letter. Both can
  // be set at once, since decoding into the record does not merge them.
  std::string ModelColumn;
  StringList ModelColumns;
  StringMap RowDefaults;
};

template <class V, RecordOf<AccessoryVisualeffectGroupConfig> R>
void Fields(V& v, R& r) {
  // Without a mark, unlike the keys below, so a group that sets nothing else still writes this
  // key.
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
  // ModelColumn and RowDefaults exist here and in each group as well. The record keeps both levels
  // as the file gave them and does not copy these values down into Groups.
  std::string ModelColumn;
  StringMap RowDefaults;
};

// The marks are the JSON ones, unlike the kOmitEmpty used by AutogenSourceConfig, so the JSON and
// YAML forms of an unset record differ. Swapping one mark for another changes written output.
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

// This record also serves as GeneratedTopData2DAConfig::Autogen, so a field added here becomes a
// key of the generated assets section too, not just of "autogen.consumers".
struct AutogenConsumerConfig {
  static constexpr std::string_view kTypeName = "project.AutogenConsumerConfig";
  std::string ID;
  std::string Producer;
  std::string Dataset;
  std::string Mode;
  // A plain bool, so absent and false are one state in the record and the key is left out when
  // false.
  bool Optional = false;
  std::string Root;
  // Unlike the producer's list, this one carries no promise of being sorted, so code reading it
  // must not rely on order.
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
  // Kept as text: a malformed span is not noticed by this record, and whoever uses the value has
  // to parse it.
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
  // The name does not depend on CacheConfig, so the plain and the effective section share one type
  // name.
  static constexpr std::string_view kTypeName = "project.AutogenConfig";
  std::vector<AutogenProducerConfig> Producers;
  std::vector<AutogenConsumerConfig> Consumers;
  CacheConfig Cache;
  AutogenReleaseSourceConfig ReleaseSource;
};

using AutogenConfig = BasicAutogenConfig<AutogenCacheConfig>;

// The trait recognises the section whatever its cache type: it is true for AutogenConfig and for
// the section with an effective cache, and false for AutogenCacheConfig alone. A new cache type
// therefore needs no second field list.
template <class T>
inline constexpr bool kIsAutogenConfig = false;
template <class C>
inline constexpr bool kIsAutogenConfig<BasicAutogenConfig<C>> = true;

// For a const section R is deduced with its const, which would not match the specialisation above;
// remove_const_t strips it so that one list serves reading and writing.
template <class V, class R>
  requires kIsAutogenConfig<std::remove_const_t<R>>
void Fields(V& v, R& r) {
  v("producers", r.Producers);
  v("consumers", r.Consumers);
  // The keys below "cache" come from the field list of the cache type in use, so that type needs a
  // list of its own.
  v("cache", r.Cache);
  v("release_source", r.ReleaseSource);
}

}  // namespace kilncraft::project
