// Text forms of rows for the autogen row tests: compare and print rows as
// compact JSON.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "topdata/core/value.hpp"

namespace kilncraft::topdata::testing {

inline std::string json(const Value& v) {
  std::string out;
  EXPECT_TRUE(appendCompactJSON(out, v));
  return out;
}

// One row per line.
inline std::string rowsText(const std::vector<Value::Object>& rows) {
  std::string out;
  for (const auto& r : rows) out += json(Value(r)) + "\n";
  return out;
}

// The rows' ids, comma-separated.
inline std::string idsOf(const std::vector<Value::Object>& rows) {
  std::string out;
  for (const auto& r : rows) {
    const Value* id = findMember(r, "id");
    out += (out.empty() ? "" : ",") + (id ? json(*id) : std::string("-"));
  }
  return out;
}

}  // namespace kilncraft::topdata::testing
