// The topdata settings a compile applies to the datasets: value encodings
// and defaults, row generation and extensions, class feat injections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "project/config_common.hpp"

namespace kilncraft::project {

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

// A number of a configured value as the file wrote it, for a number the
// value holds as a float: its place below the value ("" for the value
// itself, "[0]", ".a"), its text, and the float.
struct NumberAsWritten {
  std::string At;
  std::string Text;
  double Float = 0;
};

struct TopDataValueDefaultConfig {
  static constexpr std::string_view kTypeName = "project.TopDataValueDefaultConfig";
  std::string Dataset;
  std::string Column;
  GenericBox Value;  // any value; null when absent
  // Not a file key: the numbers `Value` holds as floats, as written, in file
  // order (set by the configuration readers).
  std::vector<NumberAsWritten> NumbersAsWritten;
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

}  // namespace kilncraft::project
