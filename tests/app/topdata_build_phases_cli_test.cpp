// `kilncraft topdata build` through the program: the spinner's phases follow
// the progress lines the compile sends, and the validation's warnings are
// counted as found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "console/phases.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A class feat table granting a masterfeat twice, whose one child no class
// may take: one warning per granting row.
struct PhasesProject : testkit::TempDir {
  PhasesProject() {
    Write(".editorconfig", "root = true\n");
    Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\ntopdata:\n  source: topdata\n");
    Write("topdata/base_dialog.json", R"({"entries":{}})");
    Write("topdata/data/feat/base.json",
          R"({"columns":["LABEL","MASTERFEAT","ALLCLASSESCANUSE"],"rows":[)"
          R"({"key":"feat:open","LABEL":"Open","MASTERFEAT":{"id":"masterfeats:mf"},"ALLCLASSESCANUSE":"1"},)"
          R"({"key":"feat:closed","LABEL":"Closed","MASTERFEAT":{"id":"masterfeats:mf"},"ALLCLASSESCANUSE":"0"}]})");
    Write("topdata/data/masterfeats/base.json",
          R"({"columns":["LABEL","STRREF","DESCRIPTION"],"rows":[{"key":"masterfeats:mf","LABEL":"MF"}]})");
    Write("topdata/data/classes/feats/cls_feat_fight.json",
          R"({"columns":["FeatLabel","FeatIndex","List"],"rows":[{"FeatIndex":{"id":"masterfeats:mf"},"List":"1"},)"
          R"({"FeatIndex":{"id":"masterfeats:mf"},"List":"3"}]})");
  }
};

TEST(TopdataBuildPhasesCLI, PhasesFollowTheCompile) {
  PhasesProject p;
  auto o = testkit::RunProgram({"topdata", "build", "--debug"}, {.dir = p.path()});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("[debug] topdata validation warnings: 2\n"));

  // The phases the debug echo's lines give, each once in a row.
  std::vector<std::string> phases;
  for (std::string_view line : base::Split(o.out, "\n")) {
    if (!line.starts_with("[debug] ")) continue;
    const std::string_view phase = console::phaseLabel(console::consoleKind::Topdata, line.substr(8));
    if (!phase.empty() && (phases.empty() || phases.back() != phase)) phases.emplace_back(phase);
  }
  EXPECT_THAT(phases, ElementsAre("preparing native outputs", "building native outputs", "compiling datasets",
                                  "packaging HAK", "packaging TLK"));
}

}  // namespace
}  // namespace kilncraft::app
