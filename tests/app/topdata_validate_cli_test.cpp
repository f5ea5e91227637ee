// `kilncraft topdata validate` (legacy validate-topdata) through the
// program, on small projects in scratch directories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/command_here.hpp"
#include "app/config_fixtures.hpp"
#include "base/text.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

using fixtures::kNotice;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

struct TopdataValidateProject : testkit::TempDir {
  explicit TopdataValidateProject(const std::string& topdata) {
    Write(".editorconfig", "root = true\n");
    Write("modbench.yaml",
          "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\ntopdata:\n  source: " + topdata + "\n");
  }
  std::string Src(const std::string& rel) const { return (*this)("topdata/" + rel); }
  void Put(const std::string& rel, const std::string& text) const { Write("topdata/" + rel, text); }
  void PutClean() const {
    Put("data/skills/base.json",
        R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hide","_tlk":{"name":"Hide"}}]})");
    Put("data/ref.json", R"({"key":"ref","columns":["Skill"],"rows":[{"Skill":{"id":"skills:hide"}}]})");
    Put("base_dialog.json", R"({"entries":{}})");
    Put("tlk/lock.json", "{}");
  }
  testkit::Outcome Run(std::vector<std::string> args = {"topdata", "validate"}) const {
    return testkit::RunProgram(args, {.dir = path()});
  }
};

// A dataset folder that is a link is not left out in silence: the topdata
// commands and the full build refuse it by name before anything is
// written.
TEST(TopdataValidateCLI, LinkedDatasetFolderIsRefusedByName) {
  TopdataValidateProject p("topdata");
  p.PutClean();
  p.Write("src/module/module.ifo.json", "{}");
  std::filesystem::rename(p.Src("data/skills"), p("real-skills"));
  std::filesystem::create_directory_symlink("../../real-skills", p.Src("data/skills"));
  const std::string refused =
      "topdata/data/skills is a link (topdata/data/skills -> real-skills), and the topdata tree is not read "
      "through links\nhint: move the folder the link points to (\"real-skills\") to topdata/data/skills, in place "
      "of the link\n";
  for (const char* command : {"validate-topdata", "build-topdata", "build-wiki", "build"}) {
    auto o = here::RunLegacyCommand({command}, {.dir = p.path()});
    EXPECT_EQ(o.code, 1) << command;
    EXPECT_EQ(o.err, std::string(kNotice) + refused) << command;
    EXPECT_FALSE(std::filesystem::exists(p("build"))) << command;
    EXPECT_FALSE(std::filesystem::exists(p("real-skills/lock.json"))) << command;
  }
}

TEST(TopdataValidateCLI, NotConfiguredSucceedsWithAWarning) {
  TopdataValidateProject p("\"  \"");
  auto o = p.Run();
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, std::string(kNotice) + "warning: topdata is not configured for this project [modbench.yaml]\n");
  EXPECT_EQ(o.out,
            "Validate Topdata ----------\nproject: Demo\ntopdata root: \ntopdata files: 0\ndata files: 0\n"
            "tlk files: 0\nwarnings: 1\ntopdata validation: ok\n");
}

TEST(TopdataValidateCLI, SourceThatIsAFileFails) {
  TopdataValidateProject p("td");
  p.Write("td", "x");
  auto o = p.Run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, std::string(kNotice) + "error: topdata source must be a directory [" + p("td") +
                       "]\ntopdata validation failed with 1 error(s)\n");
}

TEST(TopdataValidateCLI, CleanTreeAndBaseDialogWarning) {
  TopdataValidateProject p("topdata");
  p.PutClean();
  auto o = p.Run({"topdata", "validate", "--force"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "unknown validate-topdata argument \"--force\"\n");
  o = p.Run({"topdata", "validate"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, kNotice);
  EXPECT_EQ(o.out,
            "Validate Topdata ----------\nproject: Demo\ntopdata root: topdata\ntopdata files: 4\ndata files: 2\n"
            "tlk files: 1\ntopdata validation: ok\n");

  std::remove(p.Src("base_dialog.json").c_str());
  o = p.Run();
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, std::string(kNotice) + "warning: base_dialog.json is missing; dialog migration is not canonical yet [" +
                       p.Src("base_dialog.json") + "]\n");
  EXPECT_THAT(o.out, HasSubstr("topdata files: 3\ndata files: 2\ntlk files: 1\nwarnings: 1\ntopdata validation: ok\n"));
}

// A key two rows of one data file carry never ships: validate and build
// both refuse it, naming the file and both rows.
TEST(TopdataValidateCLI, RepeatedRowKeysAreRefused) {
  const struct {
    const char* file;
    const char* json;
  } cases[] = {
      {"data/skills/base.json", R"({"columns":["Label"],"rows":[{"key":"skills:a","Label":"A"},)"
                                R"({"key":"skills:b","Label":"B"},{"key":"skills:a","Label":"A2"}]})"},
      {"data/ref.json", R"({"key":"ref","columns":["Label"],"rows":[{"key":"skills:a","Label":"A"},)"
                        R"({"key":"skills:b","Label":"B"},{"key":"skills:a","Label":"A2"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TopdataValidateProject p("topdata");
    p.PutClean();
    p.Put(c.file, c.json);
    const std::string finding = "row 2 repeats key \"skills:a\" already declared by row 0";
    for (const std::string command : {"validate", "build"}) {
      auto o = p.Run({"topdata", command});
      EXPECT_EQ(o.code, 1) << command << o.out;
      EXPECT_THAT(o.err, HasSubstr("error: " + finding + " [" + p.Src(c.file) + "]\n")) << command;
    }
    EXPECT_FALSE(std::filesystem::exists(p("build/topdata/compiled/skills.2da")));
  }
}

// The messages of a TLK text the talk table cannot hold, and of an object
// handed to a filter that writes text, point at what the author wrote.
TEST(TopdataValidateCLI, MessagesPointAtTheAuthoredText) {
  TopdataValidateProject p("topdata");
  p.PutClean();
  p.Put("data/skills/base.json",
        R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hide","_tlk":{"name":"Hide"}},)"
        R"({"key":"skills:snow","Label":"Snow","Name":{"tlk":{"text":"Snow \u2603"}}}]})");
  for (const std::string command : {"validate", "build"}) {
    auto o = p.Run({"topdata", command});
    EXPECT_EQ(o.code, 1) << command << o.out;
    EXPECT_THAT(o.err, HasSubstr("error: row 1 key \"skills:snow\" field Name: tlk text: character U+2603 has no "
                                 "Windows-1252 byte [" + p.Src("data/skills/base.json") + "]\n"))
        << command;
  }
}

TEST(TopdataValidateCLI, AtMostTwentySummaryLines) {
  TopdataValidateProject p("topdata");
  p.PutClean();
  // 25 files, each with a message of its own.
  for (int i = 10; i < 35; ++i) {
    p.Put("data/x" + std::to_string(i) + ".json", R"({"rows":[],"k)" + std::to_string(i) + R"(":1})");
  }
  auto o = p.Run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  ASSERT_FALSE(o.err.empty());
  const auto lines = base::Split(o.err.substr(0, o.err.size() - 1), "\n");
  ASSERT_EQ(lines.size(), 23u) << o.err;  // the notice, 20 lines, the omission, the failure
  EXPECT_EQ(lines[1], "error: plain rows root contains unsupported key \"k10\" (supported keys: output, key, columns, "
                      "rows, compare_reference, encoding) [" + p.Src("data/x10.json") + "]");
  EXPECT_THAT(lines[21], MatchesRegex("info: [0-9]+ additional topdata validation diagnostics omitted"));
  EXPECT_THAT(lines[22], MatchesRegex("topdata validation failed with [0-9]+ error\\(s\\)"));
}

// Validations never write the source: validations running beside a build
// leave every id the build wrote in the lockfile and the TLK state, and the
// build's table uses exactly those. A few rounds, each from a tree without
// a lockfile or state.
TEST(TopdataValidateCLI, OverlappingRunsKeepEveryIdABuildWrote) {
  TopdataValidateProject p("topdata");
  p.PutClean();
  std::string rows;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    rows += std::string(i == 0 ? "" : ",") + R"({"key":"skills:s)" + n + R"(","Label":"S)" + n +
            R"(","_tlk":{"name":"Skill )" + n + R"("}})";
  }
  p.Put("data/skills/base.json", R"({"columns":["Label","Name"],"rows":[)" + rows + "]}");
  p.Put("data/ref.json", R"({"key":"ref","columns":["Skill"],"rows":[{"Skill":{"id":"skills:s299"}}]})");
  // Two lines of validations, one after another, for as long as the build
  // runs: some of them span the build's lockfile and state saves.
  const std::string script =
      "\"$0\" topdata build --force >/dev/null 2>b & B=$!\n"
      "for n in 1 2; do (while kill -0 $B 2>/dev/null; do \"$0\" topdata validate >/dev/null 2>>v || echo failed >>v;"
      " done) & done\n"
      "wait\ncat v b\n";
  for (int round = 0; round < 3; ++round) {
    std::remove(p.Src("data/skills/lock.json").c_str());
    std::remove(p.Src(".tlk_state.json").c_str());
    std::remove(p("v").c_str());
    auto o = testkit::Run({"/bin/sh", "-c", script, testkit::ProgramPath()},
                          {.dir = p.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}}});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_THAT(o.out, Not(HasSubstr("error"))) << round;
    EXPECT_THAT(o.out, Not(HasSubstr("failed"))) << round;
    const std::string lock = testkit::Slurp(p.Src("data/skills/lock.json"));
    const std::string state = testkit::Slurp(p.Src(".tlk_state.json"));
    for (int i = 0; i < 300; ++i) {
      const std::string key = "skills:s" + std::to_string(i);
      EXPECT_THAT(lock, HasSubstr("\"" + key + "\": ")) << round;
      EXPECT_THAT(state, HasSubstr("\"" + key + ".name\"")) << round;
    }
    const size_t at = lock.find("\"skills:s299\": ");
    ASSERT_NE(at, std::string::npos) << round;
    const std::string id = lock.substr(at + 15, lock.find_first_of(",\n", at) - at - 15);
    EXPECT_THAT(testkit::Slurp(p("build/topdata/2da/ref.2da")), HasSubstr("\t" + id + "\n")) << round;
  }
}

}  // namespace
}  // namespace kilncraft::app
