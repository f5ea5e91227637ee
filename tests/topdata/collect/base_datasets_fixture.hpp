// A scratch "spells" base dataset for the collection tests: base.json,
// module files, global.json and lock.json under data/spells.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../core/data_fixture.hpp"
#include "topdata/collect/internal/base_datasets.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/collect/dataset_discovery.hpp"

namespace kilncraft::topdata::testing {

// base.json of `count` rows with ids 0.. and columns Label and School; `row`
// gives each row's members beyond "id" as JSON (empty: a label "r<id>").
inline std::string BaseRows(int count, const std::function<std::string(int)>& row = {}) {
  std::string rows;
  for (int i = 0; i < count; ++i) {
    if (i > 0) rows += ", ";
    std::string members = row ? row(i) : "";
    if (members.empty()) members = "\"Label\": \"r" + std::to_string(i) + "\"";
    rows += "{\"id\": " + std::to_string(i) + ", " + members + "}";
  }
  return R"({"columns": ["Label", "School"], "rows": [)" + rows + "]}";
}

struct SpellsTree : DataTree {
  explicit SpellsTree(const std::string& base = BaseRows(0)) { Put("spells/base.json", base); }
  std::string Module(const std::string& name, const std::string& text) const {
    return Put("spells/modules/" + name, text);
  }
  std::string Global(const std::string& text) const { return Put("spells/global.json", text); }
  void Lock(const std::string& text) const { Put("spells/lock.json", text); }

  // The dataset as discovery describes it, with a row-generation rule.
  nativeDataset Dataset(std::string_view mode = "", int64_t minRow = 0, std::string_view name = "spells") const {
    auto ds = discoverNativeDatasets(data());
    EXPECT_TRUE(ds) << ds.error().text();
    if (ds) {
      for (auto d : *ds) {
        if (d.Name != name) continue;
        d.RowGeneration = std::string(mode);
        d.RowGenerationMinRow = minRow;
        return d;
      }
    }
    ADD_FAILURE() << "no dataset " << name;
    return {};
  }

  base::Result<nativeCollectedDataset> Collect(std::string_view mode = "", int64_t minRow = 0) const {
    return collectBaseDataset(Dataset(mode, minRow));
  }
};

// The row with id `id`, or null.
inline const Value::Object* RowByID(const nativeCollectedDataset& d, int64_t id) {
  for (const auto& row : d.Rows) {
    if (row.at("id") == Value(id)) return &row;
  }
  return nullptr;
}

// The row keyed `key`, or null.
inline const Value::Object* RowByKey(const nativeCollectedDataset& d, std::string_view key) {
  for (const auto& row : d.Rows) {
    const Value* k = findMember(row, "key");
    if (k != nullptr && k->isString() && k->str() == key) return &row;
  }
  return nullptr;
}

// The compact JSON of a row, or "none".
inline std::string RowJSON(const Value::Object* row) { return row ? JSON(Value(*row)) : "none"; }

}  // namespace kilncraft::topdata::testing
