// The validated compile and the wiki-only build, with the validation and
// the wiki build replaced in the services the test hands in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "project_fixture.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/driver/internal/compile.hpp"

namespace kilncraft::topdata {
namespace {

using testing::kPast;
using testing::Lines;
using testing::PutSkillsAndRef;
using testing::SetMTime;
using testing::TopdataProject;
using testing::TopdataYAML;

// Replaces the validation by one that returns `report` and counts its calls.
struct FakeValidation {
  int calls = 0;
  ValidationReport report;
  void Install(CompileServices& services) {
    services.Validate = [this](const project::Project&, const CompileServices&) {
      ++calls;
      return report;
    };
  }
};

// Replaces the wiki build by one that records its force flags.
struct FakeWiki {
  std::vector<bool> forced;
  base::Result<WikiBuildResult> answer = WikiBuildResult{"pages-out", 5, "generated", "digest"};
  void Install(CompileServices& services) {
    services.BuildWiki = [this](const project::Project&, bool force, const ProgressFunc&, const StepObserver&,
                                 const base::HeldDir*) {
      forced.push_back(force);
      return answer;
    };
  }
};

TEST(BuildNativeWithOptions, RefusesAProjectWithoutTopdata) {
  CompileServices services = compileServices();
  FakeValidation validation;
  validation.Install(services);
  FakeWiki wiki;
  wiki.Install(services);
  TopdataProject p(TopdataYAML(""));
  auto proj = p.Load();
  auto r = BuildNativeWithOptions(proj, {.IncludeWiki = true, .Services = services});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "topdata is not configured for this project");
  auto w = BuildWikiWithOptions(proj, {.Services = services});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "topdata is not configured for this project");
  EXPECT_EQ(validation.calls, 0);
  EXPECT_TRUE(wiki.forced.empty());
}

TEST(BuildNativeWithOptions, ValidationErrorsStopTheCompile) {
  CompileServices services = compileServices();
  FakeValidation validation;
  validation.report.Add(kSeverityError, "p2", "b");
  validation.report.Add(kSeverityError, "p3", "a");
  validation.report.Add(kSeverityWarning, "p0", "a");
  validation.report.Add(kSeverityError, "p1", "a");
  validation.Install(services);
  TopdataProject p;
  PutSkillsAndRef(p);
  Lines progress;
  auto r = BuildNativeWithOptions(p.Load(), {.Progress = progress.func(), .Services = services});
  ASSERT_FALSE(r);
  // Every error counted is shown: the first line as before, each further
  // one on a line of its own; the warnings are not.
  EXPECT_EQ(r.error().text(), "topdata validation failed with 3 error(s): error: a [p1, p3]\nerror: b [p2]");
  EXPECT_EQ(validation.calls, 1);
  EXPECT_TRUE(progress.lines.empty());
  EXPECT_FALSE(base::Exists(p.Out("")));
  EXPECT_FALSE(base::Exists(p.Source("data/skills/lock.json")));
  EXPECT_FALSE(base::Exists(p.Source(".tlk_state.json")));
}

TEST(BuildNativeWithOptions, WarningsAreReportedThenTheCompileRuns) {
  CompileServices services = compileServices();
  FakeValidation validation;
  for (const char* path : {"c", "a", "b"}) validation.report.Add(kSeverityWarning, path, "m");
  for (int i = 7; i >= 1; --i) validation.report.Add(kSeverityWarning, "p" + std::to_string(i), "seven");
  validation.Install(services);
  TopdataProject p;
  PutSkillsAndRef(p);
  Lines progress;
  auto r = BuildNativeWithOptions(p.Load(), {.Progress = progress.func(), .Services = services});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_GE(progress.lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(progress.lines.begin(), progress.lines.begin() + 4),
            (std::vector<std::string>{"topdata validation warnings: 10", "warning: m [a, b, c]",
                                      "warning: seven [p1, p2, p3, p4, p5, and 2 more]",
                                      "Preparing native topdata build outputs..."}));
  EXPECT_EQ(r->Compiled2DAFiles, 2);
}

// The wiki pages of a compiled project, with every relevant source file and
// the state file at fixed times.
struct WikiPages {
  TopdataProject p;
  WikiPages() {
    PutSkillsAndRef(p);
    // Pages with the wiki build's markers at the top, and the page index
    // that lists them by their ids and managed hashes, as the build keeps
    // one.
    std::string listed;
    for (const auto& [file, id] : {std::pair{"a.html", "a"}, {"sub/B.HTML", "sub:B"}}) {
      const std::string page = std::string("<!-- dkh-topdata-wiki:page=") + id +
                               " -->\n<!-- dkh-topdata-wiki:managed:start hash=\"sha256:0\" -->\n<p>a</p>\n"
                               "<!-- dkh-topdata-wiki:managed:end -->\n";
      p.Write(std::string("build/topdata/wiki/pages/") + file, page);
      listed += std::string(listed.empty() ? "" : ",") + R"({"output_path":"pages/)" + file + R"(","page_id":")" +
                id + R"(","hash":")" + computeManagedHash(page) + R"("})";
    }
    p.Write("build/topdata/wiki/page-index.json", R"({"version":"nodebb-tiptap-html-v3","pages":[)" + listed + "]}");
    p.Write("build/topdata/wiki/pages/notes.txt", "");
    p.Write("build/topdata/wiki/state.json", R"({"version":"nodebb-tiptap-html-v3","digest":"d1","pages":2})");
    // The compile's own lockfile, as it will be written, so that the
    // compile leaves the sources' times alone.
    p.Put("data/skills/lock.json", "{\n  \"skills:hide\": 0,\n  \"skills:spot\": 1\n}\n");
    Times(kPast, kPast);
  }
  // A build replaces only a pages folder of pages: the other file goes.
  void OwnPagesOnly() const { ASSERT_TRUE(base::RemoveAll(p.Out("wiki/pages/notes.txt"))); }
  void Times(int64_t sources, int64_t state) const {
    SetMTime(p.Source("data/skills/base.json"), sources);
    SetMTime(p.Source("data/skills/lock.json"), sources);
    SetMTime(p.Out("wiki/state.json"), state);
  }
};

TEST(BuildNativeWithOptions, ReusesCurrentWikiPagesEvenWhenForced) {
  CompileServices services = compileServices();
  FakeWiki wiki;
  wiki.Install(services);
  WikiPages w;
  auto proj = w.p.Load();

  auto r = BuildNativeWithOptions(proj, {.IncludeWiki = true, .Force = true, .Services = services});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(wiki.forced.empty());
  EXPECT_EQ(r->WikiStatus, "skipped");
  EXPECT_EQ(r->WikiOutputDir, w.p.Out("wiki/pages"));
  EXPECT_EQ(r->WikiPages, 2);

  // A source one nanosecond newer than the state: the pages are rebuilt.
  w.Times(kPast + 1, kPast);
  r = BuildNativeWithOptions(proj, {.IncludeWiki = true, .Force = true, .Services = services});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(wiki.forced, std::vector<bool>{true});
  EXPECT_EQ(r->WikiStatus, "generated");
  EXPECT_EQ(r->WikiOutputDir, "pages-out");
  EXPECT_EQ(r->WikiPages, 5);

  // Current times but a page missing.
  w.Times(kPast, kPast);
  ASSERT_TRUE(base::RemoveAll(w.p.Out("wiki/pages/sub")));
  r = BuildNativeWithOptions(proj, {.IncludeWiki = true, .Force = false, .Services = services});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(wiki.forced, (std::vector<bool>{true, false}));

  // A failing wiki build fails the compile with its error.
  wiki.answer = base::Fail("wiki broke");
  r = BuildNativeWithOptions(proj, {.IncludeWiki = true, .Force = true, .Services = services});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "wiki broke");
}

TEST(BuildNativeWithOptions, NoWikiWithoutIncludeWiki) {
  CompileServices services = compileServices();
  FakeWiki wiki;
  wiki.Install(services);
  WikiPages w;
  auto r = BuildNativeWithOptions(w.p.Load(), {.IncludeWiki = false, .Force = true, .Services = services});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(wiki.forced.empty());
  EXPECT_EQ(r->WikiStatus, "skipped");
  EXPECT_EQ(r->WikiOutputDir, "");
  EXPECT_EQ(r->WikiPages, 0);
}

// This build's services build the wiki: stale pages are replaced.
TEST(BuildNativeWithOptions, TheDefaultWikiBuildWritesThePages) {
  WikiPages w;
  w.OwnPagesOnly();
  w.Times(kPast + 1, kPast);
  auto r = BuildNativeWithOptions(w.p.Load(), {.IncludeWiki = true});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->WikiStatus, "generated");
  EXPECT_EQ(r->WikiOutputDir, w.p.Out("wiki/pages"));
  EXPECT_EQ(r->WikiPages, 32);  // the skills have no description: status pages only
  EXPECT_FALSE(base::Exists(w.p.Out("wiki/pages/a.html")));
}

// The wiki build's phases go to the observer the services carry, for that
// build alone: both entries hand it down.
TEST(BuildNativeWithOptions, TheWikiBuildsPhasesGoToTheServices) {
  WikiPages w;
  w.OwnPagesOnly();
  w.Times(kPast + 1, kPast);
  std::vector<std::string> phases;
  CompileServices services = compileServices();
  services.WikiPhase = [&phases](std::string_view phase) { phases.emplace_back(phase); };
  const std::vector<std::string> all = {"digest", "context", "pages", "status pages", "indexing", "index and state", ""};
  auto r = BuildNativeWithOptions(w.p.Load(), {.IncludeWiki = true, .Services = services});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->WikiStatus, "generated");
  EXPECT_EQ(phases, all);
  phases.clear();
  auto again = BuildWikiWithOptions(w.p.Load(), {.Force = true, .Services = services});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(phases, all);
  // A build handed no observer reports to none.
  phases.clear();
  ASSERT_TRUE(BuildWikiWithOptions(w.p.Load(), {.Force = true}));
  EXPECT_TRUE(phases.empty());
}

TEST(BuildWikiWithOptions, NeedsCompiledOutputs) {
  CompileServices services = compileServices();
  FakeWiki wiki;
  wiki.Install(services);
  TopdataProject p(TopdataYAML("topdata", "  compiled_tlk: tlk/x.tlk\n"));
  auto proj = p.Load();
  auto r = BuildWikiWithOptions(proj, {.Force = true, .Services = services});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "topdata build output missing: run kilncraft topdata build first");
  p.Write("build/topdata/2da/x.2da", "");
  r = BuildWikiWithOptions(proj, {.Force = true, .Services = services});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "topdata tlk output missing: run kilncraft topdata build first");
  EXPECT_TRUE(wiki.forced.empty());

  p.Write("build/topdata/tlk/x.tlk", "");
  r = BuildWikiWithOptions(proj, {.Force = true, .Services = services});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->PagesDir, "pages-out");
  EXPECT_EQ(r->Digest, "digest");
  EXPECT_EQ(wiki.forced, std::vector<bool>{true});
  wiki.answer = base::Fail("wiki broke");
  r = BuildWikiWithOptions(proj, {.Services = services});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "wiki broke");
}

}  // namespace
}  // namespace kilncraft::topdata
