/*
 * Checks, as whole strings, how findings become report text at three levels: one message with its
 * paths on a line, a list of findings folded into sorted groups, and the text of a failed check.
 * Each test builds its input in place and shares no state with the others. A change of order,
 * separator or wording shows up here as a mismatch.
 */
#include "base/findings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kilncraft::base {
namespace {

using Strings = std::vector<std::string>;

TEST(FindingSummaryLine, Limits) {
  const Strings five = {"a", "b", "c", "d", "e"};
  struct Case {
    Strings paths;
    int limit;
    std::string want;
  };
  // A limit of 0 or below falls back to three paths: five paths at 0 or -1 show a, b, c and leave
  // 2. No paths means no brackets, while one empty path still prints a pair of them.
  for (const Case& c : std::vector<Case>{
           {{}, 5, "error: m"},
           {five, 0, "error: m [a, b, c, and 2 more]"},
           {five, -1, "error: m [a, b, c, and 2 more]"},
           {five, 2, "error: m [a, b, and 3 more]"},
           {five, 5, "error: m [a, b, c, d, e]"},
           {five, 12, "error: m [a, b, c, d, e]"},
           {five, 4, "error: m [a, b, c, d, and 1 more]"},
           {{"x"}, 1, "error: m [x]"},
           {{""}, 1, "error: m []"},
       }) {
    EXPECT_EQ(FindingSummaryLine("error", "m", c.paths, c.limit), c.want) << c.limit;
  }
}

TEST(FindingSummaryLines, GroupsSortsAndDedupes) {
  // The "Mod_Name" error comes five times, out of order, with b.ifo.json twice. Repeats are
  // dropped before the limit applies: four distinct paths, three shown, so "and 1 more" and not 2.
  const std::vector<Finding> findings = {
      {"warning", "z.utc.json", "a warning first by message"},
      {"error", "d.ifo.json", "missing required field \"Mod_Name\""},
      {"error", "b.ifo.json", "missing required field \"Mod_Name\""},
      {"error", "c.ifo.json", "missing required field \"Mod_Name\""},
      {"error", "a.ifo.json", "missing required field \"Mod_Name\""},
      {"error", "b.ifo.json", "missing required field \"Mod_Name\""},
      {"error", "q.utc.json", "zz last error"},
      {"warning", "q.utc.json", "a warning first by message"},
  };
  EXPECT_EQ(FindingSummaryLines(findings, 3),
            (Strings{"error: missing required field \"Mod_Name\" [a.ifo.json, b.ifo.json, c.ifo.json, and 1 more]",
                     "error: zz last error [q.utc.json]",
                     "warning: a warning first by message [q.utc.json, z.utc.json]"}));
  EXPECT_EQ(FindingSummaryLines({}, 3), Strings{});
}

// Messages group exactly (case and trailing space count); a severity other
// than the two comes after the warnings.
TEST(FindingSummaryLines, GroupsBySeverityAndExactMessage) {
  const std::vector<Finding> findings = {{"warning", "w.json", "same"}, {"error", "e.json", "same"},
                                         {"warning", "x", "Same"},      {"warning", "y", "same "},
                                         {"warning", "", "z"},          {"warning", "q", "a"},
                                         {"notice", "n", "a"}};
  // Messages sort by byte value, so "Same" comes before "a". The text "same" under both error and
  // warning stays two groups.
  EXPECT_EQ(FindingSummaryLines(findings, 3),
            (Strings{"error: same [e.json]", "warning: Same [x]", "warning: a [q]", "warning: same [w.json]",
                     "warning: same  [y]", "warning: z []", "notice: a [n]"}));
}

// A check's refusal shows every error it counts: the first summary line
// after the count, each further error line on a line of its own; warnings
// are not part of it.
TEST(FindingsFailureText, ShowsEveryErrorCounted) {
  const std::vector<Finding> findings = {{"warning", "w", "note"}, {"error", "b.json", "second"},
                                         {"error", "a.json", "first"}, {"error", "c.json", "first"}};
  EXPECT_EQ(FindingsFailureText("validation", 3, findings, 3),
            "validation failed with 3 error(s): error: first [a.json, c.json]\nerror: second [b.json]");
  EXPECT_EQ(FindingsFailureText("topdata validation", 1, {{"error", "d", "lone"}}, 3),
            "topdata validation failed with 1 error(s): error: lone [d]");
  // The count is the caller's number, not taken from the list: with 2 passed and only a warning
  // present, the text still says 2 and ends without a colon.
  EXPECT_EQ(FindingsFailureText("validation", 2, {{"warning", "w", "note"}}, 3), "validation failed with 2 error(s)");
}

}  // namespace
}  // namespace kilncraft::base
