// The records every step of a topdata compile passes around: the descriptor
// of one dataset as discovery finds it (`nativeDataset`), a loaded module or
// global file (`nativeGeneratedModule`) and a collected dataset, its rows in
// canonical form (`nativeCollectedDataset`).
//
//   auto datasets = discoverNativeDatasets(dataDir);        // collect/dataset_discovery.hpp
//   for (const nativeDataset& d : *datasets) {
//     if (d.Kind == kNativeDatasetPlain) {
//       auto collected = collectPlainDataset(d);            // collect/internal/plain_datasets.hpp
//     }
//   }
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project/config_topdata_datasets.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/text_fields.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The kinds of `nativeDataset::Kind`.
inline constexpr std::string_view kNativeDatasetBase = "base";
inline constexpr std::string_view kNativeDatasetPlain = "plain";

// One dataset of the topdata tree: where its files are, which 2DA it becomes
// and the configured settings that apply to it. Paths are the data
// directory joined with "/"-separated relative paths.
struct nativeDataset {
  std::string Kind;                 // "base" or "plain"
  std::string Name;                 // relative path under the data directory, "/" separators
  std::string RootPath;             // base: the dataset directory; plain: the file's directory
  std::string BasePath;             // base: its base.json; plain: the dataset file
  std::string LockPath;             // base: always; plain: only when a lock is needed
  std::string ModulesDir;           // base only, whether or not it exists
  std::string GeneratedDir;         // base only, whether or not it exists
  std::vector<std::string> GlobalPaths;  // the global.json files that apply, outermost first
  std::string OutputName;           // the 2DA file name in the compiled directory
  datasetTextSpec Spec;             // the dataset's name and description columns
  std::vector<std::string> Columns; // filled by value resolution
  // Configured settings (settings.hpp), keyed by the trimmed,
  // lower-cased column name.
  std::map<std::string, project::TopDataValueEncodingConfig> ValueEncodings;
  std::map<std::string, Value> ValueDefaults;
  std::string RowGeneration;        // "" when not configured
  int64_t RowGenerationMinRow = 0;
  bool CompareReference = false;    // whether the self-compare checks the output
  bool HasGlobalInjections = false; // plain: global injections added a row
  // The dataset file's "encoding" is "windows-1252": the table's texts are
  // written in that code page (else as they are held, UTF-8).
  bool Windows1252 = false;
};

// A module file, generated module or global file as one collection reads it.
struct nativeGeneratedModule {
  std::string Name;  // the file's path (a generated module: its given name)
  Value::Object Data;
  bool ApplyAfterModules = false;
};

// A collected dataset: its columns and its rows, sorted by id, each an object
// with an integer "id", an optional text "key" and one member per column.
struct nativeCollectedDataset {
  nativeDataset Dataset;
  std::vector<std::string> Columns;
  std::vector<Value::Object> Rows;
  datasetLockData LockData;           // key -> id after the collection
  std::set<std::string> RetiredKeys;  // base datasets only
  std::string TableKey;               // plain datasets: the file's "key"
  int64_t DenseRowMax = 0;            // base datasets only
  int64_t LockAdded = 0;
  int64_t LockPruned = 0;
  bool LockModified = false;
};

}  // namespace kilncraft::topdata
