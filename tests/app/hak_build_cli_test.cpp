// `kilncraft hak build` through the built program, in scratch projects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "base/env.hpp"
#include "base/filelock.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "app/command_here.hpp"
#include "buildinfo/buildinfo.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

namespace fs = std::filesystem;
using testkit::Outcome;
using testkit::Slurp;
using testkit::TempDir;

// One group that takes the whole asset tree. A max_bytes of 0 sets no limit: the archive is larger
// than that and builds with split off.
const std::string kCore = "[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]";

// The group list goes in as YAML flow text on the "haks:" line. The extra text follows at the left
// margin, so it has to begin with a top-level key and bring its own newline.
std::string yaml(const std::string& haks, const std::string& extra = "") {
  return "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  assets: assets\n  build: build\nhaks: " +
         haks + "\n" + extra;
}

// Every test gets its own project folder through the fixture, so archives and manifests of one
// test cannot be reused by another. Tests change the project by rewriting modbench.yaml or the
// assets and then compare the next run's output, exit code and files under build/.
class HAKBuildCLITest : public ::testing::Test {
 protected:
  // The lengths of the two asset texts matter: 11 and 13 bytes are the basis of the archive sizes
  // in SplittingAndLimits, and the tests with a source manifest repeat the same bytes and hashes.
  // Change them in all these places together.
  void SetUp() override {
    dir.Write("modbench.yaml", yaml(kCore));
    dir.Write("assets/models/a.mdl", "model bytes");
    dir.Write("assets/textures/b.tga", "texture bytes");
    fs::create_directories(dir("src"));
  }
  Outcome run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    args.insert(args.begin(), {"hak", "build"});
    // try_emplace fills in a default only where the test gave no value of its own. The empty
    // keep-existing switch shields the clean-up tests from a setting in the shell that runs them,
    // and the terminal mode keeps the exact output comparisons stable.
    env.try_emplace("DKH_BUILD_HAKS_KEEP_EXISTING", "");
    env.try_emplace("DKH_TOOLS_TTY_MODE", "off");
    return testkit::RunProgram(args, {.dir = dir.path(), .setEnv = std::move(env)});
  }
  // The same command in-process, for the tables of cases.
  Outcome runHere(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    // The in-process entry takes the command as the single word build-haks, so the cases run this
    // way also cover that spelling, with the same default environment as run().
    args.insert(args.begin(), "build-haks");
    env.try_emplace("DKH_BUILD_HAKS_KEEP_EXISTING", "");
    env.try_emplace("DKH_TOOLS_TTY_MODE", "off");
    return here::RunLegacyCommand(args, {.dir = dir.path(), .setEnv = std::move(env)});
  }
  // The archive names build/haks.json lists, in its order.
  std::vector<std::string> listedHAKs() const {
    // A manifest without "haks" gives an empty list and an entry without a name gives an empty
    // string, so either one shows as a difference where the caller compares the names.
    std::vector<std::string> names;
    const auto doc = nlohmann::json::parse(Slurp(dir("build/haks.json")), nullptr, false);
    for (const auto& e : doc.value("haks", nlohmann::json::array())) names.push_back(e.value("name", ""));
    return names;
  }
  std::string git(std::vector<std::string> args) const { return testkit::Git(dir.path(), std::move(args)); }
  // The ignore file is written before "add -A", so build output already present would not be
  // committed with the assets.
  void initRepo() {
    testkit::GitInit(dir.path());
    dir.Write(".gitignore", "build/\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "init"});
  }
  TempDir dir;
};

// The totals "/ 1" and "assets: 2" are fixed in the text, so it fits only a project with one
// archive holding two assets, such as the one SetUp writes. %R and %W are filled in by
// writeBlock().
const std::string kWriteBlock = R"(Build HAKs ----------
Validating project
Collecting asset resources
Planning HAK chunks
Resolving module HAK order
Reusing unchanged HAKs
  reused: %R / 1
  written: %W / 1
  assets: 2

Cleaning stale generated HAKs
Writing HAK manifest

Summary ----------
project: Demo
hak archives: 1
hak assets: 2
manifest: build/haks.json
status: complete
)";

// Each placeholder occurs once and is two characters long, hence the length of 2. writeBlock(1, 0)
// gives "reused: 1 / 1" and "written: 0 / 1".
std::string writeBlock(int reused, int written) {
  std::string s = kWriteBlock;
  s.replace(s.find("%R"), 2, std::to_string(reused));
  s.replace(s.find("%W"), 2, std::to_string(written));
  return s;
}

// Three runs over the same inputs: the first writes the archive, the second reuses it, and the
// third has to write it again because it was deleted. Comparing the bytes each time also shows
// that equal inputs give an identical archive and manifest.
TEST_F(HAKBuildCLITest, BuildReuseAndRewrite) {
  Outcome first = run({});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, writeBlock(0, 1));
  EXPECT_EQ(first.err, "Loaded config: modbench.yaml\n");
  const std::string archive = Slurp(dir("build/core.hak"));
  EXPECT_TRUE(archive.starts_with("HAK V1.0"));
  const std::string manifest = Slurp(dir("build/haks.json"));
  // The manifest is compared as text, so key order and indentation count. The size comes from the
  // archive on disk, and the text stops where the content hash begins; the hash value is left open
  // and the end of the file is checked separately.
  const std::string want = "{\n  \"module_haks\": null,\n  \"haks\": [\n    {\n      \"name\": \"core\",\n"
                           "      \"group\": \"core\",\n      \"priority\": 1,\n      \"max_bytes\": 0,\n"
                           "      \"size_bytes\": " +
                           std::to_string(archive.size()) +
                           ",\n      \"assets\": [\n        \"models/a.mdl\",\n        \"textures/b.tga\"\n"
                           "      ],\n      \"content_hash\": \"";
  EXPECT_TRUE(manifest.starts_with(want)) << manifest;
  EXPECT_TRUE(manifest.ends_with("\"\n    }\n  ]\n}\n")) << manifest;
  // The group does not set anything optional, so the word must not turn up in its entry.
  EXPECT_EQ(manifest.find("optional"), std::string::npos);

  Outcome second = run({});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, writeBlock(1, 0));
  EXPECT_EQ(Slurp(dir("build/core.hak")), archive);
  EXPECT_EQ(Slurp(dir("build/haks.json")), manifest);

  // Only the archive goes; the manifest entry still matches the inputs. A matching entry without
  // its file must not count as reusable.
  fs::remove(dir("build/core.hak"));
  Outcome third = run({});
  ASSERT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(third.out, writeBlock(0, 1));
  EXPECT_EQ(Slurp(dir("build/core.hak")), archive);
}

// The runs build on each other: the plan leaves a manifest without an archive, the quiet run then
// has to write that archive, and the later runs find it there or find it removed.
TEST_F(HAKBuildCLITest, PlanOnlyQuietAndVerbose) {
  Outcome plan = run({"--plan-only"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out, R"(Build HAKs ----------
Validating project
Collecting asset resources
Planning HAK chunks
Resolving module HAK order
Planned HAK archives: 1
Writing HAK manifest

Summary ----------
project: Demo
planned archives: 1
manifest: build/haks.json
status: planned
)");
  // Planning writes the manifest but no archive, so a manifest entry alone does not prove that its
  // file exists.
  EXPECT_FALSE(fs::exists(dir("build/core.hak")));
  EXPECT_TRUE(fs::exists(dir("build/haks.json")));

  // Quiet output drops the step lines and the blank line before the summary, while the summary
  // itself stays complete. The archive is written in this run and reused in the next, yet both
  // print the same text.
  Outcome quiet = run({"--quiet=true"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "Build HAKs ----------\nSummary ----------\nproject: Demo\nhak archives: 1\nhak assets: 2\n"
                       "manifest: build/haks.json\nstatus: complete\n");
  Outcome q = run({"--quiet"});
  EXPECT_EQ(q.out, quiet.out);
  // Quiet also drops the config notice, which the other levels print on the error output.
  EXPECT_EQ(q.err, "");

  // Without the archive this run has to write it, which gives the "wrote" line; the run after it
  // finds the archive and gives the "reused" line.
  fs::remove(dir("build/core.hak"));
  Outcome verbose = run({"--verbose"});
  ASSERT_EQ(verbose.code, 0) << verbose.err;
  EXPECT_NE(verbose.out.find("  assets: 2\n  wrote: core (2 assets)\n\nCleaning stale generated HAKs\n"),
            std::string::npos)
      << verbose.out;
  Outcome again = run({"--verbose"});
  EXPECT_NE(again.out.find("  reused: core (2 assets)\n"), std::string::npos) << again.out;

  Outcome debug = run({"--debug"});
  EXPECT_NE(debug.out.find("[debug] Reusing HAK 1/1: core (2 assets)\n"), std::string::npos) << debug.out;
}

// Mistakes in the arguments themselves are reported before the project is loaded, so the error
// output has no config notice. Unknown names can be judged only against the configuration and
// therefore follow the notice; the flag in each case tells the two kinds apart.
TEST_F(HAKBuildCLITest, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool loaded = false;  // the arguments parse: the project is loaded first
  } cases[] = {
      {{"--hak"}, "--hak requires a value"},
      {{"--hak= "}, "--hak requires a value"},
      {{"x"}, "unknown build-haks argument \"x\""},
      {{"--hak", "nope.hak"},
       "unknown hak name(s): nope.hak\nhint: HAK names go without \".hak\"; configured HAKs: core",
       true},
      {{"--archive", "core.hak"},
       "unknown hak archive(s): core.hak\nhint: archive names go without \".hak\"; known archives: core",
       true},
  };
  // The first case goes through the program, the others run in-process.
  for (const auto& c : cases) {
    // The array decays to a pointer to its first element, so the comparison is true for the first
    // case alone. It depends on the loop variable being a reference; a copy would have another
    // address and send every case in-process.
    Outcome o = &c == cases ? run(c.args) : runHere(c.args);
    EXPECT_EQ(o.code, 1) << c.err;
    EXPECT_EQ(o.out, "") << c.err;
    EXPECT_EQ(o.err, std::string(c.loaded ? "Loaded config: modbench.yaml\n" : "") + c.err + "\n");
  }
  EXPECT_FALSE(fs::exists(dir("build/core.hak")));
}

// --archive and --hak select what is built: every other archive and its
// manifest entry stay as they were, and the assets of the other groups are
// still checked against their own groups.
TEST_F(HAKBuildCLITest, SelectionKeepsTheOtherArchives) {
  // The two groups take separate folders, so a change under models/ affects aaa and leaves nothing
  // to do for bbb.
  dir.Write("modbench.yaml",
            yaml("[{name: aaa, priority: 1, max_bytes: 0, split: false, include: [\"models/**\"]},"
                 " {name: bbb, priority: 2, max_bytes: 0, split: false, include: [\"textures/**\"]}]"));
  ASSERT_EQ(run({}).code, 0);
  const std::string manifest = Slurp(dir("build/haks.json"));
  const std::string bbb = Slurp(dir("build/bbb.hak"));
  dir.Write("assets/models/a.mdl", "new model bytes");
  // The second pass finds aaa already rebuilt by the first. The manifest still has to differ from
  // the one saved before the asset changed, and bbb has to be untouched under either option.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--archive", "aaa"}, {"--hak", "aaa"}}) {
    Outcome o = run(args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out.find("removed stale hak"), std::string::npos) << o.out;
    EXPECT_EQ(Slurp(dir("build/bbb.hak")), bbb) << args[0];
    const std::string now = Slurp(dir("build/haks.json"));
    EXPECT_NE(now, manifest) << args[0];  // aaa's entry follows its new asset
    // The text from bbb's name to the end of the file is searched for as a whole, so any changed
    // field of that entry, its size or hash included, makes the search fail.
    const size_t from = manifest.find("\"name\": \"bbb\"");
    ASSERT_NE(from, std::string::npos);
    EXPECT_NE(now.find(manifest.substr(from)), std::string::npos) << now;  // bbb's entry, last, as it was
  }
  EXPECT_NE(Slurp(dir("build/aaa.hak")).find("new model bytes"), std::string::npos);

  // The same rule the other way round: selecting bbb must not treat aaa as stale.
  Outcome other = run({"--hak", "bbb"});
  ASSERT_EQ(other.code, 0) << other.err;
  EXPECT_TRUE(fs::exists(dir("build/aaa.hak")));
}

// An archive here takes 160 bytes, plus 32 for each asset, plus the contents: 160 + 32 + 11 = 203
// for a.mdl, 205 for b.tga and 160 + 64 + 24 = 248 for both. The limits in this test are chosen
// around these sums.
TEST_F(HAKBuildCLITest, SplittingAndLimits) {
  // One-asset archives are 203 and 205 bytes; both together 248.
  dir.Write("modbench.yaml", yaml("[{name: core, priority: 1, max_bytes: 230, split: true, include: [\"**\"]}]"));
  // At 230 bytes each asset fits alone, but the pair at 248 does not, so the group becomes two
  // numbered chunks.
  Outcome split = run({});
  ASSERT_EQ(split.code, 0) << split.err;
  EXPECT_TRUE(fs::exists(dir("build/core_01.hak")));
  EXPECT_TRUE(fs::exists(dir("build/core_02.hak")));

  // A newer asset joins the last chunk with room; the others are reused.
  dir.Write("modbench.yaml", yaml("[{name: core, priority: 1, max_bytes: 500, split: true, include: [\"**\"]}]"));
  // Starting without a manifest puts both assets into core_01, since 248 is below 500. The five
  // bytes added next make 160 + 96 + 29 = 285, which still fits, so the chunk grows and no core_02
  // is needed.
  fs::remove_all(dir("build"));
  ASSERT_EQ(run({}).code, 0);
  dir.Write("assets/textures/c.tga", "newer");
  Outcome grown = run({"--verbose"});
  ASSERT_EQ(grown.code, 0) << grown.err;
  EXPECT_NE(grown.out.find("  wrote: core_01 (3 assets)"), std::string::npos) << grown.out;

  // A changed limit re-splits from scratch.
  dir.Write("modbench.yaml", yaml("[{name: core, priority: 1, max_bytes: 230, split: true, include: [\"**\"]}]"));
  // With three assets and 230 bytes no pair fits: the smallest, a.mdl with c.tga, takes 160 + 64 +
  // 16 = 240. So three chunks are needed, although all three assets shared one before.
  Outcome resplit = run({});
  ASSERT_EQ(resplit.code, 0) << resplit.err;
  EXPECT_TRUE(fs::exists(dir("build/core_03.hak")));

  // A limit of 200 is below the 203 bytes of a.mdl alone, so splitting cannot help. A limit of 230
  // would do with splitting, but the three assets together need 285 and the second case has split
  // off.
  struct Case {
    std::string haks, err;
  } cases[] = {
      {"[{name: core, priority: 1, max_bytes: 200, split: true, include: [\"**\"]}]",
       "asset models/a.mdl alone exceeds max_bytes for hak core"},
      {"[{name: core, priority: 1, max_bytes: 230, split: false, include: [\"**\"]}]",
       "hak core exceeds max_bytes and split is disabled"},
  };
  for (const auto& c : cases) {
    dir.Write("modbench.yaml", yaml(c.haks));
    Outcome o = runHere({});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Loaded config: modbench.yaml\n" + c.err + "\n");
  }
}

// The two files differ in folder and in letter case, and still clash: an archive stores a resource
// under its name and type without the folder, and b.tga and B.TGA are the same resource there.
TEST_F(HAKBuildCLITest, DuplicateResourcesAreRefused) {
  dir.Write("assets/other/B.TGA", "same resref and type");
  Outcome o = run({});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("duplicate asset resource b.tga"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir("build/core.hak")));
}

// The wiring of the keep-existing switch from the environment to the build
// (its values: project settings; the rule: the pipeline's HAK build).
TEST_F(HAKBuildCLITest, KeepExistingSwitch) {
  // The first build gives core and tex. Going back to the single group makes tex.hak stale, and
  // the clean-up would remove it if the switch did not reach the build.
  const std::string two = "[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"models/**\"]},"
                          " {name: tex, priority: 2, max_bytes: 0, split: false, include: [\"**\"]}]";
  dir.Write("modbench.yaml", yaml(two));
  ASSERT_EQ(runHere({}).code, 0);
  dir.Write("modbench.yaml", yaml(kCore));
  // The value has spaces and a capital letter, so the test also needs the setting to be read
  // leniently. Because run() fills in defaults with try_emplace, it does not replace this value.
  Outcome o = run({}, {{"DKH_BUILD_HAKS_KEEP_EXISTING", " Yes "}});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::exists(dir("build/tex.hak")));
  EXPECT_TRUE(fs::exists(dir("build/core.hak")));
}

// The creation times are kept in the .git folder together with the commit they were read at. As
// long as HEAD is the same commit, a later build takes them from there and does not walk the
// history again.
TEST_F(HAKBuildCLITest, CreationTimeCacheInGit) {
  initRepo();
  testkit::GitCounter counter;
  // The counter's folder goes in front of the inherited PATH, because the first match in PATH is
  // the program that runs. The rest of PATH has to stay for the real tools.
  const std::map<std::string, std::string> env = {{"PATH", counter.path() + ":" + base::Getenv("PATH").value_or("")}};

  ASSERT_EQ(run({}, env).code, 0);
  const std::string cache = Slurp(dir(".git/asset-creation-times.json"));
  const std::string head = std::string(base::TrimSpace(git({"rev-parse", "HEAD"})));
  // The cache is compared as exact text: the commit first, then the paths relative to the project
  // in sorted order. Both files came in with the same commit and so carry the same time.
  EXPECT_EQ(cache, "{\"head\":\"" + head +
                       "\",\"times\":{\"assets/models/a.mdl\":1700000000,\"assets/textures/b.tga\":1700000000}}");
  EXPECT_EQ(counter.count("log"), 1);
  ASSERT_EQ(run({}, env).code, 0);
  // The count is a running total, so it still being 1 after two builds means that the second one
  // made no log call.
  EXPECT_EQ(counter.count("log"), 1) << "an unchanged HEAD ran git log again";
}

// The test needs the real git-lfs program and is skipped where it is not installed. It takes one
// asset through three states: content present, only the pointer left, and the object back in the
// local store.
TEST_F(HAKBuildCLITest, GitLFSPointers) {
  if (!base::LookPath("git-lfs")) GTEST_SKIP() << "git-lfs is not installed";
  initRepo();
  git({"lfs", "install", "--local"});
  git({"lfs", "track", "*.tga"});
  const std::string content(4096, 'Z');
  dir.Write("assets/textures/big.tga", content);
  git({"add", "-A"});
  git({"commit", "-q", "-m", "lfs"});
  const std::string oid = base::SHA256Hex(content);
  // The object store files an object under the first two and the next two hex digits of its
  // SHA-256, then under the whole hash. Reading the content back from there confirms the path
  // before the test relies on it.
  const std::string object = dir(".git/lfs/objects/" + oid.substr(0, 2) + "/" + oid.substr(2, 2) + "/" + oid);
  ASSERT_EQ(Slurp(object), content);
  // The working tree holds the pointer, as after a clone without downloads.
  const std::string pointer = git({"lfs", "pointer", "--file=assets/textures/big.tga"});
  // Anything printed before the pointer text is cut off, since a pointer file has to begin with
  // its version line.
  dir.Write("assets/textures/big.tga", pointer.substr(pointer.find("version ")));
  const std::string saved = content;
  fs::remove(object);

  // A plan succeeds with the pointer alone, while the real build needs the bytes and stops. Its
  // message names the asset by its full path; the reason after the colon is left open.
  Outcome plan = run({"--plan-only"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  Outcome missing = run({});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(base::CutPrefix(missing.err, "Loaded config: modbench.yaml\nmissing downloaded LFS object for " +
                                               dir("assets/textures/big.tga") + ": "))
      << missing.err;

  // The object downloaded again.
  dir.Write(object.substr(dir.path().size() + 1), saved);
  Outcome ok = run({"--verbose"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  const std::string archive = Slurp(dir("build/core.hak"));
  // The 4096 bytes themselves must be in the archive. Without this check, a build that packed the
  // short pointer text would pass too.
  EXPECT_NE(archive.find(content), std::string::npos);
}

// The archive built from the asset tree is the reference. The same assets are then put into a
// store under their hashes, and a build from the manifest and that store has to give the same
// bytes.
TEST_F(HAKBuildCLITest, DirectBuildsFromTheBlobStore) {
  ASSERT_EQ(run({}).code, 0);
  const std::string normal = Slurp(dir("build/core.hak"));
  TempDir store;
  std::string sources;
  for (const auto& [rel, data] : std::vector<std::pair<std::string, std::string>>{
           {"models/a.mdl", "model bytes"}, {"textures/b.tga", "texture bytes"}}) {
    const std::string sum = base::SHA256Hex(data);
    // A blob lies under sha256/, then two folders named after the first and the next two hex
    // digits, then a file named by the whole hash. The manifest gives the hash and size for each
    // asset path, and this is how the bytes are found.
    store.Write("sha256/" + sum.substr(0, 2) + "/" + sum.substr(2, 2) + "/" + sum, data);
    sources += (sources.empty() ? "" : ",") + std::string("\"") + rel + "\":{\"sha256\":\"" + sum +
               "\",\"size_bytes\":" + std::to_string(data.size()) + "}";
  }
  // The schema number is a parameter so that two manifests can differ in nothing else. The builder
  // id comes from buildinfo, so the test does not depend on one fixed build.
  auto manifest = [&](int schema) {
    return "{\"schema\":" + std::to_string(schema) + ",\"builder_id\":\"" + buildinfo::String() +
           "\",\"module_haks\":[\"core\"],\"haks\":[{\"name\":\"core\",\"group\":\"core\",\"priority\":1,"
           "\"assets\":[\"models/a.mdl\",\"textures/b.tga\"]}],\"asset_sources\":{" +
           sources + "}}";
  };
  dir.Write("m.json", manifest(1));
  dir.Write("m2.json", manifest(2));
  // With build/ gone there is nothing to reuse, so the core.hak compared at the end must have been
  // written by the direct run.
  fs::remove_all(dir("build"));

  Outcome noRoot = run({"--source-manifest", "m.json"});
  EXPECT_EQ(noRoot.code, 1);
  EXPECT_EQ(noRoot.err,
            "Loaded config: modbench.yaml\ncontent-addressed source manifest requires --content-addressed-root\n");
  // The root is given here, so the unsupported schema is the one thing left to refuse.
  Outcome schema = run({"--source-manifest", "m2.json", "--content-addressed-root", store.path()});
  EXPECT_EQ(schema.code, 1);
  EXPECT_EQ(schema.err, "Loaded config: modbench.yaml\nunsupported source manifest schema 2\n");

  Outcome direct = run({"--source-manifest=m.json", "--content-addressed-root=" + store.path()});
  ASSERT_EQ(direct.code, 0) << direct.err;
  EXPECT_EQ(direct.err, "Loaded config: modbench.yaml\n");
  EXPECT_EQ(Slurp(dir("build/core.hak")), normal);
}

// With a source manifest, of either kind, a --hak or --archive selection
// that selects none of its archives is refused before anything is written,
// and so is a --hak name that is not configured; each names what the file
// offers. --content-addressed-root beside no direct manifest is unused and
// says so.
TEST_F(HAKBuildCLITest, SourceManifestSelectionsThatSelectNothing) {
  // An ordinary build first, so that every refused run below can be checked against a manifest and
  // an archive that must stay byte for byte as they are.
  ASSERT_EQ(runHere({}).code, 0);
  const std::string manifest = Slurp(dir("build/haks.json"));
  const std::string archive = Slurp(dir("build/core.hak"));
  TempDir store;
  const std::string data = "texture bytes";
  const std::string sum = base::SHA256Hex(data);
  store.Write("sha256/" + sum.substr(0, 2) + "/" + sum.substr(2, 2) + "/" + sum, data);
  // The archive is called lantern and its group art, and the project configures only core. The
  // names are kept apart so that the cases can tell a configured HAK, a group of the manifest and
  // an archive name from each other.
  const std::string entry = R"({"name":"lantern","group":"art","priority":2,"assets":["textures/b.tga"]})";
  // The direct form differs from the plain one by its schema, builder id and asset sources. The
  // size of 13 is the length of "texture bytes" and has to follow that text.
  dir.Write("direct.json", "{\"schema\":1,\"builder_id\":\"" + buildinfo::String() +
                               "\",\"module_haks\":[\"lantern\"],\"haks\":[" + entry +
                               "],\"asset_sources\":{\"textures/b.tga\":{\"sha256\":\"" + sum +
                               "\",\"size_bytes\":13}}}");
  dir.Write("plain.json", "{\"module_haks\":[\"lantern\"],\"haks\":[" + entry + "]}");
  const auto offered = [](const std::string& file) {
    return "hint: source manifest " + file +
           ": groups: art; archives: lantern (--hak selects the archives of a group that is a configured HAK, "
           "--archive an archive by name)";
  };
  const std::string root = "--content-addressed-root=" + store.path();
  // The two options narrow each other: with --hak core and --archive lantern nothing is left,
  // although lantern exists, because its group is not core. One unknown archive name refuses the
  // run even beside a known one. The group art is offered by the manifest but is no configured
  // HAK, so --hak art is reported as unknown.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--source-manifest", "direct.json", root, "--hak", "core"},
       "--hak core selects none of the archives of source manifest direct.json\n" + offered("direct.json")},
      {{"--source-manifest", "direct.json", root, "--archive", "core"},
       "--archive core selects none of the archives of source manifest direct.json\n" + offered("direct.json")},
      {{"--source-manifest", "plain.json", "--hak", "core", "--archive", "lantern"},
       "--hak core --archive lantern selects none of the archives of source manifest plain.json\n" +
           offered("plain.json")},
      {{"--source-manifest", "plain.json", "--archive", "core", "--plan-only"},
       "--archive core selects none of the archives of source manifest plain.json\n" + offered("plain.json")},
      {{"--source-manifest", "plain.json", "--archive", "lantern", "--archive", "nope"},
       "unknown hak archive(s): nope\nhint: archive names go without \".hak\"; known archives: lantern"},
      {{"--source-manifest", "direct.json", root, "--hak", "art"},
       "unknown hak name(s): art\nhint: HAK names go without \".hak\"; configured HAKs: core\n" +
           offered("direct.json")},
  };
  for (const auto& c : cases) {
    Outcome o = runHere(c.args);
    EXPECT_EQ(o.code, 1) << c.want;
    EXPECT_EQ(o.out, "") << c.want;
    EXPECT_EQ(o.err, "Loaded config: modbench.yaml\n" + c.want + "\n");
    EXPECT_EQ(Slurp(dir("build/haks.json")), manifest) << c.want;
    EXPECT_EQ(Slurp(dir("build/core.hak")), archive) << c.want;
    EXPECT_FALSE(fs::exists(dir("build/lantern.hak"))) << c.want;
  }

  const std::string warning =
      "warning: --content-addressed-root is used only with a direct source manifest; ignored\n";
  // First with no manifest at all, then with the plain one. The option earns a warning in both
  // runs and does not stop the build.
  for (const auto& args : std::vector<std::vector<std::string>>{{root}, {root, "--source-manifest", "plain.json"}}) {
    Outcome o = runHere(args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "Loaded config: modbench.yaml\n" + warning);
    EXPECT_TRUE(o.out.ends_with("status: complete\n")) << o.out;
  }
  // The plain manifest without a selection does build its archive, so the refusals above came from
  // the selection and not from the manifest.
  EXPECT_TRUE(fs::exists(dir("build/lantern.hak")));
}

// ---------------------------------------------------------------- faults and hostile input

// A build that fails after replacing one archive, and inputs that then return
// to their old state (a branch switched there and back): the replaced
// archive is written again, never reused under the old manifest entry.
TEST_F(HAKBuildCLITest, ArchiveReplacedByAFailedRunIsNotReused) {
  // The order matters: aaa is written before bbb, so a fault placed in group b strikes after aaa
  // has been replaced, and one placed in group a strikes before anything has.
  dir.Write("modbench.yaml", yaml("[{name: aaa, priority: 1, max_bytes: 0, split: false, include: [\"a/**\"]},"
                                  " {name: bbb, priority: 2, max_bytes: 0, split: false, include: [\"b/**\"]}]"));
  fs::remove_all(dir("assets"));
  dir.Write("assets/a/tex.tga", "texture, first state");
  dir.Write("assets/b/other.tga", "other");
  ASSERT_EQ(run({}).code, 0);
  const std::string first = Slurp(dir("build/aaa.hak"));
  const std::string manifest = Slurp(dir("build/haks.json"));

  // A run that fails before publishing any archive leaves the manifest as it was.
  dir.Write("assets/a/this_name_is_too_long_for_erf.tga", "x");
  // The name is 29 characters long and the limit is 16. It belongs to the first archive, so the
  // run fails with nothing replaced.
  ASSERT_EQ(run({}).code, 1);
  EXPECT_EQ(Slurp(dir("build/haks.json")), manifest);
  fs::remove(dir("assets/a/this_name_is_too_long_for_erf.tga"));

  dir.Write("assets/a/tex.tga", "texture, second state");
  // Now the overlong name is in the second group. The new aaa.hak is already in place when the run
  // fails at bbb.
  dir.Write("assets/b/this_name_is_too_long_for_erf.tga", "x");
  Outcome failed = run({});
  ASSERT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "Loaded config: modbench.yaml\nwrite hak archive: resource "
                        "\"this_name_is_too_long_for_erf\" exceeds 16-byte resref limit\n");
  // The archive on disk and its record have moved on together. Had the old entry stayed in the
  // manifest, it would describe the first state while the file holds the second.
  EXPECT_NE(Slurp(dir("build/aaa.hak")), first);
  EXPECT_NE(Slurp(dir("build/haks.json")), manifest) << "it records the archive written";

  // The inputs are again those of the very first build. A run that compared them with the old
  // entry would find a match and keep the archive holding the second state.
  dir.Write("assets/a/tex.tga", "texture, first state");
  fs::remove(dir("assets/b/this_name_is_too_long_for_erf.tga"));
  Outcome back = run({"--verbose"});
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_NE(back.out.find("  wrote: aaa (1 assets)\n"), std::string::npos) << back.out;
  EXPECT_EQ(Slurp(dir("build/aaa.hak")), first);

  // A killed run's temporary file goes when its archive is reused.
  dir.Write("build/aaa.hak.tmp", std::string(1 << 20, 'T'));
  // Nothing has changed since the last run, so aaa is reused and not written; the leftover
  // therefore has to be removed on the reuse path as well.
  Outcome reused = run({"--verbose"});
  ASSERT_EQ(reused.code, 0) << reused.err;
  EXPECT_NE(reused.out.find("  reused: aaa (1 assets)\n"), std::string::npos) << reused.out;
  EXPECT_FALSE(fs::exists(dir("build/aaa.hak.tmp")));
}

// A clean-up that finds no archive at a stale name (a folder stands there
// now) keeps it, names it, and goes on: the manifest, written before the
// clean-up, names the rewritten archive alone, which the next run reuses.
TEST_F(HAKBuildCLITest, CleanUpKeepsWhatIsNoArchive) {
  const auto groups = [](const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
      list += std::string(i == 0 ? "[" : ", ") + "{name: " + names[i] + ", priority: " + std::to_string(i + 1) +
              ", max_bytes: 0, split: false, include: [\"" + names[i].substr(0, 1) + "/**\"]}";
    }
    return list + "]";
  };
  dir.Write("modbench.yaml", yaml(groups({"aaa", "ddd", "eee"})));
  fs::remove_all(dir("assets"));
  for (const std::string n : {"aaa", "ddd", "eee"}) dir.Write("assets/" + n.substr(0, 1) + "/x.tga", n);
  const Outcome first = run({});
  ASSERT_EQ(first.code, 0) << first.err;

  dir.Write("modbench.yaml", yaml(groups({"aaa"})));
  fs::remove_all(dir("assets/d"));
  fs::remove_all(dir("assets/e"));
  dir.Write("assets/a/x.tga", "aaa, second state");
  // The archive is replaced by a folder with something in it, at exactly the path that the old
  // manifest still names as an archive.
  fs::remove(dir("build/eee.hak"));
  fs::create_directories(dir("build/eee.hak/in the way"));
  Outcome kept = run({});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_NE(kept.err.find("warning: " + dir("build/eee.hak") + " is kept, not removed: it is a directory\n"),
            std::string::npos)
      << kept.err;
  // ddd.hak is an ordinary stale archive and goes, so the folder at eee.hak did not end the
  // clean-up. No list of stale archives is left behind in the build folder either.
  EXPECT_FALSE(fs::exists(dir("build/ddd.hak")));
  EXPECT_TRUE(fs::exists(dir("build/eee.hak/in the way")));
  EXPECT_FALSE(fs::exists(dir("build/.kilncraft-stale-haks.json")));
  EXPECT_EQ(listedHAKs(), (std::vector<std::string>{"aaa"}));

  Outcome next = run({"--verbose"});
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_NE(next.out.find("  reused: aaa (1 assets)\n"), std::string::npos) << next.out;
  // The manifest no longer names eee, so the next run has no reason to look at that path and does
  // not repeat the warning.
  EXPECT_EQ(next.err.find("warning:"), std::string::npos) << "named once: " << next.err;
  EXPECT_EQ(listedHAKs(), std::vector<std::string>{"aaa"});
}

// Signals while the second or the third of three changed archives is
// written: the entries withdrawn before the first was replaced are put back,
// the replaced archives with their new entries, whether the run ends as
// cancelled (one signal; a later TERM or HUP changes nothing) or at once (a
// second INT, also with more signals while it finishes its bookkeeping). The
// manifest names exactly the archives on disk, no temporary file stays and
// the next run reuses exactly the replaced archives. The run holds at the
// archive until it has taken every signal, each before the next is sent.
TEST_F(HAKBuildCLITest, SignalledRunPutsTheManifestBack) {
  const std::string stopped = "kilncraft: interrupted again: stopped at once\n";
  // The exit code is 128 plus the number of the signal that ended the run: 143 for TERM (15) and
  // 130 for INT (2). INT ends the run at once when any signal came before it, so TERM followed by
  // INT gives 130 and not 143.
  const struct {
    std::vector<int> signals;
    int code;
    std::string said;  // the end of the error output
  } cases[] = {
      {{SIGTERM}, 143, "kilncraft: terminated\n"},
      {{SIGTERM, SIGHUP, SIGTERM}, 143, "kilncraft: terminated\n"},
      {{SIGTERM, SIGINT}, 130, stopped},
      {{SIGINT, SIGINT}, 130, stopped},
      {{SIGHUP, SIGINT, SIGTERM, SIGINT, SIGHUP}, 130, stopped},
  };
  const std::vector<std::string> names = {"aaa", "bbb", "ccc"};
  dir.Write("modbench.yaml", yaml("[{name: aaa, priority: 1, max_bytes: 0, split: false, include: [\"a/**\"]},"
                                  " {name: bbb, priority: 2, max_bytes: 0, split: false, include: [\"b/**\"]},"
                                  " {name: ccc, priority: 3, max_bytes: 0, split: false, include: [\"**\"]}]"));
  fs::remove_all(dir("assets"));
  // The state is part of the content, so the two states give different archives. The filler uses
  // the first letter of the name, which keeps the groups distinct.
  const auto content = [](const std::string& name, const std::string& state) {
    return name + ", " + state + std::string(4096, name[0]);
  };
  for (const auto& c : cases) {
    // The number serves both as the index of the archive being written and as the count of those
    // already replaced: with 1 the run is held at bbb and aaa is done, with 2 it is held at ccc
    // and both others are done.
    for (const size_t replaced : {size_t{1}, size_t{2}}) {
      SCOPED_TRACE(::testing::PrintToString(c.signals) + " while writing " + names[replaced]);
      // Each round goes back to the first state and builds it, because the round before left
      // archives of the second state behind.
      for (const auto& n : names) dir.Write("assets/" + n.substr(0, 1) + "/x.tga", content(n, "first state"));
      ASSERT_EQ(run({}).code, 0);
      const std::string before = Slurp(dir("build/haks.json"));
      for (const auto& n : names) dir.Write("assets/" + n.substr(0, 1) + "/x.tga", content(n, "second state"));

      // The hold names the temporary file at which the program waits and the number of signals it
      // has to take before going on. Without it a small archive could be finished before the first
      // signal arrives.
      testkit::BackgroundProcess build(
          {testkit::ProgramPath(), "hak", "build"},
          {.dir = dir.path(),
           .setEnv = {{"DKH_BUILD_HAKS_KEEP_EXISTING", ""},
                      {"DKH_TOOLS_TTY_MODE", "off"},
                      {"KILNCRAFT_TEST_HOLD", names[replaced] + ".hak.tmp"},
                      {"KILNCRAFT_TEST_HOLD_SIGNALS", std::to_string(c.signals.size())}}});
      ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(dir("build/" + names[replaced] + ".hak.tmp")); },
                                     "the archive being written"));
      // The temporary file has been seen by now, so the signals reach a run that is in the middle
      // of writing and not one that is still starting.
      for (int sig : c.signals) build.deliver(sig);
      const Outcome o = build.wait();
      EXPECT_EQ(o.code, c.code) << o.err;
      EXPECT_TRUE(o.err.ends_with(c.said)) << o.err;
      // Equal first and last positions mean that the line occurs once. In the cases ending with
      // 143 it does not occur, and both searches return npos.
      EXPECT_EQ(o.err.find(stopped), o.err.rfind(stopped)) << "said once: " << o.err;

      std::vector<std::string> onDisk;
      for (const auto& e : fs::directory_iterator(dir("build"))) {
        const std::string file = e.path().filename().string();
        EXPECT_FALSE(file.ends_with(".tmp")) << file;
        if (file.ends_with(".hak")) onDisk.push_back(file.substr(0, file.size() - 4));
      }
      std::sort(onDisk.begin(), onDisk.end());
      // All three archives are expected: the replaced ones in their new state and the others still
      // from the first build, since the interrupted one was being written to its temporary file.
      EXPECT_EQ(onDisk, names);
      const std::string left = Slurp(dir("build/haks.json"));
      // At least aaa has been replaced, so the manifest cannot be the old one, even though it
      // lists the same names.
      EXPECT_NE(left, before);
      EXPECT_EQ(listedHAKs(), onDisk) << left;

      Outcome next = run({"--verbose"});
      ASSERT_EQ(next.code, 0) << next.err;
      // With two replaced, aaa and bbb must be reused and ccc written. Reusing more would keep an
      // old archive, and reusing fewer would mean that a new entry was lost.
      for (size_t k = 0; k < names.size(); ++k) {
        const std::string line = std::string(k < replaced ? "  reused: " : "  wrote: ") + names[k] + " (1 assets)\n";
        EXPECT_NE(next.out.find(line), std::string::npos) << line << next.out;
      }
    }
  }
}

// The build directory may be a folder shared with archives of other origins:
// without a manifest only this configuration's names go, each one told.
// Archives go only inside the build folder, and are removed the way they
// were written: an archive folder of outputs.hak_archive that is a link
// leading out of the build folder (to a folder of the user's, in the
// project) is refused before anything is written, naming the link, with a
// hint. The same layout with a real folder builds, and a renamed group's
// old archive goes from it.
TEST_F(HAKBuildCLITest, ArchiveFoldersStayInsideTheBuildFolder) {
  const std::string sub = "outputs:\n  hak_archive: \"sub/{hak.name}.hak\"\n";
  dir.Write("modbench.yaml", yaml(kCore, sub));
  ASSERT_EQ(runHere({}).code, 0);
  EXPECT_TRUE(fs::exists(dir("build/sub/core.hak")));
  // The group changes its name but not its content. The old archive is known from the manifest and
  // has to be removed from the subfolder, leaving art.hak alone there.
  dir.Write("modbench.yaml",
            yaml("[{name: art, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]", sub));
  Outcome renamed = runHere({});
  ASSERT_EQ(renamed.code, 0) << renamed.err;
  EXPECT_EQ(testkit::Names(dir("build/sub")), std::vector<std::string>{"art.hak"});

  fs::remove_all(dir("build"));
  dir.Write("userin/art.hak", "HAK V1.0 the user's own");
  fs::create_directories(dir("build"));
  // A relative link target is resolved from the folder the link stands in, here build/, so
  // "../userin" is the folder in the project root. It holds a file with the very name that the
  // build would write.
  fs::create_directory_symlink("../userin", dir("build/sub"));
  const auto user = testkit::treeSnapshot(dir("userin"));
  // A plan is refused too, although it would write no archive: the manifest must not name a path
  // outside the build folder. The snapshot shows that the linked folder is unchanged after each
  // run.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--plan-only"}}) {
    Outcome o = runHere(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("hak archive " + dir("build/sub/art.hak") + " (outputs.hak_archive \"sub/{hak.name}.hak\"): " +
                         dir("build/sub") + ": link points outside " + dir("build") + " ("),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("\nhint: the HAK step writes its archives only inside the build folder; put a folder in place "
                         "of the link " + dir("build/sub") + ", or point outputs.hak_archive at a folder inside the "
                         "build folder\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(testkit::treeChanges(user, testkit::treeSnapshot(dir("userin"))), "");
    EXPECT_FALSE(fs::exists(dir("build/haks.json")));
  }
}

TEST_F(HAKBuildCLITest, ArchivesOfOtherOriginsStay) {
  // There is no manifest yet, so names alone decide. core_07 has the form of a numbered chunk of
  // the configured group core and goes; cep2_top fits no configured name and stays.
  dir.Write("build/cep2_top.hak", "user");
  dir.Write("build/core_07.hak", "HAK V1.0 an old chunk");
  Outcome o = run({});
  ASSERT_EQ(o.code, 0) << o.err;
  // The removal is reported ahead of the first heading, and the whole output is compared, so a
  // second removal would show.
  EXPECT_EQ(o.out, "removed stale hak: build/core_07.hak\n" + writeBlock(0, 1));
  EXPECT_EQ(Slurp(dir("build/cep2_top.hak")), "user");
  EXPECT_FALSE(fs::exists(dir("build/core_07.hak")));

  // Removals named in the manifest are told as well; --quiet keeps quiet.
  dir.Write("modbench.yaml", yaml("[{name: other, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]"));
  // core.hak is now known from the manifest of the run before, and with the group renamed to
  // "other" it is stale.
  Outcome moved = run({});
  ASSERT_EQ(moved.code, 0) << moved.err;
  EXPECT_TRUE(moved.out.starts_with("removed stale hak: build/core.hak\nBuild HAKs ----------\n")) << moved.out;
  dir.Write("modbench.yaml", yaml(kCore));
  Outcome quiet = run({"--quiet"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_TRUE(quiet.out.starts_with("Build HAKs ----------\n")) << quiet.out;
  // The quiet run did remove other.hak; it only left out the line about it.
  EXPECT_FALSE(fs::exists(dir("build/other.hak")));
  EXPECT_TRUE(fs::exists(dir("build/cep2_top.hak")));
}

// A configuration in which two outputs of the build share a file is
// refused by every project command before it writes: the HAK named like the
// top package, and the top package named like the asset HAK.
TEST_F(HAKBuildCLITest, OutputsSharingAFileAreRefusedBeforeAnyWrite) {
  const struct {
    std::string yaml;
    std::string finding;
  } cases[] = {
      {yaml("[{name: dkh_top, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]", "topdata: {source: td}\n"),
       "haks[0].name \"dkh_top\" and topdata.package_hak \"dkh_top.hak\" both write build/dkh_top.hak\n"},
      {yaml(kCore, "topdata: {source: td, package_hak: core.hak}\n"),
       "haks[0].name \"core\" and topdata.package_hak \"core.hak\" both write build/core.hak\n"},
  };
  // The list covers a command that only checks, the commands for single outputs and the full
  // build, so the check cannot be missing from one of them.
  const std::vector<std::vector<std::string>> commands = {
      {"config", "validate"}, {"build-haks"}, {"build-topdata", "--force"}, {"build-top-package"}, {"build"}};
  for (const auto& c : cases) {
    // Each case starts with exactly two files of known content in build/, one for either side of
    // the clash.
    fs::remove_all(dir("build"));
    dir.Write("modbench.yaml", c.yaml);
    dir.Write("build/core.hak", "asset hak");
    dir.Write("build/dkh_top.hak", "top package");
    for (const auto& args : commands) {
      Outcome o = here::RunLegacyCommand(args, {.dir = dir.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}}});
      EXPECT_EQ(o.code, 1) << args[0];
      // Only the end is compared, because the commands may put different text in front of the
      // finding.
      EXPECT_TRUE(o.err.ends_with(c.finding)) << args[0] << ": " << o.err;
    }
    EXPECT_EQ(Slurp(dir("build/core.hak")), "asset hak");
    EXPECT_EQ(Slurp(dir("build/dkh_top.hak")), "top package");
    // The count of two shows that no manifest, temporary file or other new entry was left by any
    // of the five commands.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir("build")), fs::directory_iterator()), 2);
  }
}

TEST_F(HAKBuildCLITest, OneBuildAtATime) {
  {
    // The lock belongs to this block and is given up at its end, before the runs started together
    // below. run() starts a separate process, so the lock has to work between processes.
    auto held = base::LockBuildDir(dir("build"));
    ASSERT_TRUE(held) << held.error().text();
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--plan-only"}}) {
      Outcome busy = run(args);
      EXPECT_EQ(busy.code, 1);
      EXPECT_EQ(busy.out, "");
      EXPECT_EQ(busy.err, "Loaded config: modbench.yaml\nanother build is running in " + dir("build") + "\n");
    }
    EXPECT_FALSE(fs::exists(dir("build/core.hak")));
  }

  // Six runs started together: each one either builds or, having waited,
  // says another build is running; none trips over another's files.
  for (int i = 0; i < 40; ++i) dir.Write("assets/textures/t" + std::to_string(i) + ".tga", std::string(20000, 'a' + i % 26));
  // Within the script, $0 is the program path passed after it. Each run goes to the background in
  // its own subshell and leaves its output, errors and exit code in numbered files, so the results
  // do not mix.
  std::string script;
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    script += "(\"$0\" hak build >out" + n + " 2>err" + n + "; echo $? >code" + n + ") &\n";
  }
  script += "wait\n";
  Outcome all = testkit::Run({"/bin/sh", "-c", script, testkit::ProgramPath()},
                             {.dir = dir.path(),
                              .setEnv = {{"DKH_BUILD_HAKS_KEEP_EXISTING", ""}, {"DKH_TOOLS_TTY_MODE", "off"}}});
  // A plain wait returns 0 whatever the background runs did, so this checks the shell alone; the
  // code of each run is read from its file.
  ASSERT_EQ(all.code, 0) << all.err;
  int built = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    const std::string code = Slurp(dir("code" + n)), err = Slurp(dir("err" + n));
    if (code == "0\n") {
      ++built;
      EXPECT_TRUE(Slurp(dir("out" + n)).ends_with("status: complete\n")) << n;
    } else {
      EXPECT_EQ(code, "1\n") << n;
      EXPECT_EQ(err, "Loaded config: modbench.yaml\nanother build is running in " + dir("build") + "\n") << n;
    }
  }
  // How many runs get through depends on timing, so the test asks for at least one and checks that
  // the others ended with the busy message.
  EXPECT_GE(built, 1);
  EXPECT_FALSE(fs::exists(dir("build/core.hak.tmp")));
  EXPECT_FALSE(fs::exists(dir("build/haks.json.tmp")));
  // A full reuse afterwards shows that the archive and the manifest left by the competing runs
  // agree.
  Outcome after = run({});
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_NE(after.out.find("  reused: 1 / 1\n"), std::string::npos) << after.out;
}

// Named pipes and devices, directly or through a link, are refused before a
// read could block: in the asset tree, the source tree and as configuration.
TEST_F(HAKBuildCLITest, FilesThatAreNotRegularAreRefused) {
  // Opening a pipe that nobody writes to would block for good, so the kind of file has to be
  // checked before it is opened. A missing check shows here as a hanging test.
  ASSERT_EQ(::mkfifo(dir("assets/textures/pipe.tga").c_str(), 0644), 0);
  Outcome pipe = run({});
  EXPECT_EQ(pipe.code, 1);
  const std::string p = dir("assets/textures/pipe.tga");
  EXPECT_EQ(pipe.err, "Loaded config: modbench.yaml\nread " + p + ": " + p + ": not a regular file\n");

  // The pipe stays within the project, so the link is acceptable as such and the refusal has to
  // come from the kind of file it leads to. The plan has to look through the link as well.
  fs::rename(p, dir("pipe"));
  fs::create_symlink("../../pipe", p);
  Outcome linked = run({"--plan-only"});
  EXPECT_EQ(linked.code, 1);
  EXPECT_EQ(linked.err, "Loaded config: modbench.yaml\nread " + p + ": " + p + ": not a regular file\n");
  fs::remove(p);

  // This link leads to a device outside the project, and the message names that reason, not the
  // kind of file.
  fs::create_symlink("/dev/zero", dir("assets/textures/z.tga"));
  Outcome zero = run({});
  EXPECT_EQ(zero.code, 1);
  EXPECT_EQ(zero.err, "Loaded config: modbench.yaml\n" + dir("assets/textures/z.tga") +
                          ": link points outside the project (/dev/zero)\n");
  fs::remove(dir("assets/textures/z.tga"));

  fs::create_directories(dir("src/module"));
  // The module's source tree is read by another command, which puts the same refusal into its own
  // form, with the path relative to the source at the end.
  ASSERT_EQ(::mkfifo(dir("src/module/module.ifo.json").c_str(), 0644), 0);
  Outcome source = testkit::RunProgram({"module", "validate"}, {.dir = dir.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}}});
  EXPECT_EQ(source.code, 1);
  EXPECT_NE(source.err.find("error: read file: " + dir("src/module/module.ifo.json") +
                            ": not a regular file [module/module.ifo.json]"),
            std::string::npos)
      << source.err;

  // A separate project is needed because the configuration itself is the pipe. It cannot be
  // loaded, so the error comes without the config notice.
  TempDir other;
  ASSERT_EQ(::mkfifo(other("modbench.yaml").c_str(), 0644), 0);
  Outcome config = testkit::RunProgram({"config", "validate"}, {.dir = other.path()});
  EXPECT_EQ(config.code, 1);
  EXPECT_EQ(config.err, "read modbench.yaml: " + other("modbench.yaml") + ": not a regular file\n");
}

// A contributor's tree must not get files from elsewhere packed.
TEST_F(HAKBuildCLITest, LinksOutOfTheProjectAreRefused) {
  fs::create_symlink("../models/a.mdl", dir("assets/textures/alias.tga"));
  // A link whose target lies within the project is followed and builds, so the refusal below
  // depends on where a link leads and not on its being one.
  Outcome inside = run({});
  ASSERT_EQ(inside.code, 0) << inside.err;

  fs::create_symlink("/etc/passwd", dir("assets/textures/secret.2da"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--plan-only"}}) {
    Outcome o = runHere(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Loaded config: modbench.yaml\n" + dir("assets/textures/secret.2da") +
                         ": link points outside the project (/etc/passwd)\n");
  }
  // The archive is the one from the first run, as both refused runs stopped earlier. "root:" is
  // text to be expected in the linked file, so finding it would mean that its content had been
  // packed.
  EXPECT_EQ(Slurp(dir("build/core.hak")).find("root:"), std::string::npos);
}

// A file that starts like a Git LFS pointer is a whole valid pointer or
// stops the build; plan-only runs included.
TEST_F(HAKBuildCLITest, MalformedLFSPointersStopTheBuild) {
  const std::string version = "version https://git-lfs.github.com/spec/v1\n";
  const std::string oid = "oid sha256:" + std::string(64, 'a') + "\n";
  // Each text breaks one rule and is otherwise well formed, so the reason can be compared exactly.
  // The last size is 2^63 - 1: it still fits a signed 64-bit number and is refused by the resource
  // limit, not as unreadable.
  struct Case {
    std::string text, reason;
  } cases[] = {
      {version + "size 130\n", "missing oid"},
      {version + oid, "missing size"},
      {version + oid + "size 0\n", "size 0 is not positive"},
      {version + oid + "size -1\n", "size -1 is not positive"},
      {version + oid + "size 9223372036854775807\n",
       "size 9223372036854775807 exceeds the 4 GiB resource size limit"},
  };
  const std::string file = dir("assets/textures/b.tga");
  for (const auto& c : cases) {
    dir.Write("assets/textures/b.tga", c.text);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--plan-only"}, {}}) {
      // Clearing build/ before every run makes the later check mean something: a manifest found
      // there could come only from the run that was meant to stop.
      fs::remove_all(dir("build"));
      Outcome o = runHere(args);
      EXPECT_EQ(o.code, 1) << c.reason;
      EXPECT_EQ(o.err, "Loaded config: modbench.yaml\ninvalid LFS pointer in " + file + ": " + c.reason + "\n");
      EXPECT_FALSE(fs::exists(dir("build/haks.json"))) << c.reason;
    }
  }
}

}  // namespace
}  // namespace kilncraft::app
