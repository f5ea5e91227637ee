// The bundled example, as a new user would take it through the program:
// built, extracted back into its own trees, validated, built and compared
// again. Extraction writes every resource to the file the project holds for
// it, so the checkout shows no change outside build/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/text.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

// A copy of the example in `dir`, committed to a fresh repository.
void copyExample(const testkit::TempDir& dir) {
  std::error_code ec;
  std::filesystem::copy(testkit::SourceDir() + "/examples/duskhollow-mini", dir.path(),
                        std::filesystem::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  testkit::GitInit(dir.path());
}

// That copy with a generated 2DA group "armour", the dataset armour of
// gentop/data, packed under topdata/2da.
void copyExampleWithGeneratedGroup(const testkit::TempDir& dir) {
  ASSERT_NO_FATAL_FAILURE(copyExample(dir));
  dir.Write("modbench.yaml", testkit::Slurp(dir("modbench.yaml")) +
                                 "generated_assets:\n  topdata_2da:\n    - id: armour\n      source: gentop\n"
                                 "      include_datasets: [armour]\n      package_root: topdata/2da\n");
}

void commitAll(const testkit::TempDir& dir) {
  testkit::Git(dir.path(), {"add", "-A"});
  testkit::Git(dir.path(), {"commit", "-q", "-m", "example"});
}

testkit::RunOptions exampleRun(const testkit::TempDir& dir) {
  return testkit::RunOptions{.dir = dir.path(),
                             .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}, {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}},
                             .unsetEnv = {"DKH_HAK_MANIFEST_PATH"}};
}

// The lines of `git status --porcelain` outside the build directory.
std::vector<std::string> changedOutsideBuild(const testkit::TempDir& dir) {
  std::vector<std::string> changed;
  for (const std::string& line : base::Split(testkit::Git(dir.path(), {"status", "--porcelain"}), "\n")) {
    if (line.size() > 3 && !line.substr(3).starts_with("build/")) changed.push_back(line);
  }
  return changed;
}

TEST(ExampleRoundTrip, ExtractedExampleBuildsAndComparesUnchanged) {
  testkit::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(copyExample(dir));
  commitAll(dir);
  const std::vector<std::vector<std::string>> steps = {
      {"hak", "build"},       {"module", "build"}, {"module", "extract"},
      {"module", "validate"}, {"module", "build"}, {"module", "compare"},
  };
  for (const auto& args : steps) {
    const testkit::Outcome o = testkit::RunProgram(args, exampleRun(dir));
    ASSERT_EQ(o.code, 0) << base::JoinStrings(args, " ") << "\n" << o.out << o.err;
  }
  EXPECT_EQ(changedOutsideBuild(dir), std::vector<std::string>{});
}

TEST(ExampleRoundTrip, TablesOfAGeneratedGroupStayOutOfTheAssets) {
  // The example with a generated 2DA group packed into its HAK: extracting
  // the HAK leaves the group's table to the next HAK build, which packs the
  // same archive again.
  testkit::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(copyExampleWithGeneratedGroup(dir));
  dir.Write("gentop/data/armour.json", R"({"columns":["Label"],"rows":[{"id":0,"Label":"Padded"}]})");
  const testkit::Outcome built = testkit::RunProgram({"hak", "build"}, exampleRun(dir));
  ASSERT_EQ(built.code, 0) << built.out << built.err;
  ASSERT_NE(testkit::Slurp(dir("build/haks.json")).find("\"topdata/2da/armour.2da\""), std::string::npos);
  const std::string hak = testkit::Slurp(dir("build/dhmini_core.hak"));
  commitAll(dir);  // with the group's lockfile

  const testkit::Outcome extracted = testkit::RunProgram({"module", "extract", "dhmini_core.hak"}, exampleRun(dir));
  ASSERT_EQ(extracted.code, 0) << extracted.out << extracted.err;
  EXPECT_NE(extracted.err.find("\ninfo: " + dir("build/dhmini_core.hak") +
                               ": armour.2da is made by the generated 2DA group armour (topdata/2da/armour.2da); "
                               "skipped\n"),
            std::string::npos)
      << extracted.err;
  EXPECT_FALSE(base::Exists(dir("assets/topdata")));
  EXPECT_EQ(changedOutsideBuild(dir), std::vector<std::string>{});

  const testkit::Outcome rebuilt = testkit::RunProgram({"hak", "build"}, exampleRun(dir));
  ASSERT_EQ(rebuilt.code, 0) << rebuilt.out << rebuilt.err;
  EXPECT_EQ(testkit::Slurp(dir("build/dhmini_core.hak")), hak);
}

// A generated 2DA group's cells are ones the game reads as written: a
// number beyond the 64-bit integers (judged by its digits) is refused where
// its file is read, naming the file and the member; a NUL byte, which ends
// a cell or a column name where the game reads it, where the table is
// written. Nothing goes into a HAK.
TEST(ExampleRoundTrip, AGeneratedGroupRefusesCellsTheGameDoesNotReadAsWritten) {
  testkit::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(copyExampleWithGeneratedGroup(dir));
  const std::string file = dir("gentop/data/armour.json");
  const std::string atFile = "discover generated topdata 2DA datasets armour: parse " + file + ": ";
  const struct {
    const char* rows;
    std::string want;
  } cases[] = {
      {R"({"id":0,"Label":"Padded","Cost":1.5e300})",
       atFile + "rows[0].Cost: the number 1.5e300 is a whole number beyond the range of a 64-bit integer"},
      {R"({"id":0,"Label":"Padded","Cost":1e19})",
       atFile + "rows[0].Cost: the number 1e19 is a whole number beyond the range of a 64-bit integer"},
      {R"({"id":0,"Label":"Padded","Cost":9223372036854775807})",
       atFile + "rows[0].Cost: the whole number 9223372036854775807 has more digits than a 64-bit float holds"},
      {R"({"id":0,"Label":"Padded","Cost":[1,9007199254740993.5]})",
       atFile + "rows[0].Cost[1]: the number 9007199254740993.5 has more digits than a 64-bit float holds"},
      {R"({"id":0,"Label":"Pad\u0000ded","Cost":-9223372036854775808})",
       "dataset armour: row 0 column Label: 2da cell cannot hold a NUL byte"},
  };
  for (const auto& c : cases) {
    dir.Write("gentop/data/armour.json", std::string(R"({"columns":["Label","Cost"],"rows":[)") + c.rows + "]}");
    const testkit::Outcome o = testkit::RunProgram({"hak", "build"}, exampleRun(dir));
    EXPECT_EQ(o.code, 1) << c.rows << "\n" << o.out << o.err;
    EXPECT_NE(o.err.find("\n" + c.want + "\n"), std::string::npos) << c.rows << "\n" << o.err;
    EXPECT_FALSE(base::Exists(dir("build/dhmini_core.hak"))) << c.rows;
  }
  dir.Write("gentop/data/armour.json", R"({"columns":["Label","Co\u0000st"],"rows":[{"id":0,"Label":"Padded"}]})");
  const testkit::Outcome o = testkit::RunProgram({"hak", "build"}, exampleRun(dir));
  EXPECT_EQ(o.code, 1) << o.out << o.err;
  EXPECT_NE(o.err.find("\ndataset armour: 2da column \"Co\\x00st\" cannot hold a NUL byte\n"), std::string::npos)
      << o.err;

  // -2^63 is within the range: the table is built and packed.
  dir.Write("gentop/data/armour.json",
            R"({"columns":["Label","Cost"],"rows":[{"id":0,"Label":"Padded","Cost":-9223372036854775808}]})");
  const testkit::Outcome built = testkit::RunProgram({"hak", "build"}, exampleRun(dir));
  ASSERT_EQ(built.code, 0) << built.out << built.err;
  EXPECT_NE(testkit::Slurp(dir("build/dhmini_core.hak")).find("0\tPadded\t-9223372036854775808\n"), std::string::npos);
}

// topdata build of the example takes a number only when its cell shows the
// value written: in the dataset, in a list cell and as a configured
// default, each refusal names its file or entry and quotes the number as
// written, and no table is written. Numbers a float holds as written build.
TEST(ExampleRoundTrip, TopdataBuildRefusesNumbersACellWouldShowOtherwise) {
  testkit::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(copyExample(dir));
  const std::string base = testkit::Slurp(dir("topdata/data/skills/base.json"));
  const std::string config = testkit::Slurp(dir("modbench.yaml"));
  const std::string file = dir("topdata/data/skills/base.json");
  const struct {
    std::string keyAbility;  // the first row's KeyAbility as JSON
    std::string defaultValue;  // the YAML value_defaults value of HideFromLevelUp, or none
    std::string want;          // a line of the error output, or the first row's line of skills.2da
  } cases[] = {
      {"[1e19]", "", "rows[0].KeyAbility[0]: the number 1e19 is a whole number beyond the range of a 64-bit integer [" + file + "]"},
      {"9223372036854775807.5", "", "rows[0].KeyAbility: the number 9223372036854775807.5 has more digits than a 64-bit float holds [" + file + "]"},
      {"\"DEX\"", "1.5e300", "topdata.value_defaults[0].value: the number 1.5e300 is a whole number beyond the range of a 64-bit integer"},
      {"\"DEX\"", ".inf", "topdata.value_defaults[0].value: the number .inf is not finite"},
      {"\"DEX\"", "-.inf", "topdata.value_defaults[0].value: the number -.inf is not finite"},
      {"\"DEX\"", ".nan", "topdata.value_defaults[0].value: the number .nan is not a number"},
      {"\"DEX\"", "[9007199254740993.5]", "topdata.value_defaults[0].value[0]: the number 9007199254740993.5 has more digits than a 64-bit float holds"},
      {"[0.1, 1e-7]", "3.14159265358979", "0\tLamplighting\t16777216\t16777217\t[0.1,1e-7]\t1\t3.14159265358979\n"},
  };
  for (const auto& c : cases) {
    std::string data = base;
    const size_t at = data.find("\"DEX\"");
    data.replace(at, 5, c.keyAbility);
    dir.Write("topdata/data/skills/base.json", data);
    dir.Write("modbench.yaml", c.defaultValue.empty() ? config
                                                      : config + "  value_defaults:\n    - {dataset: skills, column: "
                                                                 "HideFromLevelUp, value: " + c.defaultValue + "}\n");
    (void)base::RemoveAll(dir("build"));
    const testkit::Outcome o = testkit::RunProgram({"topdata", "build"}, exampleRun(dir));
    if (c.want.starts_with("0\t")) {
      ASSERT_EQ(o.code, 0) << c.keyAbility << "\n" << o.out << o.err;
      EXPECT_NE(testkit::Slurp(dir("build/topdata/2da/skills.2da")).find("\n" + c.want), std::string::npos);
      continue;
    }
    EXPECT_EQ(o.code, 1) << c.keyAbility << " " << c.defaultValue << "\n" << o.out << o.err;
    EXPECT_NE(o.err.find(c.want), std::string::npos) << c.want << "\n" << o.err;
    EXPECT_FALSE(base::Exists(dir("build/topdata/2da/skills.2da"))) << c.want;
  }
}

// ---------------------------------------------------------------- the places a build takes
//
// Settings that would have a build take the user's own files or another
// output's are refused by `config validate` and by the command, before
// anything is touched; a HAK clean-up leaves the file another output
// writes; extract's clean-up leaves a configured tree nested in the module
// source.

namespace fs = std::filesystem;
using testkit::Outcome;
using testkit::TempDir;

Outcome run(const testkit::TempDir& dir, const std::string& command) {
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
  // The module is read without the tree kept in its source (the file that
  // is no resource is the user's to remove).
  fs::remove(dir("source/notes.json"));
  for (const char* command : {"module validate", "module build"}) {
    const Outcome again = run(dir, command);
    EXPECT_EQ(again.code, 0) << command << "\n" << again.out << again.err;
  }
}

// A folder of the asset tree moved elsewhere in the project, a link to it
// left in its place: the inventory does not read through it, so the HAK
// build stops before it writes or removes anything, rather than pack the
// archive without what lies behind the link.
TEST_F(OutputPlaces, ALinkedFolderInTheAssetTreeStopsTheBuild) {
  TempDir dir;
  copyTree(built_->path(), dir);
  fs::rename(dir("assets/textures"), dir("real-textures"));
  fs::create_directory_symlink("../real-textures", dir("assets/textures"));
  const auto before = testkit::treeSnapshot(dir.path());
  const Outcome o = run(dir, "hak build");
  EXPECT_EQ(o.code, 1) << o.out;
  EXPECT_NE(o.err.find("assets/textures is a link (assets/textures -> real-textures), and the assets tree is not "
                       "read through links\nhint: move the folder the link points to (\"real-textures\") to "
                       "assets/textures, in place of the link\n"),
            std::string::npos)
      << o.err;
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
