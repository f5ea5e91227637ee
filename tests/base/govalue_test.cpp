/*
 * Pins how GoValue and GoType render JSON values in the notation of Go's fmt package. One table
 * checks both functions on each value, and a second test covers key order for objects that keep
 * insertion order.
 */
#include "base/govalue.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kilncraft::base {
namespace {

using nlohmann::json;

TEST(GoValue, ValueAndTypeTable) {
  struct Case {
    json v;
    std::string value, type;
  };
  // A brace list made up of pairs that start with a string becomes an object, so arrays are
  // spelled with json::array. Floats switch to an exponent between 123456.0 and 1e6, and between
  // 0.0001 and 1e-5.
  const Case cases[] = {
      {nullptr, "<nil>", "<nil>"},
      {true, "true", "bool"},
      {"a b", "a b", "string"},
      {"", "", "string"},
      {1.5, "1.5", "float64"},
      {-0.0, "-0", "float64"},
      {1e6, "1e+06", "float64"},
      {123456.0, "123456", "float64"},
      {1e-5, "1e-05", "float64"},
      {0.0001, "0.0001", "float64"},
      {1e21, "1e+21", "float64"},
      {3, "3", "int"},  // integer-typed values stay integers
      {-7, "-7", "int"},
      {18446744073709551615u, "18446744073709551615", "int"},
      {json::array(), "[]", "[]interface {}"},
      {json::array({1.0, "x", nullptr, true}), "[1 x <nil> true]", "[]interface {}"},
      {json::object(), "map[]", "map[string]interface {}"},
      {json{{"b", "x"}, {"a", 1.0}}, "map[a:1 b:x]", "map[string]interface {}"},
      {json{{"m", {{"z", json::array({2.5})}, {"k", nullptr}}}}, "map[m:map[k:<nil> z:[2.5]]]",
       "map[string]interface {}"},
      {json::binary({1, 2, 255}), "[1 2 255]", "[]uint8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoValue(c.v), c.value) << c.v.dump();
    EXPECT_EQ(GoType(c.v), c.type) << c.v.dump();
  }
}

TEST(GoValue, OrderedObjectsPrintKeysSorted) {
  // Plain json already stores its keys sorted; ordered_json iterates with zeta first, so this
  // passes only if GoValue sorts.
  nlohmann::ordered_json v;
  v["zeta"] = 1.0;
  v["Alpha"] = "A";
  v["alpha"] = nlohmann::ordered_json::array({"x"});
  EXPECT_EQ(GoValue(v), "map[Alpha:A alpha:[x] zeta:1]");  // byte order: upper case first
  EXPECT_EQ(GoType(v), "map[string]interface {}");
}

}  // namespace
}  // namespace kilncraft::base
