// Rows for wiki tests: JSON objects and a data context filled by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "topdata/wiki/wiki_native.hpp"

namespace kilncraft::topdata::testing {

inline Value::Object Obj(std::string_view json) {
  auto v = parseJSONValue(json);
  EXPECT_TRUE(v && v->isObject()) << json;
  return v && v->isObject() ? v->object() : Value::Object{};
}

inline Value Val(std::string_view json) {
  auto v = parseJSONValue(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : Value();
}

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
};

}  // namespace kilncraft::topdata::testing
