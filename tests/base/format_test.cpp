/*
 * Pins the exact text that Quote, Sprintf and Errorf produce and how Error values keep their
 * causes. The formatting tests are tables that pair a result with the wanted bytes, compared in
 * one loop. The error tests build chains by wrapping, attaching a detail or joining, then question
 * the outermost error through Is, As and IsNotExist, so that a match shows the search reached the
 * inner errors.
 */
#include "base/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kilncraft::base {
namespace {

TEST(Quote, GoEscapes) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"Module", R"("Module")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Sprintf, Verbs) {
  const std::vector<std::string> words{"a", "b c"};
  const std::vector<uint8_t> bytes{0xde, 0xad, 0x01};
  struct Case { std::string got, want; };
  // Width includes the sign, so %03d of -3 is -03. For strings it counts characters, not bytes:
  // h\xc3\xa9 is three bytes but two characters, and a width of 5 adds three spaces.
  const Case cases[] = {
      {Sprintf("%s=%d", "n", 42), "n=42"},
      {Sprintf("%q", "x\ny"), R"("x\ny")"},
      {Sprintf("%v %t", true, false), "true false"},
      {Sprintf("%x %X", 255, 255), "ff FF"},
      {Sprintf("%04X", 0x2a), "002A"},
      {Sprintf("%#x", 255), "0xff"},
      {Sprintf("%0*X", 6, 0xbeef), "00BEEF"},
      {Sprintf("%2d|%-3d|", 5, 7), " 5|7  |"},
      {Sprintf("%02d", -3), "-3"},
      {Sprintf("%03d", -3), "-03"},
      {Sprintf("[%-8s]", "ab"), "[ab      ]"},
      {Sprintf("[%-*s]", 5, "h\xc3\xa9"), "[h\xc3\xa9   ]"},
      {Sprintf("[%6s]", "ab"), "[    ab]"},
      {Sprintf("%x", bytes), "dead01"},
      {Sprintf("%v", words), "[a b c]"},
      {Sprintf("%q", words), R"(["a" "b c"])"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%v", 0.1), "0.1"},
      {Sprintf("%v", 1e6), "1e+06"},
      {Sprintf("%v", 123456.0), "123456"},
      {Sprintf("%v", 1e-5), "1e-05"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%f", 1.5), "1.500000"},
      {Sprintf("%e", 1234.5), "1.234500e+03"},
      {Sprintf("%g", 100000.0), "100000"},
      {Sprintf("%T %T", "s", 1), "string int"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%[2]s-%[1]s", "a", "b"), "b-a"},
      {Sprintf("%s"), "%!s(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%c", 0x263a), "\xe2\x98\xba"},
      {Sprintf("%.3s", "abcdef"), "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Directives cut short or fed the wrong arguments are written out, never
// dropped: each step of a directive (flags, index, width, precision, verb).
TEST(Sprintf, FaultyDirectives) {
  struct Case { std::string got, want; };
  // A bad star argument is still consumed: with "x" and 5, "x" yields BADWIDTH and 5 goes to %d. A
  // negative star width aligns left, so -4 with 7 gives 7 and three spaces. Leftover arguments are
  // reported as EXTRA, but not after an explicit index such as %[1]d.
  const Case cases[] = {
      {Sprintf("50%"), "50%!(NOVERB)"},
      {Sprintf("a%-+"), "a%!(NOVERB)"},
      {Sprintf("%5.2"), "%!(NOVERB)"},
      {Sprintf("%[1]"), "%!(NOVERB)"},
      {Sprintf("%*d|", "x", 5), "%!(BADWIDTH)5|"},
      {Sprintf("%.*d|", "x", 5), "%!(BADPREC)5|"},
      {Sprintf("%*d|", -4, 7), "7   |"},
      {Sprintf("%.*s", 2, "abcdef"), "ab"},
      {Sprintf("%.s|", "abc"), "|"},
      {Sprintf("%d", 1, "two"), "1%!(EXTRA string=two)"},
      {Sprintf("%[1]d", 1, 2), "1"},
      {Sprintf("%w", "x"), "%!w(string=x)"},
      {Sprintf("%d %\xc3\xa9", 1), "1 %!?(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Errorf, KeepsWrappedCauses) {
  static const Error kSentinel = Error::New("autogen manifest unavailable");
  const Error inner = Errorf("fetch %s: %w", "x", kSentinel);
  const Error outer = Errorf("dataset %s: %w", "feats", inner);
  EXPECT_EQ(outer.text(), "dataset feats: fetch x: autogen manifest unavailable");
  EXPECT_TRUE(outer.Is(kSentinel));
  EXPECT_TRUE(outer.Is(inner));
  // Is goes by identity, not text: a second error with the same words does not match the sentinel.
  EXPECT_FALSE(Error::New("autogen manifest unavailable").Is(kSentinel));
  // %v copies the text without linking the cause; %w is what keeps it reachable.
  EXPECT_FALSE(Errorf("no wrap %v", kSentinel).Is(kSentinel));
}

TEST(Errors, DetailFoundThroughWrapping) {
  struct Refusal {
    int status = 0;
  };
  struct Other {};
  const Error typed = Error::WithDetail("HTTP 403", Refusal{403});
  const Error outer = Errorf("purge: %w", Errorf("step: %w", typed));
  ASSERT_NE(outer.As<Refusal>(), nullptr);
  EXPECT_EQ(outer.As<Refusal>()->status, 403);
  EXPECT_EQ(outer.As<Other>(), nullptr);
  EXPECT_EQ(Error::New("HTTP 403").As<Refusal>(), nullptr);
  // The outermost carrier wins.
  const Error twice = Error::WithDetail("again", Refusal{429}, {typed});
  EXPECT_EQ(twice.As<Refusal>()->status, 429);
  // The cause stays reachable although its detail is shadowed by the outer one.
  EXPECT_TRUE(twice.Is(typed));
}

TEST(Errors, JoinAndSys) {
  const Error a = Error::New("one");
  const Error b = Error::Sys("open", "/x/y", ENOENT);
  const Error j = Join({a, Wrap("read", b)});
  EXPECT_EQ(j.text(), "one\nread: open /x/y: no such file or directory");
  EXPECT_TRUE(j.Is(a));
  // The ENOENT sits two levels down, under Wrap and then Join, so the check has to search the
  // joined branches.
  EXPECT_TRUE(IsNotExist(j));
  EXPECT_FALSE(IsNotExist(a));
  EXPECT_EQ(Error::Sys("mkdir", "d", EACCES).text(), "mkdir d: permission denied");
  // Lower case is wanted here, whereas glibc's strerror capitalizes the first letter.
  EXPECT_EQ(ErrnoText(EIO), "input/output error");
}

}  // namespace
}  // namespace kilncraft::base
