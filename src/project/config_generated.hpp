// The generated assets section of the configuration tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/config_autogen.hpp"
#include "project/config_common.hpp"

namespace kilncraft::project {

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

}  // namespace kilncraft::project
