/*
 * Covers builds driven by a source manifest, where asset bytes come from a store addressed by
 * SHA-256 instead of the project's asset directory. The first tests check the parts alone: path
 * rules, manifest validation, blob paths and detection of such a manifest. The fixture then puts
 * the same bytes in a project and in a store, writes manifest JSON that points at them, and runs
 * the whole build. Those tests compare archives, the written build manifest and exact error texts,
 * and look at the disk after a refusal to see what was left there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/digest.hpp"
#include "buildinfo/buildinfo.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/source_manifest.hpp"
#include "pipeline_test_util.hpp"

namespace kilncraft::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::ScratchProject;
using testing::Slurp;
using testing::TempDir;

const std::string kSum = std::string(64, 'a');

// A manifest that passes validation and serves as the starting point for the failing cases. Its
// builder id must equal the running builder's, and HAKs and AssetSources must name the same two
// assets, since a gap on either side is refused.
SourceBuildManifest valid() {
  SourceBuildManifest m;
  m.Schema = 1;
  m.BuilderID = buildinfo::String();
  m.ModuleHAKs = {"core"};
  SourceManifestHAK h;
  h.Name = "core";
  h.Group = "core";
  h.Assets = {"models/a.mdl", "t/b.tga"};
  m.HAKs = {h};
  m.AssetSources["models/a.mdl"] = {kSum, 3};
  m.AssetSources["t/b.tga"] = {kSum, 4};
  return m;
}

TEST(SourceManifestTest, LogicalPaths) {
  // Dots are refused only when they make up a whole path segment. "a..b" and "..a" are ordinary
  // names, while "..", "." and empty segments, as in "a//b.tga" or "a/", are not.
  for (std::string ok : {"a.tga", "models/a.mdl", "a..b/c.tga", "..a/b"}) EXPECT_TRUE(validLogicalAssetPath(ok)) << ok;
  for (std::string bad : {"", "/a.tga", "a/../b.tga", "./a.tga", "a//b.tga", "a/", ".", "..", "../a", "a\\b.tga",
                          "a/./b"}) {
    EXPECT_FALSE(validLogicalAssetPath(bad)) << bad;
  }
}

TEST(SourceManifestTest, ValidationOrderAndMessages) {
  struct Case {
    std::function<void(SourceBuildManifest&)> change;
    std::string want;
  } cases[] = {
      {[](SourceBuildManifest& m) {
         // Three faults at once, to show that the schema is judged before anything else. Later
         // cases depend on order too: "a/../x.tga" and "/abs.tga" would also fail the cross-check
         // between HAKs and AssetSources, but the path error comes first.
         m.Schema = 2;
         m.BuilderID = "x";
         m.ModuleHAKs.clear();
       },
       "unsupported source manifest schema 2"},
      {[](SourceBuildManifest& m) { m.BuilderID = "kilncraft other"; },
       "source manifest builder_id \"kilncraft other\" does not match builder \"" + buildinfo::String() + "\""},
      {[](SourceBuildManifest& m) { m.ModuleHAKs.clear(); }, "source manifest module_haks is empty"},
      {[](SourceBuildManifest& m) { m.HAKs[0].Name = "  "; }, "source manifest hak has empty name"},
      {[](SourceBuildManifest& m) { m.HAKs[0].Name = "../core"; }, "source manifest hak has unsafe name \"../core\""},
      {[](SourceBuildManifest& m) { m.HAKs[0].Assets.push_back("a/../x.tga"); },
       "source manifest hak core has invalid asset path \"a/../x.tga\""},
      {[](SourceBuildManifest& m) { m.HAKs.push_back(m.HAKs[0]); },
       "source manifest asset \"models/a.mdl\" referenced by more than one hak"},
      {[](SourceBuildManifest& m) { m.HAKs[0].Assets.push_back("x.tga"); },
       "source manifest hak core asset \"x.tga\" has no asset_sources entry"},
      {[](SourceBuildManifest& m) { m.AssetSources["t/b.tga"].SHA256 = std::string(64, 'A'); },
       "source manifest asset \"t/b.tga\" has invalid sha256 \"" + std::string(64, 'A') + "\""},
      {[](SourceBuildManifest& m) { m.AssetSources["t/b.tga"].SizeBytes = -1; },
       "source manifest asset \"t/b.tga\" has negative size -1"},
      {[](SourceBuildManifest& m) { m.AssetSources["/abs.tga"] = {kSum, 1}; },
       "source manifest asset_sources has invalid path \"/abs.tga\""},
      {[](SourceBuildManifest& m) { m.AssetSources["extra.tga"] = {kSum, 1}; },
       "source manifest asset_sources entry \"extra.tga\" is not referenced by any hak"},
  };
  // The unchanged manifest must pass; otherwise the cases below could fail for a reason they did
  // not introduce.
  EXPECT_TRUE(validateDirectSourceManifest(valid()));
  for (const auto& c : cases) {
    // Starts from a fresh copy, so a change from one case cannot reach the next.
    SourceBuildManifest m = valid();
    c.change(m);
    auto st = validateDirectSourceManifest(m);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().text(), c.want);
  }
}

TEST(SourceManifestTest, BlobPathsAndKinds) {
  // The first two pairs of hex digits become directories, here aa/aa, and the file name is still
  // the full digest.
  EXPECT_EQ(*contentAddressedBlobPath("/cas", kSum), "/cas/sha256/aa/aa/" + kSum);
  // A root made only of spaces counts as missing.
  EXPECT_EQ(contentAddressedBlobPath(" ", kSum).error().text(), "content-addressed root is required");
  // The digest is checked before it becomes part of a path, so "../x" cannot lead out of the
  // store.
  EXPECT_EQ(contentAddressedBlobPath("/cas", "../x").error().text(), "invalid content-addressed sha256 \"../x\"");

  // What counts is an object under the key, even an empty one, and the key is matched without
  // regard to case. Null, an array, a missing key or text that is not JSON all give false rather
  // than an error.
  EXPECT_TRUE(hasAssetSources(R"({"asset_sources":{}})"));
  EXPECT_TRUE(hasAssetSources(R"({"Asset_Sources":{"a":{}}})"));
  EXPECT_FALSE(hasAssetSources(R"({"asset_sources":null})"));
  EXPECT_FALSE(hasAssetSources(R"({"asset_sources":[]})"));
  EXPECT_FALSE(hasAssetSources(R"({"haks":[]})"));
  EXPECT_FALSE(hasAssetSources("not json"));
}

// A project with two assets, and the same assets in a blob store.
class DirectBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("models/a.mdl", "model bytes");
    add("textures/b.tga", "texture bytes");
  }
  // Puts the same bytes under assets/ and in the store, and appends the matching asset_sources
  // entry to the JSON text in sources. A manifest made later includes the new entry, one already
  // written does not.
  void add(const std::string& rel, const std::string& data) {
    proj.Write("assets/" + rel, data);
    const std::string sum = base::SHA256Hex(data);
    // Must follow the layout that contentAddressedBlobPath produces, or the build would not find
    // the blob.
    store.Write("sha256/" + sum.substr(0, 2) + "/" + sum.substr(2, 2) + "/" + sum, data);
    // The comma goes in front of each entry but the first, so sources can be placed between braces
    // as it stands.
    sources += (sources.empty() ? "" : ",") + std::string("\"") + rel + "\":{\"sha256\":\"" + sum +
               "\",\"size_bytes\":" + std::to_string(data.size()) + "}";
  }
  // The haks part is fixed text that lists the two assets from SetUp. A test that adds a third
  // asset must also list it in a hak, because an unreferenced source entry is refused.
  std::string manifest(const std::string& builder) const {
    return R"({"schema":1,"builder_id":")" + builder +
           R"(","module_haks":["core"],"haks":[{"name":"core","group":"core","priority":1,"max_bytes":0,)"
           R"("assets":["models/a.mdl","textures/b.tga"],"build_key":"k"}],"asset_sources":{)" +
           sources + "}}";
  }
  ScratchProject proj{testing::ProjectYAML("[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]")};
  TempDir store;
  std::string sources;
};

TEST_F(DirectBuildTest, BuildsTheSameArchiveFromBlobs) {
  auto p = proj.Load();
  ASSERT_TRUE(BuildHAKs(p));
  const std::string normal = Slurp(proj.path("build/core.hak"));
  // With the assets directory gone, the direct build can get the bytes only from the store. With
  // the build directory gone, the archive compared below cannot be a leftover.
  fs::remove_all(proj.path("build"));
  fs::remove_all(proj.path("assets"));

  proj.Write("direct.json", manifest(buildinfo::String()));
  std::vector<std::string> progress;
  // The third and fourth values are the source manifest's path and the store's root.
  BuildHAKsOptions opts{nullptr, {}, proj.path("direct.json"), store.path()};
  // The flag true writes the archives; false, used further down, only plans them.
  auto r = planOrBuildHAKs(proj.Load(), [&](std::string_view l) { progress.emplace_back(l); }, true, opts);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->HAKAssets, 2);
  EXPECT_EQ(r->PlannedHAKs, 1);
  EXPECT_EQ(r->WrittenHAKs, 1);
  EXPECT_TRUE(r->AutogenManifests.empty());
  // Byte for byte the same archive, whichever way the assets were read.
  EXPECT_EQ(Slurp(proj.path("build/core.hak")), normal);
  EXPECT_EQ(progress, (std::vector<std::string>{"Validating project...", "Collecting asset resources...",
                                                "Planning HAK chunks...", "Writing HAK archives...",
                                                "Writing HAK 1/1: core (2 assets)", "Writing HAK manifest..."}));
  auto m = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ModuleHAKs, (std::vector<std::string>{"core"}));
  // The planned size must match the real file, which ties the size formula to what the archive
  // writer puts out.
  EXPECT_EQ(m->HAKs[0].SizeBytes, static_cast<int64_t>(normal.size()));

  // A direct build removes nothing and plan-only writes only the manifest.
  proj.Write("build/unrelated.hak", "x");
  // Removes the archive from the first build, so that its absence after the plan-only run shows
  // that none was written.
  fs::remove(proj.path("build/core.hak"));
  auto plan = planOrBuildHAKs(proj.Load(), nullptr, false, opts);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->PlannedHAKs, 1);
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak")));
  EXPECT_TRUE(fs::exists(proj.path("build/unrelated.hak")));
}

// Entry names may repeat in a direct manifest, but two archives cannot share
// one file: the second would silently replace the first.
TEST_F(DirectBuildTest, RepeatedArchiveNameIsRefusedBeforeWriting) {
  std::string twice = manifest(buildinfo::String());
  const std::string one = R"("assets":["models/a.mdl","textures/b.tga"],"build_key":"k"})";
  // Splits the single entry into two, both named core, with one asset each. Each asset is still
  // referenced once, so validation passes and the refusal comes from the shared output path. The
  // search text must match manifest() exactly, because replace throws when find returns npos.
  twice.replace(twice.find(one), one.size(),
                R"("assets":["models/a.mdl"]},{"name":"core","group":"core","priority":1,"max_bytes":0,)"
                R"("assets":["textures/b.tga"]})");
  proj.Write("twice.json", twice);
  // A plan-only run must refuse as well, since it would otherwise write a manifest with two
  // entries for one file.
  for (bool write : {true, false}) {
    auto r = planOrBuildHAKs(proj.Load(), nullptr, write, {nullptr, {}, proj.path("twice.json"), store.path()});
    ASSERT_FALSE(r) << write;
    EXPECT_EQ(r.error().text(), "hak archive " + proj.path("build/core.hak") + " is planned for both core and core");
  }
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak")));
  EXPECT_FALSE(fs::exists(proj.path("build/haks.json")));
}

// What a direct manifest brings is held to the build's other outputs as
// soon as it is read: an archive named like the top package writes nothing.
TEST_F(DirectBuildTest, ArchiveNamedLikeTheTopPackageIsRefusedWhenRead) {
  // Replaces the project file with one that also has a topdata section, whose package is written
  // to build/dkh_top.hak.
  proj.Write("modbench.yaml",
             testing::ProjectYAML("[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]",
                                  "topdata: {source: td}\n"));
  std::string named = manifest(buildinfo::String());
  // The 13 is the length of "name":"core" with its quotes. The first match is the hak entry's
  // name; the group stays core.
  named.replace(named.find("\"name\":\"core\""), 13, "\"name\":\"dkh_top\"");
  proj.Write("named.json", named);
  // Stands in for a package that is already built. Its content is read again at the end to show
  // that it was not overwritten.
  proj.Write("build/dkh_top.hak", "top");
  for (bool write : {true, false}) {
    auto r = planOrBuildHAKs(proj.Load(), nullptr, write, {nullptr, {}, proj.path("named.json"), store.path()});
    ASSERT_FALSE(r) << write;
    EXPECT_EQ(r.error().text(),
              "source manifest hak \"dkh_top\" and topdata.package_hak \"dkh_top.hak\" both write build/dkh_top.hak");
  }
  EXPECT_EQ(Slurp(proj.path("build/dkh_top.hak")), "top");
  EXPECT_FALSE(fs::exists(proj.path("build/haks.json")));
}

// Every archive of a direct build is written afresh. A build that fails on
// the way leaves the manifest describing the archives on disk: the archive
// it wrote is recorded as a direct build records it, the rest as it was.
TEST_F(DirectBuildTest, FailedDirectBuildLeavesTheManifestOfTheArchivesOnDisk) {
  ASSERT_TRUE(BuildHAKs(proj.Load()));
  const std::string normal = Slurp(proj.path("build/haks.json"));
  // Written before the next add(). Afterwards sources holds a third entry that this manifest's hak
  // does not list, and validation would refuse it.
  proj.Write("one.json", manifest(buildinfo::String()));
  // The resource name has 29 characters, over the limit of 16. That limit is hit while an archive
  // is being written, so planning succeeds and the failure comes midway.
  add("textures/this_name_is_too_long_for_erf.tga", "long");
  std::string two = manifest(buildinfo::String());
  const std::string one = R"("build_key":"k"})";
  // Adds "zz" behind core. core is written first and completely, then zz fails.
  two.replace(two.find(one), one.size(),
              one + R"(,{"name":"zz","group":"zz","priority":2,"assets":["textures/this_name_is_too_long_for_erf.tga"]})");
  proj.Write("two.json", two);
  auto r = planOrBuildHAKs(proj.Load(), nullptr, true, {nullptr, {}, proj.path("two.json"), store.path()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "write hak archive: resource \"this_name_is_too_long_for_erf\" exceeds 16-byte resref limit");
  // Read before the next build, which overwrites haks.json.
  auto left = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  ASSERT_TRUE(left) << left.error().text();
  ASSERT_EQ(left->HAKs.size(), 1u) << Slurp(proj.path("build/haks.json"));

  // A complete direct build of core alone supplies the entry that the failed build should have
  // recorded.
  auto built = planOrBuildHAKs(proj.Load(), nullptr, true, {nullptr, {}, proj.path("one.json"), store.path()});
  ASSERT_TRUE(built) << built.error().text();
  auto direct = decodeBuildManifest(Slurp(proj.path("build/haks.json")));
  ASSERT_TRUE(direct);
  ASSERT_EQ(direct->HAKs.size(), 1u);
  // Whole entries are compared, so the hash and size recorded after the failure must be those of a
  // direct build.
  EXPECT_EQ(left->HAKs[0], direct->HAKs[0]);
  EXPECT_NE(Slurp(proj.path("build/haks.json")), normal) << "the direct build records its own content ids";
}

TEST_F(DirectBuildTest, Refusals) {
  auto p = proj.Load();
  proj.Write("direct.json", manifest(buildinfo::String()));
  // An empty root is refused even though the manifest itself is valid.
  auto noRoot = planOrBuildHAKs(p, nullptr, true, {nullptr, {}, proj.path("direct.json"), ""});
  ASSERT_FALSE(noRoot);
  EXPECT_EQ(noRoot.error().text(), "content-addressed source manifest requires --content-addressed-root");

  // Position 10 is the digit after {"schema": and becomes 2. The builder id "x" is wrong as well,
  // but the schema is reported first.
  proj.Write("schema.json", manifest("x").replace(10, 1, "2"));
  auto schema = planOrBuildHAKs(p, nullptr, true, {nullptr, {}, proj.path("schema.json"), store.path()});
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().text(), "unsupported source manifest schema 2");

  proj.Write("other.json", manifest("kilncraft other"));
  EXPECT_FALSE(planOrBuildHAKs(p, nullptr, true, {nullptr, {}, proj.path("other.json"), store.path()}));

  const std::string sum = base::SHA256Hex("texture bytes");
  const std::string blob = store("sha256/" + sum.substr(0, 2) + "/" + sum.substr(2, 2) + "/" + sum);
  // Write takes a path relative to the store, so the root and the separator after it are cut off.
  // The new content has 14 bytes where the manifest promises 13.
  store.Write(blob.substr(store.path().size() + 1), "texture bytes!");
  auto size = planOrBuildHAKs(p, nullptr, true, {nullptr, {}, proj.path("direct.json"), store.path()});
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().text(), "source blob size mismatch for textures/b.tga: expected 13, got 14");

  // Right size, wrong bytes: caught while streaming, nothing published.
  store.Write(blob.substr(store.path().size() + 1), "texture BYTES");
  auto corrupt = planOrBuildHAKs(p, nullptr, true, {nullptr, {}, proj.path("direct.json"), store.path()});
  ASSERT_FALSE(corrupt);
  EXPECT_NE(corrupt.error().text().find("sha256 mismatch"), std::string::npos) << corrupt.error().text();
  // None of the refused builds in this test may leave an archive behind.
  EXPECT_FALSE(fs::exists(proj.path("build/core.hak")));

  fs::remove(blob);
  auto missing = planOrBuildHAKs(p, nullptr, true, {nullptr, {}, proj.path("direct.json"), store.path()});
  ASSERT_FALSE(missing);
  // Only the beginning is compared, so the test does not depend on how the rest of the message is
  // worded.
  EXPECT_TRUE(missing.error().text().starts_with("missing source blob for textures/b.tga: ")) << missing.error().text();
}

}  // namespace
}  // namespace kilncraft::pipeline
