// One entry of the haks section of the configuration tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "project/config_common.hpp"

namespace kilncraft::project {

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

}  // namespace kilncraft::project
