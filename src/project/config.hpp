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
//
// Each section's records live in their own header (config_module.hpp,
// config_autogen.hpp, config_topdata.hpp, ...); include the one a file uses.
// This header gathers them all and holds the top-level record.
#pragma once

#include <string_view>
#include <vector>

#include "project/config_autogen.hpp"
#include "project/config_common.hpp"
#include "project/config_extract.hpp"
#include "project/config_generated.hpp"
#include "project/config_haks.hpp"
#include "project/config_module.hpp"
#include "project/config_source.hpp"
#include "project/config_topdata.hpp"
#include "project/config_validation.hpp"

namespace kilncraft::project {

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

}  // namespace kilncraft::project
