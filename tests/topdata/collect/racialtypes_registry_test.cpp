/*
 * Builds small scratch projects on disk and checks how a racial registry turns base.json rows and
 * per-race files into a core table, feat tables and a lock. Some tests compile the whole project
 * and compare table text, while others call the collector directly to see dataset order, row
 * values and ids. Base rows and races share one range of ids, and lock.json carries the assigned
 * ids from one run to the next. Files must therefore be in place before a run, and a second run in
 * the same project starts from the lock that the first one left.
 */
#include "topdata/collect/internal/racialtypes_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "registry_fixture.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/collect/registries.hpp"

namespace kilncraft::topdata {
namespace {

using testing::RegistryProject;

// The dwarf holds id 0 and sets no FeatsTable, so its cell in that declared column compiles to
// ****.
constexpr const char* kBase =
    R"({"columns":["Label","Name","FeatsTable"],"rows":[{"id":0,"key":"racialtypes:dwarf","Label":"Dwarf","Name":1985}]})";
// Neither an id nor a FeatsTable cell is given: the id becomes 1, the first one free after the
// dwarf's 0, and the cell is derived from feat_output.
constexpr const char* kGoblin =
    R"({"key":"racialtypes:goblin","core":{"Label":"Goblin","Name":9001},"feat_output":"race_feat_gob.2da",)"
    R"("feats":[{"FeatLabel":"Alertness","FeatIndex":0}]})";

// A base file of `n` unkeyed rows (keyed "racialtypes:r<i>" with their ids
// when `keyed`).
std::string RacialBaseRows(int n, bool keyed) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    // The comma goes before each row but the first, which keeps the JSON valid for any n, 0
    // included.
    if (i) rows += ",";
    // Unkeyed rows carry no id either, so their position counts: seven of them hold ids 0 to 6,
    // just as seven keyed rows do.
    rows += keyed
                ? R"({"id":)" + std::to_string(i) + R"(,"key":"racialtypes:r)" + std::to_string(i) + R"(","Label":"R"})"
                : R"({"Label":"R"})";
  }
  return R"({"columns":["Label"],"rows":[)" + rows + "]}";
}

TEST(RacialtypesRegistryTest, CompilesCoreAndFeatTables) {
  RegistryProject p;
  p.Data("racialtypes/registry/base.json", kBase);
  p.Data("racialtypes/registry/races/goblin.json", kGoblin);
  // A plain dataset outside the registry refers to the race by key; the cell must resolve to the
  // id given during the same compile, here 1.
  p.Data("ref.json", R"({"columns":["Race"],"rows":[{"Race":{"id":"racialtypes:goblin"}}]})");
  auto r = p.Compile();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(p.Lock("racialtypes/registry"), "{\n  \"racialtypes:dwarf\": 0,\n  \"racialtypes:goblin\": 1\n}\n");
  // The goblin's FeatsTable cell is its feat_output without the .2da ending, while the output file
  // keeps the full name.
  EXPECT_EQ(p.Table("racialtypes.2da"),
            "2DA V2.0\n\nLabel\tName\tFeatsTable\n0\tDwarf\t1985\t****\n1\tGoblin\t9001\trace_feat_gob\n");
  EXPECT_EQ(p.Table("race_feat_gob.2da"), "2DA V2.0\n\nFeatLabel\tFeatIndex\n0\tAlertness\t0\n");
  EXPECT_EQ(p.Table("ref.2da"), "2DA V2.0\n\nRace\n0\t1\n");

  // The second compile finds both keys in the lock and has nothing to add. Writing identical bytes
  // would still fail here, because the lock's modification time is compared.
  p.ExpectStableRecompile("racialtypes/registry", {"racialtypes.2da", "race_feat_gob.2da"});
}

TEST(RacialtypesRegistryTest, RacesByPathAndFeatTablesByOutput) {
  RegistryProject p;
  // With no base rows, the races are numbered from 0.
  p.Data("racialtypes/registry/base.json", R"({"columns":["Label","FeatsTable"],"rows":[]})");
  // Nested and capitalised files are read; the feat tables come out by
  // output name, whatever their race's path.
  p.Data(
      "racialtypes/registry/races/a/zed.JSON",
      R"({"key":"racialtypes:zed","core":{"Label":"Zed","FeatsTable":"old"},"feat_output":"b_feats.2da","feats":[{"id":3,"FeatLabel":"X","FeatIndex":1}]})");
  // This output name sorts before b_feats.2da although the race's path sorts after zed's. The
  // empty feats list still yields a dataset.
  p.Data("racialtypes/registry/races/b.json",
         R"({"key":"racialtypes:bee","core":{"Label":"Bee"},"feat_output":"a_feats.2da","feats":[]})");
  p.Data("racialtypes/registry/races/notes.txt", "not a race");
  // An empty feat_output turns the feat table off, so feats is not checked and even the number 7
  // passes.
  p.Data("racialtypes/registry/races/c.json",
         R"({"key":"racialtypes:cee","core":{"Label":"Cee"},"feat_output":"","feats":7})");
  auto ds = collectRacialtypesRegistryDatasets(p.dataDir(), true);
  ASSERT_TRUE(ds) << ds.error().text();
  // One core dataset plus the feat tables of bee and zed; cee adds none.
  ASSERT_EQ(ds->size(), 3u);
  EXPECT_EQ((*ds)[0].Dataset.Name, "racialtypes/registry/core");
  EXPECT_EQ((*ds)[0].Dataset.Spec, specForDataset("racialtypes"));
  // The dataset is named after the race key without its prefix, not after the file or the output.
  EXPECT_EQ((*ds)[1].Dataset.Name, "racialtypes/registry/bee");
  EXPECT_EQ((*ds)[1].Dataset.OutputName, "a_feats.2da");
  EXPECT_EQ((*ds)[2].Dataset.Name, "racialtypes/registry/zed");
  EXPECT_EQ((*ds)[2].Rows.at(0).at("id"), Value(3));
  // Path order: races/a/zed.JSON, races/b.json, races/c.json.
  const auto& rows = (*ds)[0].Rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("key"), Value("racialtypes:zed"));
  // The output name wins over the value "old" that the race's own core sets.
  EXPECT_EQ(rows[0].at("FeatsTable"), Value("b_feats"));
  EXPECT_EQ(rows[1].at("key"), Value("racialtypes:bee"));
  EXPECT_EQ(rows[2].at("FeatsTable"), Value("****"));

  // Moving and renaming a race file keeps its id.
  ASSERT_TRUE(base::RemoveAll(p.DataPath("racialtypes/registry/races/a")));
  // The path now sorts after the other races, yet the row must stay first with id 0: the first
  // collect locked that id under the key, and the path plays no part in finding it.
  p.Data("racialtypes/registry/races/z/renamed.json", R"({"key":"racialtypes:zed","core":{"Label":"Zed"}})");
  auto moved = collectRacialtypesRegistryDatasets(p.dataDir(), true);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ((*moved)[0].Rows.at(0).at("key"), Value("racialtypes:zed"));
  EXPECT_EQ((*moved)[0].Rows.at(0).at("id"), Value(0));
}

TEST(RacialtypesRegistryTest, RaceIDsAvoidBaseRows) {
  struct Case {
    const char* name;
    std::string base;
    std::string lock;  // "" for none
    std::string race = R"({"key":"racialtypes:new","core":{"Label":"New"}})";
    std::string want;  // "" when it compiles
    // Stays -1 in the cases that must fail, where it is not compared.
    int64_t raceID = -1;
  };
  // In the last two cases the race's id is already settled and is refused, not moved. Three
  // unkeyed rows hold 0, 1 and 2, so a race locked at 2 collides even though 3 is free.
  const std::vector<Case> cases{
      {"keyed base rows", RacialBaseRows(7, true), "", R"({"key":"racialtypes:new","core":{"Label":"New"}})", "", 7},
      {"unkeyed base rows", RacialBaseRows(7, false), "", R"({"key":"racialtypes:new","core":{"Label":"New"}})", "", 7},
      {"race with a base key", RacialBaseRows(2, true), "", R"({"key":"racialtypes:r1","core":{"Label":"X"}})",
       "racialtypes registry row id 1 for racialtypes:r1 conflicts with base"},
      {"locked race on a base row", RacialBaseRows(3, false), R"({"racialtypes:new": 2})",
       R"({"key":"racialtypes:new","core":{"Label":"New"}})",
       "racialtypes registry row id 2 for racialtypes:new conflicts with base"},
  };
  for (const Case& c : cases) {
    RegistryProject p;
    p.Data("racialtypes/registry/base.json", c.base);
    p.Data("racialtypes/registry/races/new.json", c.race);
    if (!c.lock.empty()) p.Data("racialtypes/registry/lock.json", c.lock);
    // Taken before the collect so that a failing run can be shown to store nothing, even where the
    // lock did not exist yet.
    const std::string lockBefore = p.Lock("racialtypes/registry");
    auto ds = collectRacialtypesRegistryDatasets(p.dataDir(), true);
    if (!c.want.empty()) {
      ASSERT_FALSE(ds) << c.name;
      EXPECT_EQ(ds.error().text(), c.want) << c.name;
      EXPECT_EQ(p.Lock("racialtypes/registry"), lockBefore) << c.name << ": the lock is left as it was";
      // A failed result holds no datasets, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(ds) << c.name << ": " << ds.error().text();
    const auto& rows = ds->front().Rows;
    // The race comes last because its id 7 is above the base rows' 0 to 6.
    EXPECT_EQ(rows.back().at("key"), Value("racialtypes:new")) << c.name;
    EXPECT_EQ(rows.back().at("id"), Value(c.raceID)) << c.name;
    auto lock = loadLockfile(p.DataPath("racialtypes/registry/lock.json"));
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->at("racialtypes:new"), c.raceID) << c.name;
  }
}

TEST(RacialtypesRegistryTest, Refusals) {
  struct Case {
    const char* name;
    std::string base = kBase;
    std::string race = kGoblin;
    std::string lock;  // "" for none
    std::string want;  // ROOT: the registry directory
  };
  // Row numbers in the messages count from 0, so the feats list [{},1] fails at row 1. A base
  // row's id must agree with the lock: the dwarf's 0 against a locked 3 is an error, and neither
  // number overrides the other.
  const std::vector<Case> cases{
      {"keyed base row without id", R"({"columns":["Label"],"rows":[{"key":"racialtypes:dwarf","Label":"Dwarf"}]})",
       kGoblin, "", "racialtypes registry base row racialtypes:dwarf is missing id"},
      {"base row against lock", kBase, kGoblin, R"({"racialtypes:dwarf": 3})",
       "racialtypes registry base row racialtypes:dwarf id 0 does not match lock id 3"},
      {"base id unreadable", R"({"columns":["Label"],"rows":[{"key":"k","id":"x"}]})", kGoblin, "",
       "racialtypes registry base row k has invalid id: parse integer \"x\": invalid syntax"},
      {"base ids collide", R"({"columns":["Label"],"rows":[{"id":1},{"id":1}]})", kGoblin, "",
       "racialtypes registry base row id 1 conflicts with base"},
      {"base row column", R"({"columns":["Label"],"rows":[{"Nope":1}]})", kGoblin, "",
       "racialtypes registry base row 0: unknown column \"Nope\""},
      {"core not an object", kBase, R"({"key":"racialtypes:goblin","core":5})", "",
       "racialtypes:goblin: core must be an object"},
      {"feats not a list", kBase, R"({"key":"racialtypes:goblin","core":{},"feat_output":"f.2da","feats":{}})", "",
       "racialtypes:goblin: feats must be an array when feat_output is set"},
      {"feat not an object", kBase, R"({"key":"racialtypes:goblin","core":{},"feat_output":"f.2da","feats":[{},1]})",
       "", "racialtypes:goblin: feat row 1 must be an object"},
      {"feat column", kBase, R"({"key":"racialtypes:goblin","core":{},"feat_output":"f.2da","feats":[{"X":1}]})", "",
       "racialtypes:goblin: feat row 0: unknown column \"X\""},
      {"feat output outside", kBase, R"({"key":"racialtypes:goblin","core":{},"feat_output":"../f.2da","feats":[]})",
       "", R"(racialtypes:goblin: output "../f.2da" must be a plain file name)"},
      {"feat output in a folder", kBase, R"({"key":"racialtypes:goblin","core":{},"feat_output":"a/f.2da","feats":[]})",
       "", R"(racialtypes:goblin: output "a/f.2da" must be a plain file name)"},
      {"race prefix", kBase, R"({"key":"goblin","core":{}})", "",
       R"(registry key "goblin" must use prefix "racialtypes:")"},
      {"races not a folder", kBase, "", "", "racialtypes registry races path must be a directory: ROOT/races"},
  };
  for (const Case& c : cases) {
    RegistryProject p;
    p.Data("racialtypes/registry/base.json", c.base);
    // An empty race text means that a plain file takes the place of the races folder.
    if (c.race.empty()) {
      p.Data("racialtypes/registry/races", "");
    } else {
      p.Data("racialtypes/registry/races/goblin.json", c.race);
    }
    if (!c.lock.empty()) p.Data("racialtypes/registry/lock.json", c.lock);
    std::string want = c.want;
    // The scratch directory is known only at run time, so the four letters of ROOT are swapped for
    // the real path here.
    if (auto at = want.find("ROOT"); at != std::string::npos) want.replace(at, 4, p.DataPath("racialtypes/registry"));
    EXPECT_EQ(p.CompileError(), want) << c.name;
  }

  // Feat tables whose names differ only in letter case are one game table
  // (the tables come by output name: "R" before "r").
  RegistryProject p;
  p.Data("racialtypes/registry/base.json", kBase);
  p.Data("racialtypes/registry/races/goblin.json", kGoblin);
  p.Data("racialtypes/registry/races/orc.json",
         R"({"key":"racialtypes:orc","core":{"Label":"Orc"},"feat_output":"Race_Feat_Gob.2da","feats":[]})");
  // The orc's table is met first, so the goblin's is the one reported as the duplicate, in its own
  // spelling.
  EXPECT_EQ(p.CompileError(), R"(dataset racialtypes/registry/goblin: duplicate 2da output "race_feat_gob.2da" also )"
                              R"(produced by racialtypes/registry/orc)");

  // Without base.json: its read error. Without races: only the base rows.
  RegistryProject noBase;
  // The lock file is there only to make the registry directory exist; a project without that
  // directory has no registry to collect and gives no error.
  noBase.Data("racialtypes/registry/lock.json", "{}");
  std::string err = noBase.CompileError();
  EXPECT_TRUE(err.starts_with("read " + noBase.DataPath("racialtypes/registry/base.json") + ": ")) << err;
  RegistryProject noRaces;
  noRaces.Data("racialtypes/registry/base.json", kBase);
  // A missing races folder is accepted, unlike a file in its place.
  auto ds = collectRacialtypesRegistryDatasets(noRaces.dataDir(), false);
  ASSERT_TRUE(ds) << ds.error().text();
  ASSERT_EQ(ds->size(), 1u);
  EXPECT_EQ(ds->front().Rows.size(), 1u);
}

}  // namespace
}  // namespace kilncraft::topdata
