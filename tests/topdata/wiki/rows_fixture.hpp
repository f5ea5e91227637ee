// A wiki data context filled by hand, row by row.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "../core/data_fixture.hpp"
#include "topdata/wiki/internal/context.hpp"

namespace kilncraft::topdata::testing {

// A context whose rows are added one by one.
struct RowContext {
  wikiContext ctx;
  // Files the row under its key in `rows` and rowsByKey, and its id in `ids`
  // when given.
  const Value::Object* Add(wikiRowMap& rows, wikiIDMap* ids, std::string_view json) {
    ctx.rowStorage.push_back({Obj(json)});
    const Value::Object* row = &ctx.rowStorage.back().front();
    const std::string key = row->at("key").str();
    rows[key] = row;
    ctx.rowsByKey[key] = row;
    if (ids != nullptr) (*ids)[*asInt(row->at("id"))] = key;
    return row;
  }
  // Files a table `name` ("name.2da") with the rows of the JSON list in `tables`.
  static void Table(wikiTableMap& tables, const std::string& name, std::string_view rowsJSON) {
    auto t = std::make_shared<wikiTable>();
    t->Output = name + ".2da";
    t->OutputStem = name;
    const Value rows = Val(rowsJSON);
    for (const Value& r : rows.list()) t->Rows.push_back(r.object());
    tables[name] = t;
  }
};

}  // namespace kilncraft::topdata::testing
