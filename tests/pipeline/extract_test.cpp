// Extraction into the source trees: targets, unsafe names and links, the
// merge rules, writing, clean-up and what errors keep.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/filelock.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "pipeline/extract.hpp"
#include "pipeline/extract_build_dir.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/pipeline.hpp"
#include "kit/kit.hpp"
#include "pipeline_test_util.hpp"
#include "project/effective.hpp"

namespace kilncraft::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::kARE;
using testing::kDLG;
using testing::kNSS;
using testing::kTGA;
using testing::kUTC;
using testing::Res;
using testing::ScratchProject;
using testing::Slurp;
using testing::TempDir;

gff::Document gffDoc(const std::string& type, std::vector<gff::Field> fields) {
  gff::Document d;
  d.FileType = type;
  d.FileVersion = "V3.2";
  d.Root.Type = 0xFFFFFFFF;
  d.Root.Fields = std::move(fields);
  return d;
}
std::string encoded(const gff::Document& d) {
  auto b = gff::Encode(d);
  EXPECT_TRUE(b.has_value());
  return b ? *b : "";
}
std::string canonical(const gff::Document& d, int indent = 2) {
  auto j = gff::MarshalJSON(d, indent);
  EXPECT_TRUE(j.has_value());
  return j ? *j + "\n" : "";
}
std::string archive(const std::string& type, std::vector<erf::Resource> resources) {
  erf::StringSink sink;
  EXPECT_TRUE(erf::Write(sink, erf::New(type, std::move(resources))).has_value());
  return sink.out;
}
gff::Struct keyed(const std::string& key, int32_t value) {
  gff::Struct s;
  s.Fields = {gff::NewField("Key", gff::ResRefValue{key}), gff::NewField("Value", gff::IntValue{value})};
  return s;
}

const std::string kNothingWritten1 = "nothing was written: 1 problem found while planning";

class ExtractTest : public ::testing::Test {
 protected:
  // A project whose build directory holds demo.mod with `resources`.
  void setUp(const std::string& extra, std::vector<erf::Resource> resources) {
    proj = std::make_unique<ScratchProject>(testing::ProjectYAML("", extra));
    proj->Write("build/demo.mod", archive("MOD", std::move(resources)));
    fs::create_directories(proj->path("src"));
    fs::create_directories(proj->path("assets"));
  }
  std::pair<ExtractResult, base::Status> extract(std::vector<std::string> patterns = {},
                                                 const ExtractOptions& opts = {}) {
    warnings.clear();
    return Extract(proj->Load(), patterns, [this](std::string_view l) { warnings.emplace_back(l); }, opts);
  }
  std::string src(const std::string& rel) const { return proj->path("src/" + rel); }
  std::unique_ptr<ScratchProject> proj;
  std::vector<std::string> warnings;
};

TEST_F(ExtractTest, TargetsByType) {
  setUp("", {Res("ABC", kUTC, encoded(gffDoc("UTC ", {}))), Res("Hello", kNSS, "void main() {}"),
             Res("Alpha", kTGA, "pixels")});
  auto [r, err] = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(Slurp(src("blueprints/creatures/abc.utc.json")), canonical(gffDoc("UTC ", {})));
  EXPECT_EQ(Slurp(src("scripts/hello.nss")), "void main() {}");
  EXPECT_EQ(Slurp(proj->path("assets/tga/alpha.tga")), "pixels");
  EXPECT_EQ(r.Written, 3);
  EXPECT_EQ(r.ModuleArchive, proj->path("build/demo.mod"));
}

TEST_F(ExtractTest, IgnoredExtensionsAndUnconfiguredAssets) {
  setUp("extract:\n  ignore_extensions: [\".nss\"]\n", {Res("hello", kNSS, "x"), Res("alpha", kTGA, "pixels")});
  proj->Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  build: build\n"
                               "extract:\n  ignore_extensions: [\".nss\"]\n");
  auto [r, err] = extract();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "cannot extract resource: paths.assets is not configured\n" + kNothingWritten1);
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_FALSE(fs::exists(src("scripts/hello.nss")));
}

TEST_F(ExtractTest, SourceTreeAtTheProjectRootIsRefused) {
  setUp("", {Res("hello", kNSS, "x")});
  proj->Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: .\n  build: build\n");
  auto [r, err] = extract();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "cannot extract resource: paths.source resolves to unsafe extraction root " +
                                    proj->root() + "\n" + kNothingWritten1);
  EXPECT_FALSE(fs::exists(proj->path("scripts")));
}

TEST_F(ExtractTest, UnsafeNamesWriteNothing) {
  const std::string mod = "/build/demo.mod";
  std::vector<std::pair<std::string, std::string>> refused;  // name, message
  const std::vector<std::string> unsafe = {"../x", "a/b", "a\\b", ".", "..", std::string("a\0b", 3), "a\x01", "\x7f"};
  for (const std::string& n : unsafe) {
    refused.emplace_back(n, base::Sprintf("unsafe resource name %q in %s", n, mod));
  }
  // Names that are not UTF-8 (Windows-1252 letters).
  refused.emplace_back("caf\xE9", "resource name of bytes 636166e9 (hex) in " + mod + " is not UTF-8");
  refused.emplace_back("caf\xC9", "resource name of bytes 636166c9 (hex) in " + mod + " is not UTF-8");
  std::vector<erf::Resource> resources;
  for (const auto& [n, _] : refused) resources.push_back(Res(n, kTGA, "evil"));
  resources.push_back(Res("caf\xC3\xA9", kTGA, "utf-8"));
  setUp("", resources);
  auto [r, err] = extract();
  ASSERT_FALSE(err.has_value());
  // Listed in archive order (by name bytes); then nothing is written, the
  // one good name included.
  std::sort(refused.begin(), refused.end());
  std::string want;
  for (const auto& [_, message] : refused) want += message + "\n";
  want += "nothing was written: 10 problems found while planning";
  EXPECT_EQ(err.error().text(), base::JoinStrings(base::Split(want, mod), proj->path("build/demo.mod")));
  EXPECT_EQ(r.Written, 0);
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(proj->root())) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), proj->root()).string());
  }
  std::sort(files.begin(), files.end());
  // The build directory's lock file is the only one made.
  EXPECT_EQ(files, (std::vector<std::string>{"build/.kilncraft.lock", "build/demo.mod", "modbench.yaml"}));
}

TEST_F(ExtractTest, NestedTreesAreNotTheModules) {
  // The topdata source lies in the source tree, named as written or through
  // a link: its scripts and tables are none of the module's, so no resource
  // goes to them and none of them is stale; the module's stale script goes.
  for (const std::string topdata : {"src/topdata", "tdl", "TDL/."}) {
    SCOPED_TRACE(topdata);
    setUp("topdata:\n  source: " + topdata + "\n", {Res("hello", kNSS, "module hello")});
    proj->Write("src/topdata/classes.2da.json", "{\"table\": 1}");
    proj->Write("src/topdata/scripts/td_hook.nss", "topdata hook");
    proj->Write("src/topdata/hello.nss", "topdata hello");
    proj->Write("src/scripts/stale.nss", "old");
    fs::create_symlink("src/topdata", proj->path("tdl"));
    fs::create_symlink("src/topdata", proj->path("TDL"));
    auto [r, err] = extract();
    ASSERT_TRUE(err.has_value()) << err.error().text();
    EXPECT_EQ(Slurp(src("topdata/classes.2da.json")), "{\"table\": 1}");
    EXPECT_EQ(Slurp(src("topdata/scripts/td_hook.nss")), "topdata hook");
    EXPECT_EQ(Slurp(src("topdata/hello.nss")), "topdata hello");
    EXPECT_EQ(Slurp(src("scripts/hello.nss")), "module hello");
    EXPECT_FALSE(fs::exists(src("scripts/stale.nss")));
    EXPECT_EQ(r.Written, 1);
    EXPECT_EQ(r.Removed, 1);
  }
}

TEST_F(ExtractTest, ConsumesOnlyArchivesTheSourcesHoldWhole) {
  // An archive is consumed only when every resource of it is in the
  // sources after the run (written, unchanged, or a custom palette the
  // build makes); one with an ignored resource or a nameless entry is kept,
  // and a line says so.
  // A file of a skipped type that holds its resource is no stale file: it
  // stays, and the archive goes. An archive whose header is not the one its
  // name says, or a link, is kept too.
  struct Case {
    std::string name;
    std::vector<erf::Resource> resources;
    std::string kept;  // the reason the warning gives; empty: consumed
    std::string held;  // an asset of the tree before the run, which stays
    std::string type = "MOD";
    bool link = false;  // build/demo.mod is a link to the archive
  };
  const std::vector<Case> cases = {
      {"whole", {Res("hello", kNSS, "x"), Res("itempalcus", 2030, encoded(gffDoc("ITP ", {})))}, ""},
      {"ignored", {Res("hello", kNSS, "x"), Res("alpha", kTGA, "px"), Res("beta", kTGA, "px")},
       "2 of its resources are in no source (2 of an extension extract.ignore_extensions lists)"},
      {"ignored, its asset held", {Res("hello", kNSS, "x"), Res("Alpha", kTGA, "px")}, "", "assets/textures/alpha.tga"},
      {"ignored, its source held", {Res("hello", kNSS, "x"), Res("square", kARE, encoded(gffDoc("ARE ", {})))}, "",
       "src/areas/square.are.json"},
      {"nameless", {Res("hello", kNSS, "x"), Res("", kNSS, "debris")},
       "1 of its resources is in no source (1 without a name)"},
      {"a HAK named .mod", {Res("hello", kNSS, "x")}, "its type is \"HAK \", not the \"MOD \" of a .mod archive", "",
       "HAK"},
      {"a link", {Res("hello", kNSS, "x")}, "it is a symbolic link", "", "MOD", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp("extract:\n  consume_archives: true\n  ignore_extensions: [tga, .ARE]\n", c.resources);
    proj->Write("build/demo.mod", archive(c.type, c.resources));
    if (c.link) {
      fs::rename(proj->path("build/demo.mod"), proj->path("real.mod"));
      fs::create_symlink("../real.mod", proj->path("build/demo.mod"));
    }
    proj->Write("src/palettes/itempalcus.itp.json", "{}");
    if (!c.held.empty()) proj->Write(c.held, "held");
    auto [r, err] = extract();
    if (!c.held.empty()) {
      EXPECT_EQ(Slurp(proj->path(c.held)), "held");
    }
    ASSERT_TRUE(err.has_value()) << err.error().text();
    EXPECT_EQ(Slurp(src("scripts/hello.nss")), "x");
    const std::string mod = proj->path("build/demo.mod");
    EXPECT_EQ(fs::exists(mod), !c.kept.empty());
    EXPECT_EQ(r.DeletedArchives, c.kept.empty() ? std::vector<std::string>{mod} : std::vector<std::string>{});
    if (!c.kept.empty()) {
      ASSERT_FALSE(warnings.empty());
      EXPECT_EQ(warnings.back(), "warning: " + mod + " is kept, not consumed: " + c.kept);
    }
  }
}

TEST_F(ExtractTest, ConsumesOnlyTheFileItRead) {
  // The archive is replaced after it was read (by a build that got in):
  // the new one is kept; the one that was read is consumed through a hard
  // link too, as it is the same file.
  setUp("extract:\n  consume_archives: true\n", {Res("hello", kNSS, "old")});
  const std::string mod = proj->path("build/demo.mod");
  const std::string fresh = archive("MOD", {Res("hello", kNSS, "new")});
  auto [r, err] = extract({}, {.BeforeConsume = [&] {
                                 proj->Write("build/next.mod", fresh);
                                 fs::rename(proj->path("build/next.mod"), mod);
                               }});
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_TRUE(r.DeletedArchives.empty());
  EXPECT_EQ(Slurp(mod), fresh);
  EXPECT_EQ(Slurp(src("scripts/hello.nss")), "old");
  EXPECT_EQ(warnings, (std::vector<std::string>{"warning: " + mod +
                                                " is kept, not consumed: it was replaced after it was read"}));

  fs::create_hard_link(mod, proj->path("mod.bak"));
  std::tie(r, err) = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(r.DeletedArchives, std::vector<std::string>{mod});
  EXPECT_FALSE(fs::exists(mod));
  EXPECT_EQ(Slurp(src("scripts/hello.nss")), "new");
}

TEST_F(ExtractTest, ASourceRootTurnedAfterTheLookTakesNoWriteElsewhere) {
  // paths.source: sl, held by the scan when the project was loaded, then
  // turned into a link to the assets tree (directly, or through p ->
  // psafe turned to the topdata source's folder): the run works in the
  // folder the scan held and listed, and no write or removal lands in the
  // assets or the topdata tree.
  struct Case {
    std::string name, source;
    std::function<void()> turn;
    std::string held;  // the folder held
  };
  const std::vector<Case> cases = {
      {"to the assets", "sl",
       [&] {
         fs::rename(proj->path("sl"), proj->path("slreal"));
         fs::create_directory_symlink("assets", proj->path("sl"));
       },
       "slreal"},
      {"to the topdata source", "p/source",
       [&] {
         fs::remove(proj->path("p"));
         fs::create_directory_symlink("tsrc", proj->path("p"));
       },
       "psafe/source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string yaml = testing::ProjectYAML("", "topdata:\n  source: tsrc\n");
    yaml.replace(yaml.find("source: src"), 11, "source: " + c.source);
    proj = std::make_unique<ScratchProject>(yaml);
    proj->Write("build/demo.mod", archive("MOD", {Res("hello", kNSS, "new")}));
    const std::string real = c.source == "sl" ? "sl" : "psafe/source";
    proj->Write(real + "/scripts/hello.nss", "old");
    proj->Write(real + "/scripts/stale.nss", "stale");
    proj->Write("tsrc/source/scripts/hello.nss", "a person's edit");
    if (c.source != "sl") fs::create_directory_symlink("psafe", proj->path("p"));
    for (const std::string f : {"scripts/hello.nss", "scripts/stale.nss"}) proj->Write("assets/" + f, "the user's");
    const auto assets = testkit::treeSnapshot(proj->path("assets"));
    const auto topdata = testkit::treeSnapshot(proj->path("tsrc"));
    const project::Project p = proj->Load();
    c.turn();
    auto [r, err] = Extract(p, {}, {});
    ASSERT_TRUE(err.has_value()) << err.error().text();
    EXPECT_EQ(Slurp(proj->path(c.held + "/scripts/hello.nss")), "new");
    EXPECT_FALSE(fs::exists(proj->path(c.held + "/scripts/stale.nss")));
    EXPECT_EQ(testkit::treeChanges(assets, testkit::treeSnapshot(proj->path("assets"))), "");
    EXPECT_EQ(testkit::treeChanges(topdata, testkit::treeSnapshot(proj->path("tsrc"))), "");
  }
}

// Once a root is held, the run works below it only through that hold. Each
// root lies behind a link of the project (sl -> strees, al -> atrees); once
// the root is held, its link is turned to a decoy outside the project that
// holds, at each file the run looks at, reads or writes, a link leading out
// to a victim. A look by path below a root would meet such a link (refused),
// a read the victim (not GFF JSON), a sync of a folder the decoy (outside the
// project): the run into emptied trees, again (a stale script removed), and
// with the assets root missing (made and held before the first write) tells
// what it did as if nothing had been turned, holds each root once, and
// leaves the decoy as it was.
TEST_F(ExtractTest, LooksNothingUpByPathBelowTheRootsOnceHeld) {
  TempDir outside;
  const std::string victim = outside.Write("victim", "not GFF JSON");
  std::string yaml = testing::ProjectYAML(
      "", "extract:\n  merge:\n    gff_json:\n      - target: areas/*.are.json\n        preserve_fields: [Tag]\n");
  yaml.replace(yaml.find("source: src"), 11, "source: sl/src");
  yaml.replace(yaml.find("assets: assets"), 14, "assets: al/assets");
  proj = std::make_unique<ScratchProject>(yaml);
  const auto area = gffDoc("ARE ", {gff::NewField("Tag", gff::StringValue{"town"})});
  proj->Write("build/demo.mod", archive("MOD", {Res("town", kARE, encoded(area)),
                                                 Res("Guard", kUTC, encoded(gffDoc("UTC ", {}))),
                                                 Res("hello", kNSS, "void main() {}"), Res("alpha", kTGA, "px")}));
  for (const std::string d : {"strees/src", "atrees/assets"}) fs::create_directories(proj->path(d));
  const auto point = [&](const std::string& link, const std::string& to) {
    fs::create_directory_symlink(to, proj->path(link + ".new"));
    fs::rename(proj->path(link + ".new"), proj->path(link));
  };
  point("sl", "strees");
  point("al", "atrees");
  for (const std::string f : {"sl/src/areas/town.are.json", "sl/src/blueprints/creatures/guard.utc.json",
                              "sl/src/scripts/hello.nss", "sl/src/scripts/stale.nss", "al/assets/tga/alpha.tga"}) {
    fs::create_directories(fs::path(outside(f)).parent_path());
    fs::create_symlink(victim, outside(f));
  }
  const auto decoy = testkit::treeSnapshot(outside.path());
  struct Round {
    std::string name;
    std::function<void()> before;
    int64_t written, skipped, removed;
  };
  const std::vector<Round> rounds = {
      {"into emptied trees", [] {}, 4, 0, 0},
      {"again, with a stale script", [&] { proj->Write("strees/src/scripts/stale.nss", "stale"); }, 0, 4, 1},
      {"the assets root missing", [&] { fs::remove_all(proj->path("atrees/assets")); }, 1, 3, 0},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    r.before();
    // A root there is held by the scan, one missing before the first write.
    std::map<std::string, int> holds;
    base::SetHeldFolderHookForTest([&](const std::string& dir) {
      for (const std::string link : {"sl", "al"}) {
        const std::string root = link == "sl" ? "sl/src" : "al/assets";
        if (dir == proj->path(root) && ++holds[link] == 2) point(link, outside(link));  // once held
      }
    });
    const project::Project p = proj->Load();
    auto [res, err] = Extract(p, {}, [&](std::string_view l) { ADD_FAILURE() << l; });
    base::SetHeldFolderHookForTest(nullptr);
    point("sl", "strees");
    point("al", "atrees");
    ASSERT_TRUE(err.has_value()) << err.error().text();
    EXPECT_EQ(res.Written, r.written);
    EXPECT_EQ(res.Overwritten, 0);
    EXPECT_EQ(res.Skipped, r.skipped);
    EXPECT_EQ(res.Removed, r.removed);
    EXPECT_EQ(holds, (std::map<std::string, int>{{"al", 2}, {"sl", 2}}));
    EXPECT_EQ(testkit::treeChanges(decoy, testkit::treeSnapshot(outside.path())), "");
  }
  EXPECT_EQ(Slurp(proj->path("strees/src/areas/town.are.json")), canonical(area));
  EXPECT_EQ(Slurp(proj->path("strees/src/scripts/hello.nss")), "void main() {}");
  EXPECT_FALSE(fs::exists(proj->path("strees/src/scripts/stale.nss")));
  EXPECT_EQ(Slurp(proj->path("atrees/assets/tga/alpha.tga")), "px");
}

TEST_F(ExtractTest, TakesTheBuildLock) {
  // Another run holds the build directory: extraction waits for it, then
  // refuses as the builds do, having touched nothing; a caller that holds
  // the lock hands it down.
  setUp("extract:\n  consume_archives: true\n", {Res("hello", kNSS, "x")});
  auto held = base::LockBuildDir(proj->path("build"));
  ASSERT_TRUE(held) << held.error().text();
  auto [r, err] = extract({}, {.LockWait = std::chrono::milliseconds(50)});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "another build is running in " + proj->path("build"));
  EXPECT_FALSE(fs::exists(src("scripts")));
  EXPECT_TRUE(fs::exists(proj->path("build/demo.mod")));

  std::tie(r, err) = extract({}, {.BuildLock = &*held});
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(Slurp(src("scripts/hello.nss")), "x");
  EXPECT_FALSE(fs::exists(proj->path("build/demo.mod")));

  // A build directory that is missing is told as before, and not made.
  fs::remove_all(proj->path("build"));
  std::tie(r, err) = extract();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "scan build directory " + proj->path("build") + ": lstat " + proj->path("build") +
                                    ": no such file or directory");
  EXPECT_FALSE(fs::exists(proj->path("build")));
}

TEST_F(ExtractTest, ModuleBuildReadsTheSourcesUnderTheLock) {
  // An extraction holding the lock may be writing the sources: the module
  // build waits for the lock before it reads one (a broken source is never
  // looked at), so what it packs is what the sources hold once it has it.
  setUp("", {});
  proj->Write("src/module/broken.uti.json", "{");
  auto held = base::LockBuildDir(proj->path("build"));
  ASSERT_TRUE(held) << held.error().text();
  std::vector<std::string> said;
  auto built = buildModule(proj->Load(), [&](std::string_view l) { said.emplace_back(l); });
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().text(), "another build is running in " + proj->path("build"));
  EXPECT_EQ(said, std::vector<std::string>{});
}

TEST_F(ExtractTest, BuildFolderThroughALink) {
  // The build folder is a link (to a folder inside the project or outside
  // it): the archives are found where it leads, as the builds write them,
  // named through the link, and consumed there.
  TempDir outside;
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside);
    setUp("extract:\n  consume_archives: true\n", {});
    const std::string real = inside ? proj->path("out/b") : outside("b");
    fs::create_directories(real + "/sub");
    fs::rename(proj->path("build/demo.mod"), real + "/demo.mod");
    fs::remove(proj->path("build"));
    fs::create_symlink(real, proj->path("build"));
    proj->Write("build/demo.mod", archive("MOD", {Res("hello", kNSS, "x")}));
    auto [r, err] = extract({"demo.mod"});
    ASSERT_TRUE(err.has_value()) << err.error().text();
    EXPECT_EQ(r.ModuleArchive, proj->path("build/demo.mod"));
    EXPECT_EQ(r.DeletedArchives, std::vector<std::string>{proj->path("build/demo.mod")});
    EXPECT_EQ(Slurp(src("scripts/hello.nss")), "x");
    EXPECT_FALSE(fs::exists(real + "/demo.mod"));
    EXPECT_TRUE(fs::is_symlink(proj->path("build")));
  }
}

// The pid of a process that has ended.
pid_t goneProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(ExtractTest, OnlyAnAsideAConsumptionCouldHaveLeftIsPutBack) {
  // A run killed while it consumed an archive leaves it under an aside name
  // (".NAME.consumed-PID", in the archive's folder). The next extraction
  // puts it back when a consumption could have left it there (NAME an
  // archive the patterns match, a regular file beginning as its
  // extension's archive does, its process gone) and the name is free.
  // Anything else of an aside's name in a folder consumption works in,
  // whose NAME a pattern matches, is named and kept, as it is; one whose id
  // no process can have is named by the pattern that then matches nothing.
  // An aside's name anywhere else is none of the extraction's business:
  // kept without a word.
  const pid_t gone = goneProcess();
  const std::string mod = archive("MOD", {Res("hello", kNSS, "left aside")});
  const std::string hak = archive("HAK", {Res("alpha", kTGA, "left aside")});
  const auto file = [&](std::string bytes) {
    return [this, bytes](const std::string& rel) { proj->Write(rel, bytes); };
  };
  const std::string forged = "warning: BUILD/ASIDE is kept: it is named as an archive a stopped run moved aside while "
                             "consuming it, but ";
  struct Case {
    std::string name;
    std::string aside;  // below the build folder; PID stands for a process that has ended
    std::function<void(const std::string& rel)> make;
    bool moduleThere;   // demo.mod is there beside it
    bool putBack;
    std::string warning;  // BUILD, ASIDE and PID stand in; "": none
    std::vector<std::string> patterns = {};
    std::string config = "";
    std::string error = "";  // the run's, when it fails
  };
  const std::string idless = "warning: BUILD/ASIDE is kept: it is named as an archive a stopped run moved aside "
                             "while consuming it, but no process can have its id (99999999999)\nhint: if it is the "
                             "archive demo.mod, rename it back to that name once nothing else has it; else remove it; "
                             "either ends this warning";
  const std::vector<Case> cases = {
      {"put back", ".demo.mod.consumed-PID", file(mod), false, true,
       "warning: BUILD/demo.mod was put back from BUILD/ASIDE, where a stopped run left it while consuming it"},
      {"the name taken", ".demo.mod.consumed-PID", file(mod), true, false,
       "warning: BUILD/ASIDE, left by a stopped run while consuming BUILD/demo.mod, is kept: BUILD/demo.mod is there "
       "again; remove the one you do not want"},
      {"a HAK of the patterns given", ".core.hak.consumed-PID", file(hak), true, true,
       "warning: BUILD/core.hak was put back from BUILD/ASIDE, where a stopped run left it while consuming it",
       {"demo.mod", "core.hak"}},
      {"an archive named through a link", "build/.demo.mod.consumed-PID",
       [&](const std::string& rel) {
         fs::create_directory_symlink(".", proj->path("build/lk"));
         proj->Write(rel, mod);
       },
       false, true,
       "warning: BUILD/build/demo.mod was put back from BUILD/ASIDE, where a stopped run left it while consuming it",
       {}, "outputs:\n  module_archive: lk/build/demo.mod\n"},
      {"a user's file", ".notes.txt.consumed-PID", file("n\n"), true, false, ""},
      {"a table in another folder", "topdata/2da/.mine.2da.consumed-PID", file("2DA V2.0 x\n"), true, false, ""},
      {"the archive's name in another folder", "sub/.demo.mod.consumed-PID", file(mod), true, false, ""},
      {"another archive", ".other.mod.consumed-PID", file(mod), true, false, ""},
      {"a shortened name where no pattern reaches", "sub/LONG", file(hak), true, false, "", {"demo.mod", "*.hak"}},
      {"a shortened name a pattern may give", "LONG", file(hak), true, false,
       "warning: BUILD/ASIDE, left by a stopped run while consuming an archive, is kept: give it back the "
       "archive's name, or remove it",
       {"demo.mod", "*.hak"}},
      {"a file a configured pattern names, of no archive kind", ".notes.txt.consumed-PID", file("n\n"), true, false,
       forged + "notes.txt is no .mod or .hak archive", {"demo.mod", "core.hak"},
       "extract:\n  archives: [notes.txt]\n"},
      {"an id no process can have", ".demo.mod.consumed-99999999999", file(mod), true, false, idless},
      {"an id no process can have, the archive gone", ".demo.mod.consumed-99999999999", file(mod), false, false, "",
       {}, "",
       "extract archive pattern \"demo.mod\" matched no files under BUILD\nhint: BUILD/ASIDE is the name a stopped "
       "run moves demo.mod aside to, but no process can have its id (99999999999); if it is that archive, rename "
       "it back to demo.mod"},
      {"text", ".demo.mod.consumed-PID", file("just text\n"), true, false,
       forged + "it does not begin as a .mod archive does (\"MOD V1.0\")"},
      {"a HAK under a module's name", ".demo.mod.consumed-PID", file(hak), true, false,
       forged + "it does not begin as a .mod archive does (\"MOD V1.0\")"},
      {"a link", ".demo.mod.consumed-PID",
       [&](const std::string& rel) {
         proj->Write("elsewhere.mod", mod);
         fs::create_symlink(proj->path("elsewhere.mod"), proj->path(rel));
       },
       true, false, forged + "it is a symbolic link"},
      {"a folder", ".demo.mod.consumed-PID", [&](const std::string& rel) { fs::create_directory(proj->path(rel)); },
       true, false, forged + "it is a directory"},
      {"a FIFO", ".demo.mod.consumed-PID",
       [&](const std::string& rel) { ASSERT_EQ(::mkfifo(proj->path(rel).c_str(), 0644), 0); }, true, false,
       forged + "it is not a regular file"},
      {"a running process's id", ".demo.mod.consumed-" + std::to_string(::getppid()), file(mod), true, false,
       "warning: BUILD/ASIDE, left while consuming BUILD/demo.mod, is kept: its process (" +
           std::to_string(::getppid()) + ") is running; if that is no extraction, give it back the archive's name, "
                                         "or remove it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(c.config, {Res("hello", kNSS, "extracted")});
    proj->Write("build/core.hak", archive("HAK", {Res("alpha", kTGA, "extracted")}));
    std::string aside = c.aside;
    if (const size_t at = aside.find("PID"); at != std::string::npos) aside.replace(at, 3, std::to_string(gone));
    if (const size_t at = aside.find("LONG"); at != std::string::npos) {
      aside.replace(at, 4, consumedAsideName(std::string(250, 'k') + ".hak", gone));
    }
    const std::string rel = "build/" + aside;
    c.make(rel);
    const bool folder = !fs::is_regular_file(fs::symlink_status(proj->path(rel)));
    const std::string before = folder ? "" : Slurp(proj->path(rel));
    if (!c.moduleThere) fs::remove(proj->path("build/demo.mod"));
    if (c.putBack && c.aside.starts_with(".core")) fs::remove(proj->path("build/core.hak"));
    auto [r, err] = extract(c.patterns);
    const auto stand = [&](std::string text) {
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"BUILD", proj->path("build")}, {"ASIDE", aside}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
      }
      return text;
    };
    if (c.error.empty()) {
      ASSERT_TRUE(err.has_value()) << err.error().text();
    } else {
      ASSERT_FALSE(err.has_value());
      EXPECT_EQ(err.error().text(), stand(c.error));
    }
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{stand(c.warning)});
    EXPECT_EQ(fs::exists(fs::symlink_status(proj->path(rel))), !c.putBack);
    if (!c.putBack && !folder) {
      EXPECT_EQ(Slurp(proj->path(rel)), before);
    }
    const bool modBack = c.putBack && c.aside.find(".demo.mod") != std::string::npos;
    if (c.error.empty()) {
      EXPECT_EQ(Slurp(src("scripts/hello.nss")), modBack ? "left aside" : "extracted");
    }
    if (!c.patterns.empty()) {
      EXPECT_EQ(Slurp(proj->path("assets/tga/alpha.tga")), c.putBack ? "left aside" : "extracted");
    }
  }
}

// What extraction reads in the build folder (the HAK manifest, an archive
// a pattern matches) is opened without waiting on it: a FIFO there is
// refused by name before anything is written, never read.
TEST_F(ExtractTest, AFIFOInTheBuildFolderIsRefusedUnread) {
  struct Case {
    std::string name;
    std::string fifo;  // below the build folder
    std::vector<std::string> patterns;
    std::string error;  // BUILD stands for the build folder
  };
  const std::vector<Case> cases = {
      {"the HAK manifest", "haks.json", {"core.hak"}, "BUILD/haks.json: not a regular file"},
      {"an archive a pattern matches", "other.hak", {"*.hak"},
       "open archive BUILD/other.hak: BUILD/other.hak: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp("", {});
    proj->Write("build/core.hak", archive("HAK", {Res("alpha", kTGA, "px")}));
    ASSERT_EQ(::mkfifo(proj->path("build/" + c.fifo).c_str(), 0644), 0);
    auto [r, err] = extract(c.patterns);
    ASSERT_FALSE(err.has_value());
    std::string want = c.error;
    want.replace(want.find("BUILD"), 5, proj->path("build"));
    if (const size_t at = want.find("BUILD"); at != std::string::npos) want.replace(at, 5, proj->path("build"));
    EXPECT_NE(err.error().text().find(want), std::string::npos) << err.error().text();
    EXPECT_TRUE(err.error().text().ends_with("\n" + kNothingWritten1)) << err.error().text();
    EXPECT_FALSE(fs::exists(proj->path("assets/tga")));
  }
}

TEST_F(ExtractTest, ALongArchiveNameIsConsumed) {
  // The aside name stays within a file name's bounds however long the
  // archive's name is.
  setUp("extract:\n  consume_archives: true\n", {});
  const std::string name = std::string(245, 'k') + ".hak";  // 249 bytes
  proj->Write("build/" + name, archive("HAK", {Res("alpha", kTGA, "pixels")}));
  auto [r, err] = extract({name});
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(r.DeletedArchives, std::vector<std::string>{proj->path("build/" + name)});
  EXPECT_EQ(testkit::Names(proj->path("build")), (std::vector<std::string>{".kilncraft.lock", "demo.mod"}));
}

TEST_F(ExtractTest, AnArchiveNamedThroughALinkIsFoundAsItWasWritten) {
  // outputs.module_archive may lead through a link in the build folder
  // (lk -> .): the default pattern names the archive the build wrote.
  setUp("outputs:\n  module_archive: lk/build/demo.mod\n", {Res("hello", kNSS, "x")});
  fs::create_directories(proj->path("build/build"));
  fs::rename(proj->path("build/demo.mod"), proj->path("build/build/demo.mod"));
  fs::create_directory_symlink(".", proj->path("build/lk"));
  auto [r, err] = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(r.ModuleArchive, proj->path("build/lk/build/demo.mod"));
  EXPECT_EQ(Slurp(src("scripts/hello.nss")), "x");
}

TEST_F(ExtractTest, ResourcesMeetingInOneFileAreRefused) {
  // Resrefs that differ only in case, in one archive and across two: every
  // later one is an error naming both, and nothing is written. (The HAK's
  // script is an asset: it meets no module script.)
  setUp("", {Res("ABC", kTGA, "upper"), Res("abc", kTGA, "lower"), Res("Hello", kNSS, "module script"),
             Res("Other", kTGA, "module texture")});
  proj->Write("build/core.hak", archive("HAK", {Res("hello", kNSS, "hak script"), Res("other", kTGA, "hak")}));
  auto [r, err] = extract({"demo.mod", "core.hak"});  // core.hak comes first
  ASSERT_FALSE(err.has_value());
  const std::string hak = proj->path("build/core.hak"), mod = proj->path("build/demo.mod");
  EXPECT_EQ(err.error().text(),
            "resource \"other.tga\" of " + hak + " and resource \"Other.tga\" of " + mod + " both extract to " +
                proj->path("assets/tga/other.tga") + "\n" + "resource \"ABC.tga\" of " + mod +
                " and resource \"abc.tga\" of " + mod + " both extract to " + proj->path("assets/tga/abc.tga") +
                "\n" + "nothing was written: 2 problems found while planning");
  EXPECT_FALSE(fs::exists(proj->path("assets/tga")));
  EXPECT_FALSE(fs::exists(proj->path("assets/nss")));
  EXPECT_FALSE(fs::exists(src("scripts")));
  EXPECT_EQ(r.Written, 0);
}

TEST_F(ExtractTest, MessagesKeepArchiveOrder) {
  // Failures found by the workers come in archive order, as do the written
  // files' counts.
  std::vector<erf::Resource> resources;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    const std::string name = base::Sprintf("r%02d", i);
    if (i % 3 == 1) {
      resources.push_back(Res(name, kARE, "not gff"));
      want += "decode gff " + name + ".are: " + gff::Read("not gff").error().text() + "\n";
    } else {
      resources.push_back(Res(name, kNSS, name));
    }
  }
  want.pop_back();
  setUp("", resources);
  auto [r, err] = extract();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), want);
  EXPECT_EQ(r.Written, 27);
  EXPECT_EQ(Slurp(src("scripts/r38.nss")), "r38");
}

TEST_F(ExtractTest, CustomPaletteWrittenOnlyWithoutSource) {
  // A first extraction writes the palette's source (the build projects the
  // blueprints into it, but only into a source that exists); an existing
  // source is left as it is.
  const auto palette = [](uint32_t strref) {
    gff::Struct node;
    node.Fields = {gff::NewField("STRREF", gff::DWordValue{strref}), gff::NewField("ID", gff::ByteValue{1})};
    return gffDoc("ITP ", {gff::NewField("MAIN", gff::ListValue{{node}})});
  };
  setUp("", {Res("creaturepalcus", 2030, encoded(palette(7))), Res("ItemPalCus", 2030, encoded(palette(8))),
             Res("plain", 2030, encoded(palette(9)))});
  proj->Write("src/palettes/itempalcus.itp.json", "hand kept");
  auto [r, err] = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(Slurp(src("palettes/creaturepalcus.itp.json")), canonical(palette(7)));
  EXPECT_EQ(Slurp(src("palettes/itempalcus.itp.json")), "hand kept");
  EXPECT_EQ(Slurp(src("palettes/plain.itp.json")), canonical(palette(9)));
  EXPECT_EQ(r.Written, 2);
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_EQ(r.Removed, 0);
}

TEST_F(ExtractTest, AssetsOutsideTheInventoryAreReported) {
  // Compiled scripts and sound sets are not default asset extensions; the
  // one written, the one up to date and the configured extension count.
  setUp("", {Res("onload", 2010, "ncs"), Res("onexit", 2010, "ncs"), Res("voice", 2060, "ssf"),
             Res("alpha", kTGA, "pixels")});
  proj->Write("assets/ncs/onexit.ncs", "ncs");
  auto [r, err] = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "warning: 2 extracted .ncs files are not in inventory.asset_extensions, so no build packs "
                          "them; add \".ncs\" to inventory.asset_extensions",
                          "warning: 1 extracted .ssf files are not in inventory.asset_extensions, so no build packs "
                          "them; add \".ssf\" to inventory.asset_extensions"}));
  EXPECT_EQ(r.OutsideInventory, 3);
  EXPECT_EQ(r.Written, 3);

  proj->Write("modbench.yaml", testing::ProjectYAML("", "inventory:\n  asset_extensions: [.ncs, .ssf, .tga]\n"));
  std::tie(r, err) = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(r.OutsideInventory, 0);
}

TEST_F(ExtractTest, LinksOutOfTheTreesAreRefused) {
  TempDir outside;
  outside.Write("victim.nss", "keep me");
  setUp("", {Res("area01", kARE, encoded(gffDoc("ARE ", {}))), Res("victim", kNSS, "overwritten"),
             Res("alpha", kTGA, "pixels")});
  fs::create_symlink(outside.path(), src("areas"));
  fs::create_directories(src("scripts"));
  fs::create_symlink(outside("victim.nss"), src("scripts/victim.nss"));
  // A link that stays inside its tree is followed.
  fs::create_directories(proj->path("assets/textures"));
  fs::create_symlink("textures", proj->path("assets/tga"));

  // Both are found while planning: nothing is written.
  auto [r, err] = extract();
  ASSERT_FALSE(err.has_value());
  const std::string root = proj->path("src");
  EXPECT_EQ(err.error().text(),
            "refusing to extract resource outside " + root + ": " + src("areas/area01.are.json") + "\n" +
                "extraction target " + src("scripts/victim.nss") +
                " is a symbolic link\nnothing was written: 2 problems found while planning");
  EXPECT_EQ(Slurp(outside("victim.nss")), "keep me");
  EXPECT_FALSE(fs::exists(outside("area01.are.json")));
  EXPECT_FALSE(fs::exists(proj->path("assets/textures/alpha.tga")));
  EXPECT_EQ(r.Written, 0);

  fs::remove(src("areas"));
  fs::remove(src("scripts/victim.nss"));
  std::tie(r, err) = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(Slurp(proj->path("assets/textures/alpha.tga")), "pixels");
  EXPECT_EQ(r.Written, 3);
}

// A folder link in a tree is followed only where it stays in that tree,
// looked at from the root held one folder at a time: one leading to another
// tree of the project is refused as one leading out of the project is,
// while planning; one turned after planning (once the missing assets root
// is made and held, before the first write) is refused by the write's own
// walk, and nothing lands where it leads.
TEST_F(ExtractTest, FolderLinksLeadingOutOfTheirTreeAreRefusedByTheHeldWalk) {
  struct Case {
    std::string name;
    std::string link, to;   // the folder link (below the project) and its text
    bool turnedLate;        // made in place of src/scripts once planning is over
    std::string error;      // "" for none; SRC and OUT stand for the folders
  };
  const std::vector<Case> cases = {
      {"to another tree", "src/scripts", "../assets/scripts", false,
       "refusing to extract resource outside SRC: SRC/scripts/hello.nss\n" + kNothingWritten1},
      {"within the tree", "src/scripts", "kept/scripts", false, ""},
      {"turned after planning", "src/scripts", "OUT", true,
       "create parent directory for SRC/scripts/hello.nss: SRC/scripts: link points outside SRC (OUT)"},
      // Inside the project, but outside the tree held: said so.
      {"turned after planning to another tree", "src/scripts", "../assets/scripts", true,
       "create parent directory for SRC/scripts/hello.nss: SRC/scripts: link points outside SRC "
       "(PROJ/assets/scripts)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outside;
    setUp("", {Res("hello", kNSS, "void main() {}"), Res("alpha", kTGA, "px")});
    fs::remove(proj->path("assets"));
    fs::create_directories(proj->path("assets/scripts"));  // not the assets root: paths.assets is "art"
    proj->Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  assets: art\n"
                                 "  build: build\n");
    fs::create_directories(src("kept/scripts"));
    fs::create_directories(src("scripts"));
    const auto link = [&] {
      const std::string to = c.to == "OUT" ? outside.path() : c.to;
      fs::rename(proj->path(c.link), proj->path(c.link + ".away"));
      fs::create_directory_symlink(to, proj->path(c.link));
    };
    if (!c.turnedLate) link();
    const project::Project p = proj->Load();
    int calls = 0;
    base::SetHeldFolderHookForTest([&](const std::string& dir) {
      if (c.turnedLate && dir == proj->path("art") && ++calls == 2) link();  // art is made and held
    });
    auto [r, err] = Extract(p, {}, {});
    base::SetHeldFolderHookForTest(nullptr);
    std::string want = c.error;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"SRC", src("").substr(0, src("").size() - 1)},
                                   {"OUT", outside.path()},
                                   {"PROJ", fs::canonical(proj->path("")).string()}}) {
      for (size_t at; (at = want.find(from)) != std::string::npos;) want.replace(at, from.size(), to);
    }
    if (want.empty()) {
      ASSERT_TRUE(err.has_value()) << err.error().text();
      EXPECT_EQ(Slurp(src("kept/scripts/hello.nss")), "void main() {}");
    } else {
      ASSERT_FALSE(err.has_value());
      EXPECT_EQ(err.error().text(), want);
    }
    EXPECT_EQ(testkit::Names(outside.path()), std::vector<std::string>{});
    EXPECT_EQ(testkit::Names(proj->path("assets/scripts")), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(proj->path("build/demo.mod")));
  }
}

// An extraction root that is itself a link (a folder between the project
// root and the files) is refused while planning when it leads out of the
// project, naming the link, once for all the resources under it; one that
// stays inside the project is followed.
TEST_F(ExtractTest, ExtractionRootsLinkedFromOutsideAreRefused) {
  TempDir outside;
  fs::create_directories(outside("src/scripts"));
  outside.Write("src/scripts/victim.nss", "keep me");
  setUp("", {Res("victim", kNSS, "overwritten"), Res("other", kNSS, "x"), Res("alpha", kTGA, "pixels")});
  fs::remove(src(""));
  fs::create_symlink(outside("src"), proj->path("src"));
  fs::remove(proj->path("assets"));
  fs::create_directories(proj->path("shared/assets"));
  fs::create_symlink("shared/assets", proj->path("assets"));

  auto [r, err] = extract();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), proj->path("src") + ": link points outside the project (" +
                                    fs::canonical(outside("src")).string() +
                                    ")\nnothing was written: 1 problem found while planning");
  EXPECT_EQ(Slurp(outside("src/scripts/victim.nss")), "keep me");
  EXPECT_FALSE(fs::exists(outside("src/scripts/other.nss")));
  EXPECT_FALSE(fs::exists(proj->path("shared/assets/tga/alpha.tga")));
  EXPECT_EQ(r.Written, 0);

  fs::remove(proj->path("src"));
  fs::create_directories(proj->path("src"));
  std::tie(r, err) = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(Slurp(proj->path("shared/assets/tga/alpha.tga")), "pixels");
  EXPECT_EQ(r.Written, 3);
}

TEST_F(ExtractTest, WhatLiesInTheWayIsFoundWhilePlanning) {
  // A directory where a file goes, a file where a directory goes, a link
  // where a file goes, a link to no directory where one goes: each is named
  // (a directory once, for the first target behind it) before anything is
  // written; aaa.2da, planned first and fine, is not written either.
  setUp("", {Res("aaa", 2017, "2da"), Res("zzz", kTGA, "tga"), Res("one", kNSS, "1"), Res("two", kNSS, "2"),
             Res("lnk", 2010, "ncs"), Res("far", 2060, "ssf")});
  fs::create_directories(proj->path("assets/tga/zzz.tga"));
  proj->Write("src/scripts", "a file");
  proj->Write("assets/other.ncs", "x");
  fs::create_directories(proj->path("assets/ncs"));
  fs::create_symlink("../other.ncs", proj->path("assets/ncs/lnk.ncs"));
  fs::create_symlink("nowhere", proj->path("assets/ssf"));
  auto [r, err] = extract();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(),
            "extraction target " + proj->path("assets/ssf/far.ssf") + " needs the directory " +
                proj->path("assets/ssf") + ", a symbolic link that leads to no directory\n" + "extraction target " +
                proj->path("assets/ncs/lnk.ncs") + " is a symbolic link\n" + "extraction target " +
                src("scripts/one.nss") + " needs the directory " + src("scripts") + ", which is a file\n" +
                "extraction target " + proj->path("assets/tga/zzz.tga") + " is a directory\n" +
                "nothing was written: 4 problems found while planning");
  EXPECT_EQ(r.Written, 0);
  EXPECT_FALSE(fs::exists(proj->path("assets/2da")));
}

TEST_F(ExtractTest, EntriesWithoutANameAreSkipped) {
  // Toolset debris: no name, so no game loads it. Each is told once, by
  // archive, index and type (an unknown type by its number), and skipped;
  // the rest is extracted.
  setUp("", {Res("", kTGA, "debris"), Res("", 0x7FFF, "more"), Res("", kNSS, "ignored"), Res("good", kTGA, "px")});
  proj->Write("modbench.yaml", testing::ProjectYAML("", "extract:\n  ignore_extensions: [nss]\n"));
  auto [r, err] = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  const std::string mod = proj->path("build/demo.mod");
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "warning: " + mod + ": entry 0 of type tga has an empty name, which the game cannot load; "
                                              "skipped",
                          "warning: " + mod + ": entry 2 of type 0x7FFF has an empty name, which the game cannot "
                                              "load; skipped"}));
  EXPECT_EQ(r.Skipped, 3);
  EXPECT_EQ(r.Written, 1);
  EXPECT_EQ(Slurp(proj->path("assets/tga/good.tga")), "px");
}

TEST_F(ExtractTest, ErrorsKeepEveryFile) {
  // An archive that cannot be read, or a HAK manifest that cannot be, is
  // found before the first write: nothing is written.
  setUp("", {Res("broken", kARE, "not gff"), Res("hello", kNSS, "x")});
  proj->Write("build/core.hak", "garbage");
  proj->Write("src/areas/broken.are.json", "{}");
  proj->Write("src/scripts/stale.nss", "old");
  proj->Write("assets/tga/fromhak.tga", "asset of the unreadable archive");
  auto [r, err] = extract({"*.hak", "demo.mod"});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "read archive " + proj->path("build/core.hak") + ": erf file too small: 7 bytes\n" +
                                    kNothingWritten1);
  EXPECT_FALSE(fs::exists(src("scripts/hello.nss")));
  EXPECT_TRUE(r.HAKArchives.empty());

  proj->Write("build/core.hak", archive("HAK", {Res("fromhak", kTGA, "new")}));
  proj->Write("build/haks.json", "{\"haks\": [}");
  std::tie(r, err) = extract({"*.hak", "demo.mod"});
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(err.error().text().starts_with("parse previous hak manifest " + proj->path("build/haks.json") + ": "))
      << err.error().text();
  EXPECT_TRUE(err.error().text().ends_with("\n" + kNothingWritten1)) << err.error().text();
  EXPECT_FALSE(fs::exists(src("scripts/hello.nss")));
  EXPECT_EQ(Slurp(proj->path("assets/tga/fromhak.tga")), "asset of the unreadable archive");

  // The undecodable area's source and a stale source would both be outside
  // the managed set: after an error while writing nothing is cleaned up.
  fs::remove(proj->path("build/haks.json"));
  std::tie(r, err) = extract({"*.hak", "demo.mod"});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "decode gff broken.are: " + gff::Read("not gff").error().text());
  EXPECT_EQ(r.Written, 1);
  EXPECT_EQ(r.Overwritten, 1);
  EXPECT_EQ(r.Removed, 0);
  EXPECT_EQ(Slurp(src("areas/broken.are.json")), "{}");
  EXPECT_EQ(Slurp(src("scripts/stale.nss")), "old");
  EXPECT_EQ(Slurp(src("scripts/hello.nss")), "x");
}

TEST_F(ExtractTest, FilesAreReplacedWholeAndOnlyWhenChanged) {
  setUp("", {Res("hello", kNSS, "new"), Res("same", kNSS, "same")});
  ::chmod(proj->Write("src/scripts/hello.nss", "old").c_str(), 0600);
  proj->Write("src/scripts/same.nss", "same");
  struct stat before{}, sameBefore{};
  ::stat(src("scripts/hello.nss").c_str(), &before);
  ::stat(src("scripts/same.nss").c_str(), &sameBefore);
  auto [r, err] = extract({"demo.mod", "*.mod"});  // matched twice, extracted once
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(r.Overwritten, 1);
  EXPECT_EQ(r.Skipped, 1);
  struct stat after{}, sameAfter{};
  ::stat(src("scripts/hello.nss").c_str(), &after);
  ::stat(src("scripts/same.nss").c_str(), &sameAfter);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took its place
  EXPECT_EQ(after.st_mode & 0777, 0600u);  // with the permission bits of the file it replaced
  EXPECT_EQ(Slurp(src("scripts/hello.nss")), "new");
  EXPECT_FALSE(fs::exists(src("scripts/hello.nss.tmp")));
  EXPECT_EQ(sameAfter.st_ino, sameBefore.st_ino);
  EXPECT_EQ(sameAfter.st_mtim.tv_nsec, sameBefore.st_mtim.tv_nsec);
}

TEST_F(ExtractTest, AreasIgnoreTheirRootVersionAndLayout) {
  const auto area = [](uint32_t version, int32_t width) {
    return gffDoc("ARE ", {gff::NewField("Version", gff::DWordValue{version}), gff::NewField("Width", gff::IntValue{width})});
  };
  const auto dialog = gffDoc("DLG ", {gff::NewField("NumWords", gff::DWordValue{2})});
  setUp("", {Res("a", kARE, encoded(area(9, 1))), Res("b", kARE, encoded(area(9, 2))),
             Res("d", kDLG, encoded(dialog))});
  proj->Write("src/areas/a.are.json", canonical(area(3, 1), 4));  // other Version and layout: kept
  proj->Write("src/areas/b.are.json", canonical(area(3, 1)));     // other Width: rewritten
  proj->Write("src/dialogs/d.dlg.json", canonical(dialog, 4));     // layout only: rewritten
  auto [r, err] = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_EQ(r.Overwritten, 2);
  EXPECT_EQ(Slurp(src("areas/a.are.json")), canonical(area(3, 1), 4));
  EXPECT_EQ(Slurp(src("areas/b.are.json")), canonical(area(9, 2)));
  EXPECT_EQ(Slurp(src("dialogs/d.dlg.json")), canonical(dialog));

  EXPECT_FALSE(areaGFFJSONEqualIgnoringRootVersion("x.dlg.json", canonical(area(3, 1)), canonical(area(9, 1))));
  EXPECT_TRUE(areaGFFJSONEqualIgnoringRootVersion("X.ARE.JSON", canonical(area(3, 1)), canonical(area(9, 1))));
  EXPECT_FALSE(areaGFFJSONEqualIgnoringRootVersion("x.are.json", "{", "{"));
}

TEST_F(ExtractTest, MergeRules) {
  const std::string rules =
      "extract:\n  merge:\n    gff_json:\n"
      "      - target: areas/*.are.json\n        preserve_fields: [Tag, Missing]\n"
      "        merge_lists: [{field: Entries, key_field: Key, strategy: preserve_existing_order_append_new}]\n"
      "        set_fields: [{field: Width, value: 7}]\n"
      "      - target: areas/**\n        set_fields: [{field: Flags, value: 1}]\n";
  const auto archived = gffDoc(
      "ARE ", {gff::NewField("Tag", gff::StringValue{"new"}), gff::NewField("Width", gff::IntValue{1}),
               gff::NewField("Flags", gff::DWordValue{0}),
               gff::NewField("Entries", gff::ListValue{{keyed("C", 3), keyed("D", 4), keyed("A", 1)}})});
  setUp(rules, {Res("town", kARE, encoded(archived)), Res("fresh", kARE, encoded(archived)),
                Res("sub", kARE, encoded(archived))});
  proj->Write("src/areas/town.are.json",
              canonical(gffDoc("ARE ", {gff::NewField("Tag", gff::StringValue{"kept"}),
                                        gff::NewField("Entries", gff::ListValue{{keyed("A", 0), keyed("B", 0),
                                                                                 keyed("C", 0)}})})));
  auto p = proj->Load();
  const auto merged = [&](const std::string& rel) -> base::Result<gff::Document> {
    gff::Document d = archived;
    auto st = mergeExtractedGFFJSON(p, p.EffectiveConfig().Extract.Merge.GFFJSON, src(rel), d);
    if (!st) return base::Fail(st.error());
    return d;
  };

  // The existing Tag and list order survive, content comes from the archive,
  // the set field comes last; a label the source lacks changes nothing.
  auto town = merged("areas/town.are.json");
  ASSERT_TRUE(town.has_value()) << town.error().text();
  EXPECT_EQ(*town, gffDoc("ARE ", {gff::NewField("Tag", gff::StringValue{"kept"}),
                                   gff::NewField("Width", gff::IntValue{7}),
                                   gff::NewField("Flags", gff::DWordValue{0}),
                                   gff::NewField("Entries", gff::ListValue{{keyed("A", 1), keyed("C", 3),
                                                                            keyed("D", 4)}})}));
  // No source yet: only the set field applies.
  auto fresh = merged("areas/fresh.are.json");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(std::get<gff::IntValue>(fresh->Root.Fields[1].Value).value, 7);
  EXPECT_EQ(std::get<gff::StringValue>(fresh->Root.Fields[0].Value).value, "new");
  // Outside the source directory no rule applies.
  auto outside = merged("../elsewhere/areas/town.are.json");
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(*outside, archived);
  // The second rule sets a DWord: refused, and extraction names the target.
  auto deep = merged("areas/sub/x.are.json");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "set_fields on " + src("areas/sub/x.are.json") + ": field \"Flags\" is DWord, not Int");
}

TEST(MergeGFFListByKey, Errors) {
  const project::ExtractListMergeRule rule{"Entries", "Key", "preserve_existing_order_append_new"};
  const auto root = [](std::vector<gff::Struct> items) {
    gff::Struct s;
    s.Fields = {gff::NewField("Entries", gff::ListValue{std::move(items)})};
    return s;
  };
  gff::Struct noKey;
  noKey.Fields = {gff::NewField("Other", gff::IntValue{1})};
  gff::Struct intKey;
  intKey.Fields = {gff::NewField("Key", gff::IntValue{1})};
  gff::Struct notList;
  notList.Fields = {gff::NewField("Entries", gff::IntValue{1})};
  struct Case {
    gff::Struct extracted, existing;
    std::string err;
  };
  const std::vector<Case> cases = {
      {gff::Struct{}, root({}), "extracted field \"Entries\" not found"},
      {notList, root({}), "extracted field \"Entries\" is Int, not List"},
      {root({}), notList, "existing field \"Entries\" is Int, not List"},
      {root({keyed("A", 1), keyed("A", 2)}), root({}), "extracted field \"Entries\" has duplicate Key key \"A\""},
      {root({keyed("A", 1)}), root({keyed("A", 1), keyed("A", 2)}),
       "existing field \"Entries\" has duplicate Key key \"A\""},
      {root({noKey}), root({}), "extracted field \"Entries\": key field \"Key\" not found"},
      {root({keyed("A", 1)}), root({intKey}),
       "existing field \"Entries\": key field \"Key\" is Int, not ResRef or CExoString"},
      // Dropped duplicates and keys that differ in case are fine.
      {root({keyed("a", 1)}), root({keyed("A", 1), keyed("A", 2)}), ""},
      {root({keyed("A", 1)}), gff::Struct{}, ""},
  };
  for (const Case& c : cases) {
    gff::Struct extracted = c.extracted;
    auto st = mergeGFFListByKey(extracted, c.existing, rule);
    EXPECT_EQ(st ? "" : st.error().text(), c.err);
  }
}

TEST_F(ExtractTest, SetFieldErrorNamesTheResource) {
  setUp("extract:\n  merge:\n    gff_json:\n      - target: areas/town.are.json\n        set_fields: [{field: X, value: 1}]\n",
        {Res("town", kARE, encoded(gffDoc("ARE ", {gff::NewField("X", gff::DWordValue{5})})))});
  auto [r, err] = extract();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "merge extracted gff json town.are: set_fields on " + src("areas/town.are.json") +
                                    ": field \"X\" is DWord, not Int");
  EXPECT_FALSE(fs::exists(src("areas/town.are.json")));
}

TEST(ExtractSomeHAKs, CleanUpOnlyTheirAssets) {
  ScratchProject proj(testing::ProjectYAML(
      "[{name: aaa, priority: 1, max_bytes: 0, split: false, include: [\"tga/a*\"]},"
      " {name: bbb, priority: 2, max_bytes: 0, split: false, include: [\"**\"]}]"));
  const auto hak = [](const std::string& name) { return archive("HAK", {Res(name, kTGA, "fresh " + name)}); };
  proj.Write("build/aaa.hak", hak("anew"));
  proj.Write("build/bbb.hak", hak("bnew"));
  proj.Write("build/demo.mod", archive("MOD", {Res("onload", 2010, "compiled")}));
  BuildManifest m;
  m.HAKs = {BuildManifestHAK{.Name = "aaa", .Group = "aaa", .Assets = {"tga/aold.tga", "tga/anew.tga"}},
            BuildManifestHAK{.Name = "bbb", .Group = "bbb", .Assets = {"tga/bold.tga", "mdl/bmodel.mdl"}}};
  const std::string manifest = encodeBuildManifest(m);
  const auto reset = [&] {
    for (const std::string rel : {"tga/aold.tga", "tga/bold.tga", "mdl/bmodel.mdl", "tga/loose.tga"}) {
      proj.Write("assets/" + rel, "old");
    }
    proj.Write("build/haks.json", manifest);
  };
  const auto assets = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(proj.path("assets"))) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), proj.path("assets")).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> warnings;
  const auto extract = [&](std::vector<std::string> patterns) {
    warnings.clear();
    auto [r, err] = Extract(proj.Load(), patterns, [&](std::string_view l) { warnings.emplace_back(l); });
    EXPECT_TRUE(err.has_value()) << err.error().text();
    return r.Removed;
  };

  // One HAK of two: only what the manifest lists for it goes.
  reset();
  EXPECT_EQ(extract({"aaa.hak"}), 1);
  EXPECT_EQ(assets(), (std::vector<std::string>{"mdl/bmodel.mdl", "tga/anew.tga", "tga/bold.tga", "tga/loose.tga"}));
  // The module archive alone is no HAK at all.
  EXPECT_EQ(extract({"demo.mod"}), 0);
  EXPECT_EQ(assets().size(), 5u);
  // Every HAK: every asset no archive holds goes.
  EXPECT_EQ(extract({"*.hak"}), 3);
  EXPECT_EQ(assets(), (std::vector<std::string>{"ncs/onload.ncs", "tga/anew.tga", "tga/bnew.tga"}));
  EXPECT_TRUE(warnings.empty());

  // Without a manifest the assets of one HAK cannot be told apart: none goes.
  reset();
  fs::remove(proj.path("build/haks.json"));
  EXPECT_EQ(extract({"bbb.hak"}), 0);
  EXPECT_EQ(warnings, (std::vector<std::string>{"warning: stale assets are kept: not every HAK archive was extracted, "
                                                "and without the HAK manifest " + proj.path("build/haks.json") +
                                                " the assets of the others cannot be told apart"}));
  EXPECT_EQ(assets().size(), 7u);
}

TEST(ExtractHAK, ResourcesGoWhereTheManifestRecordsThem) {
  // The user keeps the texture at a place of their own, which the HAK's
  // include pattern matches; the manifest records it there. Extracting the
  // HAK leaves it in place (equal bytes: nothing written) and puts a
  // resource the manifest does not record at the usual place.
  ScratchProject proj(
      testing::ProjectYAML("[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"a/*\"]}]"));
  proj.Write("assets/a/Tex.tga", "pixels");
  proj.Write("build/core.hak", archive("HAK", {Res("tex", kTGA, "pixels"), Res("New", kTGA, "more")}));
  BuildManifest m;
  m.HAKs = {BuildManifestHAK{.Name = "core", .Group = "core", .Assets = {"a/Tex.tga"}}};
  proj.Write("build/haks.json", encodeBuildManifest(m));
  auto [r, err] = Extract(proj.Load(), {"core.hak"});
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(r.Written, 1);
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_EQ(r.Removed, 0);
  EXPECT_EQ(Slurp(proj.path("assets/a/Tex.tga")), "pixels");
  EXPECT_EQ(Slurp(proj.path("assets/tga/new.tga")), "more");
  EXPECT_FALSE(fs::exists(proj.path("assets/tga/tex.tga")));

  // Changed bytes go to the recorded place too.
  proj.Write("build/core.hak", archive("HAK", {Res("TEX", kTGA, "repainted"), Res("New", kTGA, "more")}));
  std::tie(r, err) = Extract(proj.Load(), {"core.hak"});
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(r.Overwritten, 1);
  EXPECT_EQ(Slurp(proj.path("assets/a/Tex.tga")), "repainted");
}

TEST(ExtractHAK, TwoFilesHoldingOneResourceAreRefused) {
  // Two assets (in any folder and letter case) hold one resource: the build
  // would refuse them, so extraction names them and writes nothing. With
  // one of them left, the resource goes to the other, whose name stays.
  ScratchProject proj(
      testing::ProjectYAML("[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]"));
  proj.Write("assets/mine/Tex.tga", "pixels");
  proj.Write("assets/old/tex.tga", "older pixels");
  proj.Write("assets/old/gone.tga", "x");
  proj.Write("build/core.hak", archive("HAK", {Res("tex", kTGA, "pixels"), Res("new", kTGA, "fresh")}));
  auto [r, err] = Extract(proj.Load(), {"core.hak"});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "resource \"tex.tga\" of " + proj.path("build/core.hak") + " is held by 2 files: " +
                                    proj.path("assets/mine/Tex.tga") + ", " + proj.path("assets/old/tex.tga") +
                                    "; keep one of them\nnothing was written: 1 problem found while planning");
  EXPECT_EQ(r.Written + r.Removed, 0);
  EXPECT_FALSE(fs::exists(proj.path("assets/tga")));

  fs::remove(proj.path("assets/old/tex.tga"));
  std::tie(r, err) = Extract(proj.Load(), {"core.hak"});
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(r.Written, 1);
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_EQ(r.Removed, 1);
  EXPECT_EQ(Slurp(proj.path("assets/mine/Tex.tga")), "pixels");
  EXPECT_EQ(Slurp(proj.path("assets/tga/new.tga")), "fresh");
  EXPECT_FALSE(fs::exists(proj.path("assets/tga/tex.tga")));
  EXPECT_FALSE(fs::exists(proj.path("assets/old")));
}

TEST_F(ExtractTest, ResourcesGoToTheFilesThatHoldThem) {
  // Each resource goes to the one file its tree holds for it, in any folder
  // and letter case, which keeps its name; the usual place gets no second
  // copy, so the sources and assets hold each resource once.
  const auto area = gffDoc("GIT ", {gff::NewField("Width", gff::IntValue{2})});
  setUp("", {Res("dh_square", 2023, encoded(area)), Res("Util", kNSS, "new util"), Res("dh_lantern", kTGA, "lamp"),
             Res("fresh", kTGA, "new")});
  proj->Write("src/areas/DH_Square.git.json", canonical(gffDoc("GIT ", {})));
  proj->Write("src/lib/UTIL.NSS", "old util");
  proj->Write("assets/textures/DH_Lantern.TGA", "lamp");
  // A name the build cannot read holds nothing: it goes as stale.
  proj->Write("src/areas/dh_square.GIT.JSON", "{}");
  auto [r, err] = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(Slurp(src("areas/DH_Square.git.json")), canonical(area));
  EXPECT_EQ(Slurp(src("lib/UTIL.NSS")), "new util");
  EXPECT_EQ(Slurp(proj->path("assets/textures/DH_Lantern.TGA")), "lamp");
  EXPECT_EQ(Slurp(proj->path("assets/tga/fresh.tga")), "new");
  EXPECT_FALSE(fs::exists(src("instance")));
  EXPECT_FALSE(fs::exists(src("scripts")));
  EXPECT_FALSE(fs::exists(src("areas/dh_square.GIT.JSON")));
  EXPECT_FALSE(fs::exists(proj->path("assets/tga/dh_lantern.tga")));
  EXPECT_EQ(r.Written, 1);
  EXPECT_EQ(r.Overwritten, 2);
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_EQ(r.Removed, 1);
}

TEST(ExtractHAK, AFileWhereAnotherResourceNeedsADirectory) {
  // The manifest records a.tga below z.tga and c.tga below b.tga: whichever
  // comes first, the second is refused while planning.
  ScratchProject proj(
      testing::ProjectYAML("[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]"));
  proj.Write("build/core.hak", archive("HAK", {Res("a", kTGA, "a"), Res("z", kTGA, "z"), Res("b", kTGA, "b"),
                                               Res("c", kTGA, "c")}));
  BuildManifest m;
  m.HAKs = {BuildManifestHAK{.Name = "core", .Group = "core", .Assets = {"tga/z.tga/a.tga", "tga/b.tga/c.tga"}}};
  proj.Write("build/haks.json", encodeBuildManifest(m));
  auto [r, err] = Extract(proj.Load(), {"core.hak"});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(),
            "extraction target " + proj.path("assets/tga/b.tga/c.tga") + " needs the directory " +
                proj.path("assets/tga/b.tga") + ", where another resource goes\n" + "extraction target " +
                proj.path("assets/tga/z.tga") + " is a directory other resources go into\n" +
                "nothing was written: 2 problems found while planning");
  EXPECT_FALSE(fs::exists(proj.path("assets")));
}

TEST(ExtractHAK, EveryResourceIsAnAsset) {
  // A HAK's blueprints and scripts stay assets of their own bytes (at the
  // usual place, or where the manifest records them); the source tree is
  // not touched, so none of its files goes as stale.
  ScratchProject proj(
      testing::ProjectYAML("[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]"));
  const std::string item = testing::EncodedGFF("UTI ", {gff::NewField("Tag", gff::StringValue{"sword"})});
  proj.Write("src/blueprints/items/other.uti.json", canonical(gffDoc("UTI ", {})));
  proj.Write("build/core.hak", archive("HAK", {Res("sword", testing::kUTI, item), Res("lib", kNSS, "void f();"),
                                               Res("tex", kTGA, "pixels"), Res("Kept", testing::kUTI, item)}));
  BuildManifest m;
  m.HAKs = {BuildManifestHAK{.Name = "core", .Group = "core", .Assets = {"mine/kept.uti"}}};
  proj.Write("build/haks.json", encodeBuildManifest(m));
  std::vector<std::string> warnings;
  auto [r, err] =
      Extract(proj.Load(), {"core.hak"}, [&](std::string_view l) { warnings.emplace_back(l); });
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(Slurp(proj.path("assets/uti/sword.uti")), item);
  EXPECT_EQ(Slurp(proj.path("assets/mine/kept.uti")), item);
  EXPECT_EQ(Slurp(proj.path("assets/nss/lib.nss")), "void f();");
  EXPECT_EQ(Slurp(proj.path("assets/tga/tex.tga")), "pixels");
  EXPECT_TRUE(fs::exists(proj.path("src/blueprints/items/other.uti.json")));
  EXPECT_FALSE(fs::exists(proj.path("src/blueprints/items/sword.uti.json")));
  EXPECT_EQ(r.Written, 4);
  EXPECT_EQ(r.Removed, 0);
  // Scripts are no default asset extension (blueprints are).
  EXPECT_EQ(r.OutsideInventory, 1);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "warning: 1 extracted .nss files are not in inventory.asset_extensions, so no build packs "
                          "them; add \".nss\" to inventory.asset_extensions"}));
}

// A HAK of the project below: the table that its generated 2DA group makes
// (armour.2da at topdata/2da), a hand-made table beside it and a texture.
struct GeneratedGroupProject : ScratchProject {
  explicit GeneratedGroupProject(const std::string& source = "gen")
      : ScratchProject(testing::ProjectYAML(
            "[{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]",
            "generated_assets:\n  topdata_2da:\n    - {id: armour, source: " + source +
                ", include_datasets: [armour], package_root: topdata/2da}\n")) {
    Write("gen/data/armour.json", R"({"columns":["Label"],"rows":[{"id":0,"Label":"a"}]})");
    Write("build/core.hak", archive("HAK", {Res("Armour", kTable, "generated"), Res("mine", kTable, "hand-made"),
                                            Res("tex", kTGA, "pixels")}));
    Write("assets/topdata/2da/mine.2da", "hand-made");
  }
  // The files under assets/, relative, with their bytes.
  std::map<std::string, std::string> assets() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(path("assets"))) {
      if (e.is_regular_file()) out[fs::relative(e.path(), path("assets")).string()] = Slurp(e.path().string());
    }
    return out;
  }
  static constexpr uint16_t kTable = 2017;
};

TEST(ExtractHAK, TablesOfGeneratedGroupsAreSkipped) {
  // A table the group makes is a build output: the next HAK build packs it
  // again, so a copy among the assets would clash with it. It is told by the
  // path the manifest records for it, or, without a record, by its name
  // unless an asset of its own holds it.
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> recorded;  // the manifest's assets of core (none: no manifest)
    std::map<std::string, std::string> held;           // more asset files before the run
    std::map<std::string, std::string> want;           // the asset files after it
    bool told;                                         // the table was skipped, with its line
    int64_t written, overwritten, removed;
  };
  const std::map<std::string, std::string> after = {{"tga/tex.tga", "pixels"},
                                                    {"topdata/2da/mine.2da", "hand-made"}};
  const auto with = [&](std::string rel, std::string bytes) {
    auto m = after;
    m[rel] = bytes;
    return m;
  };
  const std::vector<std::string> manifest = {"tga/tex.tga", "topdata/2da/armour.2da", "topdata/2da/mine.2da"};
  const std::vector<Case> cases = {
      {"recorded where the group makes it", manifest, {}, after, true, 1, 0, 0},
      {"no manifest", std::nullopt, {}, after, true, 1, 0, 0},
      {"a copy left where the group makes it goes as stale",
       manifest, {{"topdata/2da/armour.2da", "generated"}}, after, true, 1, 0, 1},
      {"recorded at an asset of its own",
       std::vector<std::string>{"tga/tex.tga", "2da/armour.2da", "topdata/2da/mine.2da"}, {},
       with("2da/armour.2da", "generated"), false, 2, 0, 0},
      {"no manifest, held by an asset of its own",
       std::nullopt, {{"mine/ARMOUR.2da", "older"}}, with("mine/ARMOUR.2da", "generated"), false, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeneratedGroupProject proj;
    for (const auto& [rel, bytes] : c.held) proj.Write("assets/" + rel, bytes);
    if (c.recorded) {
      BuildManifest m;
      m.HAKs = {BuildManifestHAK{.Name = "core", .Group = "core", .Assets = *c.recorded}};
      proj.Write("build/haks.json", encodeBuildManifest(m));
    }
    std::vector<std::string> lines;
    auto [r, err] = Extract(proj.Load(), {"core.hak"}, [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(err.has_value()) << err.error().text();
    EXPECT_EQ(proj.assets(), c.want);
    const std::vector<std::string> told = {
        "info: " + proj.path("build/core.hak") +
        ": Armour.2da is made by the generated 2DA group armour (topdata/2da/armour.2da); skipped"};
    EXPECT_EQ(lines, c.told ? told : std::vector<std::string>{});
    EXPECT_EQ(r.Written, c.written);
    EXPECT_EQ(r.Overwritten, c.overwritten);
    EXPECT_EQ(r.Removed, c.removed);
    EXPECT_EQ(r.Skipped, c.told ? 2 : 1);  // mine.2da is up to date
  }
}

TEST(ExtractHAK, AGroupWhoseTablesCannotBeToldWritesNothing) {
  // The group's tree is missing: which tables it makes is unknown, so no
  // HAK resource is written. A module archive alone does not ask.
  GeneratedGroupProject proj("missing");
  proj.Write("build/demo.mod", archive("MOD", {Res("hello", kNSS, "void main() {}")}));
  auto [r, err] = Extract(proj.Load(), {"core.hak"});
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(err.error().text().starts_with("list the tables of the generated 2DA groups: discover generated "
                                             "topdata 2DA datasets armour: "))
      << err.error().text();
  EXPECT_TRUE(err.error().text().ends_with("\n" + kNothingWritten1)) << err.error().text();
  EXPECT_EQ(r.Written, 0);
  EXPECT_FALSE(fs::exists(proj.path("assets/tga")));

  std::tie(r, err) = Extract(proj.Load(), {"demo.mod"});
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(Slurp(proj.path("src/scripts/hello.nss")), "void main() {}");
}

// Only resrefs lose bytes: strings and localized strings keep theirs as
// Windows-1252.
TEST(LossyTexts, ResRefsAtAnyDepth) {
  gff::Struct inner;
  inner.Fields = {gff::NewField("Deep", gff::ResRefValue{"\xff"}), gff::NewField("Fine", gff::StringValue{"ä"}),
                  gff::NewField("Kept", gff::StringValue{"caf\xe9"})};
  const auto doc = gffDoc("UTI ", {gff::NewField("Name", gff::LocString{0, {{0, "ok"}, {2, "Tr\xE4ume"}}, false}),
                                   gff::NewField("Top", gff::ResRefValue{"a\xc3"}),
                                   gff::NewField("List", gff::ListValue{{inner}}),
                                   gff::NewField("Bytes", gff::VoidValue{"\xff"})});
  EXPECT_EQ(nonUTF8TextFields(doc), (std::vector<std::string>{"Top", "Deep"}));
}

}  // namespace
}  // namespace kilncraft::pipeline
