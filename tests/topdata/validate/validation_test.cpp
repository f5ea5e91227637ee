/*
 * Checks the validation report, which counts diagnostics by severity and groups equal ones into
 * summary lines, and the file counter, which walks a real temporary tree. The report test feeds
 * its diagnostics through one helper, so they arrive in the order written.
 */
#include "topdata/validate/validate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/kit.hpp"

namespace kilncraft::topdata {
namespace {

using Strings = std::vector<std::string>;

ValidationReport Report(const std::vector<Diagnostic>& ds) {
  ValidationReport r;
  for (const auto& d : ds) r.Add(d.Severity, d.Path, d.Message);
  return r;
}

TEST(ValidationReport, CountsAndSummaryLines) {
  const ValidationReport empty;
  EXPECT_EQ(empty.ErrorCount(), 0);
  EXPECT_EQ(empty.WarningCount(), 0);
  EXPECT_FALSE(empty.HasErrors());
  EXPECT_TRUE(empty.SummaryLines(5).empty());

  auto r = Report({{"error", "a.json", "bad"}, {"warning", "c.json", "w"}, {"error", "b.json", "bad"},
                   {"error", "a.json", "bad"}});
  EXPECT_EQ(r.ErrorCount(), 3);
  EXPECT_EQ(r.WarningCount(), 1);
  EXPECT_TRUE(r.HasErrors());
  // The three errors share severity and message, so they form one group, and a.json is named once
  // although it was added twice. With a limit of 1 the remaining b.json becomes "and 1 more".
  EXPECT_EQ(r.SummaryLines(1), (Strings{"error: bad [a.json, and 1 more]", "warning: w [c.json]"}));
  EXPECT_EQ(r.SummaryLines(5), (Strings{"error: bad [a.json, b.json]", "warning: w [c.json]"}));
  EXPECT_EQ(r.Diagnostics.size(), 4u);  // summarising changes nothing
}

TEST(CountFiles, CountsEverythingButDirectories) {
  testkit::TempDir t;
  t.Write("a.2da", "");
  t.Write("sub/b.2da", "");
  t.Write("sub/deeper/c.txt", "");
  // A link to a directory counts as one entry and is not entered: a.2da, b.2da, c.txt and link
  // make 4.
  ASSERT_EQ(::symlink("sub", t("link").c_str()), 0);
  auto n = countFiles(t.path());
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 4);
  auto missing = countFiles(t("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "lstat " + t("none") + ": no such file or directory");
}

}  // namespace
}  // namespace kilncraft::topdata
