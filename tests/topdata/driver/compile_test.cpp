/*
 * Runs buildNativeUnchecked over small projects on disk and compares exact table bytes, lockfiles,
 * TLK, progress lines and error texts; a few tests call its helpers for lock counts, compile
 * groups and the table registry directly. The usual path is to write dataset JSON into a fixture
 * project, load it, compile, then read the outputs back. The failure tests also pin the order of
 * the compile: duplicate checks come before lockfiles and before the 2DA folder is cleared, and a
 * refused folder leaves the project as it was. Several tests compile twice, because lockfiles, TLK
 * state and the tables record carry over from one run to the next.
 */
#include "topdata/driver/driver.hpp"
#include "topdata/driver/internal/compile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "kit/kit.hpp"
#include "../core/data_fixture.hpp"
#include "project_fixture.hpp"
#include "../core/tlk_bytes_fixture.hpp"
#include "topdata/collect/table_registry.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/tlk_compiler.hpp"

namespace kilncraft::topdata {
namespace {

using testing::kPast;
using testing::Lines;
using testing::MTime;
using testing::PutSkillsAndRef;
using testing::SetMTime;
using testing::TopdataProject;
using testing::TopdataYAML;
using testing::U32At;
using testkit::Names;
using testkit::Slurp;

// Follows one project through a first compile and a repeat, so both the outputs and what persists
// between runs are checked. The skills rows get ids 0 and 1, and the ref table shows those ids and
// the table name resolved to plain cells: its Skill cell is 1, the id of skills:spot.
TEST(BuildNativeUnchecked, CompilesTablesLocksAndTLK) {
  TopdataProject p;
  PutSkillsAndRef(p);
  // A table an earlier compile wrote (its record lists it) goes.
  p.Write("build/topdata/2da/stray.2da", "old");
  p.Write("build/topdata/2da/.kilncraft-tables.json", "{\"tables\": [\"stray.2da\"]}\n");
  // Lies beside the 2da folder, not in it, so clearing that folder must leave it alone.
  p.Write("build/topdata/keep.txt", "stays");
  auto proj = p.Load();

  Lines progress;
  auto r = buildNativeUnchecked(proj, {.IncludeWiki = false, .Force = false, .Progress = progress.func()});
  ASSERT_TRUE(r) << r.error().text();

  // A Name cell holds 16777216 (0x01000000, the mark of a custom TLK entry) plus the index of its
  // string: Hide has index 0 and gives 16777216, Spot has index 1 and gives 16777217. The state
  // entries checked below carry the same two indices.
  EXPECT_EQ(Slurp(p.Out("2da/skills.2da")), "2DA V2.0\n\nLabel\tName\n0\tHide\t16777216\n1\tSpot\t16777217\n");
  EXPECT_EQ(Slurp(p.Out("2da/ref.2da")), "2DA V2.0\n\nSkill\tTable\n0\t1\tref\n");
  EXPECT_EQ(Names(p.Out("2da")), (std::vector<std::string>{".kilncraft-tables.json", "ref.2da", "skills.2da"}));
  // The record is rewritten to list just what this compile produced, in name order; stray.2da is
  // gone from it as well as from the folder. The next compile relies on this list to tell its own
  // stale tables from foreign ones.
  EXPECT_EQ(Slurp(p.Out("2da/.kilncraft-tables.json")), "{\n  \"tables\": [\n    \"ref.2da\",\n    \"skills.2da\"\n  ]\n}\n");
  EXPECT_EQ(Slurp(p.Source("data/skills/lock.json")), "{\n  \"skills:hide\": 0,\n  \"skills:spot\": 1\n}\n");
  // The lockfile belongs beside the dataset that has keyed rows, in data/skills; the ref dataset
  // sits directly in data and must not cause one there.
  EXPECT_FALSE(base::Exists(p.Source("data/lock.json")));
  auto state = loadTLKState(p.Source(".tlk_state.json"));
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state->Entries, (std::map<std::string, tlkStateMapping>{{"skills:hide.name", {0, false}},
                                                                    {"skills:spot.name", {1, false}}}));
  const std::string tlk = Slurp(p.Out("dkh_tlk.tlk"));
  // A V3.0 TLK has a 20-byte header and 40 bytes for each entry, followed by the text: 20 + 2 * 40
  // + 8 bytes for "Hide" and "Spot" gives 108.
  EXPECT_EQ(tlk.size(), 108u);
  // Stops the test here on a short file, since the next checks read bytes 0 to 15.
  ASSERT_GE(tlk.size(), 16u);
  EXPECT_EQ(tlk.substr(0, 8), "TLK V3.0");
  // The header keeps its string count at byte 12, after the 8-byte signature and the language id.
  EXPECT_EQ(U32At(tlk, 12), 2u);
  EXPECT_EQ(Slurp(p.Out("keep.txt")), "stays");

  // The list is compared whole, so an extra line or another order fails too. The lockfile line
  // comes before the tables, because rows need their ids before they can be written, and the
  // groups are reported by name: ref, then skills.
  EXPECT_EQ(progress.lines, (std::vector<std::string>{
                                "Preparing native topdata build outputs...",
                                "Building native topdata datasets...",
                                "Updated native lockfiles (2 new IDs, 0 stale IDs pruned)",
                                "Compiling ref datasets (1 output tables from 1 source fragments)...",
                                "Compiling skills datasets (1 output tables from 1 source fragments)...",
                            }));
  EXPECT_EQ(r->Mode, "native");
  EXPECT_EQ(r->Compiled2DADir, p.Out("2da"));
  EXPECT_EQ(r->CompiledTLKDir, p("build/topdata"));
  EXPECT_EQ(r->Compiled2DAFiles, 2);
  EXPECT_EQ(r->CompiledTLKFiles, 1);
  // With IncludeWiki false the result still carries the wiki fields, but empty, with the status
  // "skipped".
  EXPECT_EQ(r->WikiOutputDir, "");
  EXPECT_EQ(r->WikiPages, 0);
  EXPECT_EQ(r->WikiStatus, "skipped");

  // A second compile: the same bytes, no lockfile line, lockfile and state
  // not rewritten.
  const std::string skills = Slurp(p.Out("2da/skills.2da"));
  const std::string ref = Slurp(p.Out("2da/ref.2da"));
  // Both files get an old modification time first; a rewrite with the same bytes would go unseen
  // by a content check but would move the time away from kPast.
  SetMTime(p.Source("data/skills/lock.json"), kPast);
  SetMTime(p.Source(".tlk_state.json"), kPast);
  Lines again;
  auto r2 = buildNativeUnchecked(proj, {.Progress = again.func()});
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_EQ(Slurp(p.Out("2da/skills.2da")), skills);
  EXPECT_EQ(Slurp(p.Out("2da/ref.2da")), ref);
  EXPECT_EQ(Slurp(p.Out("dkh_tlk.tlk")), tlk);
  EXPECT_EQ(MTime(p.Source("data/skills/lock.json")), kPast);
  EXPECT_EQ(MTime(p.Source(".tlk_state.json")), kPast);
  // The same four lines as before without the one about lockfiles, which is left out when no id
  // was added or pruned.
  EXPECT_EQ(again.lines, (std::vector<std::string>{
                             "Preparing native topdata build outputs...",
                             "Building native topdata datasets...",
                             "Compiling ref datasets (1 output tables from 1 source fragments)...",
                             "Compiling skills datasets (1 output tables from 1 source fragments)...",
                         }));
}

// Lockfiles under migration_snapshot can resolve references to keys the datasets do not define.
// Here skills:old has no row and takes 7 from the snapshot, while skills:hide keeps the id 0 that
// the skills dataset gives it, not the snapshot's 9.
TEST(BuildNativeUnchecked, SupplementalLockIDsFillOnlyMissingKeys) {
  TopdataProject p;
  PutSkillsAndRef(p);
  p.Put("data/ref.json",
        R"({"columns":["Old","Hide"],"rows":[{"Old":{"id":"skills:old"},"Hide":{"id":"skills:hide"}}]})");
  p.Put("migration_snapshot/data/old/lock.json", R"({"skills:old": 7, "skills:hide": 9})");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Slurp(p.Out("2da/ref.2da")), "2DA V2.0\n\nOld\tHide\n0\t7\t0\n");
}

// A column in external_hex_list mode puts its list into a table of its own, and that table counts
// as a compiled file: one for classes and one for the list makes 2.
TEST(BuildNativeUnchecked, SidecarTablesAreCounted) {
  TopdataProject p(TopdataYAML("topdata",
                               "  value_encodings:\n"
                               "    - {dataset: classes, column: AlignRestrict, mode: external_hex_list, min: 0, "
                               "max: 255, hex_width: 2}\n"));
  p.Put("data/classes.json",
        R"({"columns":["Label","AlignRestrict"],"rows":[{"key":"classes:fighter","Label":"Fighter",)"
        R"("AlignRestrict":{"list":[1,2]}}]})");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Compiled2DAFiles, 2);
  EXPECT_EQ(Names(p.Out("2da")).size(), 3u);  // and the record of the tables
}

// A row's place in a 2DA must match its id, so the gap between ids 0 and 3 is filled with rows 1
// and 2 whose cells are the null mark ****.
TEST(BuildNativeUnchecked, PlainTablesFillSkippedIDsWithNullRows) {
  TopdataProject p;
  p.Put("data/gaps.json", R"({"columns":["Label"],"rows":[{"id":0,"Label":"a"},{"id":3,"Label":"d"}]})");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Slurp(p.Out("2da/gaps.2da")), "2DA V2.0\n\nLabel\n0\ta\n1\t****\n2\t****\n3\td\n");
}

// A dataset file's "encoding" writes its table in Windows-1252; a cell the
// code page cannot hold names the dataset, row and column.
TEST(BuildNativeUnchecked, DatasetFilesSayTheirTablesCodePage) {
  // Each case pairs a base dataset with a plain one, so the setting is checked on both kinds and
  // shown to work per file. An empty error means the compile should succeed. The encoding name is
  // matched without regard to case, and null counts as no setting, which leaves UTF-8.
  struct Case {
    std::string base, plain, table, error;
  } cases[] = {
      {R"({"encoding":"windows-1252","columns":["Label"],"rows":[{"key":"c:a","Label":"Caf\u00e9\u2026"}]})",
       R"({"encoding":"Windows-1252","columns":["Label"],"rows":[{"id":0,"Label":"\u0161"}]})",
       "2DA V2.0\n\nLabel\n0\tCaf\xE9\x85\n", ""},
      {R"({"columns":["Label"],"rows":[{"key":"c:a","Label":"Caf\u00e9\u2026"}]})",
       R"({"encoding":null,"columns":["Label"],"rows":[{"id":0,"Label":"\u0161"}]})",
       "2DA V2.0\n\nLabel\n0\tCaf\xC3\xA9\xE2\x80\xA6\n", ""},
      {R"({"columns":["Label"],"rows":[]})",
       R"({"encoding":"windows-1252","columns":["Label"],"rows":[{"id":0,"Label":"a"},{"id":1,"Label":"\u2603"}]})", "",
       "dataset plain: row 1 column Label: character U+2603 has no Windows-1252 byte"},
      {R"({"columns":["Label"],"rows":[]})", R"({"encoding":"utf-16","columns":["Label"],"rows":[]})", "",
       "dataset plain: unknown text encoding \"utf-16\" (only \"windows-1252\" is known)"},
  };
  for (const auto& c : cases) {
    TopdataProject p;
    p.Put("data/classes/base.json", c.base);
    p.Put("data/plain.json", c.plain);
    auto r = buildNativeUnchecked(p.Load(), {});
    if (!c.error.empty()) {
      // In the failing cases the base dataset has no rows, so the error can come only from the
      // plain one. In the third case row 0 fits the code page and row 1 does not, which shows that
      // the error names the row at fault.
      ASSERT_FALSE(r) << c.plain;
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(Slurp(p.Out("2da/classes.2da")), c.table);
    // The plain cell is the same letter, U+0161, in both successful cases: a single byte 9A in
    // Windows-1252, or C5 A1 in UTF-8. The case whose encoding is null is the UTF-8 one, so
    // searching for that word picks the expected bytes.
    EXPECT_EQ(Slurp(p.Out("2da/plain.2da")), c.plain.find("null") == std::string::npos
                                                   ? "2DA V2.0\n\nLabel\n0\t\x9A\n"
                                                   : "2DA V2.0\n\nLabel\n0\t\xC5\xA1\n");
  }
}

// The negative id is reported by the table writer, which speaks of a 2da row; the dataset name in
// front is what leads a user to the file.
TEST(BuildNativeUnchecked, WriteErrorsNameTheDataset) {
  TopdataProject p;
  p.Put("data/bad.json", R"({"columns":["Label"],"rows":[{"id":-1,"Label":"a"}]})");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "dataset bad: 2da row id -1 is negative");
}

// Datasets p and q share data/x/lock.json, so the file has to be merged from both rather than
// written by the last one. Ids are counted per table, not per lockfile: x:a in p and x:b in q are
// both 0, and x:c is 1.
TEST(BuildNativeUnchecked, SharedDirectoryLockKeepsEveryDatasetsKeys) {
  TopdataProject p;
  p.Put("data/x/p.json", R"({"columns":["Label"],"rows":[{"key":"x:a","Label":"a"}]})");
  p.Put("data/x/q.json", R"({"columns":["Label"],"rows":[{"key":"x:b","Label":"b"},{"key":"x:c","Label":"c"}]})");
  // No row uses x:old, yet it stays in the lockfile with id 5 and is not counted as pruned.
  p.Put("data/x/lock.json", R"({"x:old": 5})");
  Lines progress;
  auto proj = p.Load();
  auto r = buildNativeUnchecked(proj, {.Progress = progress.func()});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Slurp(p.Source("data/x/lock.json")), "{\n  \"x:old\": 5,\n  \"x:a\": 0,\n  \"x:b\": 0,\n  \"x:c\": 1\n}\n");
  // Index 2 follows the "Preparing" and "Building" lines. The three new ids are x:a, x:b and x:c,
  // counted across both datasets.
  EXPECT_EQ(progress.lines[2], "Updated native lockfiles (3 new IDs, 0 stale IDs pruned)");
  // The next compile keeps every id.
  const std::string q = Slurp(p.Out("2da/q.2da"));
  auto r2 = buildNativeUnchecked(proj, {});
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_EQ(Slurp(p.Out("2da/q.2da")), q);
  EXPECT_EQ(Slurp(p.Source("data/x/lock.json")), "{\n  \"x:old\": 5,\n  \"x:a\": 0,\n  \"x:b\": 0,\n  \"x:c\": 1\n}\n");
}

// An entry counts when its key is absent from the first map or has another id there. From file to
// data that is a (5 became 6) and c, which is new; the other way round it is a and b, so both
// directions give 2.
TEST(CountAddedLockEntries, ChangedIDsCountBothWays) {
  const lockData file{{"a", 5}, {"b", 1}};
  const lockData data{{"a", 6}, {"c", 2}};
  EXPECT_EQ(countAddedLockEntries(file, data), 2);
  EXPECT_EQ(countAddedLockEntries(data, file), 2);
  EXPECT_EQ(countAddedLockEntries(file, file), 0);
  EXPECT_EQ(countAddedLockEntries({}, data), 2);
}

// A source folder without datasets is an error, not an empty build. It has to surface before the
// output folder is touched: old.2da survives, and neither a TLK nor a state file appears.
TEST(BuildNativeUnchecked, EmptyDataDirectoryWritesNothing) {
  TopdataProject p(TopdataYAML("td"));
  p.Write("td/data/.keep", "");
  p.Write("build/topdata/2da/old.2da", "old");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_FALSE(r);
  // The message says topdata/data even though this project keeps its source in td.
  EXPECT_EQ(r.error().text(), "no canonical topdata datasets were found in topdata/data");
  EXPECT_EQ(Slurp(p.Out("2da/old.2da")), "old");
  EXPECT_FALSE(base::Exists(p.Out("dkh_tlk.tlk")));
  EXPECT_FALSE(base::Exists(p("td/.tlk_state.json")));
}

// Two datasets may not claim the same table key, since a reference by key could then mean either
// table. The check runs before ids are saved, so the failed compile leaves no lockfile in data/x.
TEST(BuildNativeUnchecked, DuplicateTableKeyFailsBeforeLockfiles) {
  TopdataProject p;
  p.Put("data/x/p.json", R"({"key":"t","columns":["Label"],"rows":[{"key":"x:a","Label":"a"}]})");
  p.Put("data/x/q.json", R"({"key":"t","columns":["Label"],"rows":[{"key":"x:b","Label":"b"}]})");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), R"(duplicate table key "t" for x/q (q.2da) conflicts with x/p (p.2da))");
  EXPECT_FALSE(base::Exists(p.Source("data/x/lock.json")));
}

// Output names are compared without regard to case: Feat and feat would be one file on a
// case-insensitive file system. The dataset found second, b/feat, is the one reported, with a/Feat
// named as the earlier producer.
TEST(BuildNativeUnchecked, DuplicateOutputNamesFailBeforeAnythingIsWritten) {
  TopdataProject p;
  p.Put("data/a/Feat.json", R"({"columns":["Label"],"rows":[{"Label":"a"}]})");
  p.Put("data/b/feat.json", R"({"columns":["Label"],"rows":[{"Label":"b"}]})");
  p.Write("build/topdata/2da/old.2da", "old");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), R"(dataset b/feat: duplicate 2da output "feat.2da" also produced by a/Feat)");
  EXPECT_EQ(Slurp(p.Out("2da/old.2da")), "old");
  EXPECT_FALSE(base::Exists(p.Source(".tlk_state.json")));
}

// A configured 2DA directory that would take sources with it is refused.
TEST(BuildNativeUnchecked, RefusesToRemoveSourcesWithTheOutputDir) {
  struct Case {
    std::string build, dir2DA, link, want;
  };
  // compiled_2da_dir is taken relative to the build folder, so build "build" with ".." is the
  // project root. ROOT stands for the project path, which differs from run to run.
  const std::vector<Case> cases{
      {".", ".", "", "refusing to remove ROOT: it is or contains ROOT"},
      {"topdata", ".", "", "refusing to remove ROOT/topdata: it is or contains ROOT/topdata"},
      {"build", "..", "", "refusing to remove ROOT: it is or contains ROOT"},
      {"topdata", "data", "", "refusing to remove ROOT/topdata/data: it is or lies inside ROOT/topdata"},
      {"topdata/data/skills", "2da", "", "refusing to remove ROOT/topdata/data/skills/2da: it is or lies inside ROOT/topdata"},
      {"out", "2da", "topdata/data/skills", "refusing to remove ROOT/out/2da: it is or lies inside ROOT/topdata"},
      // Not a source, but a folder another output is written into, or
      // another output: cleared, they would go with it.
      {"build/topdata", "..", "", "refusing to remove ROOT/build: it is or contains ROOT/build"},
      {"build/topdata", "wiki", "", "refusing to remove ROOT/build/topdata/wiki: it is or contains ROOT/build/topdata/wiki"},
  };
  for (const Case& c : cases) {
    TopdataProject p(TopdataYAML("topdata", "  build: " + c.build + "\n  compiled_2da_dir: " + c.dir2DA + "\n"));
    PutSkillsAndRef(p);
    // In the link case out/2da is a symlink to the skills source. The path as written looks
    // harmless, so the check has to follow the link to where it really leads; the message still
    // names out/2da.
    if (!c.link.empty()) {
      ASSERT_EQ(::mkdir(p("out").c_str(), 0755), 0);
      ASSERT_EQ(::symlink(p(c.link).c_str(), p("out/2da").c_str()), 0);
    }
    auto r = buildNativeUnchecked(p.Load(), {});
    ASSERT_FALSE(r) << c.build << " " << c.dir2DA;
    std::string want = "clean topdata 2da output dir: " + c.want;
    // Each message holds ROOT twice, so the replacement repeats until none is left.
    for (size_t at; (at = want.find("ROOT")) != std::string::npos;) want.replace(at, 4, p.path());
    EXPECT_EQ(r.error().text(), want);
    EXPECT_TRUE(base::Exists(p.Source("data/skills/base.json")));
    EXPECT_TRUE(base::Exists(p("modbench.yaml")));
  }
}

// A 2DA folder is the compile's own only as far as it can show it wrote
// it: a table of a name this compile writes, or one the record of the last
// compile lists. Anything else (a hand-made table as much as any other
// file) is refused by name with the setting, before anything is removed,
// and the project stays byte for byte (the folder outside it too).
TEST(BuildNativeUnchecked, RefusesA2DAFolderHoldingFilesItDidNotWrite) {
  struct Case {
    std::string build, dir2DA;  // dir2DA: the folder as the project has it
    std::string foreign;        // the first file that is not the build's
    std::vector<std::pair<std::string, std::string>> files;
    bool hint = false;  // a table no record lists
  };
  // Expected when the folder has no record at all: a table found there may come from an earlier
  // build, so the user is told it can be removed by hand.
  const std::string hint =
      "\nhint: the folder holds no record of the tables a build wrote there; a table an earlier build wrote can be "
      "removed by hand";
  const std::string moveOut =
      "\nhint: move it out of the build's folder, or point that setting at a folder of its own";
  // The foreign entry is the first by name that the build cannot claim. skills.2da and ref.2da
  // pass even without a record, as this compile writes those names; a subfolder such as tables/old
  // does not. SIB stands for a folder next to the project.
  const std::vector<Case> cases{
      {".", "2da", "appearance.2da", {{"2da/appearance.2da", "t"}, {"2da/myoverride.2da", "t"}, {"2da/skills.2da", "t"}},
       true},
      {".", "vendor/2da", "hand.2da", {{"vendor/2da/hand.2da", "t"}}, true},
      {"SIB", "SIB/2da", "hand.2da", {{"SIB/2da/hand.2da", "t"}}, true},
      {".", ".git", "HEAD", {{".git/HEAD", "ref: refs/heads/main\n"}, {".git/skills.2da", "2DA V2.0\n"}}},
      {".", "bin", "fetch.sh", {{"bin/fetch.sh", "#!/bin/sh\n"}}},
      {".", "tables", "old", {{"tables/ref.2da", "t"}, {"tables/old/x.2da", "t"}}},
      // A table the record does not list, though there is one.
      {".", "tables", "mine.2da",
       {{"tables/.kilncraft-tables.json", "{\"tables\": [\"old.2da\"]}"}, {"tables/mine.2da", "t"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir2DA);
    TopdataProject p;
    const std::string sib = p.path() + "-sib";  // a sibling project's folder
    // Turns a path of the table into a real one: "SIB/2da/hand.2da" becomes the sibling's path
    // plus "/2da/hand.2da", and other paths go under the project root.
    const auto place = [&](std::string rel) {
      return rel.starts_with("SIB") ? sib + rel.substr(3) : p(rel);
    };
    const std::string build = c.build == "SIB" ? "../" + base::path::Base(sib) : c.build;
    const std::string dir2DA = c.build == "SIB" ? "2da" : c.dir2DA;
    // The settings are written after the project exists, because the sibling's name is derived
    // from the project's own path.
    p.Write("modbench.yaml", TopdataYAML("topdata", "  build: " + build + "\n  compiled_2da_dir: " + dir2DA + "\n"));
    PutSkillsAndRef(p);
    for (const auto& [rel, bytes] : c.files) {
      p.Write(rel.starts_with("SIB") ? "../" + base::path::Base(sib) + rel.substr(3) : rel, bytes);
    }
    // Taken after the last setup write and compared after the compile, so lockfiles, state or
    // outputs written before the refusal would show up as changes.
    const auto before = testkit::treeSnapshot(p.path());
    const auto beforeSib = testkit::treeSnapshot(sib);
    auto r = buildNativeUnchecked(p.Load(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "clean topdata 2da output dir: refusing to remove " + place(c.dir2DA) +
                                    " (topdata.compiled_2da_dir): it holds " + place(c.dir2DA + "/" + c.foreign) +
                                    (c.hint ? ", a table no record shows this build wrote" + hint
                                            : ", which is not a table this build wrote") +
                                    moveOut);
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p.path())), "");
    EXPECT_EQ(testkit::treeChanges(beforeSib, testkit::treeSnapshot(sib)), "");
    // The sibling lies outside the project folder, so the test removes it itself.
    std::filesystem::remove_all(sib);
  }

  // A table of the compile's own that went stale (its dataset removed) is
  // still removed: the record lists it.
  TopdataProject p;
  PutSkillsAndRef(p);
  // This first compile writes the record that lists ref.2da; without it the second compile would
  // refuse ref.2da as a table it cannot account for.
  ASSERT_TRUE(buildNativeUnchecked(p.Load(), {}));
  std::filesystem::remove(p.Source("data/ref.json"));
  p.Put("data/skills/base.json", R"({"columns":["Label"],"rows":[{"key":"skills:hide","Label":"Hide"}]})");
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Names(p.Out("2da")), (std::vector<std::string>{".kilncraft-tables.json", "skills.2da"}));
  EXPECT_EQ(r->Compiled2DAFiles, 1);
}

// The build's own files in its 2DA folder are known by their exact names:
// the tables record (one that is empty is as none; one that does not decode
// is taken as none, with a warning naming it) and the record's temporary.
// Without a record a table the build does not write is refused with the
// hints; a user's other temporary is refused and kept.
TEST(BuildNativeUnchecked, TheTablesRecordAndItsTemporaryAreTheBuilds) {
  const std::string record = ".kilncraft-tables.json";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // in 2da/
    std::string refused;  // the entry refused, "" when the build goes on
    bool table = false;   // refused as a table no record lists
    bool warned = false;
  };
  // A damaged record lets the build go on when nothing else is in the folder, but gives no cover
  // to old.2da beside it. In the last case the record's own temporary passes and notes.json.tmp,
  // which merely has the same ending, is the entry refused.
  const std::vector<Case> cases{
      {"empty record", {{record, ""}}, ""},
      {"truncated record", {{record, "{\"tables\":"}}, "", false, true},
      {"record of another shape", {{record, "[\"x.2da\"]"}}, "", false, true},
      {"record listing the table", {{record, "{\"tables\": [\"old.2da\"]}"}, {"old.2da", "t"}}, ""},
      {"empty record, a table beside", {{record, ""}, {"old.2da", "t"}}, "old.2da", true},
      {"truncated record, a table beside", {{record, "{\"tables\":"}, {"old.2da", "t"}}, "old.2da", true, true},
      {"the record's temporary left", {{record + ".tmp", "{\"tab"}}, ""},
      {"a user's temporary", {{record + ".tmp", "{"}, {"notes.json.tmp", "n"}}, "notes.json.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TopdataProject p;
    PutSkillsAndRef(p);
    for (const auto& [name, bytes] : c.files) p.Write("build/topdata/2da/" + name, bytes);
    const auto before = testkit::treeSnapshot(p.path());
    std::vector<std::string> heard;
    auto r = buildNativeUnchecked(p.Load(), {.Progress = [&](std::string_view l) { heard.emplace_back(l); }});
    const std::string warning = "warning: compiled tables record " + p.Out("2da/" + record) + " does not decode";
    // Compared with c.warned, so this also fails when a warning turns up that should not: an empty
    // record must stay silent. It is checked before the outcome, since the truncated record must
    // be reported even when the build is then refused.
    EXPECT_EQ(std::any_of(heard.begin(), heard.end(), [&](const std::string& l) { return l.starts_with(warning); }),
              c.warned);
    if (c.refused.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      // Whatever the folder held before, a successful build ends with the same three names, so
      // old.2da and a leftover record temporary are gone.
      EXPECT_EQ(Names(p.Out("2da")), (std::vector<std::string>{record, "ref.2da", "skills.2da"}));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "clean topdata 2da output dir: refusing to remove " + p.Out("2da") +
                  " (topdata.compiled_2da_dir): it holds " + p.Out("2da/" + c.refused) +
                  (c.table ? ", a table no record shows this build wrote\nhint: the folder holds no record of the "
                             "tables a build wrote there; a table an earlier build wrote can be removed by hand"
                           : ", which is not a table this build wrote") +
                  "\nhint: move it out of the build's folder, or point that setting at a folder of its own");
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p.path())), "");
  }
}

// The topdata build folder flipped to a link into the module source: before
// the open, the folder held is looked at again where it really is and
// refused; after the look at what the 2DA folder holds, every removal and
// write still goes through the folder held, and the source stays.
TEST(BuildNativeUnchecked, AFlipOfTheBuildFolderChangesNothingOutsideTheFolderHeld) {
  for (const bool beforeOpen : {true, false}) {
    SCOPED_TRACE(beforeOpen);
    TopdataProject p(TopdataYAML("topdata", "  build: tb\n"));
    PutSkillsAndRef(p);
    // These files have the names of real outputs, so a write that followed the flipped link would
    // replace them and show in the snapshot.
    p.Write("src/2da/ref.2da", "mine");
    p.Write("src/dkh_tlk.tlk", "mine");
    // A stale table listed in the record gives the compile something to remove, so removal as well
    // as writing is tried after the flip.
    p.Write("tb/2da/old.2da", "old");
    p.Write("tb/2da/.kilncraft-tables.json", "{\"tables\": [\"old.2da\"]}\n");
    const auto before = testkit::treeSnapshot(p("src"));
    // The hook is called with the folder being held, and the flip happens at tb or at tb/2da
    // depending on the case. Once tb is a symlink the hook returns early, so the rename runs just
    // once.
    base::SetHeldFolderHookForTest([&](const std::string& dir) {
      if (dir != p(beforeOpen ? "tb" : "tb/2da") || base::Lstat(p("tb"))->type == base::FileType::Symlink) return;
      ASSERT_EQ(::rename(p("tb").c_str(), p("tb.safe").c_str()), 0);
      // The target is relative to the folder holding the link, so tb then leads to src in the
      // project root.
      ASSERT_EQ(::symlink("src", p("tb").c_str()), 0);
    });
    auto r = buildNativeUnchecked(p.Load(), {});
    // The hook is global and its lambda refers to this iteration's locals, so it must be cleared
    // before they go out of scope.
    base::SetHeldFolderHookForTest(nullptr);
    if (beforeOpen) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "create 2da output dir: refusing to write in " + p("tb") + ": it now leads to " +
                                      p("src") + ", inside the module source (paths.source \"src\")");
    } else {
      // The folder was already held when tb was renamed, so the outputs follow it to tb.safe.
      // old.2da is missing from the list, which shows the removal went there too.
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(Names(p("tb.safe/2da")), (std::vector<std::string>{".kilncraft-tables.json", "ref.2da", "skills.2da"}));
      EXPECT_TRUE(Slurp(p("tb.safe/dkh_tlk.tlk")).starts_with("TLK V3.0"));
    }
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(p("src"))), "");
  }
}

// A file output's folder is opened as the folder outputs are: a link on the
// way that leads out of the project is refused (nothing of the sibling's is
// replaced), while the topdata build folder itself, whose setting may name a
// place outside, is opened where its link leads and builds.
TEST(BuildNativeUnchecked, LinksLeadingOutOfTheProject) {
  // The TLK path passes through ext, which becomes a link to the sibling folder holding a file of
  // the same name.
  TopdataProject p(TopdataYAML("topdata", "  build: .\n  compiled_tlk: ext/custom.tlk\n"));
  PutSkillsAndRef(p);
  const std::string sib = p.path() + "-sib";
  p.Write("../" + base::path::Base(sib) + "/custom.tlk", "the sibling's");
  ASSERT_EQ(::symlink(sib.c_str(), p("ext").c_str()), 0);
  const auto before = testkit::treeSnapshot(sib);
  auto r = buildNativeUnchecked(p.Load(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "create tlk output dir: " + p("ext") + ": link points outside the project (" + sib + ")");
  EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(sib)), "");

  // topdata.build a link to the sibling folder: built there.
  p.Write("modbench.yaml", TopdataYAML("topdata", "  build: ext\n"));
  auto built = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ(Names(sib + "/2da"), (std::vector<std::string>{".kilncraft-tables.json", "ref.2da", "skills.2da"}));
  EXPECT_TRUE(Slurp(sib + "/dkh_tlk.tlk").starts_with("TLK V3.0"));
  EXPECT_EQ(Slurp(sib + "/custom.tlk"), "the sibling's");
  std::filesystem::remove_all(sib);
}

// The first two blocks put a plain file where a parent folder is needed, once for the 2DA folder
// and once for the TLK's, and expect the error to name the output it was for.
TEST(BuildNativeUnchecked, OutputDirectoryErrors) {
  {
    TopdataProject p(TopdataYAML("topdata", "  compiled_2da_dir: blocker/2da\n"));
    PutSkillsAndRef(p);
    p.Write("build/topdata/blocker", "a file");
    auto r = buildNativeUnchecked(p.Load(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "create 2da output dir: mkdir " + p.Out("blocker") + ": not a directory");
  }
  {
    TopdataProject p(TopdataYAML("topdata", "  compiled_tlk: blocker/x.tlk\n"));
    PutSkillsAndRef(p);
    p.Write("build/topdata/blocker", "a file");
    auto r = buildNativeUnchecked(p.Load(), {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("create tlk output dir: mkdir " + p.Out("blocker") ))
        << r.error().text();
  }
  // Unprivileged: a 2DA directory that cannot be emptied or created, and a
  // lockfile that cannot be written.
  TopdataProject clean, create, lock;
  for (const TopdataProject* p : {&clean, &create, &lock}) {
    PutSkillsAndRef(*p);
    // Opens the project folder so that another user can enter and read it but not write there.
    ASSERT_EQ(::chmod(p->path().c_str(), 0755), 0);
  }
  clean.Write("build/topdata/2da/held.2da", "x");
  create.Write("build/topdata/.keep", "");
  lock.Write("build/topdata/.keep", "");
  // Here the build folder is writable, so the output folders can be made and the compile gets as
  // far as the lockfile in the source tree, which is not.
  ASSERT_EQ(::chmod(lock("build/topdata").c_str(), 0777), 0);
  const auto pClean = clean.Load(), pCreate = create.Load(), pLock = lock.Load();
  // The projects are loaded beforehand, and the callback returns the results as one string, which
  // is checked out here. An error may itself span several lines because of its hints, so the
  // checks search the text instead of splitting it.
  const std::string got = testkit::RunAsNobody([&] {
    std::string out;
    for (const project::Project* proj : {&pClean, &pCreate, &pLock}) {
      auto r = buildNativeUnchecked(*proj, {});
      out += (r ? std::string("ok") : r.error().text()) + "\n";
    }
    return out;
  });
  EXPECT_NE(got.find("clean topdata 2da output dir: "), std::string::npos) << got;
  // The leading newline ties the match to the start of a line, after the first project's result.
  EXPECT_NE(got.find("\ncreate 2da output dir: mkdir " + create.Out("2da") + ": permission denied\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("\ndataset skills: "), std::string::npos) << got;
  EXPECT_TRUE(base::Exists(clean.Out("2da/held.2da")));
  EXPECT_FALSE(base::Exists(lock.Source("data/skills/lock.json")));
}

TEST(CompileGroups, GroupsAndFragments) {
  // The group is the part of the dataset name before the first slash, or the whole name when there
  // is none.
  EXPECT_EQ(nativeCompileGroup("classes/feats/cls_feat_barb"), "classes");
  EXPECT_EQ(nativeCompileGroup("feat"), "feat");
  testing::DataTree t;
  t.Put("spells/base.json", R"({"columns":["Label"],"rows":[]})");
  t.Put("spells/modules/a.json", "{}");
  t.Put("spells/modules/sub/B.JSON", "{}");
  t.Put("spells/modules/notes.txt", "");
  t.Put("spells/generated/g.json", "{}");
  nativeDataset base{.Kind = std::string(kNativeDatasetBase), .Name = "spells",
                     .ModulesDir = t("data/spells/modules"), .GeneratedDir = t("data/spells/generated")};
  // One for the base file, two for modules and one for generated gives 4. Modules are searched in
  // subfolders and the extension is matched without regard to case, so sub/B.JSON counts and
  // notes.txt does not.
  EXPECT_EQ(nativeDatasetSourceFragments(base), 4);
  base.GeneratedDir = "";
  EXPECT_EQ(nativeDatasetSourceFragments(base), 3);
  // A folder that does not exist counts as empty instead of failing, so a base dataset need not
  // have modules.
  EXPECT_EQ(countModuleFiles(t("data/none")), 0);
  EXPECT_EQ(nativeDatasetSourceFragments(nativeDataset{.Kind = std::string(kNativeDatasetPlain)}), 1);

  std::vector<nativeCollectedDataset> ds(3);
  ds[0].Dataset = base;
  ds[1].Dataset = nativeDataset{.Kind = std::string(kNativeDatasetPlain), .Name = "spells/extra"};
  ds[2].Dataset = nativeDataset{.Kind = std::string(kNativeDatasetPlain), .Name = "feat"};
  auto stats = nativeCompileGroupStats(ds);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats["spells"].OutputTables, 2);
  // Fragments add up over the group: 3 from the base, whose generated folder was cleared above,
  // and 1 from the plain spells/extra.
  EXPECT_EQ(stats["spells"].SourceFragments, 4);
  EXPECT_EQ(stats["feat"].OutputTables, 1);
}

// The registry points into the collected datasets, so they must outlive it and stay in place while
// it is used.
TEST(ResolvedTableRegistry, ViewsTheDatasets) {
  std::vector<nativeCollectedDataset> ds(2);
  ds[0].Dataset = nativeDataset{.Kind = "plain", .Name = "x/p", .OutputName = "p.2da"};
  ds[0].TableKey = "t";
  ds[0].Columns = {"Label"};
  ds[0].Rows = {Value::Object{{"id", 0}, {"Label", Value::List{"a"}}}};
  ds[0].LockData = {{"x:a", 0}};
  ds[1].Dataset = nativeDataset{.Kind = "plain", .Name = "y", .OutputName = "y.2da"};
  auto reg = newResolvedTableRegistry(ds);
  ASSERT_TRUE(reg) << reg.error().text();
  // Dataset y has no table key, so it gets no entry here. The stem is the output name without its
  // extension: p.2da gives p.
  EXPECT_EQ(reg->tableStems, (std::map<std::string, std::string>{{"t", "p"}}));
  const resolvedTable& t = reg->tablesByKey.at("t");
  ASSERT_EQ(t.Rows.size(), 1u);
  EXPECT_EQ(&t.Rows[0], &ds[0].Rows[0]);  // the dataset's own rows, not copies
  EXPECT_EQ(t.DatasetName, "x/p");
  EXPECT_EQ(t.OutputStem, "p");
  // The lock data is shared in the same way, as a pointer to the map the dataset holds.
  EXPECT_EQ(t.LockData, &ds[0].LockData.view());
  EXPECT_EQ(t.Kind, "plain");
}

}  // namespace
}  // namespace kilncraft::topdata
