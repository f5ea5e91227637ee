// The validate command: its summary printer and, through the program, the
// whole command on the bundled example project and small variations of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/validate_command.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> numberedLines(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("error: message " + std::to_string(i));
  return lines;
}

std::string joinedLines(const std::vector<std::string>& lines, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += lines[i] + "\n";
  return out;
}

TEST(EmitSummaryLines, Limits) {
  struct Case {
    int lines;
    int limit;
    std::string tail;  // after the printed lines
    size_t printed;
  };
  for (const Case& c : std::vector<Case>{
           {23, 20, "info: 3 additional validation diagnostics omitted\n", 20},
           {20, 20, "", 20},
           {21, 20, "info: 1 additional validation diagnostics omitted\n", 20},
           {23, 0, "", 23},
           {23, -1, "", 23},
           {0, 20, "", 0},
       }) {
    const auto lines = numberedLines(c.lines);
    std::ostringstream out;
    emitSummaryLines(out, lines, c.limit, "validation diagnostics");
    EXPECT_EQ(out.str(), joinedLines(lines, c.printed) + c.tail) << c.lines << " lines, limit " << c.limit;
  }
}

TEST(EmitValidatorReport, SummaryThenTextModels) {
  validator::Report r;
  r.add("b.utc.json", "w", "warning");
  r.add("a.utc.json", "e", "error");
  r.add("c.utc.json", "e", "error");
  for (int i = 0; i < 14; ++i) r.TextMDLFiles.push_back("m" + std::to_string(10 + i) + ".mdl");
  std::ostringstream out;
  emitValidatorReport(out, r);
  EXPECT_EQ(out.str(),
            "error: e [a.utc.json, c.utc.json]\n"
            "warning: w [b.utc.json]\n"
            "info: ASCII/decompiled .mdl files detected [m10.mdl, m11.mdl, m12.mdl, m13.mdl, m14.mdl, m15.mdl, "
            "m16.mdl, m17.mdl, m18.mdl, m19.mdl, m20.mdl, m21.mdl, and 2 more]\n");

  std::ostringstream empty;
  emitValidatorReport(empty, validator::Report{});
  EXPECT_EQ(empty.str(), "");
}

// A copy of the bundled example project in a scratch directory.
class ExampleCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::filesystem::copy(testkit::SourceDir() + "/examples/duskhollow-mini", dir_.path(),
                          std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  void write(const std::string& rel, const std::string& text) const { dir_.Write(rel, text); }
  void replaceIn(const std::string& rel, const std::string& from, const std::string& to) const {
    std::string text = testkit::Slurp(dir_(rel));
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    write(rel, text.replace(at, from.size(), to));
  }

  testkit::Outcome run(const std::vector<std::string>& args, const std::string& sub = "") const {
    return testkit::RunProgram(
        args, {.dir = sub.empty() ? dir_.path() : dir_(sub), .setEnv = {{"DKH_TOOLS_TTY_MODE", "plain"}}});
  }

  testkit::TempDir dir_;
};

constexpr char kExampleBlock[] =
    "Validate ----------\n"
    "project: Duskhollow Mini\n"
    "root: .\n"
    "source files: 8\n"
    "script files: 3\n"
    "asset files: 2\n"
    "module file types: .are, .dlg, .gic, .git, .ifo, .utc, .uti, .utp\n"
    "validation: ok\n";

TEST_F(ExampleCopy, ExampleValidates) {
  auto r = run({"module", "validate"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kExampleBlock);
  EXPECT_EQ(r.err, "Loaded config: modbench.yaml\n");
}

// The topdata tree kept in the module source and named through a link to
// it is no part of the module: the inventory leaves it out by where it
// really is.
TEST_F(ExampleCopy, TopdataTreeNestedThroughALinkIsLeftOut) {
  std::filesystem::rename(dir_("topdata"), dir_("source/topdata"));
  std::filesystem::create_directory_symlink("source/topdata", dir_("tdl"));
  replaceIn("modbench.yaml", "topdata:\n  source: topdata\n", "topdata:\n  source: tdl\n  wiki: {source: tdl/wiki}\n");
  auto r = run({"module", "validate"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kExampleBlock);
}

// The example's module loads the HAKs it builds: its HAK order names its
// HAK group and the top package, and its module source already holds the
// list a build gives the module, so that extracting the build changes it
// not.
TEST_F(ExampleCopy, ExampleModuleListsItsHAKs) {
  const std::string ifo = testkit::Slurp(dir_("source/module/module.ifo.json"));
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  EXPECT_NE(testkit::Slurp(dir_("build/haks.json")).find("\"module_haks\": [\n    \"dhmini_core\",\n    \"dkh_top\"\n  ]"),
            std::string::npos);
  testkit::Outcome built = testkit::RunProgram(
      {"module", "build-module"},
      {.dir = dir_.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "plain"}, {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}}});
  ASSERT_EQ(built.code, 0) << built.err;
  ASSERT_EQ(run({"module", "extract"}).code, 0);
  EXPECT_EQ(testkit::Slurp(dir_("source/module/module.ifo.json")), ifo);
  EXPECT_NE(ifo.find("\"value\": \"dhmini_core\""), std::string::npos);
  EXPECT_NE(ifo.find("\"value\": \"dkh_top\""), std::string::npos);
}

TEST_F(ExampleCopy, FromASubdirectoryQuietRefusingExtraArguments) {
  auto r = run({"module", "validate", "--quiet"}, "source/areas");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kExampleBlock);
  EXPECT_EQ(r.err, "");
  // A word validate does not take fails before the project is loaded.
  r = run({"module", "validate", "extra", "--quiet"}, "source/areas");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unknown validate argument \"extra\"\n");
}

TEST_F(ExampleCopy, MissingModuleNameFails) {
  replaceIn("source/module/module.ifo.json", "\"label\": \"Mod_Name\"", "\"label\": \"Mod_Title\"");
  auto r = run({"module", "validate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Loaded config: modbench.yaml\n"
            "error: missing required field \"Mod_Name\" [module/module.ifo.json]\n"
            "validation failed with 1 error(s)\n");
}

TEST_F(ExampleCopy, WarningsOnlySucceedWithTheirCount) {
  write("source/scripts/DH_Extra.nss", "void main() {}\n");
  write("assets/models/dh_lamp.mdl", "newmodel dh_lamp\ndonemodel dh_lamp\n");
  replaceIn("source/blueprints/items/dh_lantern.uti.json", "\"label\": \"Comment\"", "\"label\": \"OnAcquire\"");
  replaceIn("source/blueprints/items/dh_lantern.uti.json", "\"value\": \"\"\n", "\"value\": \"dh_gone\"\n");
  auto r = run({"module", "validate"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Loaded config: modbench.yaml\n"
            "warning: missing script reference \"dh_gone\" from field \"OnAcquire\" "
            "[blueprints/items/dh_lantern.uti.json]\n"
            "warning: resource filenames should be lowercase [scripts/DH_Extra.nss]\n"
            "info: ASCII/decompiled .mdl files detected [models/dh_lamp.mdl]\n");
  EXPECT_THAT(r.out, HasSubstr("script files: 4\nasset files: 3\n"));
  EXPECT_THAT(r.out, EndsWith("warnings: 2\nvalidation: ok\n"));
}

TEST_F(ExampleCopy, ManySummaryLinesAreBounded) {
  for (int i = 0; i < 23; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "x%02d", i);
    write(std::string("source/bad/") + name + ".utc.json",
          std::string(R"({"file_type":"T)") + name + R"(","file_version":"V3.2","root":{"struct_type":0,"fields":[)"
                                        R"({"label":"Tag","type":"CExoString","value":"t"}]}})");
  }
  auto r = run({"module", "validate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 23u) << r.err;  // loaded, 20 summary lines, omission, error
  EXPECT_EQ(lines[1], "error: file_type \"Tx00\" does not match expected \"UTC\" [bad/x00.utc.json]");
  EXPECT_EQ(lines[20], "error: file_type \"Tx19\" does not match expected \"UTC\" [bad/x19.utc.json]");
  EXPECT_EQ(lines[21], "info: 3 additional validation diagnostics omitted");
  EXPECT_EQ(lines[22], "validation failed with 23 error(s)");
}

TEST_F(ExampleCopy, ProjectLoadErrorsComeFirst) {
  write("modbench.yaml", "module:\n  name: x\n  resref: x\n  bogus: 1\npaths:\n  source: source\n");
  auto r = run({"module", "validate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("parse modbench.yaml: "));
}

}  // namespace
}  // namespace kilncraft::app
