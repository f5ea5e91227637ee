// Class feat accessibility: a class feat table that grants a masterfeat
// whose child feats the class feat expansion never gives to that class
// leaves the class nothing to pick. Warnings only; a tree that cannot be
// discovered or collected is left to the other checks.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/collect/row_rules.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/generation/generation.hpp"
#include "topdata/validate/internal/tree_checks.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kClassFeatTablePrefix = "classes/feats/";
constexpr std::string_view kMasterfeatPrefix = "masterfeats:";
constexpr std::string_view kFeatKeyPrefix = "feat:";

struct classFeatTable {
  std::string path;
  std::string classKey;
  nativeCollectedDataset collected;
};

// The masterfeat key a class feat row grants ({"id": "masterfeats:..."}),
// or "".
std::string grantedMasterfeat(const Value::Object& row) {
  const Value* index = lookupField(row, "FeatIndex");
  if (index == nullptr || !index->isObject()) return {};
  const Value* id = index->find("id");
  if (id == nullptr || !id->isString() || !id->str().starts_with(kMasterfeatPrefix)) return {};
  return id->str();
}

}  // namespace

void validateClassFeatMasterfeatAccessibility(const std::string& dataDir, ValidationReport& report) {
  validationTree tree(dataDir);
  validateClassFeatMasterfeatAccessibility(tree, report);
}

void validateClassFeatMasterfeatAccessibility(validationTree& tree, ValidationReport& report) {
  const auto& datasets = tree.datasets();
  if (!datasets) return;
  lockData lockIDs;
  std::optional<nativeCollectedDataset> feat;
  std::vector<classFeatTable> tables;
  for (const nativeDataset& d : *datasets) {
    std::string name = d.Name;
    std::replace(name.begin(), name.end(), '\\', '/');
    const bool table = name.starts_with(kClassFeatTablePrefix);
    if (!table && name != "feat" && name != "masterfeats" && name != "classes/core") continue;
    auto collected = collectNativeDataset(d, tree.referencedKeys());
    if (!collected) return;
    for (const auto& [key, id] : collected->LockData) lockIDs.insert_or_assign(key, id);
    if (name == "feat") {
      feat = std::move(*collected);
    } else if (table) {
      std::string classKey = "classes:" + name.substr(name.rfind('/') + 1);
      tables.push_back(classFeatTable{d.BasePath, std::move(classKey), std::move(*collected)});
    }
  }
  if (!feat) return;

  std::map<std::string, const Value::Object*> featRows;  // byte order of their keys
  keyRowMap keyToRow;
  for (const Value::Object& row : feat->Rows) {
    const std::string* key = nativeRowKey(row);
    if (key == nullptr) continue;
    featRows.insert_or_assign(*key, &row);
    keyToRow.insert_or_assign(*key, &row);
  }
  const classFeatIndexes ix(lockIDs, keyToRow);

  // The feats referring to each masterfeat, worked out once.
  std::map<std::string, std::vector<std::pair<const std::string*, const Value::Object*>>> children;
  auto childrenOf = [&](const std::string& masterfeat) -> const auto& {
    auto [it, fresh] = children.try_emplace(masterfeat);
    if (fresh) {
      for (auto f = featRows.lower_bound(std::string(kFeatKeyPrefix));
           f != featRows.end() && f->first.starts_with(kFeatKeyPrefix); ++f) {
        if (rowReferencesMasterfeat(*f->second, masterfeat, lockIDs)) it->second.emplace_back(&f->first, f->second);
      }
    }
    return it->second;
  };

  // One warning per granting row: a table that grants the masterfeat twice
  // is told so twice.
  for (const classFeatTable& table : tables) {
    for (const Value::Object& row : table.collected.Rows) {
      const std::string granted = grantedMasterfeat(row);
      if (granted.empty()) continue;
      const std::string masterfeat = resolveCanonicalDatasetKey(granted, lockIDs);
      if (!lockIDs.contains(masterfeat)) continue;
      for (const auto& [featKey, featRow] : childrenOf(masterfeat)) {
        if (classFeatExpansionCanUseFeat(*featRow, table.classKey, ix)) continue;
        if (!isNullishValue(lookupField(*featRow, "MinLevelClass"))) continue;
        report.Add(kSeverityWarning, table.path,
                   base::Sprintf("%s references %s but %s is excluded from expansion (ALLCLASSESCANUSE=0 with no "
                                 "MinLevelClass makes it unobtainable); override ALLCLASSESCANUSE or set MinLevelClass",
                                 table.classKey, masterfeat, *featKey));
      }
    }
  }
}

}  // namespace kilncraft::topdata
