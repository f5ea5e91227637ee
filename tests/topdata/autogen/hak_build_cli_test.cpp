// `kilncraft hak build` writes the autogen producers' manifests, through the
// built program in a scratch git checkout.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "topdata/autogen/produced_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::Outcome;
using testkit::TempDir;

// %ROOT% is filled in by writeConfig. The indentation matters, as the text is appended directly
// below the producers key.
const std::string kProducer =
    "  - {id: vfx, root: %ROOT%, include: [\"**/*.mdl\"],\n"
    "     derive: {kind: trailing_numeric_suffix, group_from: first_path_segment},\n"
    "     manifest: {release_tag: v1, asset_name: vfx_manifest.json, cache_name: vfx.json},\n"
    "     accessory_visualeffects: {delimiter: \"-\", groups: {head_accessories: {prefix: hfx}}}}\n";

// Each test gets its own folder, which is not a git checkout until initRepo is called. SetUp
// leaves a project that builds, and a test breaks or extends it from there.
class HAKBuildAutogenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeConfig("vfx", "  assets: assets\n");
    dir.Write("assets/tex/alpha.tga", "texture");
    fixture::WriteProducerTree(dir);
    std::filesystem::create_directories(dir("src"));
  }
  // The 6 is the length of %ROOT%. The assets argument is a whole YAML line with its indentation
  // and line break, or empty to leave paths.assets out.
  void writeConfig(const std::string& root, const std::string& assets) {
    std::string producer = kProducer;
    producer.replace(producer.find("%ROOT%"), 6, root);
    dir.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n" + assets +
                                   "  build: build\nhaks: [{name: core, priority: 1, include: [\"**\"]}]\n"
                                   "autogen:\n  producers:\n" +
                                   producer);
  }
  // Gives the build a commit to name and an origin address, whose end owner/proj is the repository
  // name expected in the manifest. Call it after the tree is written, since it commits what is
  // there.
  void initRepo() {
    testkit::GitInit(dir.path());
    dir.Write(".gitignore", "build/\n");
    testkit::Git(dir.path(), {"add", "-A"});
    testkit::Git(dir.path(), {"commit", "-q", "-m", "init"});
    testkit::Git(dir.path(), {"remote", "add", "origin", "git@git.example.invalid:owner/proj.git"});
  }
  // The git settings of the user and the system are shut out. The ceiling is the parent of the
  // scratch folder, so git does not search above it: without that, a checkout around the temporary
  // folder would be found and its commit written to the manifest.
  Outcome run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"hak", "build"});
    return testkit::RunProgram(args, {.dir = dir.path(),
                                      .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"},
                                                 {"DKH_BUILD_HAKS_KEEP_EXISTING", ""},
                                                 {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                                 {"GIT_CONFIG_NOSYSTEM", "1"},
                                                 {"GIT_CEILING_DIRECTORIES", base::path::Dir(dir.path())}}});
  }
  std::string manifest() const { return testkit::Slurp(dir("build/vfx_manifest.json")); }

  TempDir dir;
};

// The manifest's head with its time replaced by "T".
std::string withoutTime(const std::string& json) {
  // Matches UTC times in whole seconds only. A time in another form stays as it is, and the
  // comparison with "T" then fails.
  static const std::regex kTime(R"("generated_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")");
  return std::regex_replace(json, kTime, "\"generated_at\": \"T\"");
}

TEST_F(HAKBuildAutogenTest, WritesTheManifest) {
  initRepo();
  // Git ends its output with a line break, which has to go before the hash is compared with the
  // one in the manifest.
  const std::string head(base::TrimSpace(testkit::Git(dir.path(), {"rev-parse", "HEAD"})));
  Outcome o = run({});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("Collecting asset resources\nWriting autogen manifests\n  vfx_manifest.json\n\nPlanning HAK chunks\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("autogen manifests: 1\n"), std::string::npos) << o.out;
  EXPECT_EQ(withoutTime(manifest()), fixture::ProducedManifest("owner/proj", head, "T"));
  auto info = base::Lstat(dir("build/vfx_manifest.json"));
  ASSERT_TRUE(info);
  // Lstat does not follow links, so the mode is that of the entry itself.
  EXPECT_EQ(info->perm, 0644u);
}

// initRepo is left out on purpose. The build must still succeed, write the manifest despite
// --plan-only, and leave the repository and commit empty.
TEST_F(HAKBuildAutogenTest, PlanOnlyOutsideGit) {
  Outcome o = run({"--plan-only"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("  vfx_manifest.json\n"), std::string::npos) << o.out;
  EXPECT_EQ(withoutTime(manifest()), fixture::ProducedManifest("", "", "T"));
}

// The first case has an assets folder but no entries under the producer's root, the second has no
// assets path at all. No earlier run has filled the build folder, so a manifest or haks.json found
// there would come from a failed run.
TEST_F(HAKBuildAutogenTest, FailuresWriteNothing) {
  struct Case {
    std::string root, assets, want;
  };
  const Case cases[] = {
      {"none", "  assets: assets\n",
       "autogen producer vfx discovered no matching entries under " + dir("assets/none")},
      {"vfx", "", "autogen producers require paths.assets to be configured"},
  };
  for (const auto& c : cases) {
    writeConfig(c.root, c.assets);
    Outcome o = run({});
    EXPECT_EQ(o.code, 1) << c.want;
    EXPECT_NE(o.err.find(c.want), std::string::npos) << o.err;
    EXPECT_FALSE(base::Exists(dir("build/vfx_manifest.json")));
    EXPECT_FALSE(base::Exists(dir("build/haks.json")));
  }
}

}  // namespace
}  // namespace kilncraft::topdata
