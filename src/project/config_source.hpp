// Which configuration file was read, and where each key's value came from.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "project/config_common.hpp"

namespace kilncraft::project {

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

// The lists the configuration file writes as [] (not null, not absent), by
// dotted key with each list element's index in brackets ("module.hak_order",
// "haks[0].include"): the JSON form of the effective configuration shows
// them as [] and every other empty list as null.
using WrittenEmptyLists = std::set<std::string>;

}  // namespace kilncraft::project
