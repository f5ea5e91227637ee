// Autogen consumers in the compile: targeting, optional consumers without
// a manifest, the rows they add, and one metadata request per release in a
// whole `topdata build`.
#include "topdata/autogen/internal/consumers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "topdata/autogen/belt_fixture.hpp"
#include "topdata/autogen/release_fixture.hpp"
#include "topdata/driver/project_fixture.hpp"
#include "topdata/package/package.hpp"

namespace kilncraft::topdata {
namespace {

using fixture::ReleaseServer;
using testing::Lines;
using testing::MTime;
using testing::SetMTime;
using testing::TopdataProject;
using testkit::Slurp;

// A dataset with one row of its own and the columns a generated effect row needs; Imp_HeadCon_Node
// is the one that receives the model name.
const std::string kVFX = R"({"columns":["Label","Type_FD","OrientWithGround","OrientWithObject","Imp_HeadCon_Node"],)"
                         R"("rows":[{"key":"visualeffects:base","Label":"base"}]})";

// A project whose consumers are `consumers` (YAML list items).
struct ConsumerProject : TopdataProject {
  // The items are appended right below the consumers key, so they must be indented as list items
  // there and end in a newline. Both datasets the tests aim at are written whatever the consumers
  // are, which lets one project serve either mode.
  explicit ConsumerProject(const std::string& consumers)
      : TopdataProject(testing::TopdataYAML("topdata") + "autogen:\n  consumers:\n" + consumers) {
    Put("data/parts/belt.json", fixture::kBeltDataset);
    Put("data/visualeffects.json", kVFX);
    Put("base_dialog.json", R"({"entries":{}})");
  }
};

// Stands in for the collecting step of a compile, so applyAutogenConsumers can be called on its
// own. Lock path and lock data stay empty unless a test fills them in.
nativeCollectedDataset CollectedDataset(const std::string& name, std::vector<Value::Object> rows = {}) {
  nativeCollectedDataset d;
  d.Dataset.Name = name;
  d.Rows = std::move(rows);
  return d;
}

class ConsumersTest : public ::testing::Test {
 protected:
  // Must stay above env: members are initialised in the order they are declared, and the
  // initialiser of env asks this server for its address.
  ReleaseServer server;
  // The environment the projects' settings read (nothing else is set).
  base::EnvLookup env =
      base::MapEnv({{"DKH_ASSETS_SERVER_URL", server.api.url()}, {"DKH_ASSETS_REPO", "org/dkh-assets"}});
};

TEST_F(ConsumersTest, TargetingAndModes) {
  ConsumerProject p(
      "    - {id: vfx, dataset: visualeffects, mode: accessory_visualeffects, manifest: {release_tag: v1, asset_name: "
      "a.json, cache_name: a.json}}\n");
  // The consumer names visualeffects, which is neither of these, so both datasets must come back
  // and no request may be made.
  const std::vector<nativeCollectedDataset> none{CollectedDataset("feat"),
                                                 CollectedDataset("parts/belt", {{{"id", 0}, {"key", "k"}}})};
  // Nothing targeted: the manifest is never asked for.
  auto r = applyAutogenConsumers(p.Load(env), none, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->size(), 2U);
  EXPECT_EQ(server.api.Requests().size(), 0U);
  // Without a Dataset the mode alone decides, here by the parts/ name. The mode is compared as it
  // stands, so a leading blank is enough to miss.
  EXPECT_TRUE(autogenConsumerTargetsDataset(CollectedDataset("parts/belt"), {.Mode = "parts_rows"}));
  EXPECT_FALSE(autogenConsumerTargetsDataset(CollectedDataset("parts/belt"), {.Mode = " parts_rows"}));
  EXPECT_TRUE(autogenConsumerTargetsDataset(CollectedDataset("cachedmodels"), {.Mode = "cachedmodels_rows"}));
  // A matching dataset name does not help when the mode is unknown.
  EXPECT_FALSE(
      autogenConsumerTargetsDataset(CollectedDataset("visualeffects"), {.Dataset = "visualeffects", .Mode = "x"}));

  // Parts rows from a manifest file: part categories and positive ids only.
  p.Write("m.json", R"({"id":"parts","entries":[{"group":"belt","row_id":2},{"group":"belt","row_id":0},)"
                    R"({"group":"cloak","row_id":5},{"group":"chest","row_id":3}]})");
  // Load reads the configuration again on each call, so rewriting the file is enough to give the
  // same project another consumer.
  p.Write("modbench.yaml", testing::TopdataYAML("topdata") +
                               "autogen:\n  consumers:\n    - {id: parts, producer: parts, mode: parts_rows, "
                               "manifest_file: m.json}\n");
  r = applyAutogenConsumers(p.Load(env), {CollectedDataset("parts/belt", {{{"id", 0}}})}, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  // The row with id 0 was there before, and of the four entries only belt with row_id 2 is added:
  // belt 0 is not positive, and cloak and chest are not for parts/belt. The new row comes after
  // the existing one.
  ASSERT_EQ((*r)[0].Rows.size(), 2U);
  EXPECT_EQ((*r)[0].Rows[1].at("id"), Value(int64_t{2}));

  // A targeted consumer of a mode the compile does not serve.
  p.Write("modbench.yaml", testing::TopdataYAML("topdata") +
                               "autogen:\n  consumers:\n    - {id: models, producer: parts, mode: cachedmodels_rows, "
                               "manifest_file: m.json}\n");
  // Targeting accepts this mode, as checked above, so the consumer is not passed over quietly:
  // applying it has to fail.
  r = applyAutogenConsumers(p.Load(env), {CollectedDataset("cachedmodels")}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unsupported autogen consumer mode \"cachedmodels_rows\"");
}

TEST_F(ConsumersTest, OptionalConsumersWithoutManifestKeepTheirLockEntries) {
  const std::string consumer =
      "    - {id: vfx, dataset: visualeffects, mode: accessory_visualeffects,%OPT% manifest: {release_tag: v1, "
      "asset_name: a.json, cache_name: a.json}}\n";
  // The 5 is the length of %OPT%. Each call makes a separate project, so the strict and the
  // optional one share no files.
  auto project = [&](const std::string& opt) {
    std::string c = consumer;
    c.replace(c.find("%OPT%"), 5, opt);
    return ConsumerProject(c);
  };
  // The release exists but has no assets, which makes the manifest unavailable without any failure
  // of the server.
  server.SetRelease(ReleaseServer::ReleasePath("org", "dkh-assets", "v1"), {});

  ConsumerProject strict = project("");
  auto r = applyAutogenConsumers(strict.Load(env), {CollectedDataset("visualeffects")}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "autogen manifest unavailable: autogen manifest asset a.json not found in release "
                              "org/dkh-assets:v1");

  ConsumerProject optional = project(" optional: true,");
  // Three entries on disk: two below head_accessories/ and one below other/. The dataset made next
  // holds only y in memory, so hat01 can reach the result only by being read from this file.
  const std::string lockPath = optional.Put("data/lock.json",
                                            R"({"visualeffects:head_accessories/hats/vfx_hat01.mdl": 5,)"
                                            R"("visualeffects:other/x.mdl": 6, "visualeffects:head_accessories/y": 7})");
  nativeCollectedDataset vfx = CollectedDataset("visualeffects");
  vfx.Dataset.LockPath = lockPath;
  vfx.LockData = {{"visualeffects:head_accessories/y", 7}};
  // Has the same lock file but is not targeted, so nothing may be read into it.
  nativeCollectedDataset other = CollectedDataset("feat");
  other.Dataset.LockPath = lockPath;
  Lines lines;
  r = applyAutogenConsumers(optional.Load(env), {vfx, other}, lines.func());
  ASSERT_TRUE(r) << r.error().text();
  // One line for the one targeted dataset; the strict project's error text appears in it whole, as
  // the reason.
  EXPECT_EQ(lines.lines, std::vector<std::string>{
                             "Autogen consumer vfx: released manifest unavailable (autogen manifest unavailable: "
                             "autogen manifest asset a.json not found in release org/dkh-assets:v1); preserving "
                             "existing lock entries, generating no new rows"});
  // hat01 comes back from the file with its 5 and y keeps its 7. The entry below other/ is left
  // out, because only those below head_accessories/ are preserved.
  EXPECT_EQ((*r)[0].LockData, (lockData{{"visualeffects:head_accessories/hats/vfx_hat01.mdl", 5},
                                        {"visualeffects:head_accessories/y", 7}}));
  EXPECT_TRUE((*r)[0].LockModified);  // the file still holds other/x
  EXPECT_TRUE((*r)[1].LockData.empty());
  EXPECT_TRUE((*r)[0].Rows.empty());

  // Only unavailable manifests are tolerated.
  optional.Write("x.json", R"({"id":"x","entries":[]})");
  // Here the manifest can be read but declares x where the producer is vfx. That is an error in
  // spite of optional: true, where a missing asset was only reported.
  ConsumerProject wrongID(
      "    - {id: vfx, producer: vfx, dataset: visualeffects, mode: accessory_visualeffects, optional: true, "
      "manifest_file: x.json}\n");
  wrongID.Write("x.json", R"({"id":"x","entries":[]})");
  r = applyAutogenConsumers(wrongID.Load(env), {CollectedDataset("visualeffects")}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "autogen manifest file " + wrongID("x.json") + " declared id \"x\", expected \"vfx\"");
}

// A manifest entry whose model name cannot be a resref never reaches a
// row: it fails the compile, or an optional consumer skips it with a line.
// An entry that makes no row is not looked at.
TEST_F(ConsumersTest, ModelNamesMustBeResRefs) {
  // 4 + 40 = 44 bytes, well over the limit of 16.
  const std::string longStem = "vfx_" + std::string(40, 'a');
  // One good entry, one too long, one with a blank inside, and one outside head_accessories whose
  // bad name must not matter. The blanks around " vfx_hat 02 " are trimmed before the check, so
  // the message shows the name without them and faults only the inner blank.
  const std::string manifest =
      R"({"id":"vfx","entries":[{"source":"head_accessories/hats/vfx_hat01.mdl","model_stem":"vfx_hat01"},)"
      R"({"source":"head_accessories/hats/long.mdl","model_stem":")" + longStem + R"("},)"
      R"({"source":"head_accessories/hats/vfx_hat 02.mdl","model_stem":" vfx_hat 02 "},)"
      R"({"source":"other/x y.mdl","model_stem":"x y"}]})";
  auto consumer = [](const std::string& opt) {
    return "    - {id: vfx, producer: vfx, dataset: visualeffects, mode: accessory_visualeffects," + opt +
           " manifest_file: m.json}\n";
  };
  const std::string longFault = "manifest entry \"head_accessories/hats/long.mdl\": model name \"" + longStem +
                                "\" is not a valid resref (more than 16 bytes)";
  const std::string blankFault = "manifest entry \"head_accessories/hats/vfx_hat 02.mdl\": model name \"vfx_hat "
                                 "02\" is not a valid resref (holds a blank)";

  // Without optional the compile stops at the first bad entry in manifest order, so only the long
  // name is reported and the one with the blank is not.
  ConsumerProject strict(consumer(""));
  strict.Write("m.json", manifest);
  auto r = applyAutogenConsumers(strict.Load(env), {CollectedDataset("visualeffects")}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "autogen consumer vfx: " + longFault);

  ConsumerProject optional(consumer(" optional: true,"));
  optional.Write("m.json", manifest);
  Lines lines;
  r = applyAutogenConsumers(optional.Load(env), {CollectedDataset("visualeffects")}, lines.func());
  ASSERT_TRUE(r) << r.error().text();
  // The two bad entries account for the last two lines, in manifest order. There is none for
  // other/x y, since that entry makes no row.
  ASSERT_EQ(lines.lines.size(), 3U);
  EXPECT_EQ(lines.lines[1], "Autogen consumer vfx: skipping " + longFault);
  EXPECT_EQ(lines.lines[2], "Autogen consumer vfx: skipping " + blankFault);
  ASSERT_EQ((*r)[0].Rows.size(), 1U);
  EXPECT_EQ((*r)[0].Rows[0].at("Imp_HeadCon_Node"), Value("vfx_hat01"));
  // The dataset started without rows, so the good entry gets id 0. Skipped entries must not take
  // an id or leave a lock entry.
  EXPECT_EQ((*r)[0].LockData, (lockData{{"visualeffects:head_accessories/hats/vfx_hat01.mdl", 0}}));

  // The rule itself, at its edges.
  struct Case {
    // An empty fault means the name is accepted. The others are the words that stand in brackets
    // in the messages above.
    std::string name, fault;
  } cases[] = {
      {std::string(16, 'a'), ""},
      {std::string(17, 'a'), "more than 16 bytes"},
      {"caf\xC3\xA9", ""},
      // Nine letters of two bytes each: 18 bytes.
      {[] { std::string s; for (int i = 0; i < 9; ++i) s += "\xC3\xA9"; return s; }(), "more than 16 bytes"},
      {"..", "unsafe resource name"},
      {".", "unsafe resource name"},
      {"a\tb", "unsafe resource name"},
      {"a\"b", "holds a double quote"},
      {"a/b", "unsafe resource name"},
      {"a\\b", "unsafe resource name"},
  };
  // The limit counts bytes, not letters: 16 pass and 17 do not. The accented name is 5 bytes long
  // and passes, so bytes outside ASCII are no fault in themselves.
  for (const auto& c : cases) EXPECT_EQ(autogenModelNameFault(c.name), c.fault) << c.name;
}

TEST_F(ConsumersTest, ABuildAsksEachReleaseOnce) {
  // Each consumer has a release of its own, v1 and v2, so the requests for each can be counted
  // apart.
  ConsumerProject p(
      "    - {id: parts, producer: parts, dataset: parts/belt, mode: parts_rows, root: part, include: [\"**/*.mdl\"],\n"
      "       derive: {kind: trailing_numeric_suffix}, manifest: {release_tag: v1, asset_name: p.json, cache_name: "
      "p.json}}\n"
      "    - {id: vfx, producer: vfx, dataset: visualeffects, mode: accessory_visualeffects, root: vfx, include: "
      "[\"**/*.mdl\"],\n"
      "       derive: {kind: model_stem, group_from: first_path_segment}, manifest: {release_tag: v2, asset_name: "
      "v.json, cache_name: v.json}}\n");
  server.downloads.PutFile("/p.json", R"({"id":"parts","entries":[{"group":"belt","row_id":2}]})");
  server.downloads.PutFile(
      "/v.json",
      R"({"id":"vfx","entries":[{"source":"head_accessories/hats/vfx_hat01.mdl","group":"head_accessories",)"
      R"("subgroup":"hats","category":"hats","model_stem":"vfx_hat01"}]})");
  const std::string v1 = ReleaseServer::ReleasePath("org", "dkh-assets", "v1");
  const std::string v2 = ReleaseServer::ReleasePath("org", "dkh-assets", "v2");
  // The address is in the first of the two address fields here; the release in the command line
  // tests uses the second, and both must work.
  server.SetRelease(v1, {{"p.json", server.downloads.url() + "/p.json", "", "2024-01-01T00:00:00Z"}});
  server.SetRelease(v2, {{"v.json", server.downloads.url() + "/v.json", "", "2024-01-01T00:00:00Z"}});
  const project::Project proj = p.Load(env);
  // This first build fills both caches. The steps below expect no download and so depend on it
  // having run.
  auto built = BuildAndPackageWithOptions(proj, {});
  ASSERT_TRUE(built) << built.error().text();
  // The label is made of group, subgroup and the model stem without its vfx_ prefix. The source
  // path has vfx_hat01 after the last slash, so it could not satisfy this search by accident.
  EXPECT_NE(Slurp(p.Out("2da/visualeffects.2da")).find("head_accessories/hats/hat01"), std::string::npos);
  // The newlines at both ends make this match a whole row, the one the manifest's row_id 2 adds.
  EXPECT_NE(Slurp(p.Out("2da/belt.2da")).find("\n2\t0\t0.00\t0\n"), std::string::npos);

  struct Step {
    std::string name;
    // Returns nothing because ASSERT_TRUE can only be used in a function without a result. A
    // failure there leaves the lambda, not the test.
    std::function<void()> change;
    std::string mode;
  };
  // The steps build on each other: each ends with a build that brings the outputs up to date, so
  // the next one's change is the only reason for work. A missing package alone already gives the
  // mode native.
  const std::vector<Step> steps{
      {"current", [] {}, "incremental-noop"},
      {"package missing", [&] { ASSERT_TRUE(base::RemoveAll(proj.TopDataPackageHAKPath())); }, "native"},
      {"source changed",
       [&] { SetMTime(p.Source("data/parts/belt.json"), MTime(p.Out("2da/belt.2da")) + 1000000000); }, "native"},
  };
  for (const Step& s : steps) {
    s.change();
    server.Clear();
    auto r = BuildAndPackageWithOptions(proj, {});
    ASSERT_TRUE(r) << s.name << ": " << r.error().text();
    EXPECT_EQ(r->Mode, s.mode) << s.name;
    // One request is due even when nothing is rebuilt, because only the release can tell whether
    // its asset has changed. A second would mean that the up-to-date checks and the compile no
    // longer share the answer.
    EXPECT_EQ(server.api.Count("GET", v1), 1U) << s.name;
    EXPECT_EQ(server.api.Count("GET", v2), 1U) << s.name;
    EXPECT_EQ(server.downloads.Requests().size(), 0U) << s.name;
  }
}

}  // namespace
}  // namespace kilncraft::topdata
