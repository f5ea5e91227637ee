/*
 * Turns the collected datasets into the lookup tables a compile resolves keys against.
 * buildNativeKeyMapsAndRegistry runs the key map build and newResolvedTableRegistry side by side;
 * checkResolvedTableKeys walks the datasets the same way and fails on the same key, but builds
 * nothing. Both walks share tableKeyConflict. The duplicate output check stands apart and works on
 * plain pairs of name and output.
 */
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/table_registry.hpp"

#include <string_view>
#include <unordered_map>

#include "base/format.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/collect/internal/parallel.hpp"

namespace kilncraft::topdata {

namespace {

// The dataset holding `key` in `seen`, or the first with a duplicate key.
base::Status tableKeyConflict(const nativeCollectedDataset& d,
                              std::map<std::string_view, const nativeCollectedDataset*>& seen) {
  // The map's keys are views of the datasets' TableKey texts and its values point at the datasets,
  // so `seen` must not outlive the vector.
  auto [it, fresh] = seen.try_emplace(d.TableKey, &d);
  if (fresh) return {};
  const nativeCollectedDataset& prev = *it->second;
  return base::Fail(base::Errorf("duplicate table key %q for %s (%s) conflicts with %s (%s)", d.TableKey,
                                 d.Dataset.Name, d.Dataset.OutputName, prev.Dataset.Name, prev.Dataset.OutputName));
}

}  // namespace

base::Result<resolvedTableRegistry> buildNativeKeyMapsAndRegistry(const std::vector<nativeCollectedDataset>& datasets,
                                                                  lockData& keyToID, keyRowMap& keyToRow) {
  base::Result<resolvedTableRegistry> registry;
  // Both only read the datasets: built side by side.
  base::RunPool(2, 2, [&](size_t task) {
    // Task 0 writes the two key maps and task 1 writes `registry`, so neither needs a lock. A
    // duplicate table key does not stop task 0: the maps are filled even when an error comes back.
    if (task == 0) {
      buildNativeKeyMaps(datasets, keyToID, keyToRow);
    } else {
      registry = newResolvedTableRegistry(datasets);
    }
  });
  return registry;
}

base::Status checkResolvedTableKeys(const std::vector<nativeCollectedDataset>& datasets) {
  std::map<std::string_view, const nativeCollectedDataset*> seen;
  for (const nativeCollectedDataset& d : datasets) {
    if (d.TableKey.empty()) continue;
    if (auto st = tableKeyConflict(d, seen); !st) return st;
  }
  return {};
}

base::Result<resolvedTableRegistry> newResolvedTableRegistry(const std::vector<nativeCollectedDataset>& datasets) {
  resolvedTableRegistry out;
  std::map<std::string_view, const nativeCollectedDataset*> seen;
  for (const nativeCollectedDataset& d : datasets) {
    // Skipping a dataset without a table key also keeps two empty keys from counting as
    // duplicates.
    if (d.TableKey.empty()) continue;
    if (auto st = tableKeyConflict(d, seen); !st) return base::Fail(st.error());
    resolvedTable t{
        .Key = d.TableKey,
        .DatasetName = d.Dataset.Name,
        .OutputName = d.Dataset.OutputName,
        .OutputStem = outputStem(d.Dataset.OutputName),
        .Columns = d.Columns,
        .Rows = d.Rows,
        .LockData = &d.LockData.view(),
        .Kind = d.Dataset.Kind,
    };
    // Reads the stem from `t`, so it has to come before the line that moves `t` away.
    out.tableStems.emplace(d.TableKey, t.OutputStem);
    out.tablesByKey.emplace(d.TableKey, std::move(t));
  }
  return out;
}

base::Status refuseDuplicate2DAOutputs(const std::vector<std::pair<std::string, std::string>>& namesAndOutputs) {
  std::unordered_map<std::string, const std::string*> producers;
  producers.reserve(namesAndOutputs.size());
  for (const auto& [name, output] : namesAndOutputs) {
    // The lower-cased output is the map key, so "Spells.2da" and "spells.2da" meet; the first
    // producer stays in the map and is the one the error names last.
    auto [it, fresh] = producers.try_emplace(base::ToLower(output), &name);
    if (!fresh) {
      return base::Fail(base::Errorf("dataset %s: duplicate 2da output %q also produced by %s", name, output, *it->second));
    }
  }
  return {};
}

}  // namespace kilncraft::topdata
