#include "base/windows1252.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace kilncraft::base {
namespace {

TEST(Windows1252, DecodeTable) {
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"", ""},
      {"plain ASCII, long enough for a word at a time", "plain ASCII, long enough for a word at a time"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"caf\xe9", "caf\xc3\xa9"},                                  // é
      {std::string("<c\xff\0\0>Red</c>", 13), std::string("<c\xc3\xbf\0\0>Red</c>", 14)},  // a colour token
      {"\x80", "\xe2\x82\xac"},                                    // €
      {"Good\x85 bye", "Good\xe2\x80\xa6 bye"},                     // …
      {"\x9f", "\xc5\xb8"},                                        // Ÿ
      {"\x81\x8d\x8f\x90\x9d", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},  // the five undefined bytes
      {"\xa0\xff", "\xc2\xa0\xc3\xbf"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    windows1252::AppendUTF8(out, c.bytes);
    EXPECT_EQ(out, "x" + c.want) << c.bytes;
  }
}

TEST(Windows1252, EncodeTable) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"\xc3\xa9", "\xe9"},                  // é
      {"\xe2\x82\xac", "\x80"},              // €
      {"\xc2\xa0\xc3\xbf", "\xa0\xff"},      // U+00A0, ÿ
      {"\xc5\x93\xe2\x84\xa2", "\x9c\x99"},  // œ ™
      {"\xc2\x81\xc2\x9d", "\x81\x9d"},      // the C1 controls the table keeps
      {"Plain ASCII text, long enough for a word at a time: caf\xc3\xa9!",
       "Plain ASCII text, long enough for a word at a time: caf\xe9!"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    auto st = windows1252::Append(out, c.text);
    ASSERT_TRUE(st) << c.text << ": " << st.error().text();
    EXPECT_EQ(out, "x" + c.want) << c.text;
  }
  struct Bad {
    std::string text, want;
  } bad[] = {
      {"snow \xe2\x98\x83", "character U+2603 has no Windows-1252 byte"},
      {"\xc2\x80", "character U+0080 has no Windows-1252 byte"},  // € has 0x80, U+0080 has none
      {"\xc2\x9e", "character U+009E has no Windows-1252 byte"},  // 0x9E is ž
      {"\xf0\x9f\x98\x80", "character U+1F600 has no Windows-1252 byte"},
      {"ab\xff", "byte 0xFF at offset 2 is not valid UTF-8"},
      {"\xc3", "byte 0xC3 at offset 0 is not valid UTF-8"},
  };
  for (const auto& c : bad) {
    std::string out = "x";
    auto st = windows1252::Append(out, c.text);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().text(), c.want);
    EXPECT_EQ(out, "x");
    EXPECT_FALSE(windows1252::FromUTF8(c.text));
  }
}

// Every byte is one character and comes back as itself, alone and all 256
// in one string.
TEST(Windows1252, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    all += one;
    const std::string text = windows1252::ToUTF8(one);
    ASSERT_TRUE(utf8::Valid(text)) << b;
    EXPECT_EQ(utf8::RuneCount(text), 1u) << b;
    EXPECT_EQ(windows1252::Byte(windows1252::Rune(static_cast<unsigned char>(b))), b);
    auto back = windows1252::FromUTF8(text);
    ASSERT_TRUE(back) << b << ": " << back.error().text();
    EXPECT_EQ(*back, one) << b;
  }
  auto back = windows1252::FromUTF8(windows1252::ToUTF8(all));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

}  // namespace
}  // namespace kilncraft::base
