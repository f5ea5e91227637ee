// A symbolic link that leads out of the project is refused in every tree a
// topdata command reads: the data (part overrides included), the TLK
// sources, the assets, the wiki sources and the page templates. Links that
// stay inside the project are read as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "kit/kit.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/driver/project_fixture.hpp"
#include "topdata/package/internal/steps.hpp"
#include "topdata/validate/validate.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {
namespace {

using testing::TopdataProject;
using testing::TopdataYAML;

// What a command made of the project: its error text, "" for success.
using Entry = std::function<std::string(const project::Project&)>;

template <class R>
std::string ErrorOf(const R& r) {
  return r ? "" : r.error().text();
}

const Entry kCompile = [](const project::Project& p) { return ErrorOf(buildNativeUnchecked(p, {})); };
const Entry kValidate = [](const project::Project& p) {
  const ValidationReport r = ValidateProject(p);
  return r.HasErrors() ? r.SummaryLines(1).front() : "";
};
const Entry kPackage = [](const project::Project& p) {
  auto folders = holdCompiledFolders(p, nullptr);
  if (!folders) return folders.error().text();
  return ErrorOf(collectTopPackageResources(p, *folders->Tables));
};
const Entry kWiki = [](const project::Project& p) { return ErrorOf(buildWiki(p, true, {})); };

// The refusal of the link `link` (the project root `root`) that leads to
// `target`, a "folder" or a "file", with its hint line when `hint`.
std::string linkRefusal(const std::string& root, const std::string& link, const std::string& target,
                        std::string_view kind, bool hint = true) {
  const std::string real = base::RealPath(target).value();
  std::string text = link + ": link points outside the project (" + real + ")";
  if (hint) {
    text += "\nhint: move the " + std::string(kind) + " the link points to (\"" + real + "\") to " +
            link.substr(root.size() + 1) + ", in place of the link";
  }
  return text;
}

TEST(LinksOutOfProject, RefusedInEveryTopdataTree) {
  testkit::TempDir outside;
  const std::string secret = outside.Write("secret.json", R"({"columns":["V"],"rows":[{"V":"secret"}]})");
  const std::string wiki = "  wiki:\n    source: wiki\n    page_templates_dir: ../page-templates\n";
  struct Case {
    std::string name;
    std::string link;  // relative to the project root
    Entry entry;
    bool validationError = false;  // the finding of a validation: "error: ... [topdata dir]"
  };
  const std::vector<Case> cases = {
      {"a data file, compiled", "topdata/data/leak.json", kCompile},
      {"a data file, validated", "topdata/data/leak.json", kValidate, true},
      {"a part override", "topdata/data/parts/overrides/belt.json", kCompile},
      {"a TLK source", "topdata/tlk/custom.tlk.yml", kCompile},
      {"a data directory", "topdata/data/skills/modules", kCompile},
      {"an asset", "topdata/assets/tex/passwd.tga", kPackage},
      {"a wiki source", "wiki/tables.yaml", kWiki},
      {"a page template", "page-templates/default.html", kWiki},
      {"a data file, for the wiki", "topdata/data/leak.json", kWiki},
  };
  for (const Case& c : cases) {
    TopdataProject p(TopdataYAML("topdata", wiki));
    testing::PutSkillsAndRef(p);
    p.Put("base_dialog.json", R"({"entries":{}})");
    ASSERT_TRUE(base::MkdirAll(p("build/topdata/2da")));
    const std::string target = c.link.ends_with("modules") ? outside.path() : secret;
    const std::string link = p(c.link);
    ASSERT_TRUE(base::MkdirAll(base::path::Dir(link)));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << c.name;
    // The validation's finding names the link once; the package's asset
    // walk refuses it on its own (the package entries ask first, with the
    // hint).
    const std::string want =
        c.validationError
            ? "error: link points outside the project (" + base::RealPath(target).value() + ") [" + link + "]"
            : linkRefusal(p.path(), link, target, target == secret ? "file" : "folder", c.name != "an asset");
    EXPECT_EQ(c.entry(p.Load()), want) << c.name;
    EXPECT_FALSE(base::Exists(p.Source("data/skills/lock.json"))) << c.name;
  }
}

// A folder between the project root and the topdata source that leads out
// of the project is refused as a link inside the tree is, before anything
// is read or written there (the lockfiles and the TLK state the compile
// keeps in the source tree); one that stays inside is followed.
TEST(LinksOutOfProject, RefusedOnTheWayToTheTopdataTree) {
  struct Case {
    std::string name;
    Entry entry;
    bool inside;
    bool validationError = false;
  };
  const std::vector<Case> cases = {
      {"compiled", kCompile, false},
      {"validated", kValidate, false, true},
      {"compiled, the folder inside", kCompile, true},
  };
  for (const Case& c : cases) {
    testkit::TempDir outside;
    TopdataProject p(TopdataYAML("game/topdata"));
    testing::PutSkillsAndRef(p);
    ASSERT_TRUE(base::MkdirAll(p("game")));
    ASSERT_EQ(::rename(p("topdata").c_str(), p("game/topdata").c_str()), 0);
    const std::string away = c.inside ? p("kept") : outside("game");
    ASSERT_EQ(::rename(p("game").c_str(), away.c_str()), 0) << c.name;
    ASSERT_EQ(::symlink(away.c_str(), p("game").c_str()), 0) << c.name;
    const std::string err = c.entry(p.Load());
    if (c.inside) {
      EXPECT_EQ(err, "") << c.name;
      EXPECT_TRUE(base::Exists(away + "/topdata/data/skills/lock.json")) << c.name;
      continue;
    }
    const std::string want =
        c.validationError
            ? "error: link points outside the project (" + base::RealPath(away).value() + ") [" + p("game") + "]"
            : linkRefusal(p.path(), p("game"), away, "folder");
    EXPECT_EQ(err, want) << c.name;
    EXPECT_EQ(testkit::Names(away + "/topdata/data/skills"), std::vector<std::string>{"base.json"}) << c.name;
    EXPECT_FALSE(base::Exists(away + "/topdata/.tlk_state.json")) << c.name;
  }
}

TEST(LinksOutOfProject, LinksInsideTheProjectAreRead) {
  TopdataProject p;
  testing::PutSkillsAndRef(p);
  p.Write("shared/extra.json", R"({"columns":["V"],"rows":[{"V":"shared"}]})");
  ASSERT_EQ(::symlink("../../shared/extra.json", p.Source("data/extra.json").c_str()), 0);
  auto built = buildNativeUnchecked(p.Load(), {});
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_NE(testkit::Slurp(p.Out("2da/extra.2da")).find("shared"), std::string::npos);
}

}  // namespace
}  // namespace kilncraft::topdata
