// Small helpers of the dataset tests: JSON text as values, a scratch data
// tree.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kit/kit.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata::testing {

// The object of a JSON text (numbers as floats, as files decode).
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

// The compact JSON of a value, for comparisons that show well.
inline std::string JSON(const Value& v) {
  std::string out;
  EXPECT_TRUE(appendCompactJSON(out, v));
  return out;
}

// A scratch topdata source whose data directory is "data".
struct DataTree : testkit::TempDir {
  std::string data() const { return (*this)("data"); }
  std::string Put(const std::string& rel, const std::string& text) const { return Write("data/" + rel, text); }
};

}  // namespace kilncraft::topdata::testing
