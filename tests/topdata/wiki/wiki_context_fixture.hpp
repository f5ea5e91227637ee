// A wiki data context built by hand, row by row, for the tests of the parts
// that read it.
#pragma once

#include <string>
#include <string_view>

#include "../compiler/native_fixture.hpp"
#include "topdata/wiki/wiki_native.hpp"

namespace kilncraft::topdata::testing {

struct RowContext {
  wikiContext ctx;
  // Files the row of `json` (it needs "key", and "id" when `ids` is given)
  // in `rows`, in rowsByKey and in `ids`.
  const Value::Object* Add(wikiRowMap& rows, wikiIDMap* ids, std::string_view json) {
    ctx.rowStorage.push_back({Obj(json)});
    const Value::Object* row = &ctx.rowStorage.back().front();
    const std::string key = row->at("key").str();
    rows[key] = row;
    ctx.rowsByKey[key] = row;
    if (ids != nullptr) (*ids)[*asInt(row->at("id"))] = key;
    return row;
  }
};

}  // namespace kilncraft::topdata::testing
