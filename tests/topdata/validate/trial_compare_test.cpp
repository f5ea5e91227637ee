// The trial build of a validation and the self-compare, on small projects:
// the source tree is only read, whatever happens to the run. Every test
// points TMPDIR at a directory of its own and checks that the scratch
// directories are gone afterwards.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "kit/kit.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/table_writer.hpp"
#include "topdata/driver/project_fixture.hpp"
#include "topdata/validate/validate.hpp"
#include "topdata/validate/internal/self_compare.hpp"

namespace kilncraft::topdata {
namespace {

using testing::MTime;
using testing::SetMTime;
using testing::TopdataProject;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

constexpr int64_t kOldStamp = 1000000000LL * 1000000000LL;  // 2001-09-09

// A scratch TMPDIR for the life of the test; Entries lists the scratch
// directories of trial builds and compares left in it.
struct ScratchTMP {
  testkit::TempDir dir;
  testkit::EnvGuard env{"TMPDIR", dir.path()};
  Strings Entries() const {
    Strings out;
    if (auto entries = base::ReadDirSorted(dir.path())) {
      for (const auto& e : *entries) {
        if (e.name.starts_with("dkh-")) out.push_back(e.name);
      }
    }
    return out;
  }
};

// The acceptance project: skills with a stale lock entry and a keyless row,
// things without a lock, and a plain table referring to a skill.
struct DemoProject : TopdataProject {
  DemoProject() {
    Put("data/skills/base.json",
        R"({"columns":["Label","Name"],"rows":[{"key":"skills:a","Label":"A","_tlk":{"name":"Alpha"}},)"
        R"({"Label":"Keyless"},{"key":"skills:c","Label":"C"}]})");
    Put("data/skills/lock.json", R"({"skills:a": 0, "skills:c": 2, "skills:gone": 1})");
    Put("data/things/base.json", R"({"columns":["Label"],"rows":[{"key":"things:x","Label":"X"}]})");
    Ref("skills:c");
  }
  void Ref(const std::string& key) const {
    Put("data/ref.json", R"({"columns":["Skill","Note"],"rows":[{"Skill":{"id":")" + key + R"("},"Note":"two words"}]})");
  }
  std::string Lock() const { return Source("data/skills/lock.json"); }
  std::string State() const { return Source(".tlk_state.json"); }
};

// A file's bytes and modification time.
struct Kept {
  std::string bytes;
  int64_t mtime;
  explicit Kept(const std::string& path) : bytes(testkit::Slurp(path)), mtime(MTime(path)) {}
  bool operator==(const Kept&) const = default;
};

Strings SummaryLinesOf(const ValidationReport& r) { return r.SummaryLines(5); }

TEST(TrialBuild, LeavesTheSourceTreeAsItWas) {
  ScratchTMP tmp;
  DemoProject p;
  SetMTime(p.Lock(), kOldStamp);
  // A lockfile made and removed again would change its directory's time.
  for (const char* dir : {"data/things", "data/skills", "data", ""}) SetMTime(p.Source(dir), kOldStamp);
  const Kept lock(p.Lock());
  auto r = ValidateProject(p.Load());
  EXPECT_THAT(SummaryLinesOf(r),
              ElementsAre("warning: 1 lock entrie(s) do not match configured generated-row allocation and "
                          "will be regenerated [" + p.Lock() + "]",
                          "warning: base_dialog.json is missing; dialog migration is not canonical yet [" +
                              p.Source("base_dialog.json") + "]"));
  EXPECT_EQ(r.Files, 4);
  EXPECT_EQ(Kept(p.Lock()), lock);
  EXPECT_FALSE(base::Exists(p.Source("data/things/lock.json")));
  EXPECT_FALSE(base::Exists(p.State()));
  EXPECT_FALSE(base::Exists(p("build")));
  for (const char* dir : {"data/things", "data/skills", "data", ""}) EXPECT_EQ(MTime(p.Source(dir)), kOldStamp) << dir;
  EXPECT_THAT(tmp.Entries(), IsEmpty());
}

TEST(TrialBuild, CompileFailureIsOneErrorAndTheTreeIsUntouched) {
  ScratchTMP tmp;
  DemoProject p;
  p.Ref("skills:nope");
  SetMTime(p.Lock(), kOldStamp);
  const Kept lock(p.Lock());
  auto r = ValidateProject(p.Load());
  EXPECT_THAT(SummaryLinesOf(r),
              ::testing::Contains("error: native topdata buildability check failed: dataset ref: unknown "
                                  "key reference: skills:nope (row=ref:id:0 field=Skill) [" +
                                  p("topdata") + "]"));
  EXPECT_EQ(r.ErrorCount(), 1);
  EXPECT_EQ(Kept(p.Lock()), lock);
  EXPECT_FALSE(base::Exists(p.Source("data/things/lock.json")));
  EXPECT_FALSE(base::Exists(p.State()));
  EXPECT_THAT(tmp.Entries(), IsEmpty());
}

// The files below `dir` (relative path -> bytes).
std::map<std::string, std::string> FilesBelow(const std::string& dir) {
  std::map<std::string, std::string> out;
  auto listed = listRelativeFilesByExtension(dir, "");
  if (listed) {
    for (const std::string& rel : *listed) out[rel] = testkit::Slurp(dir + "/" + rel);
  }
  return out;
}

// The trial build takes over the dataset and module files the validation
// read ahead (and its referenced-key scan), and builds what a compile of its
// own builds, byte for byte.
TEST(TrialBuild, TakesOverTheFilesTheChecksReadAndBuildsAlike) {
  ScratchTMP tmp;
  DemoProject p;
  p.Put("data/skills/modules/m1.json",
        R"({"entries":{"skills:m":{"Label":"M","_tlk":{"name":"Em"}}},"overrides":[{"id":2,"Label":"C2"}]})");
  const project::Project proj = p.Load();
  std::map<std::string, std::string> trial2DA, trialTLK;
  bool heldAhead = false;
  const trialCompileFunc trial = [&](const project::Project& pr, const std::string& scratch,
                                     const std::function<void(std::string_view)>* stage, validationTree* readAhead) {
    heldAhead = readAhead != nullptr && readAhead->documents() != nullptr &&
                readAhead->documents()->find(p.Source("data/skills/base.json")) != nullptr &&
                readAhead->documents()->find(p.Source("data/skills/modules/m1.json")) != nullptr;
    trialBuild built = buildInScratch(pr, scratch, stage, readAhead);
    trial2DA = FilesBelow(built.Compiled2DADir);
    trialTLK = FilesBelow(built.CompiledTLKDir);
    return built;
  };
  const ValidationReport r = ValidateProject(proj, trial);
  EXPECT_EQ(r.ErrorCount(), 0) << ::testing::PrintToString(SummaryLinesOf(r));
  EXPECT_TRUE(heldAhead);
  auto own = buildNativeUnchecked(proj.WithTopDataBuildDir(p("own-build")), {});
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_THAT(trial2DA, ::testing::Contains(::testing::Key("skills.2da")));
  EXPECT_EQ(trial2DA, FilesBelow(own->Compiled2DADir));
  EXPECT_EQ(trialTLK, FilesBelow(own->CompiledTLKDir));
  EXPECT_THAT(tmp.Entries(), IsEmpty());
}

// The ghost-row warning reads the rows the trial compile collects; a trial
// that collects nothing leaves the validation to collect them itself. Either
// way the warning comes once, before the trial's findings.
TEST(TrialBuild, GhostRowWarningsBeforeTheTrialFindings) {
  struct Case {
    std::string name;
    bool collects;  // the real trial compile, else one failing at once
    Strings want;
  };
  const std::string ghost =
      "row id 2 has no canonical key but still carries fields Label; this usually indicates a key-only override hit "
      "a retired row or a row was partially de-identified";
  const std::vector<Case> cases = {
      {"the trial's rows", true, {ghost}},
      {"rows of its own", false, {ghost, "native topdata buildability check failed: boom"}},
  };
  for (const Case& c : cases) {
    ScratchTMP tmp;
    DemoProject p;
    p.Ref("skills:a");
    p.Put("data/skills/modules/m1.json", R"({"overrides":[{"id":2,"key":null}]})");
    bool observed = false;
    const trialCompileFunc trial = [&](const project::Project& pr, const std::string& scratch,
                                       const std::function<void(std::string_view)>* stage, validationTree* readAhead) {
      observed = readAhead != nullptr && readAhead->collectionObserver() != nullptr;
      if (c.collects) return buildInScratch(pr, scratch, stage, readAhead);
      return trialBuild{.Build = base::Fail("boom")};
    };
    const ValidationReport r = ValidateProject(p.Load(), trial);
    Strings got;
    for (const Diagnostic& d : r.Diagnostics) {
      if (d.Message.find("canonical key") != std::string::npos || d.Message.find("buildability") != std::string::npos) {
        got.push_back(d.Message);
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_TRUE(observed) << c.name;
    EXPECT_THAT(tmp.Entries(), IsEmpty()) << c.name;
  }
}

// A validation killed by TERM or KILL right after its trial compile saved
// the lockfiles, or right after it saved the TLK state, leaves the source
// files byte for byte (and time for time) as they were: the saves went to
// the scratch directory.
TEST(TrialBuild, KilledWhileSavingLeavesTheSourceAsItWas) {
  struct Case {
    std::string phase;  // the compile phase that begins right after the save
    std::string saved;  // the copy that save wrote, below the scratch directory
    int signal;
  };
  const std::vector<Case> cases = {
      {"registry and key maps", "state/data/skills/lock.json", SIGTERM},
      {"registry and key maps", "state/data/things/lock.json", SIGKILL},
      {"sidecars", "state/.tlk_state.json", SIGTERM},
      {"sidecars", "state/.tlk_state.json", SIGKILL},
  };
  for (const Case& c : cases) {
    const std::string name = c.phase + " " + std::to_string(c.signal);
    ScratchTMP tmp;
    DemoProject p;
    p.Put(".tlk_state.json", "{\n  \"version\": 1,\n  \"language\": \"en\",\n  \"entries\": {}\n}\n");
    SetMTime(p.Lock(), kOldStamp);
    SetMTime(p.State(), kOldStamp);
    const Kept lock(p.Lock()), state(p.State());
    const project::Project proj = p.Load();
    waitForReleases();  // no helper thread of an earlier compile is forked half-way
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      CompileServices services = compileServices();
      services.Phase = [&](std::string_view phase) {
        if (phase != c.phase) return;
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
      };
      (void)ValidateProject(proj, services);
      ::_exit(3);  // the hook never let it get here
    }
    ::close(ready[1]);
    char byte = 0;
    const bool reached = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (reached) ::kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(reached) << name << ": wait status " << status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << name;

    const Strings left = tmp.Entries();  // the killed run's scratch directory stays
    ASSERT_EQ(left.size(), 1u) << name;
    EXPECT_TRUE(base::Exists(tmp.dir(left[0] + "/" + c.saved))) << name;
    EXPECT_EQ(Kept(p.Lock()), lock) << name;
    EXPECT_EQ(Kept(p.State()), state) << name;
    EXPECT_FALSE(base::Exists(p.Source("data/things/lock.json"))) << name;
  }
}

TEST(TrialBuild, TreeWideErrorsStopItBeforeAnyCompile) {
  ScratchTMP tmp;
  DemoProject p;
  const std::string t = "{\"columns\":[\"V\"],\"rows\":[{\"V\":1}]}";
  for (const char* rel : {"data/a/t.json", "data/b/t.json", "data/c/T2.json", "data/d/t2.json", "data/Big.json"}) {
    p.Put(rel, t);
  }
  const std::string m1 = p.Put("data/skills/modules/m1.json", R"({"entries":{"skills:x":{"Label":"X"}}})");
  const std::string m2 = p.Put("data/skills/modules/m2.json", R"({"entries":{"skills:x":{"Label":"X"}}})");
  for (const char* rel : {"assets/a/Foo.tga", "assets/b/foo.TGA", "assets/x/skills.2da", "assets/x/big.2da"}) {
    p.Put(rel, "x");
  }
  auto r = ValidateProject(p.Load());
  const std::string assets = p.Source("assets/");
  Strings errors = SummaryLinesOf(r);
  errors.resize(r.ErrorCount());
  EXPECT_THAT(errors,
              ElementsAre("error: duplicate 2da output \"t.2da\" also produced by a/t [b/t]",
                          "error: duplicate 2da output \"t2.2da\" also produced by c/T2 [d/t2]",
                          "error: duplicate entries key \"skills:x\" declared by " + m1 + " and " + m2 + " [" + m2 + "]",
                          "error: duplicate topdata asset resource \"foo.tga\" also defined by a/Foo.tga [" + assets +
                              "b/foo.TGA]",
                          "error: topdata asset resource \"big.2da\" collides with compiled topdata output from Big [" +
                              assets + "x/big.2da]",
                          "error: topdata asset resource \"skills.2da\" collides with compiled topdata output from "
                          "skills [" + assets + "x/skills.2da]"));
  EXPECT_EQ(r.Files, 15);  // eleven data files and four assets
  EXPECT_FALSE(base::Exists(p.State()));
  EXPECT_THAT(tmp.Entries(), IsEmpty());
}

// ---------------------------------------------------------------- self-compare

TEST(Normalize2DA, FormsThatCompareEqual) {
  const std::string table = "2DA V2.0\n\nLabel\tName\n0\ta\tb\n1\tc\td\n";
  struct Case {
    std::string name;
    std::string output;
    std::string other;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"CR LF line ends", "x.2da", "2DA V2.0\r\n\r\nLabel\tName\r\n0\ta\tb\r\n1\tc\td\r\n", true},
      {"row labels", "x.2da", "2DA V2.0\n\nLabel\tName\n7\ta\tb\nrow\tc\td\n", true},
      {"an authoring-only column", "x.2da", "2DA V2.0\n\nLabel\twikiNotes\tName\n0\ta\tnote\tb\n1\tc\t\td\n", true},
      {"rows of a class feat table reordered", "cls_feat_x.2da", "2DA V2.0\n\nLabel\tName\n0\tc\td\n1\ta\tb\n", true},
      {"rows of another table reordered", "x.2da", "2DA V2.0\n\nLabel\tName\n0\tc\td\n1\ta\tb\n", false},
      {"a cell changed", "x.2da", "2DA V2.0\n\nLabel\tName\n0\ta\tB\n1\tc\td\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize2DAForCompare(c.output, table) == normalize2DAForCompare(c.output, c.other), c.equal) << c.name;
  }
  // A short row is padded; a table written the compiler's way is its own
  // normal form; text that is no table comes back as it is.
  EXPECT_EQ(normalize2DAForCompare("x.2da", "2DA V2.0\n\nA\tB\n5\tx\n"), "2DA V2.0\n\nA\tB\n0\tx\t****\n");
  EXPECT_EQ(normalize2DAForCompare("x.2da", table), table);
  EXPECT_EQ(normalize2DAForCompare("x.2da", "not a table\r\n\n\n"), "not a table\r\n\n\n");
  EXPECT_EQ(normalize2DAForCompare("x.2da", "2DA V2.0\n"), "2DA V2.0\n");
}

TEST(ExactDirCompare, ListsAndBytes) {
  testkit::TempDir d;
  d.Write("cur/a.tlk", "1");
  d.Write("cur/b.TLK", "2");
  d.Write("cur/x.txt", "x");
  d.Write("new/a.tlk", "1");
  d.Write("new/b.TLK", "3");
  d.Write("new/sub/c.tlk", "4");
  EXPECT_EQ(*listRelativeFilesByExtension(d("new"), ".tlk"), (Strings{"a.tlk", "b.TLK", "sub/c.tlk"}));
  EXPECT_EQ(*listRelativeFilesByExtension(d("cur"), ""), (Strings{"a.tlk", "b.TLK", "x.txt"}));
  EXPECT_EQ(*compareExactDirFilesByExtension(d("cur"), d("new"), ".tlk"), (std::pair<int64_t, int64_t>{3, 2}));
  // No current directory: every fresh file differs and is counted.
  EXPECT_EQ(*compareExactDirFilesByExtension(d("none"), d("new"), ".tlk"), (std::pair<int64_t, int64_t>{3, 3}));
}

std::string Counts(const TopDataCompareResult& r) {
  return base::Sprintf("%s %d %d %d %d %d", r.Mode, r.Checked2DAFiles, r.CheckedTLKFiles, r.NativePass,
                       r.NotYetCanonical, r.NativeMismatch);
}

TEST(Compare, AgainstTheLastBuild) {
  ScratchTMP tmp;
  DemoProject p;
  auto missing = Compare(p.Load(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "topdata build output missing: run kilncraft topdata build first");

  ASSERT_TRUE(buildNativeUnchecked(p.Load(), {}));
  auto r = Compare(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Counts(*r), "native 3 1 3 0 0");

  // A new row with a name: its table and the TLK differ; the rebuild's lock
  // and state file saves never reach the source.
  p.Put("data/skills/base.json",
        R"({"columns":["Label","Name"],"rows":[{"key":"skills:a","Label":"A","_tlk":{"name":"Alpha"}},)"
        R"({"Label":"Keyless"},{"key":"skills:c","Label":"C"},{"key":"skills:d","Label":"D","_tlk":{"name":"Delta"}}]})");
  SetMTime(p.Lock(), kOldStamp);
  SetMTime(p.State(), kOldStamp);
  const Kept lock(p.Lock()), state(p.State());
  r = Compare(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Counts(*r), "native 3 1 2 0 2");
  EXPECT_EQ(r->Differing, (Strings{p.Out("2da/skills.2da"), p.Out("dkh_tlk.tlk")}));
  EXPECT_FALSE(r->RebuildError);
  EXPECT_EQ(Kept(p.Lock()), lock);
  EXPECT_EQ(Kept(p.State()), state);

  // A stray file in the compiled directory.
  p.Write("build/topdata/2da/extra.txt", "x");
  p.Ref("skills:c");
  p.Put("data/skills/base.json",
        R"({"columns":["Label","Name"],"rows":[{"key":"skills:a","Label":"A","_tlk":{"name":"Alpha"}},)"
        R"({"Label":"Keyless"},{"key":"skills:c","Label":"C"}]})");
  r = Compare(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Counts(*r), "native 3 1 3 0 1");

  // A table gone fails its compare and is missing from the listing: one
  // output, named and counted once; the TLK changed beside it is another.
  std::filesystem::remove(p.Out("2da/things.2da"));
  p.Write("build/topdata/dkh_tlk.tlk", "TLK V3.0 changed");
  r = Compare(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Counts(*r), "native 3 1 2 0 3");
  EXPECT_EQ(r->Differing,
            (Strings{p.Out("2da/extra.txt"), p.Out("2da/things.2da"), p.Out("dkh_tlk.tlk")}));

  // A rebuild that fails: every catalog output a mismatch, and its error.
  p.Ref("skills:nope");
  r = Compare(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Counts(*r), "native 0 0 0 0 3");
  ASSERT_TRUE(r->RebuildError);
  EXPECT_EQ(r->RebuildError->text(), "dataset ref: unknown key reference: skills:nope (row=ref:id:0 field=Skill)");
  EXPECT_EQ(Kept(p.Lock()), lock);
  EXPECT_THAT(tmp.Entries(), IsEmpty());
}

// Only outputs are judged, where they are: a build that kept no record of
// its tables (an earlier one), and a linked topdata build folder (inside
// the project or leading out of it), compare equal to a fresh build. A
// table that differs there is named as the setting names its folder.
TEST(Compare, JudgesTheOutputsWhereTheyAre) {
  struct Case {
    std::string name, link;  // link: where "tb" leads ("" for no link)
  };
  testkit::TempDir outside;
  const std::vector<Case> cases{{"no tables record", ""}, {"linked inside", "tbsafe"}, {"linked outside", outside("tb")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchTMP tmp;
    TopdataProject p(testing::TopdataYAML("topdata", "  build: tb\n"));
    testing::PutSkillsAndRef(p);
    if (!c.link.empty()) {
      std::filesystem::create_directories(c.link.starts_with("/") ? c.link : p(c.link));
      std::filesystem::create_directory_symlink(c.link, p("tb"));
    }
    ASSERT_TRUE(buildNativeUnchecked(p.Load(), {}));
    if (c.link.empty()) std::filesystem::remove(p("tb/2da/.kilncraft-tables.json"));
    auto r = Compare(p.Load(), {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(Counts(*r), "native 2 1 2 0 0");
    EXPECT_THAT(r->Differing, IsEmpty());

    std::filesystem::remove(p("tb/2da/skills.2da"));
    r = Compare(p.Load(), {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(Counts(*r), "native 2 1 1 0 1");
    EXPECT_EQ(r->Differing, Strings{p("tb/2da/skills.2da")});
  }
}

TEST(Compare, EmptyCatalogBuildsNothing) {
  ScratchTMP tmp;
  TopdataProject p;
  p.Put("data/ref.json", R"({"compare_reference":false,"columns":["V"],"rows":[]})");
  p.Write("build/topdata/2da/x.2da", "x");
  auto r = Compare(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Counts(*r), "native 0 0 0 0 0");
  EXPECT_FALSE(base::Exists(p.Source("data/lock.json")));
  EXPECT_THAT(tmp.Entries(), IsEmpty());
}

}  // namespace
}  // namespace kilncraft::topdata
