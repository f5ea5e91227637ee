// The inventory and validation sections of the configuration tree.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "project/config_common.hpp"

namespace kilncraft::project {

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

}  // namespace kilncraft::project
