// The extract section of the configuration tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/config_common.hpp"

namespace kilncraft::project {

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
  // Limited to 32 bits, unlike the int64_t numbers of other sections. An unset value is 0, and as
  // its key has no mark, that 0 is written out.
  int32_t Value = 0;
};

template <class V, RecordOf<ExtractSetFieldRule> R>
void Fields(V& v, R& r) {
  v("field", r.Field);
  v("value", r.Value);
}

// One rule gathers what applies to a single target. The three lists are independent, and any of
// them may be empty.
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

// Adds a level for the one kind of rule it holds, giving the path "extract.merge.gff_json".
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
  // Three states: absent, false and true. Code that tests has_value() is asking whether a choice
  // was made, not what it was, so the two must not be mixed up.
  std::optional<bool> CleanupStale;
  std::optional<bool> ConsumeArchives;
  // Two states suffice here, since an absent key means false: the archive is not marked for
  // deletion unless the file says so.
  bool DeleteModuleArchiveAfterSuccess = false;
  ExtractMergeConfig Merge;
};

template <class V, RecordOf<ExtractConfig> R>
void Fields(V& v, R& r) {
  v("ignore_extensions", r.IgnoreExtensions);
  // Left out when empty, while an empty "ignore_extensions" is still written.
  v("archives", r.Archives, kOmitEmpty);
  v("layout", r.Layout);
  v("hak_discovery", r.HAKDiscovery);
  v("cleanup_stale", r.CleanupStale, kOmitEmpty);
  v("consume_archives", r.ConsumeArchives, kOmitEmpty);
  v("delete_module_archive_after_success", r.DeleteModuleArchiveAfterSuccess, kOmitEmpty);
  v("merge", r.Merge);
}

}  // namespace kilncraft::project
