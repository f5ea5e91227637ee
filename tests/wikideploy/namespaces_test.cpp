/*
 * Checks how wiki namespace declarations are loaded from a project's YAML and how their paths are
 * validated. The loading tests write sources into a temporary project, load it and compare either
 * the parsed fields or the error text. The path rules are then tried directly on declarations
 * built in memory, with no project behind them. The tests expect fields other than the category
 * variable to keep their outer spaces, while the checks work on trimmed values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kit/kit.hpp"
#include "project/project.hpp"
#include "wikideploy/page_format.hpp"

namespace kilncraft::wikideploy {
namespace {

// A project whose wiki sources hold `namespaces` (no file when nullopt).
class NamespacesProject {
 public:
  // Only writes the files and loads nothing, so a test can still add files through dir() before it
  // calls Load.
  explicit NamespacesProject(const std::optional<std::string>& namespaces,
                             const std::string& config = "module: {name: Demo, resref: mymod}\n") {
    dir_.Write("modbench.yaml", config);
    if (namespaces) dir_.Write("topdata/wiki/namespaces.yaml", *namespaces);
  }
  base::Result<std::vector<wikiNamespaceDeclaration>> Load() const {
    auto proj = project::Load(dir_.path());
    EXPECT_TRUE(proj) << proj.error().text();
    // The failed expectation above does not stop the test, so this return keeps a project that did
    // not load from being dereferenced below.
    if (!proj) return base::Fail("no project");
    return loadWikiNamespaceDeclarations(*proj);
  }
  const testkit::TempDir& dir() const { return dir_; }

 private:
  testkit::TempDir dir_;
};

// Gives "" when the load succeeds, so a case that should fail but loads shows up as a mismatch
// with its wanted text.
std::string LoadError(const std::string& yaml) {
  auto got = NamespacesProject(yaml).Load();
  return got ? "" : got.error().text();
}

TEST(WikiNamespaces, EmptyResults) {
  // A missing file, an empty one, one without the namespaces key and an empty list must all give
  // the same result: success with no declarations, not an error.
  for (const auto& file : {std::optional<std::string>(), std::optional<std::string>(""),
                           std::optional<std::string>("other: 1\n"), std::optional<std::string>("namespaces: []\n")}) {
    auto got = NamespacesProject(file).Load();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(got->empty()) << file.value_or("(no file)");
  }
}

TEST(WikiNamespaces, DeclarationsAsWritten) {
  // The outer spaces in id, title and edit_policy must survive loading, though the policy is
  // accepted as if trimmed. Unknown keys, inside a declaration or beside the list, must not fail
  // the load.
  auto got = NamespacesProject(R"(namespaces:
  - id: " feat "
    title: " Feats & Skills "
    category_env: NODEBB_FEAT_CID
    page_title: Feat pages
    tags: [a, b]
    edit_policy: " generated_only "
    unknown_key: ignored
  - id: classes
    canonical_path: Rules/Classes
    category_env: CID_CLASSES
future_key: {x: 1}
)").Load();
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  const auto& feat = (*got)[0];
  EXPECT_EQ(feat.ID, " feat ");
  EXPECT_EQ(feat.Title, " Feats & Skills ");
  EXPECT_EQ(feat.CategoryEnv, "NODEBB_FEAT_CID");
  EXPECT_EQ(feat.PageTitle, "Feat pages");
  EXPECT_EQ(feat.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(feat.EditPolicy, " generated_only ");
  EXPECT_EQ((*got)[1].ID, "classes");
  EXPECT_EQ((*got)[1].CanonicalPath, "Rules/Classes");
}

// The name of the category variable is trimmed once at load; the rest of a
// declaration stays as written (DeclarationsAsWritten).
TEST(WikiNamespaces, CategoryVariableTrimmed) {
  // The doubled backslash leaves \t for YAML, whose double quotes turn it into a real tab, so the
  // trim is tested on a tab as well as on a space.
  auto got = NamespacesProject("namespaces:\n  - {id: ' feat ', category_env: \" WIKI_CID_FEAT\\t\"}\n").Load();
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].CategoryEnv, "WIKI_CID_FEAT");
  EXPECT_EQ((*got)[0].ID, " feat ");
}

TEST(WikiNamespaces, ConfiguredFileName) {
  NamespacesProject p(std::nullopt, "module: {name: Demo, resref: mymod}\ntopdata:\n  wiki:\n    source: wiki-src\n    namespaces_file: cfg/ns.yaml\n");
  p.dir().Write("wiki-src/cfg/ns.yaml", "namespaces:\n  - {id: feat, category_env: X}\n");
  auto got = p.Load();
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
}

TEST(WikiNamespaces, LoadErrors) {
  struct Case { std::string name, yaml, want; };
  // Ids are compared trimmed, so 'feat' and ' feat ' collide and the message shows the trimmed
  // form. The edit policy is compared with its case kept, so ' Generated_Only' is refused and
  // quoted as written. In the last case both declarations are bad, and the error must be that of
  // the first.
  const Case cases[] = {
      {"id missing", "namespaces:\n  - {title: X, category_env: E}\n", "topdata wiki namespace id is required"},
      {"blank id", "namespaces:\n  - {id: '  ', category_env: E}\n", "topdata wiki namespace id is required"},
      {"duplicate", "namespaces:\n  - {id: feat, category_env: E}\n  - {id: ' feat ', category_env: E}\n",
       "duplicate topdata wiki namespace id \"feat\""},
      {"category_env", "namespaces:\n  - {id: x}\n", "topdata wiki namespace \"x\" category_env is required"},
      {"not canonical", "namespaces:\n  - {id: x, canonical_path: feats/, category_env: E}\n",
       "topdata wiki namespace \"x\" canonical_path \"feats/\" must already be canonical as \"feats\""},
      {"reserved id", "namespaces:\n  - {id: api, category_env: E}\n",
       "topdata wiki namespace \"api\" title \"\" uses reserved first segment \"Api\""},
      {"edit policy", "namespaces:\n  - {id: x, category_env: E, edit_policy: ' Generated_Only'}\n",
       "topdata wiki namespace \"x\" edit_policy \" Generated_Only\" is not supported"},
      {"first failure wins", "namespaces:\n  - {id: x}\n  - {}\n", "topdata wiki namespace \"x\" category_env is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.yaml), c.want) << c.name;

  // Only the prefix is compared, because the rest of the text comes from the YAML parser. A wrong
  // type and broken syntax share that prefix.
  const std::string bad_type = LoadError("namespaces: 5\n");
  EXPECT_TRUE(bad_type.starts_with("parse wiki namespaces: ")) << bad_type;
  const std::string bad_yaml = LoadError("namespaces: [\n");
  EXPECT_TRUE(bad_yaml.starts_with("parse wiki namespaces: ")) << bad_yaml;

  // A directory in place of the file exists but cannot be read as one, so it must give a read
  // error and not the empty result of a missing file. mkdir makes one level at a time, hence the
  // three calls in this order.
  NamespacesProject dir(std::nullopt);
  ASSERT_EQ(mkdir(dir.dir()("topdata").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.dir()("topdata/wiki").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.dir()("topdata/wiki/namespaces.yaml").c_str(), 0755), 0);
  auto got = dir.Load();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("read wiki namespaces: ")) << got.error().text();
}

TEST(WikiNamespaces, ValidatePath) {
  struct Case { std::string id, title, path, want; };
  // An empty wanted text means the declaration is valid. A path takes the place of the title as
  // first segment, so title "Search" fails alone but passes with path "guides"; a title with no
  // usable characters, "?!", fails even then. A blank path counts as none, and with no title
  // either the id supplies the segment, which is why "123" is refused as reserved.
  const Case cases[] = {
      {"feat", "", "", ""},
      {"itemtypes", "", "", ""},
      {"x", "", "Feats", ""},
      {"x", "", "Rules/Feats", ""},
      {"x", "", "feats/", "topdata wiki namespace \"x\" canonical_path \"feats/\" must already be canonical as \"feats\""},
      {"x", "", "api/feats", "topdata wiki namespace \"x\" canonical_path \"api/feats\" uses reserved first segment"},
      {"x", "", "2024/feats", "topdata wiki namespace \"x\" canonical_path \"2024/feats\" uses reserved first segment"},
      {"x", "", "Search", "topdata wiki namespace \"x\" canonical_path \"Search\" uses reserved first segment"},
      {"x", "", "!!", "topdata wiki namespace \"x\" canonical_path \"!!\" does not produce a valid canonical namespace path"},
      {"x", "Search", "", "topdata wiki namespace \"x\" title \"Search\" uses reserved first segment \"Search\""},
      {"x", "Search", "guides", ""},
      {"x", "?!", "guides", "topdata wiki namespace \"x\" title \"?!\" does not produce a valid canonical segment"},
      {"123", "", "", "topdata wiki namespace \"123\" title \"\" uses reserved first segment \"123\""},
      {"---", "", "", "topdata wiki namespace \"---\" does not produce a valid canonical namespace path"},
      {" x ", " Feats & Skills ", " ", ""},
  };
  for (const auto& c : cases) {
    // The category variable stays unset here: this check looks at the path alone and must not ask
    // for it.
    wikiNamespaceDeclaration d;
    d.ID = c.id;
    d.Title = c.title;
    d.CanonicalPath = c.path;
    const auto st = validateWikiNamespaceDeclarationPath(d);
    EXPECT_EQ(st ? "" : st.error().text(), c.want) << c.id << " / " << c.title << " / " << c.path;
  }
}

}  // namespace
}  // namespace kilncraft::wikideploy
