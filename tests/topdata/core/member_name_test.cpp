#include "topdata/core/member_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "topdata/core/value.hpp"

namespace kilncraft::topdata {
namespace {

using namespace std::string_literals;

TEST(MemberNameTest, OneTextPerNameOnEveryThread) {
  // More names than a thread remembers, so that names share its slots.
  constexpr int kNames = 20000, kThreads = 6;
  std::vector<std::string> texts;
  for (int i = 0; i < kNames; ++i) texts.push_back("col" + std::to_string(i * 7919));
  std::vector<std::vector<const std::string*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 2; ++pass) {
        seen[t].clear();
        // Each thread in its own order: first sight and repeats interleave.
        for (int i = 0; i < kNames; ++i) seen[t].push_back(&memberName(texts[(i * (t + 1)) % kNames]).str());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kNames; ++i) {
      const std::string& text = texts[(i * (t + 1)) % kNames];
      ASSERT_EQ(*seen[t][i], text) << "thread " << t;
      ASSERT_EQ(seen[t][i], &memberName(text).str()) << text;
    }
  }
  EXPECT_EQ(memberName(), memberName(""));
  EXPECT_TRUE(memberName().empty());
}

TEST(MemberNameTest, OrdersAndComparesByBytes) {
  // Raw high bytes, an embedded NUL and a prefix: the order of the strings.
  const std::vector<std::string> sorted{""s, "a"s, "a\0"s, "a\0b"s, "ab"s, "\x7f"s, "\xc3\xa9"s, "\xff"s};
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (size_t j = 0; j < sorted.size(); ++j) {
      const memberName a(sorted[i]), b(sorted[j]);
      EXPECT_EQ(a == b, i == j) << i << " " << j;
      EXPECT_EQ(a < b, i < j) << i << " " << j;
      EXPECT_EQ(a < std::string_view(sorted[j]), i < j) << i << " " << j;
      EXPECT_EQ(a == sorted[j], i == j) << i << " " << j;
    }
    EXPECT_EQ(memberName(sorted[i]).size(), sorted[i].size());
  }
  Value::Object obj;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) obj.emplace(*it, static_cast<int>(it - sorted.rbegin()));
  std::vector<std::string> walked;
  for (const auto& [name, _] : obj) walked.push_back(name);
  EXPECT_EQ(walked, sorted);
  ASSERT_NE(findMember(obj, "a\0b"s), nullptr);
  EXPECT_EQ(*findMember(obj, "a\0b"s), Value(4));
  EXPECT_EQ(findMember(obj, "a\0c"s), nullptr);
}

TEST(MemberNameTest, DecodedNamesKeepEveryByte) {
  // A NUL escape, a raw Windows-1252 colour byte read as U+FFFD, and names
  // that differ only past a NUL stay apart through a parse and a write.
  auto v = parseJSONValue(R"({"a\u0000b": 1, "a\u0000c": 2, "\u00e9": 3, "x)" "\xff" R"(": 4})");
  ASSERT_TRUE(v) << v.error().text();
  std::string text;
  ASSERT_TRUE(appendCompactJSON(text, *v));
  EXPECT_EQ(text, "{\"a\\u0000b\":1,\"a\\u0000c\":2,\"x\xef\xbf\xbd\":4,\"\xc3\xa9\":3}");
}

}  // namespace
}  // namespace kilncraft::topdata
