/*
 * Round-trips short vectors and a large buffer through the encoder and decoder, then pins the byte
 * offset reported for malformed text.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kilncraft::base {
namespace {

TEST(Base64, EncodeAndDecode) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff", 2), "+/8="},
  };
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(EncodeBase64(raw), text);
    auto back = DecodeBase64(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, raw);
  }
  // Longer than one encoding chunk, every byte value.
  std::string big;
  // Steps of 7 reach all 256 values in each run of 256, and i / 256 shifts the next run by one, so
  // neighbouring runs differ.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7 + i / 256));
  auto back = DecodeBase64(EncodeBase64(big));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, big);
  // Line breaks are skipped.
  auto wrapped = DecodeBase64("Zm9v\r\nYmFy\n");
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(*wrapped, "foobar");
}

TEST(Base64, Errors) {
  // An unpadded last group reports its start (Zm9vYg: 4), a missing second pad the text's end
  // (Zg=: 3), and data after full padding its own offset (4). A space, unlike a line break, is an
  // error.
  const std::pair<std::string, int> cases[] = {
      {"Zg", 0}, {"Zg=", 3}, {"Zm9", 0}, {"Z===", 1}, {"====", 0}, {"Zg==Zg==", 4}, {"Zm9v!", 4},
      {"Zm 9", 2}, {"Zg=a", 2}, {"Zm9vYg", 4},
  };
  for (const auto& [text, at] : cases) {
    auto r = DecodeBase64(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().text(), "illegal base64 data at input byte " + std::to_string(at)) << text;
  }
}

}  // namespace
}  // namespace kilncraft::base
