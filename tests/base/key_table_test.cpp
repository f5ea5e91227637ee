#include "base/key_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kilncraft::base {
namespace {

// Keys entered past every growth of the table are each found once, with
// the value they were given, and the views it hands back are the keys'.
TEST(KeyTable, EveryKeyKeepsItsValueAcrossGrowth) {
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back("key " + std::to_string(i));
  keys.push_back("");  // the empty text is a key too
  KeyTable<int> table;
  EXPECT_EQ(table.find("key 0"), nullptr);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto [view, value] = table[keys[i]];
    EXPECT_EQ(value, 0) << keys[i];
    EXPECT_EQ(view.data(), keys[i].data());
    value = static_cast<int>(i) + 1;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const int* found = table.find(keys[i]);
    ASSERT_NE(found, nullptr) << keys[i];
    EXPECT_EQ(*found, static_cast<int>(i) + 1);
    EXPECT_EQ(table[keys[i]].second, static_cast<int>(i) + 1) << "entered once";
  }
  EXPECT_EQ(table.find("key 1000"), nullptr);
}

}  // namespace
}  // namespace kilncraft::base
