/*
 * Checks HTML escaping and the decoding of character references. Small tables pin exact outputs,
 * and one test reruns the generator script and compares what it prints with the checked-in name
 * table. That table then feeds the widest check: tens of thousands of texts are built from its
 * names, from chosen numbers and from random pieces, and go NUL-separated to Python in one call.
 * The answers come back in the same order and are compared one by one with what UnescapeString
 * gives.
 */
#include "base/html.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/html_entities.hpp"
#include "base/process.hpp"
#include "base/python_oracle.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::base {
namespace {

TEST(HTML, EscapeString) {
  struct Case { std::string in, want; };
  // Escaping is not idempotent: the ampersand of an existing reference is escaped again, so
  // "&amp;" becomes "&amp;amp;". Both kinds of quote come out as decimal references.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"<a href=\"x\">'&'</a>", "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;"},
      {"&amp;", "&amp;amp;"},
      {"\xff\t\xc3\xa9", "\xff\t\xc3\xa9"},  // nothing else changes
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeString(c.in), c.want) << c.in;
}

TEST(HTML, UnescapeString) {
  struct Case { std::string in, want; };
  // 4294967361 is 2^32 + 65 and 0x100000041 is 2^32 + 0x41, so a 32-bit accumulator would turn
  // either into "A". In "&#12a" the decimal digits stop at the a, which leaves character 12 and
  // the letter; the expected literal is split in two because C++ would read \x0ca as a single
  // escape.
  const Case cases[] = {
      {"", ""},
      {"no references", "no references"},
      {"&amp", "&"},
      {"&AMP;", "&"},
      {"&amp;amp;", "&amp;"},
      {"&ampx", "&x"},
      {"&lt;b&gt;", "<b>"},
      {"&notit;", "\xc2\xacit;"},                      // longest legacy name, the rest kept
      {"&notin;", "\xe2\x88\x89"},
      {"&notin", "\xc2\xacin"},                        // "notin" needs its ";"
      {"&NotEqualTilde;", "\xe2\x89\x82\xcc\xb8"},     // two code points
      {"&Aacute", "\xc3\x81"},
      {"&zz;", "&zz;"},
      {"&;", "&;"},
      {"&", "&"},
      {"a & b", "a & b"},
      {"&#146;", "\xe2\x80\x99"},                      // Windows-1252
      {"&#x2019;", "\xe2\x80\x99"},
      {"&#X41;&#65", "AA"},
      {"&#128;", "\xe2\x82\xac"},
      {"&#129;", "\xc2\x81"},                          // a hole of Windows-1252: itself
      {"&#0;", "\xef\xbf\xbd"},
      {"&#xD800;", "\xef\xbf\xbd"},
      {"&#x110000;", "\xef\xbf\xbd"},
      {"&#x10FFFF;", "\xf4\x8f\xbf\xbf"},
      {"&#4294967361;", "\xef\xbf\xbd"},               // never wraps round to "A"
      {"&#x100000041;", "\xef\xbf\xbd"},
      {"&#99999999999999999999999999;x", "\xef\xbf\xbdx"},
      {"&#9 x", "\t x"},
      {"&#9", "\t"},
      {"&#1;", "\x01"},                                // control characters as they are
      {"&#x;", "&#x;"},
      {"&#;", "&#;"},
      {"&#", "&#"},
      {"&#x", "&#x"},
      {"&#12a", "\x0c" "a"},
      {"\xff&amp;\xfe", "\xff&\xfe"},                  // invalid bytes pass through
      {"&amp\xff", "&\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeString(c.in), c.want) << c.in;
}

// The name table is what the generator writes today.
TEST(HTML, EntityTableMatchesGenerator) {
  auto python = LookPath("python3");
  ASSERT_TRUE(python) << "python3 is needed to check the generated table";
  const std::string script = testkit::SourceDir() + "/scripts/gen-html-entities.py";
  const auto out = testkit::Run({*python, script});
  // Stops on a failed script, so that its stderr is shown instead of a mismatch over the whole
  // table.
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.out, testkit::Slurp(testkit::SourceDir() + "/src/base/html_entities.cpp"));
  EXPECT_EQ(html_detail::kEntityCount, 2231u);
}

// html.unescape keeps control characters and noncharacters once its drop
// list is emptied; everything else must agree byte for byte.
const char* kUnescapeOracle = R"(
import html, sys
html._invalid_codepoints.clear()
texts = sys.stdin.buffer.read().split(b'\0')
out = [html.unescape(t.decode('utf-8', 'surrogateescape')).encode('utf-8', 'surrogateescape') for t in texts]
sys.stdout.buffer.write(b'\0'.join(out))
)";

std::vector<std::string> GeneratedTexts() {
  std::vector<std::string> texts;
  const std::string tails[] = {"", ";", "x", "Z", "1", "!", " ", "=", "&", "\xc3\xa9"};
  for (size_t i = 0; i < html_detail::kEntityCount; ++i) {
    const std::string name = html_detail::kEntities[i].name;
    // For "amp;" the loop below puts both "&amp;" and "&amp" before each tail. A name stored
    // without ";" gives the same text twice, which only repeats a check.
    const std::string bare = name.ends_with(';') ? name.substr(0, name.size() - 1) : name;
    for (const auto& tail : tails) {
      texts.push_back("&" + name + tail);
      texts.push_back("&" + bare + tail);
    }
  }
  const uint64_t numbers[] = {0,      1,      8,       9,        10,       13,       31,       32,
                              65,     127,    128,     129,      141,      159,      160,      255,
                              0xD7FF, 0xD800, 0xDBFF,  0xDC00,   0xDFFF,   0xE000,   0xFDD0,   0xFFFD,
                              0xFFFE, 0xFFFF, 0x10000, 0x10FFFF, 0x110000, 0x7FFFFFFF, 0xFFFFFFFF, 0x100000041};
  for (const uint64_t n : numbers) {
    // The tail "a" extends a hex number but ends a decimal one, "g" ends both, and "9;" adds a
    // digit, so 1 is read as 19.
    for (const std::string tail : {"", ";", " x", "a", "g", "9;"}) {
      texts.push_back("&#" + std::to_string(n) + tail);
      char hex[32];
      snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(n));
      texts.push_back(std::string("&#x") + hex + tail);
      texts.push_back(std::string("&#X") + hex + tail);
    }
  }
  const std::string pieces[] = {"&", "#", "x", "X", ";", "amp", "AMP", "lt", "not", "in", "it", "Aacute",
                                "9", "1", "0", "f", "a", " ", "\xc3\xa9", "\xe2\x80\x99", "\xff", "\xe2\x80"};
  // With the fixed seed, each run on the same standard library builds the same texts, so a failure
  // can be reproduced.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    for (int n = length(rng); n > 0; --n) t += pieces[pick(rng)];
    texts.push_back(t);
  }
  return texts;
}

TEST(HTML, UnescapeAgreesWithPython) {
  const auto texts = GeneratedTexts();
  std::string input;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Separators go between texts, not after the last, so n texts are sent with n - 1 NULs. This
    // relies on no text holding a NUL byte: zero appears only spelled out, as in "&#0".
    if (i) input.push_back('\0');
    input += texts[i];
  }
  const std::string out = testing::RunPython(kUnescapeOracle, input);
  std::vector<std::string> want;
  size_t pos = 0;
  while (true) {
    const size_t nul = out.find('\0', pos);
    want.push_back(out.substr(pos, nul == std::string::npos ? std::string::npos : nul - pos));
    if (nul == std::string::npos) break;
    pos = nul + 1;
  }
  // The loop below reads want[i], and one NUL too many or too few would pair texts with the wrong
  // answers.
  ASSERT_EQ(want.size(), texts.size());
  size_t failures = 0;
  // Gives up after 20 mismatches, so that one broken rule does not flood the log.
  for (size_t i = 0; i < texts.size() && failures < 20; ++i) {
    const std::string got = UnescapeString(texts[i]);
    if (got != want[i]) {
      ++failures;
      ADD_FAILURE() << "text " << ::testing::PrintToString(texts[i]) << ": got " << ::testing::PrintToString(got)
                    << ", python " << ::testing::PrintToString(want[i]);
    }
  }
}

}  // namespace
}  // namespace kilncraft::base
