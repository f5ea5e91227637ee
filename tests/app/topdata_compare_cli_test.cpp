// `kilncraft topdata compare` (legacy compare-topdata) through the program,
// on a small project whose outputs `topdata build` compiled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/config_fixtures.hpp"
#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

using fixtures::kNotice;
using ::testing::HasSubstr;

struct TopdataCompareProject : testkit::TempDir {
  testkit::TempDir tmp;  // the TMPDIR of the runs
  TopdataCompareProject() {
    Write(".editorconfig", "root = true\n");
    Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\ntopdata: {source: topdata}\n");
    Write("topdata/data/skills/base.json",
          R"({"columns":["Label","Name"],"rows":[{"key":"skills:a","Label":"A","_tlk":{"name":"Alpha"}},)"
          R"({"Label":"Keyless"},{"key":"skills:c","Label":"C"}]})");
    Write("topdata/data/skills/lock.json", R"({"skills:a": 0, "skills:c": 2, "skills:gone": 1})");
    Write("topdata/data/things/base.json", R"({"columns":["Label"],"rows":[{"key":"things:x","Label":"X"}]})");
    Ref("skills:c");
  }
  void Ref(const std::string& key) const {
    Write("topdata/data/ref.json",
          R"({"columns":["Skill","Note"],"rows":[{"Skill":{"id":")" + key + R"("},"Note":"two words"}]})");
  }
  testkit::Outcome Run(std::vector<std::string> args) const {
    return testkit::RunProgram(args, {.dir = path(), .setEnv = {{"TMPDIR", tmp.path()}}});
  }
};

// `differs`: the lines naming the outputs that differ.
std::string Block(int twoDA, int tlk, int pass, int mismatch, bool ok, const std::string& differs = "") {
  return "Compare Topdata ----------\nproject: Demo\nmode: native\nchecked 2da files: " + std::to_string(twoDA) +
         "\nchecked tlk files: " + std::to_string(tlk) + "\nnative-pass: " + std::to_string(pass) +
         "\nnot-yet-canonical: 0\nnative-mismatch: " + std::to_string(mismatch) + "\n" + differs +
         (ok ? "topdata compare: ok\n" : "");
}

TEST(TopdataCompareCLI, BeforeAndAfterABuild) {
  TopdataCompareProject p;
  auto o = p.Run({"topdata", "compare"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, std::string(kNotice) + "topdata build output missing: run kilncraft topdata build first\n");

  o = p.Run({"topdata", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  o = p.Run({"topdata", "compare", "--words"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "unknown compare-topdata argument \"--words\"\n");
  o = p.Run({"topdata", "compare"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Block(3, 1, 3, 0, true));

  // Outputs that differ (a stray file, a changed table, a table gone, the
  // TLK): each named and counted once, the block without "ok", then a
  // failure a CI step catches.
  p.Write("build/topdata/2da/extra.txt", "x");
  p.Write("build/topdata/2da/things.2da", "2DA V2.0\n\nLabel\n0\tY\n");
  std::filesystem::remove(p("build/topdata/2da/skills.2da"));
  p.Write("build/topdata/dkh_tlk.tlk", "TLK V3.0 changed");
  o = p.Run({"topdata", "compare"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, Block(3, 1, 1, 4, false,
                         "differs: build/topdata/2da/extra.txt\ndiffers: build/topdata/2da/skills.2da\n"
                         "differs: build/topdata/2da/things.2da\ndiffers: build/topdata/dkh_tlk.tlk\n"));
  EXPECT_EQ(o.err, std::string(kNotice) + "topdata compare: 4 output(s) differ from a fresh native build\n");

  // A rebuild that fails: the block without "ok", then the failure.
  p.Ref("skills:nope");
  o = p.Run({"topdata", "compare"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, Block(0, 0, 0, 3, false));
  EXPECT_THAT(o.err, HasSubstr("native topdata rebuild failed: dataset ref: unknown key reference: skills:nope (row="));
  EXPECT_TRUE(base::ReadDirSorted(p.tmp.path())->empty());
}

}  // namespace
}  // namespace kilncraft::app
