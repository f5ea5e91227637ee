// The module, paths, outputs and build sections of the configuration tree.
#pragma once

#include <string>
#include <string_view>

#include "project/config_common.hpp"

namespace kilncraft::project {

// ---------------------------------------------------------------- module

struct ModuleConfig {
  static constexpr std::string_view kTypeName = "project.ModuleConfig";
  std::string Name;
  std::string ResRef;
  std::string Description;
  // The module's HAK list: archive names (base::CheckHAKListName), or
  // kHAKOrderGroupPrefix and a configured HAK's name for all that HAK's
  // archives.
  StringList HAKOrder;
};

inline constexpr std::string_view kHAKOrderGroupPrefix = "group:";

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

}  // namespace kilncraft::project
