// `kilncraft topdata build` through the built program on trees that once
// built wrong or stopped building: keyed class feat rows that expand, plain
// tables sharing a lockfile, a renamed compiled TLK.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "erf/erf.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "topdata/driver/project_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::TopdataProject;
using testing::TopdataYAML;
using testkit::Outcome;
using testkit::Slurp;

struct BuildCLIProject {
  TopdataProject p;
  explicit BuildCLIProject(const std::string& yaml = TopdataYAML()) : p(yaml) {
    p.Put("base_dialog.json", R"({"entries":{}})");
  }
  Outcome run(const std::vector<std::string>& args) const {
    return testkit::RunProgram(args, {.dir = p.path(),
                                      .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}},
                                      .unsetEnv = {"KILNCRAFT_SKIP_LFS"}});
  }
};

// A keyed class feat row heading a successor chain (as 2da-to-json
// --key-field FeatLabel writes it) gives a row per feat of the chain.
TEST(TopdataBuildCLI, KeyedClassFeatRowExpands) {
  BuildCLIProject c;
  c.p.Put("data/feat/base.json",
          R"({"columns":["LABEL","SUCCESSOR"],"rows":[{"key":"feat:a","LABEL":"A","SUCCESSOR":{"id":"feat:b"}},)"
          R"({"key":"feat:b","LABEL":"B"}]})");
  c.p.Put("data/classes/feats/cls_feat_x.json",
          R"({"columns":["FeatLabel","FeatIndex"],"rows":[{"key":"cf:a","FeatIndex":{"id":"feat:a","filter":"successors"}}]})");
  Outcome o = c.run({"topdata", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Slurp(c.p.Out("2da/cls_feat_x.2da")), "2DA V2.0\n\nFeatLabel\tFeatIndex\n0\tA\t0\n1\tB\t1\n");
}

// Two plain tables of one directory share its lockfile with ids that
// overlap: every build succeeds, and the lockfile stays valid.
TEST(TopdataBuildCLI, PlainTablesSharingALockfileKeepBuilding) {
  BuildCLIProject c;
  c.p.Put("data/x/a.json",
          R"({"columns":["Label"],"rows":[{"id":0,"key":"xa:zero","Label":"A0"},{"key":"xa:new","Label":"A1"}]})");
  c.p.Put("data/x/b.json",
          R"({"columns":["Label"],"rows":[{"id":0,"key":"xb:zero","Label":"B0"},{"id":1,"key":"xb:one","Label":"B1"}]})");
  for (int i = 0; i < 3; ++i) {
    Outcome o = c.run({"topdata", "build", "--force"});
    ASSERT_EQ(o.code, 0) << "build " << i + 1 << ": " << o.err;
  }
  EXPECT_EQ(Slurp(c.p.Source("data/x/lock.json")),
            "{\n  \"xa:new\": 1,\n  \"xa:zero\": 0,\n  \"xb:one\": 1,\n  \"xb:zero\": 0\n}\n");
  EXPECT_EQ(Slurp(c.p.Out("2da/a.2da")), "2DA V2.0\n\nLabel\n0\tA0\n1\tA1\n");
  EXPECT_EQ(Slurp(c.p.Out("2da/b.2da")), "2DA V2.0\n\nLabel\n0\tB0\n1\tB1\n");
  Outcome v = c.run({"topdata", "validate"});
  EXPECT_EQ(v.code, 0) << v.err;
}

// Renaming the compiled TLK leaves the old file beside the new one; the
// release TLK is copied from the configured one.
TEST(TopdataBuildCLI, RenamedCompiledTLKIsPackaged) {
  BuildCLIProject c;
  testing::PutSkillsAndRef(c.p);
  Outcome o = c.run({"topdata", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string old = Slurp(c.p.Out("dkh_tlk.tlk"));
  ASSERT_FALSE(old.empty());

  c.p.Write("modbench.yaml", TopdataYAML("topdata", "  compiled_tlk: renamed.tlk\n"));
  c.p.Put("data/skills/base.json",
          R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hide","_tlk":{"name":"Hide it"}}]})");
  o = c.run({"topdata", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string renamed = Slurp(c.p.Out("renamed.tlk"));
  ASSERT_FALSE(renamed.empty());
  EXPECT_NE(renamed, old);
  EXPECT_EQ(Slurp(c.p.Out("dkh_tlk.tlk")), old);
  EXPECT_EQ(Slurp(c.p("build/dkh_tlk.tlk")), renamed);

  o = c.run({"topdata", "package"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Slurp(c.p("build/dkh_tlk.tlk")), renamed);
}

// A kill at each rename of a forced build (held at the temporary it is
// about to rename into place), then one plain build: no temporary is left
// and the package holds the compiled tables and TLK, byte for byte. With
// the sources unchanged the plain build compiles nothing, and still
// removes the temporary the killed one left.
TEST(TopdataBuildCLI, AKillAtEachRenameIsFinishedByOnePlainBuild) {
  // The temporaries of this project's outputs (the validation's trial
  // compile writes the same names in a scratch folder first).
  struct Case {
    std::string tmp;
    bool changed;  // the sources changed before the forced build
  };
  const std::vector<Case> cases{
      {"build/topdata/2da/.kilncraft-tables.json.tmp", true}, {"build/topdata/dkh_tlk.tlk.tmp", true},
      {"build/dkh_top.hak.tmp", true},                         {"build/dkh_tlk.tlk.tmp", true},
      {"build/.kilncraft-top-package.json.tmp", true},         {"build/topdata/dkh_tlk.tlk.tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmp + (c.changed ? "" : ", sources unchanged"));
    BuildCLIProject b;
    testing::PutSkillsAndRef(b.p);
    ASSERT_EQ(b.run({"topdata", "build"}).code, 0);
    if (c.changed) {
      b.p.Put("data/skills/base.json",
              R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hide","_tlk":{"name":"Hide it"}},)"
              R"({"key":"skills:spot","Label":"Spot","_tlk":{"name":"Spot"}},{"key":"skills:move","Label":"Move"}]})");
    }
    testkit::BackgroundProcess child(
        {testkit::ProgramPath(), "topdata", "build", "--force"},
        {.dir = b.p.path(), .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}, {"KILNCRAFT_TEST_HOLD", b.p(c.tmp)}}});
    ASSERT_TRUE(testkit::WaitUntil([&] { return std::filesystem::exists(b.p(c.tmp)); }, c.tmp));
    child.deliver(SIGKILL);
    EXPECT_NE(child.wait().code, 0);

    Outcome o = b.run({"topdata", "build"});
    ASSERT_EQ(o.code, 0) << o.err;
    for (const char* tree : {"build", "topdata"}) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(b.p(tree))) {
        EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
      }
    }
    auto hak = erf::Read(Slurp(b.p("build/dkh_top.hak")));
    ASSERT_TRUE(hak);
    std::map<std::string, std::string> tables;
    for (const auto& r : hak->Resources) tables[r.Name + ".2da"] = r.Data.str();
    EXPECT_EQ(tables, (std::map<std::string, std::string>{{"ref.2da", Slurp(b.p.Out("2da/ref.2da"))},
                                                          {"skills.2da", Slurp(b.p.Out("2da/skills.2da"))}}));
    EXPECT_EQ(tables["skills.2da"].find("Move") != std::string::npos, c.changed);
    EXPECT_EQ(Slurp(b.p("build/dkh_tlk.tlk")), Slurp(b.p.Out("dkh_tlk.tlk")));
  }
}

}  // namespace
}  // namespace kilncraft::topdata
