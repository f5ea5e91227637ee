/*
 * Checks how findings become summary lines: formatSummaryLine prints one message with a limited
 * list of paths, and summarizeDiagnostics groups findings into such lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "validator/validator.hpp"

namespace kilncraft::validator {
namespace {

using ::testing::ElementsAre;

TEST(FormatSummaryLine, Table) {
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  struct Case {
    std::vector<std::string> paths;
    int limit;
    std::string want;
  };
  // A limit of zero or less falls back to three paths, so five paths give a, b, c and "2 more".
  // With a limit of 4 the rest is 1, and a limit at or above the count prints no remainder.
  for (const Case& c : std::vector<Case>{
           {{}, 5, "error: m"},
           {five, 0, "error: m [a, b, c, and 2 more]"},
           {five, -1, "error: m [a, b, c, and 2 more]"},
           {five, 5, "error: m [a, b, c, d, e]"},
           {five, 12, "error: m [a, b, c, d, e]"},
           {five, 4, "error: m [a, b, c, d, and 1 more]"},
           {{"x"}, 1, "error: m [x]"},
       }) {
    EXPECT_EQ(formatSummaryLine("error", "m", c.paths, c.limit), c.want);
  }
}

TEST(SummarizeDiagnostics, GroupsSortsAndDedupes) {
  std::vector<Diagnostic> diags = {
      {"z.utc.json", "a warning first by message", "warning"},
      {"d.ifo.json", "missing required field \"Mod_Name\"", "error"},
      {"b.ifo.json", "missing required field \"Mod_Name\"", "error"},
      {"c.ifo.json", "missing required field \"Mod_Name\"", "error"},
      {"a.ifo.json", "missing required field \"Mod_Name\"", "error"},
      {"b.ifo.json", "missing required field \"Mod_Name\"", "error"},
      {"q.utc.json", "zz last error", "error"},
      {"q.utc.json", "a warning first by message", "warning"},
  };
  // b.ifo.json is listed twice but counts once, leaving four paths: three are shown and one is
  // "more". Errors come before warnings even though the warning's message sorts first.
  EXPECT_THAT(summarizeDiagnostics(diags, 3),
              ElementsAre("error: missing required field \"Mod_Name\" [a.ifo.json, b.ifo.json, c.ifo.json, and 1 more]",
                          "error: zz last error [q.utc.json]",
                          "warning: a warning first by message [q.utc.json, z.utc.json]"));
  EXPECT_THAT(summarizeDiagnostics({}, 3), ElementsAre());
}

}  // namespace
}  // namespace kilncraft::validator
