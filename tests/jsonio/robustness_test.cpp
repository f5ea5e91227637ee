#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonio/encode.hpp"
#include "jsonio/parse.hpp"

namespace kilncraft::jsonio {
namespace {

// Mangled inputs either parse or fail; Parse and Check agree, and whatever
// parses re-encodes and parses again to the same value.
TEST(JsonRobustness, MangledInputsNeverCrash) {
  const std::string seed = R"({"a":[1,-2.5e3,"x\u00e9\ud83d\ude00",true,null,{}],"b":{"c":"<&>"}})";
  std::mt19937_64 rng(11);
  const char alphabet[] = "{}[]:,\"\\u0123456789eE+-.tfn \n\xc3\xff";
  for (int round = 0; round < 5000; ++round) {
    std::string s = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = rng() % (s.size() + 1);
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0: s.insert(pos, 1, c); break;
        case 1: if (pos < s.size()) s.erase(pos, 1); break;
        default: if (pos < s.size()) s[pos] = c; break;
      }
    }
    auto v = ParseOrdered(s);
    ASSERT_EQ(static_cast<bool>(v), static_cast<bool>(Check(s))) << s;
    if (!v) continue;
    auto text = Encode(*v);
    if (!text) continue;  // e.g. a number beyond the float range
    auto again = ParseOrdered(*text);
    ASSERT_TRUE(again) << *text;
    EXPECT_EQ(Encode(*again).value(), *text);
  }
}

}  // namespace
}  // namespace kilncraft::jsonio
