// Generated 2DA asset groups: `kilncraft hak build` packs them (through the
// built program), and BuildGenerated2DAAssets in process for the group's
// selection, checks, output guard and autogen rows.
#include "topdata/autogen/internal/generated_assets.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "erf/erf.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "project/project.hpp"
#include "topdata/autogen/belt_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::Outcome;
using testkit::Slurp;
using testkit::TempDir;

// Rows 0 and 1 are the fixture's own. Row 3 comes from the model pfb0_belt003.mdl, whose suffix
// 003 gives the row id, filled with the defaults 0, 0.00 and 0. Nothing supplies id 2, so it is
// written as a row of **** that keeps row 3 at position 3. Row 1 keeps its **** cells because no
// model numbered 1 lies in the scanned tree.
const std::string kBeltTable = "0\t5\t0.50\t1\n1\t****\t0.25\t****\n2\t****\t****\t****\n3\t0\t0.00\t0\n";

// Spliced in as the last entry of a group's flow mapping, so it closes its own braces but not the
// group's: the caller appends "}\n". With root part, the path belt/pfb0_belt003.mdl gives the
// group belt from its first segment and the number 3 from its suffix.
const std::string kAutogen =
    "autogen: {id: belt-scan, mode: parts_rows, root: part, include: [\"**/*.mdl\"],\n"
    "                derive: {kind: trailing_numeric_suffix, group_from: first_path_segment}}";

// A scratch project with one model, one texture and the belt dataset. It derives from TempDir, so
// p("x") is a path inside the project and p.Write puts a file there.
struct GroupProject : TempDir {
  explicit GroupProject(const std::string& group = "", const std::string& paths = "assets: assets, ") {
    Write(".editorconfig", "root = true\n");
    Write("assets/part/belt/pfb0_belt003.mdl", "model");
    Write("assets/tex/a.tga", "texture");
    Write("gen/data/parts/belt.json", fixture::kBeltDataset);
    std::filesystem::create_directories((*this)("src"));
    configure(group.empty() ? "  - {id: g, source: gen, include_datasets: [\"parts/**\"], package_root: topdata/2da,\n"
                              "     " + kAutogen + "}\n"
                            : group,
              paths);
  }
  // Replaces the whole modbench.yaml and leaves the rest of the tree alone, so outputs and records
  // of earlier builds survive a change of groups. The paths text is spliced in front of the build
  // entry: it must end in ", ", or be empty to leave paths.assets unset.
  void configure(const std::string& groups, const std::string& paths = "assets: assets, ") const {
    Write("modbench.yaml", "module: {name: Demo, resref: demo}\npaths: {source: src, " + paths +
                               "build: build}\nhaks: [{name: core, priority: 1, include: [\"**\"]}]\n"
                               "generated_assets:\n  topdata_2da:\n" +
                               groups);
  }
  // The ASSERT macros cannot be used in a function that returns a value, so a failed load is
  // recorded with EXPECT and an empty project is returned. The test goes on after that, and later
  // failures may only be a consequence of this one.
  project::Project load() const {
    auto p = project::Load(path());
    EXPECT_TRUE(p) << (p ? "" : p.error().text());
    return p ? *p : project::Project{};
  }
  // Loads the project anew on each call, so the latest configure takes effect. Progress lines are
  // appended to the caller's vector, which is not cleared first; without a vector they are
  // dropped.
  base::Result<std::vector<Generated2DAAsset>> build(std::vector<std::string>* lines = nullptr) const {
    return BuildGenerated2DAAssets(load(), [lines](std::string_view l) {
      if (lines != nullptr) lines->emplace_back(l);
    });
  }
  // Runs the built program rather than the library. Both variables are set here so that values
  // from the environment the tests run in cannot change the output or what is kept.
  Outcome hak(std::vector<std::string> args) const {
    args.insert(args.begin(), {"hak", "build"});
    return testkit::RunProgram(args, {.dir = path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"},
                                                                 {"DKH_BUILD_HAKS_KEEP_EXISTING", ""}}});
  }
  // The default output folder, which holds only for a group with the id g and no output setting.
  // An empty rel gives the folder itself.
  std::string out(const std::string& rel) const { return (*this)(".cache/generated-assets/g/" + rel); }
};

TEST(GeneratedAssetsCLI, HAKBuildPacksTheGroup) {
  GroupProject p;
  Outcome o = p.hak({"--debug"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("[debug] Building generated 2DA assets for g...\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("[debug] Scanning local generated 2DA autogen input for belt-scan from " + p("assets") + "...\n"),
            std::string::npos)
      << o.out;
  // Only the rows are compared here, since the header and column line come first. The full text of
  // this table is checked in RowsSelectionAndGapFilling.
  const std::string table = Slurp(p.out("belt.2da"));
  EXPECT_TRUE(table.ends_with(kBeltTable)) << table;

  auto hak = erf::Read(Slurp(p("build/core.hak")));
  ASSERT_TRUE(hak) << hak.error().text();
  auto belt = std::find_if(hak->Resources.begin(), hak->Resources.end(),
                           [](const erf::Resource& r) { return r.Name == "belt"; });
  // Must stay an ASSERT: the next line dereferences the iterator, which is not allowed for end().
  ASSERT_NE(belt, hak->Resources.end());
  EXPECT_EQ(belt->Data.str(), table);
  EXPECT_NE(Slurp(p("build/haks.json")).find("\"topdata/2da/belt.2da\""), std::string::npos);

  // An old table the group's record lists (its dataset since dropped) is
  // gone after the next build.
  p.Write(".cache/generated-assets/g/old.2da", "2DA V2.0\n");
  // Replaces the record the first build wrote. It has to name old.2da, because a table that no
  // record lists makes the build refuse the folder instead of cleaning it.
  p.Write(".cache/generated-assets/g/.kilncraft-tables.json", "{\"tables\": [\"belt.2da\", \"old.2da\"]}\n");
  // A plan-only run still brings the generated tables up to date, so the stale table goes and
  // belt.2da is present afterwards.
  Outcome again = p.hak({"--plan-only"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_FALSE(base::Exists(p.out("old.2da")));
  EXPECT_TRUE(base::Exists(p.out("belt.2da")));
}

TEST(GeneratedAssets, GroupFailures) {
  // The want text is only the start of the error, since some messages go on with details that are
  // not pinned here. The files exist for the length of their own case.
  struct Case {
    std::string name, group, want;
    std::map<std::string, std::string> files;
  };
  GroupProject p;
  std::string plainRows;
  // Ids 0 to 1999, each row followed by a comma, so the alpha dataset can add its offending row
  // 2000 directly behind them and still be valid JSON. The refusal in alpha is thus found late,
  // while skills fails on its first row.
  for (int id = 0; id < 2000; ++id) plainRows += R"({"id":)" + std::to_string(id) + R"(,"Name":"a"},)";
  const std::vector<Case> cases{
      {"no match", "  - {id: g, source: gen, include_datasets: [nothing], package_root: x}\n",
       "generated topdata 2DA config g matched no datasets under " + p("gen/data")},
      {"single star", "  - {id: g, source: gen, include_datasets: [\"parts/*\"], package_root: x}\n",
       "generated topdata 2DA config g matched no datasets under " + p("gen/data")},
      {"tlk", "  - {id: g, source: gen, include_datasets: [skills], package_root: x}\n",
       "generated topdata 2DA config g dataset skills field Label uses TLK-backed text; 2DA-only generated asset "
       "builds do not generate TLK output",
       {{"gen/data/skills.json",
         R"({"columns":["Label","Name"],"rows":[{"id":0,"Name":{"tlk":{"text":"N"}},"Label":{"tlk":{"text":"L"}}}]})"}}},
      {"bad tlk", "  - {id: g, source: gen, include_datasets: [skills], package_root: x}\n",
       "generated topdata 2DA config g dataset skills field Name has invalid TLK payload: tlk text must be a string",
       {{"gen/data/skills.json", R"({"columns":["Name"],"rows":[{"id":0,"Name":{"tlk":{"text":3}}}]})"}}},
      // Of two datasets that refuse, the first in order is named, however
      // long it takes to find its refusal.
      {"first of two", "  - {id: g, source: gen, include_datasets: [alpha, skills], package_root: x}\n",
       "generated topdata 2DA config g dataset alpha field Name uses TLK-backed text",
       {{"gen/data/alpha.json", R"({"columns":["Name"],"rows":[)" + plainRows + R"({"id":2000,"Name":{"tlk":{"text":"N"}}}]})"},
        {"gen/data/skills.json", R"({"columns":["Name"],"rows":[{"id":0,"Name":{"tlk":{"text":3}}}]})"}}},
      {"no data", "  - {id: g, source: none, include_datasets: [x], package_root: x}\n",
       "discover generated topdata 2DA datasets g: "},
      // A table the file system refuses to write names its dataset.
      {"write", "  - {id: g, source: gen, include_datasets: [skills], package_root: x}\n",
       "dataset skills: ",
       {{"gen/data/skills.json", R"({"output":")" + std::string(300, 's') + R"(.2da","columns":["L"],"rows":[{"id":0,"L":"a"}]})"}}},
  };
  for (const Case& c : cases) {
    for (const auto& [rel, text] : c.files) p.Write(rel, text);
    p.configure(c.group);
    auto r = p.build();
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.name << ": " << r.error().text();
    // Several cases write the same skills.json, and others expect to find nothing, so each case
    // has to take its files away again.
    for (const auto& [rel, text] : c.files) std::filesystem::remove_all(p(rel));
  }
}

// A dataset that fails to resolve ends the group with its error once the
// tables of the datasets before it are written; none after it is.
TEST(GeneratedAssets, ResolutionFailureLeavesTheTablesBeforeIt) {
  // Dataset a resolves, b refers to a key that no row has, and c refers to a:0, which does exist.
  // So c has no fault of its own, and its missing table shows that the group stopped at b.
  GroupProject p("  - {id: g, source: gen, include_datasets: [a, b, c], package_root: x}\n");
  p.Write("gen/data/a.json", R"({"columns":["L"],"rows":[{"id":0,"key":"a:0","L":"x"}]})");
  p.Write("gen/data/b.json", R"({"columns":["L"],"rows":[{"id":0,"key":"b:0","L":{"id":"b:nowhere"}}]})");
  p.Write("gen/data/c.json", R"({"columns":["L"],"rows":[{"id":0,"key":"c:0","L":{"id":"a:0"}}]})");
  auto r = p.build();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("dataset b: ")) << r.error().text();
  // The table is complete, not a partial write. The row's key serves references only and does not
  // appear as a column.
  EXPECT_EQ(Slurp(p.out("a.2da")), "2DA V2.0\n\nL\n0\tx\n");
  EXPECT_FALSE(base::Exists(p.out("b.2da")));
  EXPECT_FALSE(base::Exists(p.out("c.2da")));
}

// The group's tree is read like the topdata source: a part override that
// is a link out of the project is refused before anything is read or
// written.
TEST(GeneratedAssets, PartOverrideLinkOutOfTheProjectIsRefused) {
  GroupProject p;
  // A second temporary folder, so the link's target really lies outside the project root.
  TempDir outside;
  const std::string secret = outside.Write("belt.json", R"({"overrides":[{"id":0,"ACBONUS":"9.99"}]})");
  const std::string link = p("gen/data/parts/overrides/belt.json");
  std::filesystem::create_directories(p("gen/data/parts/overrides"));
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  auto r = p.build();
  ASSERT_FALSE(r);
  // The message names the target with its links resolved, and the temporary folder may itself be
  // reached through a link. Comparing with the unresolved path could fail on such a system.
  const std::string real = base::RealPath(secret).value();
  EXPECT_EQ(r.error().text(), link + ": link points outside the project (" + real +
                                  ")\nhint: move the file the link points to (\"" + real +
                                  "\") to gen/data/parts/overrides/belt.json, in place of the link");
  EXPECT_FALSE(base::Exists(p.out("")));
  EXPECT_FALSE(base::Exists(p("gen/data/parts/lock.json")));
}

// The cases share one tree and none may alter it, so every file that could be lost is checked
// after each refusal. Refusals come in two kinds: the folder overlaps a place the project uses, or
// it holds a table that no record accounts for.
TEST(GeneratedAssets, OutputThatIsNotTheGroupsOwnIsRefusedUntouched) {
  struct Case {
    std::string name, output, want;
    std::string extra;  // a second group
  };
  GroupProject p;
  p.Write("assets/x.txt", "keep");
  p.Write("build/keep.txt", "keep");
  p.Write("other/keep.2da", "keep");
  p.Write("mixed/a.2da", "a");
  p.Write("mixed/b.txt", "b");
  p.Write("mixed/sub/c.2da", "c");
  p.Write("afile", "f");
  // The first link leads to a folder with nothing but a table in it, the second into a source
  // tree. They show that an output path is judged by where it leads, while messages keep the path
  // as configured.
  std::filesystem::create_symlink(p("other"), p("link"));
  std::filesystem::create_symlink(p("gen"), p("outlink"));
  const std::string prefix = "clean generated topdata 2DA output ";
  const std::string key = " (generated_assets.topdata_2da[0].output)";
  const std::string hint =
      "\nhint: the folder holds no record of the tables a build wrote there; a table an earlier build wrote can be "
      "removed by hand\nhint: move it out of the build's folder, or point that setting at a folder of its own";
  // Both "." and "/" end at the project root, so an absolute output is taken as relative to the
  // project. In the other group case, h writes to shared/a/b, inside the shared/a of g, and
  // cleaning g would take the tables of h with it. The mixed case names a.2da, the table directly
  // in the folder, and not the one in its subfolder.
  const std::vector<Case> cases{
      {"root", ".", p.path() + ": refusing to remove it: it is or contains " + p.path()},
      {"absolute root", "/", p.path() + ": refusing to remove it: it is or contains " + p.path()},
      {"source tree", "gen", p("gen") + ": refusing to remove it: it is or contains " + p("gen")},
      {"module source", "src", p("src") + ": refusing to remove it: it is or contains " + p("src")},
      {"cache", ".cache", p(".cache") + ": refusing to remove it: it is or contains " + p(".cache")},
      {"build", "build", p("build") + ": refusing to remove it: it is or contains " + p("build")},
      {"inside assets", "assets/out", p("assets/out") + ": refusing to remove it: it lies inside " + p("assets")},
      {"inside a source tree", "gen/data/out", p("gen/data/out") + ": refusing to remove it: it lies inside " + p("gen")},
      {"link into a source", "outlink/x", p("outlink/x") + ": refusing to remove it: it lies inside " + p("gen")},
      {"other group", "shared/a", p("shared/a") + ": refusing to remove it: it is or contains " + p("shared/a/b"),
       "  - {id: h, source: gen, output: shared/a/b, include_datasets: [\"parts/**\"], package_root: y}\n"},
      {"a link", "link", p("link") + ": refusing to remove it" + key + ": it holds " + p("link/keep.2da") +
       ", a table no record shows this build wrote" + hint},
      {"mixed", "mixed", p("mixed") + ": refusing to remove it" + key + ": it holds " + p("mixed/a.2da") +
       ", a table no record shows this build wrote" + hint},
  };
  for (const Case& c : cases) {
    p.configure("  - {id: g, source: gen, output: \"" + c.output +
                "\", include_datasets: [\"parts/**\"], package_root: x}\n" + c.extra);
    auto r = p.build();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), prefix + c.want) << c.name;
    for (const char* kept : {"assets/x.txt", "build/keep.txt", "other/keep.2da", "mixed/a.2da", "mixed/b.txt",
                             "mixed/sub/c.2da", "afile", "gen/data/parts/belt.json"}) {
      EXPECT_TRUE(base::Exists(p(kept))) << c.name << ": " << kept;
    }
    // The lock file would be a trace of work on the datasets. Its absence shows that the refusal
    // comes before anything is written to the source tree.
    EXPECT_FALSE(base::Exists(p("gen/data/parts/lock.json"))) << c.name;
  }

  // A file in the folder's place.
  p.configure("  - {id: g, source: gen, output: afile, include_datasets: [\"parts/**\"], package_root: x}\n");
  // A plain file is not treated as a folder to clean: the error comes from creating the folder,
  // and the loop above has shown that afile was still there.
  auto blocked = p.build();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "create generated topdata 2DA output " + p("afile") + ": mkdir " + p("afile") +
                                        ": not a directory");

  // The tables an earlier build's record lists: removed.
  p.Write("tables/OLD.2DA", "x");
  p.Write("tables/.kilncraft-tables.json", "{\"tables\": [\"OLD.2DA\"]}");
  p.configure("  - {id: g, source: gen, output: tables, include_datasets: [\"parts/**\"], package_root: x}\n");
  auto r = p.build();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(base::Exists(p("tables/OLD.2DA")));
  // The record is rewritten to list just the tables of this build. That is what allows the next
  // build to remove belt.2da without refusing the folder.
  EXPECT_EQ(testkit::Slurp(p("tables/.kilncraft-tables.json")), "{\n  \"tables\": [\n    \"belt.2da\"\n  ]\n}\n");
  ASSERT_EQ(r->size(), 1U);
  // Rel is the package root joined with the table's file name, the place inside the package.
  // SourcePath is where the table lies on disk, and it follows the output setting.
  EXPECT_EQ((*r)[0].Rel, "x/belt.2da");
  EXPECT_EQ((*r)[0].SourcePath, p("tables/belt.2da"));
}

// The group's output folder is held once: a link on its way turned into the
// assets tree after it is held leads no removal or write there.
TEST(GeneratedAssets, AFlipAfterTheHoldChangesNothingOutsideTheFolderHeld) {
  GroupProject p;
  // Has the same name as the group's table, so a removal or a write that followed the changed link
  // would hit exactly this file.
  p.Write("assets/2da/belt.2da", "mine");
  // The record lets the build remove the old belt.2da, so the test covers the removal as well as
  // the write.
  p.Write("gsafe/2da/.kilncraft-tables.json", "{\"tables\": [\"belt.2da\"]}\n");
  p.Write("gsafe/2da/belt.2da", "old");
  std::filesystem::create_symlink("gsafe", p("g"));
  p.configure("  - {id: g, source: gen, output: g/2da, include_datasets: [\"parts/**\"], package_root: x}\n");
  const auto before = testkit::treeSnapshot(p("assets"));
  int calls = 0;
  base::SetHeldFolderHookForTest([&](const std::string& dir) {
    // The count goes up only for the group's own folder, because the first test short-circuits for
    // others. The first call passes, the second swaps the link from gsafe to assets, and later
    // calls do nothing.
    if (dir != p("g/2da") || ++calls != 2) return;  // once held
    std::filesystem::remove(p("g"));
    std::filesystem::create_symlink("assets", p("g"));
  });
  auto r = p.build();
  // The hook outlives the build and refers to locals of this test. It is cleared before the first
  // ASSERT, which could otherwise return and leave it set for the tests that follow.
  base::SetHeldFolderHookForTest(nullptr);
  ASSERT_TRUE(r) << r.error().text();
  // Without a second call the link was never swapped, and the checks below would pass without
  // having tested anything.
  ASSERT_GE(calls, 2);
  EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p("assets"))), "");
  EXPECT_TRUE(Slurp(p("gsafe/2da/belt.2da")).starts_with("2DA V2.0")) << Slurp(p("gsafe/2da/belt.2da"));
}

TEST(GeneratedAssets, RowsSelectionAndGapFilling) {
  GroupProject p;
  p.Write("gen/data/partsx.json", R"({"columns":["A"],"rows":[{"id":0,"A":"1"}]})");
  p.Write("gen/data/parts.json", R"({"columns":["A"],"rows":[{"id":0,"A":"1"},{"id":2,"A":"2"}]})");
  p.Write("gen/data/feat.json", R"({"columns":["A"],"rows":[{"id":1,"A":"x"}]})");
  std::vector<std::string> lines;
  auto r = p.build(&lines);
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> rels;
  for (const auto& a : *r) rels.push_back(a.Rel);
  // The result follows dataset order, parts before parts/belt. A table takes only the last segment
  // of its dataset's name, so parts/belt becomes belt.2da.
  EXPECT_EQ(rels, (std::vector<std::string>{"topdata/2da/parts.2da", "topdata/2da/belt.2da"}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Building generated 2DA assets for g...",
                       "Scanning local generated 2DA autogen input for belt-scan from " + p("assets") + "..."}));
  // Every table gap-filled: row 2 stays at position 2.
  EXPECT_EQ(Slurp(p.out("parts.2da")), "2DA V2.0\n\nA\n0\t1\n1\t****\n2\t2\n");
  EXPECT_EQ(Slurp(p.out("belt.2da")), "2DA V2.0\n\nCOSTMODIFIER\tACBONUS\tHIDEROBE\n" + kBeltTable);

  // Without an assets directory the scan starts at the project root.
  p.Write("part/belt/pfb0_belt001.mdl", "model");
  // The empty second argument drops paths.assets, which moves the scan to the project root. There
  // it finds part/belt/pfb0_belt001.mdl and no longer sees the model 003 under assets.
  p.configure("  - {id: g, source: gen, include_datasets: [parts/belt], package_root: \"\",\n     " + kAutogen + "}\n",
              "");
  lines.clear();
  r = p.build(&lines);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 1U);
  EXPECT_EQ((*r)[0].Rel, "belt.2da");
  EXPECT_EQ(lines.back(), "Scanning local generated 2DA autogen input for belt-scan from " + p.path() + "...");
  // Model 001 matches the authored row 1: its empty COSTMODIFIER and HIDEROBE become 0 and the
  // authored 0.25 stays. With no model 003 there is no row 3, and so no filler row 2 either.
  EXPECT_EQ(Slurp(p.out("belt.2da")),
            "2DA V2.0\n\nCOSTMODIFIER\tACBONUS\tHIDEROBE\n0\t5\t0.50\t1\n1\t0\t0.25\t0\n");

  // No groups: nothing looked at.
  project::Project none;
  // A root that does not exist shows that a project without groups succeeds without needing
  // anything on disk.
  none.Root = "/nonexistent/project";
  int calls = 0;
  auto empty = BuildGenerated2DAAssets(none, [&](std::string_view) { ++calls; });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(calls, 0);
}

TEST(GeneratedAssets, CachedModelRowsAndModes) {
  GroupProject p;
  p.Write("assets/models/a/plc_chair01.mdl", "m");
  // The dataset already lists plc_chair01, so the scan must not add it twice. Only plc_table02 is
  // new, and it takes the next id, 1.
  p.Write("gen/data/cachedmodels.json", R"({"columns":["Model"],"rows":[{"id":0,"Model":"plc_chair01"}]})");
  p.Write("assets/models/a/plc_table02.mdl", "m");
  p.configure(
      "  - {id: g, source: gen, include_datasets: [cachedmodels, parts/belt], package_root: \"\",\n"
      "     autogen: {id: models, mode: cachedmodels_rows, root: models, include: [\"**/*.mdl\"],\n"
      "               derive: {kind: model_stem}}}\n");
  auto r = p.build();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Slurp(p.out("cachedmodels.2da")), "2DA V2.0\n\nModel\n0\tplc_chair01\n1\tplc_table02\n");
  // No parts rows for this mode: the belt table as authored.
  EXPECT_EQ(Slurp(p.out("belt.2da")), "2DA V2.0\n\nCOSTMODIFIER\tACBONUS\tHIDEROBE\n0\t5\t0.50\t1\n1\t****\t0.25\t****\n");

  // From here the consumer is applied directly, without a project file or a build. The one config
  // object is reused, so each step has to reset the fields that the step before it changed.
  project::AutogenConsumerConfig consumer;
  consumer.ID = "vfx";
  consumer.Mode = "accessory_visualeffects";
  consumer.LocalOverrideRoot = p("assets");
  consumer.Root = "models";
  consumer.Include = {"**/*.mdl"};
  consumer.Derive.Kind = "model_stem";
  nativeCollectedDataset vfx;
  vfx.Dataset.Name = "visualeffects";
  auto unsupported = applyAutogenConsumersForGeneratedAssets({vfx}, nullptr, consumer);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().text(), "unsupported generated topdata 2DA autogen mode \"accessory_visualeffects\"");
  // A mode as written with a blank after it targets nothing: nothing scanned.
  consumer.Mode = "parts_rows ";
  consumer.LocalOverrideRoot = p("missing/file");
  nativeCollectedDataset belt;
  belt.Dataset.Name = "parts/belt";
  // Success with no rows means the mode was compared exactly: "parts_rows " with its blank is
  // neither trimmed to parts_rows nor reported as unsupported.
  auto passed = applyAutogenConsumersForGeneratedAssets({belt}, nullptr, consumer);
  ASSERT_TRUE(passed);
  EXPECT_TRUE((*passed)[0].Rows.empty());

  // A model whose name no resref can hold is refused, or left out by an
  // optional consumer with a line of its own.
  p.Write("assets/models/a/plc chair.mdl", "m");
  consumer.ID = "models";
  consumer.Mode = "cachedmodels_rows";
  // Points back at the real tree, since the step before had set a folder that does not exist.
  consumer.LocalOverrideRoot = p("assets");
  nativeCollectedDataset models;
  models.Dataset.Name = "cachedmodels";
  models.Columns = {"Model"};
  auto refused = applyAutogenConsumersForGeneratedAssets({models}, nullptr, consumer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "autogen consumer models: manifest entry \"a/plc chair.mdl\": model name "
                                    "\"plc chair\" is not a valid resref (holds a blank)");
  consumer.Optional = true;
  std::vector<std::string> lines;
  auto skipped = applyAutogenConsumersForGeneratedAssets(
      {models}, [&lines](std::string_view l) { lines.emplace_back(l); }, consumer);
  ASSERT_TRUE(skipped) << skipped.error().text();
  // Two lines in all, so the skip is reported once. The size is asserted first because the next
  // line reads the second entry.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1], "Autogen consumer models: skipping manifest entry \"a/plc chair.mdl\": model name "
                            "\"plc chair\" is not a valid resref (holds a blank)");
  // The dataset started without rows, so both come from the scan. The skipped model leaves no
  // empty row behind.
  ASSERT_EQ((*skipped)[0].Rows.size(), 2U);
  EXPECT_EQ((*skipped)[0].Rows[0].at("Model"), Value("plc_chair01"));
  EXPECT_EQ((*skipped)[0].Rows[1].at("Model"), Value("plc_table02"));
}

TEST(GeneratedAssets, DatasetSelection) {
  const std::vector<std::string> patterns{"parts/**", " feat ", "", "a\\b"};
  for (const auto& [name, want] : std::vector<std::pair<std::string, bool>>{
           {"parts", true}, {"parts/belt", true}, {"parts/x/y", true}, {"partsx", false}, {"feat", true},
           {"feat/x", false}, {"a/b", true}, {"a\\b", true}, {"skills", false}}) {
    EXPECT_EQ(generatedDatasetIncluded(name, patterns), want) << name;
  }
  EXPECT_FALSE(generatedDatasetIncluded("parts/belt", {"parts/*"}));
  // An empty list selects nothing, not everything.
  EXPECT_FALSE(generatedDatasetIncluded("feat", {}));
}

// The tables told without building are the ones a build writes, in group
// and dataset order; telling them reads the trees and writes nothing.
TEST(GeneratedAssets, TablesToldWithoutBuilding) {
  GroupProject p("  - {id: g, source: gen, include_datasets: [\"parts/**\", skills], package_root: topdata/2da}\n"
                 "  - {id: h, source: gen, include_datasets: [skills], package_root: \"\"}\n");
  // The output field replaces the name derived from the dataset, with its case kept. Both groups
  // select this dataset, so Skill.2da is told once for each, under different package roots.
  p.Write("gen/data/skills.json", R"({"output":"Skill.2da","columns":["L"],"rows":[{"id":0,"L":"a"}]})");
  auto told = Generated2DATables(p.load());
  ASSERT_TRUE(told) << told.error().text();
  const std::vector<std::pair<std::string, std::string>> want{
      {"g", "topdata/2da/belt.2da"}, {"g", "topdata/2da/Skill.2da"}, {"h", "Skill.2da"}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const Generated2DATable& t : *told) got.emplace_back(t.Group, t.Rel);
  EXPECT_EQ(got, want);
  // Checked before the build below, which creates the output folders and would hide a write made
  // while telling.
  EXPECT_FALSE(base::Exists(p(".cache")));
  EXPECT_FALSE(base::Exists(p("gen/data/parts/lock.json")));

  auto built = p.build();
  ASSERT_TRUE(built) << built.error().text();
  std::vector<std::string> rels;
  for (const Generated2DAAsset& a : *built) rels.push_back(a.Rel);
  EXPECT_EQ(rels, (std::vector<std::string>{"topdata/2da/belt.2da", "topdata/2da/Skill.2da", "Skill.2da"}));

  // Telling fails with the same opening text as the build does for a source folder that is not
  // there.
  p.configure("  - {id: g, source: none, include_datasets: [x], package_root: x}\n");
  told = Generated2DATables(p.load());
  ASSERT_FALSE(told);
  EXPECT_TRUE(told.error().text().starts_with("discover generated topdata 2DA datasets g: ")) << told.error().text();
}

}  // namespace
}  // namespace kilncraft::topdata
