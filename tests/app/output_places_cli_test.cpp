// The places a build writes, clears or removes, taken through the program on
// a copy of the bundled example after its builds: settings that would have
// a build take the user's own files or another output's are refused by
// `config validate` and by the command, before anything is touched; a HAK
// clean-up leaves the file another output writes; extract's clean-up leaves
// a configured tree nested in the module source.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

namespace fs = std::filesystem;
using testkit::Outcome;
using testkit::TempDir;

testkit::RunOptions exampleRun(const TempDir& dir) {
  return testkit::RunOptions{.dir = dir.path(),
                             .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}, {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}},
                             .unsetEnv = {"DKH_HAK_MANIFEST_PATH"}};
}

Outcome run(const TempDir& dir, const std::string& command) {
  return testkit::RunProgram(base::Split(command, " "), exampleRun(dir));
}

void copyTree(const std::string& from, const TempDir& to) {
  std::error_code ec;
  fs::copy(from, to.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  ASSERT_FALSE(ec) << ec.message();
}

// The example's configuration with `paths` lines after "paths:", `topdata`
// lines after the topdata source and `tail` at the end.
std::string exampleConfig(const std::string& paths, const std::string& topdata, const std::string& tail = "") {
  std::string text = testkit::Slurp(testkit::SourceDir() + "/examples/duskhollow-mini/modbench.yaml");
  const auto insertAfter = [&](const std::string& at, const std::string& lines) {
    const size_t pos = text.find(at);
    ASSERT_NE(pos, std::string::npos) << at;
    text.insert(pos + at.size(), lines);
  };
  insertAfter("\npaths:\n", paths);
  insertAfter("\ntopdata:\n  source: topdata\n", topdata);
  return text + tail;
}

// The example after hak build, topdata build, module build and wiki build.
class OutputPlaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    built_ = new TempDir;
    copyTree(testkit::SourceDir() + "/examples/duskhollow-mini", *built_);
    for (const char* command : {"hak build", "topdata build", "module build", "wiki build"}) {
      const Outcome o = run(*built_, command);
      ASSERT_EQ(o.code, 0) << command << "\n" << o.out << o.err;
    }
  }
  static void TearDownTestSuite() {
    delete built_;
    built_ = nullptr;
  }
  static TempDir* built_;
};

TempDir* OutputPlaces::built_ = nullptr;

TEST_F(OutputPlaces, SettingsThatTakeTheUsersFilesOrAnotherOutputsAreRefusedUntouched) {
  struct Case {
    std::string paths, topdata, tail;
    std::vector<std::string> commands;
    std::string want;
  };
  const std::string atTop = "  build: .\n  wiki:\n    output_root: .\n";
  const std::vector<Case> cases{
      {"  cache: .\n", "  build: \"{paths.cache}\"\n  compiled_2da_dir: assets\n", "", {"topdata build"},
       "topdata.compiled_2da_dir \"assets\" (in topdata.build \".\") clears assets, which is the assets "
       "tree (paths.assets \"assets\")"},
      {"", "  build: assets\n", "", {"topdata build"},
       "clears assets/2da, inside the assets tree (paths.assets \"assets\"); 6 other outputs as well"},
      {"", "  build: topdata\n  compiled_2da_dir: wiki\n", "", {"topdata build"},
       "clears topdata/wiki, inside the topdata source (topdata.source \"topdata\")"},
      {"", "  build: build\n  compiled_2da_dir: .\n", "", {"topdata build"},
       "clears build, which is the build folder (paths.build \"build\")"},
      {"", atTop + "    pages_dir: source\n", "", {"wiki build"},
       "clears source, which is the module source (paths.source \"source\")"},
      {"", atTop + "    pages_dir: build\n", "", {"wiki build"},
       "clears build, which is the build folder (paths.build \"build\")"},
      {"", "  build: topdata\n  wiki:\n    pages_dir: templates\n", "", {"wiki build"},
       "inside the topdata source (topdata.source \"topdata\")"},
      {"", atTop + "    state_file: modbench.yaml\n", "", {"wiki build"},
       "writes modbench.yaml, which is the configuration file modbench.yaml"},
      {"  build: source/module\n", "", "outputs:\n  hak_manifest: module.ifo.json\n", {"hak build"},
       "writes source/module/dhmini_core.hak, inside the module source (paths.source \"source\")"},
      {"", "  wiki:\n    output_root: .\n    pages_dir: 2da\n", "", {"topdata build --force --wiki"},
       "both write build/topdata/2da"},
      {"", "  wiki:\n    output_root: .\n    state_file: dkh_tlk.tlk\n", "", {"wiki build", "topdata package"},
       "both write build/topdata/dkh_tlk.tlk"},
      {"", "", "outputs:\n  hak_manifest: topdata/wiki/state.json\n", {"hak build", "wiki build"},
       "outputs.hak_manifest \"topdata/wiki/state.json\" and topdata.wiki.state_file \"state.json\" (in "
       "topdata.wiki.output_root \"wiki\", in topdata.build \"build/topdata\") both write build/topdata/wiki/state.json"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    copyTree(built_->path(), dir);
    dir.Write("modbench.yaml", exampleConfig(c.paths, c.topdata, c.tail));
    const auto before = testkit::treeSnapshot(dir.path());
    std::vector<std::string> commands{"config validate"};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    for (const std::string& command : commands) {
      const Outcome o = run(dir, command);
      EXPECT_EQ(o.code, 1) << c.want << ": " << command;
      EXPECT_NE(o.err.find(c.want), std::string::npos) << command << "\n" << o.err;
    }
    EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(dir.path())), "") << c.want;
  }
}

TEST_F(OutputPlaces, TheExampleLayoutAndABuildFolderOutsideTheProjectAreAccepted) {
  TempDir dir, elsewhere;
  copyTree(built_->path(), dir);
  // The documented form of a topdata build in the cache: the release TLK
  // is the compiled TLK itself there.
  for (const std::string& topdata : {std::string(), std::string("  build: \"{paths.cache}\"\n")}) {
    dir.Write("modbench.yaml", exampleConfig("", topdata));
    const Outcome o = run(dir, "config validate");
    EXPECT_EQ(o.code, 0) << topdata << o.err;
  }
  dir.Write("modbench.yaml", exampleConfig("  build: " + elsewhere.path() + "/haks\n", ""));
  for (const char* command : {"config validate", "hak build"}) {
    const Outcome o = run(dir, command);
    EXPECT_EQ(o.code, 0) << command << "\n" << o.err;
  }
  EXPECT_EQ(testkit::KindOf(elsewhere("haks/dhmini_core.hak")), "file");
}

// The topdata tree moved into the module source, and a file there that is
// no resource of the module: extraction writes the module's files and
// removes none of those.
TEST_F(OutputPlaces, ExtractLeavesTreesNestedInTheModuleSource) {
  TempDir dir;
  copyTree(built_->path(), dir);
  fs::rename(dir("topdata"), dir("source/topdata"));
  dir.Write("source/notes.json", "{}\n");
  std::string config = exampleConfig("", "");
  config.replace(config.find("  source: topdata\n"), 18, "  source: source/topdata\n");
  dir.Write("modbench.yaml", config);
  const auto before = testkit::treeSnapshot(dir.path());
  const Outcome o = run(dir, "module extract");
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("removed: 0\n"), std::string::npos) << o.out;
  EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(dir.path())), "");
}

// A hand-made top HAK that was an asset HAK moves to topdata under the same
// name: the HAK clean-up of every kind of build leaves the top package's
// file and says so; an archive no output writes any longer is still
// removed.
TEST(OutputPlacesHAKCleanUp, AnArchiveAnotherOutputWritesIsLeftInPlace) {
  const std::string oldLayout = exampleConfig("", "  package_hak: dkh_pkg.hak\n");
  const auto layout = [&](const std::string& hak, const std::string& package) {
    std::string text = oldLayout;
    for (auto [from, to] : {std::pair<std::string, std::string>{"- name: dhmini_core", "- name: " + hak},
                            {"\"group:dhmini_core\", dkh_top", "\"group:" + hak + "\", " + package.substr(0, 7)},
                            {"package_hak: dkh_pkg.hak", "package_hak: " + package}}) {
      text.replace(text.find(from), from.size(), to);
    }
    return text;
  };
  TempDir before;
  copyTree(testkit::SourceDir() + "/examples/duskhollow-mini", before);
  before.Write("modbench.yaml", layout("dkh_top", "dkh_pkg.hak"));
  for (const char* command : {"hak build", "topdata build", "module build"}) {
    const Outcome o = run(before, command);
    ASSERT_EQ(o.code, 0) << command << "\n" << o.out << o.err;
  }
  const std::string left = "left build/dkh_top.hak in place: topdata.package_hak \"dkh_top.hak\" writes it\n";
  const struct {
    std::string package;
    std::vector<std::string> commands;
    std::string said;  // by the last command
  } cases[] = {
      {"dkh_top.hak", {"module build"}, left},
      {"dkh_top.hak", {"topdata build", "hak build"}, left},
      {"dkh_top.hak", {"topdata build", "hak build --plan-only"}, left},
      {"dkh_pkg.hak", {"hak build"}, "removed stale hak: build/dkh_top.hak\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    copyTree(before.path(), dir);
    dir.Write("modbench.yaml", layout("dhmini_core", c.package));
    std::string top;
    for (const std::string& command : c.commands) {
      if (command.starts_with("hak build")) top = testkit::Slurp(dir("build/dkh_top.hak"));
      const Outcome o = run(dir, command);
      ASSERT_EQ(o.code, 0) << command << "\n" << o.out << o.err;
      if (&command == &c.commands.back()) {
        EXPECT_NE(o.out.find(c.said), std::string::npos) << command << "\n" << o.out;
      }
    }
    if (c.package == "dkh_top.hak") {
      EXPECT_TRUE(testkit::Slurp(dir("build/dkh_top.hak")).starts_with("HAK V1.0")) << c.commands.back();
      if (!top.empty()) {
        EXPECT_EQ(testkit::Slurp(dir("build/dkh_top.hak")), top) << c.commands.back();
      }
    } else {
      EXPECT_EQ(testkit::KindOf(dir("build/dkh_top.hak")), "absent");
    }
  }
}

}  // namespace
}  // namespace kilncraft::app
