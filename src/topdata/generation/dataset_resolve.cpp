#include "topdata/generation/generation.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/format.hpp"
#include "topdata/generation/internal/class_feat_rules.hpp"

namespace kilncraft::topdata {

namespace {

// Resolves the rows of `dataset` in order, handing each to `take(resolver,
// row, path)`. Errors: "dataset %s: %w" around every failure of a row.
template <class TakeRow>
base::Status resolveDatasetRows(const nativeCollectedDataset& dataset, const datasetResolveInputs& in,
                                TakeRow&& take) {
  const std::string& name = dataset.Dataset.Name;
  const std::vector<Value::Object>* sourceRows = &dataset.Rows;
  std::vector<Value::Object> expanded;
  if (isClassFeatDataset(name)) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::optional<classFeatIndexes> own;
    const classFeatIndexes* classFeats = in.classFeats;
    if (classFeats == nullptr) classFeats = &own.emplace(in.keyToID, in.keyToRow);
    const std::string classKey = "classes:" + slashed.substr(slashed.rfind('/') + 1);
    auto rows = expandClassesFeatRows(dataset.Rows, *classFeats, buildClassSkillsIndex(in.tablesByKey, classKey),
                                      !dataset.Dataset.HasGlobalInjections, classKey, in.injections, in.racialRules);
    if (!rows) return base::Fail(base::Errorf("dataset %s: %w", name, rows.error()));
    expanded = std::move(*rows);
    sourceRows = &expanded;
  }
  nativeDataset descriptor = dataset.Dataset;
  descriptor.Columns = dataset.Columns;
  valueResolver resolver(std::move(descriptor), in.keyToID, in.keyToRow, in.tableStems, in.tlk, in.sidecars);
  resolver.reserveRows(sourceRows->size());
  valueResolver::path p;
  for (const auto& row : *sourceRows) {
    p.clear();
    if (auto st = take(resolver, row, p); !st) return base::Fail(base::Errorf("dataset %s: %w", name, st.error()));
  }
  return {};
}

}  // namespace

bool isClassFeatDataset(std::string_view datasetName) {
  constexpr std::string_view kPrefix = "classes/feats/";
  if (datasetName.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = datasetName[i] == '\\' ? '/' : datasetName[i];
    if (c != kPrefix[i]) return false;
  }
  return true;
}

base::Result<table2DA> resolveNativeDataset(const nativeCollectedDataset& dataset, const datasetResolveInputs& in) {
  Value::List rows;
  rows.reserve(dataset.Rows.size());
  auto st = resolveDatasetRows(dataset, in, [&](valueResolver& r, const Value::Object& row, valueResolver::path& p) -> base::Status {
    auto resolved = r.resolveRow(row, p);
    if (!resolved) return base::Fail(resolved.error());
    rows.emplace_back(std::move(*resolved));
    return {};
  });
  if (!st) return base::Fail(st.error());
  Value::List columns(dataset.Columns.begin(), dataset.Columns.end());
  return table2DA{Value(std::move(columns)), Value(std::move(rows))};
}

base::Result<pending2DA> resolveNativeDatasetText(const nativeCollectedDataset& dataset,
                                                  const datasetResolveInputs& in) {
  pending2DA out(dataset.Columns, /*dense=*/true);
  cellRow2DA cells;  // one row's cells in column order, reused
  auto st = resolveDatasetRows(dataset, in, [&](valueResolver& r, const Value::Object& row, valueResolver::path& p) -> base::Status {
    if (auto resolved = r.resolveRowCells(row, p, cells); !resolved) return resolved;
    out.addRow(cells);
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

}  // namespace kilncraft::topdata
