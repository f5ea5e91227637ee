// The word-at-a-time scanning under the JSON reader: exact masks for every
// byte at every place of a word, and strings whose special bytes fall on
// every place around the 8-byte boundaries.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/bytescan.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"

namespace kilncraft::jsonio {
namespace bytescan = base::bytescan;
namespace {

// The mask a byte test should give: the high bit of each matching byte.
template <class Test>
uint64_t expectedMask(const unsigned char (&bytes)[8], Test test) {
  uint64_t m = 0;
  for (int i = 0; i < 8; ++i) {
    if (test(bytes[i])) m |= uint64_t{0x80} << (8 * i);
  }
  return m;
}

TEST(ByteScan, MasksAreExactForEveryByteAndPlace) {
  // Each byte value at each place, among fillers that provoke borrows and
  // carries (zero, 0x01, 0x7F, 0x80, 0xFF) or none ('a').
  for (unsigned char filler : {0x00, 0x01, 0x20, 0x61, 0x7F, 0x80, 0xFF}) {
    for (int place = 0; place < 8; ++place) {
      for (int b = 0; b < 256; ++b) {
        unsigned char bytes[8];
        std::memset(bytes, filler, sizeof bytes);
        bytes[place] = static_cast<unsigned char>(b);
        const uint64_t w = bytescan::Load(reinterpret_cast<const char*>(bytes));
        const auto where = [&] { return testing::Message() << "byte " << b << " at " << place << " among " << int(filler); };
        EXPECT_EQ(bytescan::NonZero(w), expectedMask(bytes, [](unsigned char c) { return c != 0; })) << where();
        EXPECT_EQ(bytescan::High(w), expectedMask(bytes, [](unsigned char c) { return c >= 0x80; })) << where();
        for (unsigned char c : {0x00, 0x09, 0x20, 0x22, 0x5C, 0x80, 0xFF}) {
          EXPECT_EQ(bytescan::Equal(w, c), expectedMask(bytes, [c](unsigned char x) { return x == c; })) << where();
        }
        for (unsigned char n : {0x01, 0x20, 0x7F, 0x80}) {
          EXPECT_EQ(bytescan::Below(w, n), expectedMask(bytes, [n](unsigned char x) { return x < n; })) << where();
        }
      }
    }
  }
}

TEST(ByteScan, FindAgreesWithAByteLoop) {
  const auto words = [](uint64_t w) { return bytescan::Equal(w, '"') | bytescan::High(w); };
  const auto byte = [](char c) { return c == '"' || static_cast<unsigned char>(c) >= 0x80; };
  for (size_t size = 0; size < 24; ++size) {
    for (size_t at = 0; at <= size; ++at) {
      std::string s(size, 'x');
      if (at < size) s[at] = (at % 2) ? '"' : '\xE9';
      for (size_t from = 0; from <= size; ++from) {
        size_t want = from;
        while (want < size && !byte(s[want])) ++want;
        EXPECT_EQ(bytescan::Find(s, from, words, byte), want) << size << " " << at << " " << from;
      }
    }
  }
}

TEST(JsonParse, StringsDecodeWhereverTheirSpecialBytesFall) {
  // Each piece is placed after 0 to 17 plain bytes and followed by more, so
  // it falls on every place of a word and across word boundaries.
  struct Piece {
    std::string raw;   // in the literal
    std::string want;  // decoded
  };
  const Piece pieces[] = {
      {R"(\")", "\""},
      {R"(\\)", "\\"},
      {R"(\n)", "\n"},
      {R"(\u00e9)", "\xC3\xA9"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE9t\xE9", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a sequence cut short
      {"\x7F", "\x7F"},
      {"", ""},
  };
  for (const Piece& p : pieces) {
    for (size_t before = 0; before < 18; ++before) {
      for (size_t after : {0, 1, 7, 9}) {
        const std::string lead(before, 'a'), tail(after, 'b');
        const std::string text = "[\"" + lead + p.raw + tail + "\", \"" + p.raw + "\"]";
        auto r = Parse(text);
        ASSERT_TRUE(r) << text << ": " << r.error().text();
        EXPECT_EQ((*r)[0].get<std::string>(), lead + p.want + tail) << text;
        EXPECT_EQ((*r)[1].get<std::string>(), p.want) << text;
      }
    }
  }
  // A control byte is refused wherever it stands.
  for (size_t before = 0; before < 18; ++before) {
    const std::string text = "\"" + std::string(before, 'a') + "\x01" + "zzzzzzzz\"";
    auto r = Parse(text);
    ASSERT_FALSE(r) << before;
    EXPECT_EQ(r.error().text(), "invalid character '\\x01' in string literal") << before;
  }
}

TEST(JsonParse, WhiteSpaceRunsOfAnyLength) {
  for (size_t run = 0; run < 20; ++run) {
    for (const char* unit : {" ", "\t", "\n", "\r\n"}) {
      std::string pad;
      for (size_t i = 0; i < run; ++i) pad += unit;
      const std::string text = pad + "{" + pad + "\"a\"" + pad + ":" + pad + "[" + pad + "1" + pad + "," + pad + "2" +
                               pad + "]" + pad + "}" + pad;
      auto r = Parse(text);
      ASSERT_TRUE(r) << run << ": " << r.error().text();
      EXPECT_EQ((*r)["a"], nlohmann::json::array({1, 2})) << run;
    }
  }
  auto r = Parse(std::string(17, ' ') + "1" + std::string(9, ' ') + "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid character 'x' after top-level value");
}

// Records the events as text.
struct eventLog {
  std::string out;
  void BeginObject() { out += '{'; }
  void EndObject() { out += '}'; }
  void BeginArray() { out += '['; }
  void EndArray() { out += ']'; }
  void Key(std::string_view k) { (out += 'k') += k; }
  void String(std::string_view s) { (out += 's') += s; }
  void Number(std::string_view n) { (out += 'n') += n; }
  void Bool(bool b) { out += b ? "T" : "F"; }
  void Null() { out += 'N'; }
};

TEST(JsonReadValueAt, ReadsOneValueAndStopsAfterIt) {
  struct Case {
    std::string text;
    size_t pos;
    std::string events;
    size_t end;  // or the error text in `error`
    std::string error;
  };
  const Case cases[] = {
      {R"(xx {"a": [1, "b"]}, garbage)", 2, "{ka[n1sb]}", 18, ""},
      {"[1, 2] ]]]", 0, "[n1n2]", 6, ""},
      {"  7,", 0, "n7", 3, ""},
      {"\"s\" x", 0, "ss", 3, ""},
      {"{\"a\": [1, 2}", 0, "", 0, "invalid character '}' after array element"},
      {"[[[1]]]", 0, "", 0, "exceeded max depth"},
      {"   ", 0, "", 0, "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    eventLog log;
    size_t end = 0;
    auto st = ReadValueAt(c.text, c.pos, log, end, 2);
    if (!c.error.empty()) {
      ASSERT_FALSE(st) << c.text;
      EXPECT_EQ(st.error().text(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(st) << c.text << ": " << st.error().text();
    EXPECT_EQ(log.out, c.events) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

}  // namespace
}  // namespace kilncraft::jsonio
