// Expansion fields: a row field {"value": ..., "data": {...}} keeps its
// value and injects the rows under "data" into other datasets, with ids
// from their locks.
#include "topdata/generation/internal/expansion_rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "kit/kit.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/driver/project_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::kPast;
using testing::MTime;
using testing::Obj;
using testing::SetMTime;
using testing::TopdataProject;
using testing::TopdataYAML;
using testkit::Slurp;

// A spells row whose ImpactScript holds `impact` (JSON), and the base
// dataset iprp/spells (output iprp_spells.2da) with keyed rows 0 and 1.
struct ExpansionProject : TopdataProject {
  // Both arguments are pasted in as raw text: impact must be a complete JSON value, so a string
  // brings its own quotes, and extraYAML must already be indented to fit under topdata.
  explicit ExpansionProject(const std::string& impact, const std::string& extraYAML = "")
      : TopdataProject(TopdataYAML("topdata", extraYAML)) {
    Put("data/spells/base.json", R"({"columns":["Label","ImpactScript"],"rows":[)"
                                 R"({"key":"spells:fire","Label":"Fire","ImpactScript":)" +
                                     impact + "}]}");
    // The rows state no ids and take 0 and 1 in order, so 2 is the lowest free id for an injected
    // row. The expected tables in the tests below build on that.
    Put("data/iprp/spells/base.json", R"({"output":"iprp_spells.2da","columns":["Label"],"rows":[)"
                                      R"({"key":"iprp_spells:a","Label":"A"},{"key":"iprp_spells:b","Label":"B"}]})");
  }
  // Loads the project anew on each call, so a test can Put changed files and build again over the
  // lockfiles the previous build left behind.
  base::Result<NativeBuildResult> Build() const { return buildNativeUnchecked(Load(), {}); }
  std::string Table(const std::string& name) const { return Slurp(Out("2da/" + name)); }
  // A lockfile that does not load is recorded as a failure and read as an empty lock, so the
  // caller's comparison still runs and nothing dereferences a failed result.
  lockData Lock(const std::string& rel) const {
    auto lock = loadLockfile(Source(rel));
    EXPECT_TRUE(lock) << rel;
    return lock ? *lock : lockData{};
  }
};

// Joins two pieces of raw JSON without quoting either: ExpansionOf("5", "{}") gives
// {"value":5,"data":{}}, while a text value has to be passed with its quotes.
std::string ExpansionOf(const std::string& value, const std::string& data) {
  return R"({"value":)" + value + R"(,"data":)" + data + "}";
}

TEST(ExpansionCompile, InjectsRowsKeepsValueAndIsStable) {
  ExpansionProject p(ExpansionOf(R"("nw_s0_fire")", R"({"iprp_spells":[{"key":"iprp_spells:fire","Label":"Fire"}]})"));
  auto r = p.Build();
  ASSERT_TRUE(r) << r.error().text();
  // The cell holds only the expansion's value; nothing of its data shows in the table of the
  // dataset that carried it.
  EXPECT_EQ(p.Table("spells.2da"), "2DA V2.0\n\nLabel\tImpactScript\n0\tFire\tnw_s0_fire\n");
  EXPECT_EQ(p.Table("iprp_spells.2da"), "2DA V2.0\n\nLabel\n0\tA\n1\tB\n2\tFire\n");
  // The injected key is locked beside the base rows' keys, which is what lets the next build give
  // it id 2 again.
  EXPECT_EQ(p.Lock("data/iprp/spells/lock.json"),
            (lockData{{"iprp_spells:a", 0}, {"iprp_spells:b", 1}, {"iprp_spells:fire", 2}}));

  // The second compile keeps every byte and saves no lockfile.
  const std::string lock = p.Source("data/iprp/spells/lock.json");
  const std::string lockBytes = Slurp(lock), table = p.Table("iprp_spells.2da");
  // Backdating the file makes a rewrite visible even when the bytes come out the same; comparing
  // contents alone would miss it.
  SetMTime(lock, kPast);
  testing::Lines lines;
  auto again = buildNativeUnchecked(p.Load(), {.Progress = lines.func()});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(Slurp(lock), lockBytes);
  EXPECT_EQ(MTime(lock), kPast);
  EXPECT_EQ(p.Table("iprp_spells.2da"), table);
  // The progress lines are a second witness beside the modification time: a build that saved locks
  // would announce it here.
  for (const std::string& line : lines.lines) EXPECT_FALSE(line.starts_with("Updated native lockfiles")) << line;
}

// Runs one build per case and reads the outcome from want: a text starting with "expansion" is the
// exact error, anything else is the tail of the iprp_spells table. Table rows start with an id, so
// the two cannot be confused.
TEST(ExpansionCompile, TargetsAndInjectedRows) {
  // Each case: the ImpactScript expansion's data, then the iprp_spells
  // table's rows after id 1 (or the error), then extra YAML under topdata.
  struct Case {
    std::string name, data, want, yaml;
  };
  // Carries no id, so wherever it is the only row taken in, it lands on 2.
  const std::string fire = R"({"key":"iprp_spells:fire","Label":"Fire"})";
  // An explicit id is read from text or cut down to an integer, and the other rows fill the gaps:
  // with "4" for k:x and 3.9 for k:y, y takes 3 and z the lowest free id 2, so the table runs Z,
  // Y, X. With minimum_row 4 the new row starts at 4 and the unused ids 2 and 3 are written as
  // **** rows. Of "LABEL" and "label" the capitals come first in byte order.
  const std::vector<Case> cases{
      {"dataset name", R"({"iprp/spells":)" + fire + "}", "2\tFire\n"},
      {"output name", R"({"iprp_spells.2da":)" + fire + "}", "2\tFire\n"},
      {"output without .2da", R"({"iprp_spells":)" + fire + "}", "2\tFire\n"},
      {"name ending in .2da gets no second try", R"({"odd.2da":)" + fire + "}",
       "expansion targets unknown dataset \"odd.2da\""},
      {"unknown name", R"({"nope.2da":)" + fire + "}", "expansion targets unknown dataset \"nope.2da\""},
      {"string member ignored", R"({"nope":"text","iprp_spells":)" + fire + "}", "2\tFire\n"},
      {"non-object elements ignored", R"({"iprp_spells":[1,"x",)" + fire + "]}", "2\tFire\n"},
      {"known key passed over", R"({"iprp_spells":[{"key":"iprp_spells:a","Label":"Changed"},)" + fire + "]}",
       "2\tFire\n"},
      {"second row with one key passed over",
       R"({"iprp_spells":[{"key":"k:x","Label":"X1"},{"key":"k:x","Label":"X2"}]})", "2\tX1\n"},
      {"blank key", R"({"iprp_spells":[{"key":"  ","Label":"X"}]})",
       "expansion into iprp_spells: injected rows must specify key"},
      {"missing key", R"({"iprp_spells":{"Label":"X"}})", "expansion into iprp_spells: injected rows must specify key"},
      {"id a row holds", R"({"iprp_spells":{"key":"k:x","id":1}})", "expansion into iprp_spells: row id 1 already exists"},
      {"explicit lowest free id moves the next one on",
       R"({"iprp_spells":[{"key":"k:x","id":2,"Label":"X"},{"key":"k:y","Label":"Y"}]})", "2\tX\n3\tY\n"},
      {"explicit id as text and as a float", R"({"iprp_spells":[{"key":"k:x","id":"4","Label":"X"},)"
                                              R"({"key":"k:y","id":3.9,"Label":"Y"},{"key":"k:z","Label":"Z"}]})",
       "2\tZ\n3\tY\n4\tX\n"},
      {"unreadable id counts as none", R"({"iprp_spells":[{"key":"k:x","id":"four","Label":"X"}]})", "2\tX\n"},
      {"minimum row", R"({"iprp_spells":[{"key":"k:x","Label":"X"}]})", "2\t****\n3\t****\n4\tX\n",
       "  row_generation:\n    - {dataset: iprp/spells, minimum_row: 4}\n"},
      {"member in another case takes the column's spelling",
       R"({"iprp_spells":{"key":"k:x","label":"lower","Other":1}})", "2\tlower\n"},
      {"of two spellings the first in byte order wins", R"({"iprp_spells":{"key":"k:x","LABEL":"upper","label":"lower"}})",
       "2\tupper\n"},
      {"injected row holding expansion data", R"({"iprp_spells":{"key":"k:x","Label":{"value":"v","data":{}}}})",
       "expansion into iprp_spells: injected row \"k:x\" holds expansion data"},
  };
  for (const Case& c : cases) {
    // Each case gets its own project, so no lock entry from one case can decide an id in the next.
    ExpansionProject p(ExpansionOf(R"("s")", c.data), c.yaml);
    // The output name is doubled on purpose: a lookup that added .2da to the target "odd.2da"
    // would find this dataset. The case expects an unknown target, so the suffix is added only to
    // names that lack it.
    p.Put("data/odd.json", R"({"output":"odd.2da.2da","columns":["Label"],"rows":[{"Label":"o"}]})");
    auto r = p.Build();
    if (c.want.starts_with("expansion")) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.want) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    // The base rows stay 0 A and 1 B in all successful cases, including the one that tries to
    // change the label of iprp_spells:a.
    EXPECT_EQ(p.Table("iprp_spells.2da"), "2DA V2.0\n\nLabel\n0\tA\n1\tB\n" + c.want) << c.name;
  }
}

// An explicit id that the lock already holds is accepted when it is held for the same key and
// refused when it is held for another.
TEST(ExpansionCompile, ExplicitIDHeldByTheLockForItsOwnKey) {
  ExpansionProject p(
      ExpansionOf(R"("s")", R"({"iprp_spells":[{"key":"k:x","id":5,"Label":"X"},{"key":"k:y","id":6}]})"));
  // k:x stays in the collected lock because the expansion data refers to
  // it; k:z holds 6 for another key.
  p.Put("data/iprp/spells/lock.json", R"({"iprp_spells:a":0,"iprp_spells:b":1,"k:x":5,"k:z":6})");
  // k:z has no row of its own. This mention keeps its entry in the lock, and with it the claim on
  // id 6 that k:y runs into.
  p.Put("data/other.json", R"({"columns":["Ref"],"rows":[{"Ref":"k:z"}]})");
  auto r = p.Build();
  ASSERT_FALSE(r);
  // The error names 6 and not 5: k:x comes first in the list and passed with the id the lock holds
  // for it.
  EXPECT_EQ(r.error().text(), "expansion into iprp_spells: row id 6 already exists");

  // Replaces the spells row with one that injects only k:x, so the same project and lock now
  // build.
  p.Put("data/spells/base.json", R"({"columns":["Label","ImpactScript"],"rows":[{"key":"spells:fire","ImpactScript":)" +
                                     ExpansionOf(R"("s")", R"({"iprp_spells":{"key":"k:x","id":5,"Label":"X"}})") +
                                     "}]}");
  r = p.Build();
  ASSERT_TRUE(r) << r.error().text();
  // Ids 2 to 4 are filled with **** rows up to k:x at 5. The table ends there, because k:z's 6 is
  // only a lock entry and makes no row.
  EXPECT_EQ(p.Table("iprp_spells.2da"), "2DA V2.0\n\nLabel\n0\tA\n1\tB\n2\t****\n3\t****\n4\t****\n5\tX\n");
}

TEST(ExpansionCompile, ValuesOfEveryField) {
  // Two expansion fields: each keeps its own value and injects its own
  // rows, ImpactScript (first by name) before Label.
  ExpansionProject p(ExpansionOf("5", R"({"iprp_spells":{"key":"k:impact","Label":"I"}})"));
  p.Put("data/spells/base.json",
        R"({"columns":["Label","ImpactScript","Flag","Empty"],"rows":[{"key":"spells:fire",)"
        R"("Label":)" +
            ExpansionOf(R"("lbl")", R"({"iprp_spells":{"key":"k:label","Label":"L"}})") + R"(,"ImpactScript":)" +
            ExpansionOf("5", R"({"iprp_spells":{"key":"k:impact","Label":"I"}})") + R"(,"Flag":)" +
            ExpansionOf("true", "{}") + R"(,"Empty":)" + ExpansionOf("null", "{}") + "}]}");
  auto r = p.Build();
  ASSERT_TRUE(r) << r.error().text();
  // The values are written as plain cells would be: text and number as they are, true as 1 and
  // null as ****.
  EXPECT_EQ(p.Table("spells.2da"), "2DA V2.0\n\nLabel\tImpactScript\tFlag\tEmpty\n0\tlbl\t5\t1\t****\n");
  EXPECT_EQ(p.Table("iprp_spells.2da"), "2DA V2.0\n\nLabel\n0\tA\n1\tB\n2\tI\n3\tL\n");

  // An object and an array are refused as values. The data is empty here, so the failure comes
  // from the value alone and not from an injection.
  for (const std::string bad : {R"({"a":1})", "[1]"}) {
    ExpansionProject q(ExpansionOf(bad, "{}"));
    auto failed = q.Build();
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error().text(),
              "dataset spells: row spells:fire field ImpactScript: expansion value must be text, a number, a boolean "
              "or null");
  }
}

// Injecting into a dataset that has no lock of its own creates or extends lock.json in the
// directory of its file, which neighbouring datasets may share.
TEST(ExpansionCompile, PlainTargetsGetTheirDirectoryLock) {
  // extra/plain states every id, so it has no lock of its own; shared/a and
  // shared/b share shared/lock.json.
  ExpansionProject p(ExpansionOf(
      R"("s")", R"({"extra/plain":{"key":"plain:new","Label":"N"},"shared/a":{"key":"a:new","Label":"AN"}})"));
  // The id is stated, so nothing has to be assigned until the injected row arrives and takes the
  // next free id, 1.
  p.Put("data/extra/plain.json", R"({"columns":["Label"],"rows":[{"id":0,"key":"plain:zero","Label":"Z"}]})");
  p.Put("data/shared/a.json", R"({"columns":["Label"],"rows":[{"key":"a:one","Label":"A1"}]})");
  p.Put("data/shared/b.json", R"({"columns":["Label"],"rows":[{"key":"b:one","Label":"B1"}]})");
  auto r = p.Build();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(p.Table("plain.2da"), "2DA V2.0\n\nLabel\n0\tZ\n1\tN\n");
  // The new lock lists the dataset's existing key with its stated id as well as the injected one.
  EXPECT_EQ(p.Lock("data/extra/lock.json"), (lockData{{"plain:new", 1}, {"plain:zero", 0}}));
  EXPECT_EQ(p.Table("a.2da"), "2DA V2.0\n\nLabel\n0\tA1\n1\tAN\n");
  // Ids are counted per dataset, not per lockfile: a:one and b:one both hold 0 in the shared file.
  EXPECT_EQ(p.Lock("data/shared/lock.json"), (lockData{{"a:new", 1}, {"a:one", 0}, {"b:one", 0}}));

  const std::string shared = Slurp(p.Source("data/shared/lock.json"));
  const std::string extra = Slurp(p.Source("data/extra/lock.json"));
  // This build starts from the locks the first one wrote, and must leave both files as they are
  // and plain:new at 1.
  ASSERT_TRUE(p.Build());
  EXPECT_EQ(Slurp(p.Source("data/shared/lock.json")), shared);
  EXPECT_EQ(Slurp(p.Source("data/extra/lock.json")), extra);
  EXPECT_EQ(p.Table("plain.2da"), "2DA V2.0\n\nLabel\n0\tZ\n1\tN\n");

  // Another row into shared/a: its lock data now holds b's key too, which
  // nothing refers to; the shared file keeps it.
  p.Put("data/spells/base.json",
        R"({"columns":["Label","ImpactScript"],"rows":[{"key":"spells:fire","ImpactScript":)" +
            ExpansionOf(R"("s")", R"({"shared/a":[{"key":"a:new","Label":"AN"},{"key":"a:newer","Label":"AR"}]})") +
            "}]}");
  ASSERT_TRUE(p.Build());
  // a:new keeps 1 and only a:newer is given a new id, 2. b:one must survive, since dropping it
  // would lose the id of a row in shared/b.
  EXPECT_EQ(p.Lock("data/shared/lock.json"), (lockData{{"a:new", 1}, {"a:newer", 2}, {"a:one", 0}, {"b:one", 0}}));
}

// ------------------------------------------------------------ direct merges

// A collected row: ids are integers there.
Value::Object Row(int64_t id, const std::string& key) { return Value::Object{{"id", id}, {"key", key}}; }

// Builds a target in memory only: the lock argument is the collected lock, and nothing is written
// at LockPath or under RootPath. A test that needs a lockfile or a mention of a key on disk writes
// it there itself.
nativeCollectedDataset Target(const testkit::TempDir& dir, const std::string& name, std::vector<Value::Object> rows,
                              lockData lock) {
  nativeCollectedDataset d;
  d.Dataset.Kind = "base";
  d.Dataset.Name = name;
  d.Dataset.OutputName = name + ".2da";
  d.Dataset.RootPath = dir("src/data/" + name);
  d.Dataset.LockPath = dir("src/data/" + name + "/lock.json");
  d.Columns = {"Label"};
  d.Rows = std::move(rows);
  d.LockData = std::move(lock);
  return d;
}

// Makes a one-row dataset whose Field is an expansion holding data, given as raw JSON. It has no
// root and no lock path, as it only gives rows and receives none.
nativeCollectedDataset Source(const std::string& data) {
  nativeCollectedDataset d;
  d.Dataset.Kind = "plain";
  d.Dataset.Name = "source";
  d.Dataset.OutputName = "source.2da";
  d.Columns = {"Field"};
  d.Rows = {Obj(R"({"Field":{"value":"v","data":)" + data + "}}")};
  // Set by hand rather than in the JSON, so that the id is an integer as in collected rows.
  d.Rows[0]["id"] = 0;
  return d;
}

// The collected lock knows only t:zero, so the ids for the other keys must come from the file or
// be assigned, depending on the row generation mode.
TEST(MergeExpansionData, LockfileOnDiskFallback) {
  for (const std::string mode : {"", "first_null_row"}) {
    testkit::TempDir dir;
    // t:row is a row's key that the collected lock lacks: its entry from
    // the file is made, the row is passed over, and the pruning gives the
    // key its row's id.
    dir.Write("src/data/t/lock.json", R"({"t:old":7,"t:row":8})");
    std::vector<nativeCollectedDataset> datasets{
        Source(R"({"t":[{"key":"t:old"},{"key":"t:row"},{"key":"t:new"}]})"),
        Target(dir, "t", {Row(0, "t:zero"), Row(3, "t:row")}, {{"t:zero", 0}}),
    };
    // With no mode set, ids from the file are reused; with first_null_row the file's 7 for t:old
    // is passed over and the first gap is filled instead.
    datasets[1].Dataset.RowGeneration = mode;
    auto merged = mergeExpansionData(std::move(datasets));
    ASSERT_TRUE(merged) << merged.error().text();
    const nativeCollectedDataset& t = (*merged)[1];
    std::vector<std::string> rows;
    for (const auto& row : t.Rows) rows.push_back(JSON(Value(row)));
    if (mode.empty()) {
      // t:old takes 7 from the file, t:new the lowest free id 1, and t:row the 3 its row holds,
      // not the 8 in the file.
      EXPECT_EQ(t.LockData, (lockData{{"t:new", 1}, {"t:old", 7}, {"t:row", 3}, {"t:zero", 0}}));
      EXPECT_EQ(rows, (std::vector<std::string>{R"({"id":0,"key":"t:zero"})", R"({"id":1,"key":"t:new"})",
                                                R"({"id":3,"key":"t:row"})", R"({"id":7,"key":"t:old"})"}));
      EXPECT_EQ(t.LockAdded, 1);  // keys taken from the file were in the lock before
    } else {
      // The injected keys fill the gaps in source order: t:old gets 1 and t:new gets 2.
      EXPECT_EQ(t.LockData, (lockData{{"t:new", 2}, {"t:old", 1}, {"t:row", 3}, {"t:zero", 0}}));
      // t:old counts as added here, since it was given a new id instead of taking the one in the
      // file.
      EXPECT_EQ(t.LockAdded, 2);
    }
    EXPECT_TRUE(t.LockModified);
    // The source row is left with the bare value in place of the expansion, and its id is
    // untouched.
    EXPECT_EQ(JSON(Value((*merged)[0].Rows[0])), R"({"Field":"v","id":0})");
  }
}

TEST(MergeExpansionData, SortsTargetsPrunesLocksAndRefusesRegistries) {
  testkit::TempDir dir;
  // Pruning looks for mentions in the files under the target's root; without this one, t:kept
  // would go the way of t:stale.
  dir.Write("src/data/t/base.json", R"({"rows":[{"Label":"t:kept"}]})");  // mentions t:kept
  std::vector<nativeCollectedDataset> datasets{
      Source(R"({"t":[{"key":"t:three","id":3},{"key":"t:one"}]})"),
      Target(dir, "t", {Row(0, "t:zero"), Row(5, "t:five")},
             {{"t:zero", 0}, {"t:five", 5}, {"t:kept", 8}, {"t:stale", 9}}),
  };
  auto merged = mergeExpansionData(std::move(datasets));
  ASSERT_TRUE(merged) << merged.error().text();
  const nativeCollectedDataset& t = (*merged)[1];
  std::vector<int64_t> ids;
  for (const auto& row : t.Rows) ids.push_back(row.at("id").integer());
  // The rows are sorted by id after the merge; in the order they came they would read 0, 5, 3, 1.
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 3, 5}));
  EXPECT_EQ(t.LockData, (lockData{{"t:five", 5}, {"t:kept", 8}, {"t:one", 1}, {"t:three", 3}, {"t:zero", 0}}));
  // Only t:stale goes: it has no row and no mention.
  EXPECT_EQ(t.LockPruned, 1);
  EXPECT_EQ(t.LockAdded, 2);

  // A registry table: no root, no lock.
  nativeCollectedDataset registry;
  // The dataset's name differs from the target "itemprops", so the match is made through the
  // output name less its .2da. The error then gives both the target as written and the dataset's
  // full name.
  registry.Dataset.Kind = "plain";
  registry.Dataset.Name = "itemprops/registry/itemprops";
  registry.Dataset.OutputName = "itemprops.2da";
  std::vector<nativeCollectedDataset> withRegistry{Source(R"({"itemprops":{"key":"itemprop:x"}})"), registry};
  auto refused = mergeExpansionData(std::move(withRegistry));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "expansion into itemprops: target dataset itemprops/registry/itemprops has no lockfile");
}

TEST(MergeExpansionData, PrunesTheLockAsOverAllRows) {
  // The target's own rows share t:dup, out of id order: the lock takes the
  // id of the row sorting last. t:held has a stale lock id. Of the lock's
  // row-less keys, t:kept is mentioned and stays, t:retired is retired,
  // t:stale unmentioned; t:taken gets a row from the merge, t:beside is a
  // row of the neighbour sharing the lockfile.
  testkit::TempDir dir;
  dir.Write("src/data/t/base.json", R"({"rows":[{"Label":"t:kept"},{"Label":"t:retired"}]})");
  std::vector<nativeCollectedDataset> datasets{
      Source(R"({"t":[{"key":"t:taken"},{"key":"t:new"}]})"),
      Target(dir, "t", {Row(5, "t:dup"), Row(2, "t:dup"), Row(3, "t:held")},
             {{"t:held", 9}, {"t:kept", 10}, {"t:retired", 11}, {"t:stale", 12}, {"t:taken", 13}, {"t:beside", 14}}),
      Target(dir, "u", {Row(0, "t:beside")}, {}),
  };
  // A retired key is pruned even though base.json mentions it, which sets it apart from t:kept.
  datasets[1].RetiredKeys = {"t:retired"};
  // Sharing the lock path is what protects t:beside: its row is in u, but its entry stands in t's
  // lock.
  datasets[2].Dataset.LockPath = datasets[1].Dataset.LockPath;
  auto merged = mergeExpansionData(std::move(datasets));
  ASSERT_TRUE(merged) << merged.error().text();
  const nativeCollectedDataset& t = (*merged)[1];
  std::vector<std::string> rows;
  for (const auto& row : t.Rows) rows.push_back(JSON(Value(row)));
  // t:taken gets its row at the locked id 13, t:new the lowest free id 0, and both t:dup rows stay
  // in the table.
  EXPECT_EQ(rows, (std::vector<std::string>{R"({"id":0,"key":"t:new"})", R"({"id":2,"key":"t:dup"})",
                                            R"({"id":3,"key":"t:held"})", R"({"id":5,"key":"t:dup"})",
                                            R"({"id":13,"key":"t:taken"})"}));
  // Ids from rows win over stale lock ids, so t:held goes from 9 to 3. t:beside keeps 14 although
  // its row in u has id 0, because only t's own rows correct t's lock.
  EXPECT_EQ(t.LockData, (lockData{{"t:beside", 14}, {"t:dup", 5}, {"t:held", 3}, {"t:kept", 10}, {"t:new", 0},
                                  {"t:taken", 13}}));
  EXPECT_EQ(t.LockPruned, 2);
  // Only keys given an id by an injection count, here t:new. t:dup is also new to the lock, but
  // enters it from the target's own rows.
  EXPECT_EQ(t.LockAdded, 1);
  EXPECT_TRUE(t.LockModified);
}

// A source dataset of `n` rows, row i injecting "a:<i>" into a and "b:<i>"
// into b, with the fields of `planted` (row -> members) laid over its row.
nativeCollectedDataset ManySources(int n, const std::map<int, std::string>& planted) {
  nativeCollectedDataset d;
  d.Dataset.Kind = "plain";
  d.Dataset.Name = "source";
  d.Dataset.OutputName = "source.2da";
  d.Columns = {"Field"};
  for (int i = 0; i < n; ++i) {
    const std::string num = std::to_string(i);
    // Target a is given a single object and b a list of one, so both forms of data pass through
    // the merge.
    Value::Object row = Obj(R"({"Field":{"value":"v)" + num + R"(","data":{"a":{"key":"a:)" + num +
                            R"("},"b":[{"key":"b:)" + num + R"("}]}}})");
    // A planted member replaces the whole member of that name, so a planted Field also drops the
    // row's usual injections into a and b; other names are added beside it.
    if (auto it = planted.find(i); it != planted.end()) {
      for (auto& [field, value] : Obj(it->second)) row.insert_or_assign(field, std::move(value));
    }
    // Set after the planting, so the id is the row's position whatever was planted. The rows have
    // no key, which is why errors name them as source:id:300.
    row["id"] = i;
    d.Rows.push_back(std::move(row));
  }
  return d;
}

TEST(MergeExpansionData, ManySourcesKeepTheirOrder) {
  // Enough rows that the sources are taken apart in several parts: the
  // injected rows still get their ids in source order.
  constexpr int kRows = 700;
  testkit::TempDir dir;
  // b already holds id 0, so its injected rows run one ahead of the source: row i becomes id i in
  // a and i + 1 in b. Mixing up the two targets' counters would show at the first row.
  std::vector<nativeCollectedDataset> datasets{ManySources(kRows, {}), Target(dir, "a", {}, {}),
                                               Target(dir, "b", {Row(0, "b:held")}, {{"b:held", 0}})};
  auto merged = mergeExpansionData(std::move(datasets));
  ASSERT_TRUE(merged) << merged.error().text();
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(JSON(Value((*merged)[0].Rows[i])), R"({"Field":"v)" + n + R"(","id":)" + n + "}");
    ASSERT_EQ(JSON(Value((*merged)[1].Rows[i])), R"({"id":)" + n + R"(,"key":"a:)" + n + R"("})");
    ASSERT_EQ(JSON(Value((*merged)[2].Rows[i + 1])), R"({"id":)" + std::to_string(i + 1) + R"(,"key":"b:)" + n + R"("})");
    ASSERT_EQ((*merged)[1].LockData.at("a:" + n), i);
  }
  EXPECT_EQ((*merged)[1].LockAdded, kRows);
  // b:held was in the lock before and is not counted.
  EXPECT_EQ((*merged)[2].LockAdded, kRows);
}

TEST(MergeExpansionData, FirstFailureInSourceOrder) {
  // Faults planted in rows far apart, in both targets and in the expansion
  // values themselves: the one met first going through the sources in row
  // and field order is reported, whichever target or part finds it.
  const std::string missingKeyInB = R"({"Field":{"value":"v","data":{"b":{"Label":"x"}}}})";
  // Clashes with the row a:five that target a is given below.
  const std::string heldIdInA = R"({"Field":{"value":"v","data":{"a":{"key":"a:x","id":5}}}})";
  const std::string badValue = R"({"Field":{"value":[1],"data":{}}})";
  // The list is empty, so the target's name alone is enough to fail, with no row to inject. The
  // same holds for the target r, which has no lock.
  const std::string unknownTarget = R"({"Field":{"value":"v","data":{"nope":[]}}})";
  const std::string noRegistryLock = R"({"Field":{"value":"v","data":{"r":[]}}})";
  // Field order within a row: "A" before "Field".
  const std::string badValueBeforeInjection = R"({"A":{"value":{},"data":{}},"Field":{"value":"v","data":{"b":{}}}})";
  const std::string injectionBeforeBadValue = R"({"Field":{"value":"v","data":{"b":{}}},"Z":{"value":{},"data":{}}})";
  const std::string bMissingKey = "expansion into b: injected rows must specify key";
  const std::string aHeldID = "expansion into a: row id 5 already exists";
  const std::string valueError = "dataset source: row %s field %s: expansion value must be text, a number, a boolean or null";
  struct Case {
    std::string name;
    std::map<int, std::string> planted;
    std::string want;
  };
  // In the first case b's fault is in row 10, a's in row 400 and the bad value in row 650, so b's
  // error is expected; without row 10 it is a's. Swapping the kinds of fault between early and
  // late rows shows that no kind takes precedence over another.
  const std::vector<Case> cases{
      {"target b early, a later, a bad value last", {{10, missingKeyInB}, {400, heldIdInA}, {650, badValue}}, bMissingKey},
      {"target a before a bad value", {{400, heldIdInA}, {650, badValue}}, aHeldID},
      {"a bad value before target a", {{300, badValue}, {400, heldIdInA}}, base::Sprintf(valueError, "source:id:300", "Field")},
      {"an unknown target before a failing one", {{5, unknownTarget}, {6, missingKeyInB}},
       "expansion targets unknown dataset \"nope\""},
      {"a target without a lock, reached first", {{3, noRegistryLock}, {600, missingKeyInB}},
       "expansion into r: target dataset r has no lockfile"},
      {"a bad value in an earlier field", {{20, badValueBeforeInjection}}, base::Sprintf(valueError, "source:id:20", "A")},
      {"an injection in an earlier field", {{20, injectionBeforeBadValue}}, bMissingKey},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    // Built anew for each case, because the merge takes the datasets by move.
    std::vector<nativeCollectedDataset> datasets{ManySources(700, c.planted), Target(dir, "a", {Row(5, "a:five")}, {}),
                                                 Target(dir, "b", {}, {}), nativeCollectedDataset{}};
    datasets[3].Dataset.Kind = "plain";
    datasets[3].Dataset.Name = "r";
    datasets[3].Dataset.OutputName = "r.2da";
    auto merged = mergeExpansionData(std::move(datasets));
    ASSERT_FALSE(merged) << c.name;
    EXPECT_EQ(merged.error().text(), c.want) << c.name;
  }
}

// Label has a value but no data, so it is not an expansion and stays an object. With no expansion
// present the merge also leaves the lock alone, although t:zero has no entry in it.
TEST(MergeExpansionData, WithoutSourcesNothingChanges) {
  testkit::TempDir dir;
  std::vector<nativeCollectedDataset> datasets{Target(dir, "t", {Obj(R"({"key":"t:zero","Label":{"value":1}})")}, {})};
  auto merged = mergeExpansionData(datasets);
  ASSERT_TRUE(merged);
  EXPECT_EQ(JSON(Value((*merged)[0].Rows[0])), R"({"Label":{"value":1},"key":"t:zero"})");
  EXPECT_FALSE((*merged)[0].LockModified);
}

}  // namespace
}  // namespace kilncraft::topdata
