/*
 * Builds small data trees on disk and checks what dataset discovery makes of them: which JSON
 * files become datasets, in what order, and with which paths, output names and errors. Each test
 * fills a DataTree, runs discoverNativeDatasets or discoverNativeOutputCatalog on its data
 * directory, and compares the result with literal expectations. The files must be put before the
 * call, since discovery reads the tree as it stands at that moment. The plain string helpers for
 * stems, default names and global file names are tested directly, without a tree.
 */
#include "topdata/collect/internal/discovery.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"

#include "../core/data_fixture.hpp"
#include "topdata/collect/dataset_discovery.hpp"

namespace kilncraft::topdata {
namespace {

using testing::DataTree;

// The result points into the vector passed in, so it holds only while that vector lives and is not
// changed. With two datasets of one name the first is returned. A missing name gives null, which
// is why callers assert on it before reading a field.
const nativeDataset* findDataset(const std::vector<nativeDataset>& ds, std::string_view name) {
  for (const auto& d : ds) {
    if (d.Name == name) return &d;
  }
  return nullptr;
}

TEST(DiscoverNativeDatasetsTest, ClassifiesTheTree) {
  DataTree t;
  t.Put("appearance.json", R"({"columns": ["A"], "rows": []})");
  t.Put("global.json", "{}");
  t.Put("lock.json", "{}");
  // An explicit null id and, in cls_feat_barb.json below, a missing id are put side by side
  // because only the missing one makes discovery name a lock file.
  t.Put("x/y/a.json", R"({"rows": [{"key": "x:a", "id": null}]})");
  t.Put("x/y/global.json", "{}");
  t.Put("skills/base.json", R"({"columns": []})");
  t.Put("skills/other.json", "{}");
  t.Put("skills/modules/m.json", "{}");
  t.Put("skills/generated/g.json", "{}");
  t.Put("parts/belt.json", "{}");
  t.Put("parts/overrides/belt.json", "{}");
  t.Put("classes/base.json", "{}");
  t.Put("classes/global.json", "{}");
  t.Put("classes/feats/cls_feat_barb.json", R"({"rows": [{"key": " cls:x "}]})");
  t.Put("classes/spellbooks/w.json", "{}");
  t.Put("misc/Lock.json", "{}");
  // Neither a dataset nor a global file in the end: the name is left out ignoring case, but only
  // the exact spelling global.json is collected as a global path.
  t.Put("misc/Global.JSON", "{}");
  t.Put("misc/notes.txt", "not json");
  t.Put("misc/UPPER.JSON", "{}");
  t.Put("itemprops/registry/x.json", "{}");  // no registry is read by discovery
  t.Put("Feat.json", "{}");
  t.Put("feat/base.json", "{}");
  t.Put("feat/extra.json", "{}");  // beside base.json: no dataset
  t.Put("feat/extra/base.json", "{}");

  auto ds = discoverNativeDatasets(t.data());
  ASSERT_TRUE(ds) << ds.error().text();
  std::vector<std::string> names;
  for (const auto& d : *ds) names.push_back(d.Name + ":" + d.Kind);
  // The order follows the bare names by byte value, so "Feat" comes before "appearance". It is not
  // the order of the joined strings: "classes:base" stands before "classes/feats/..." although '/'
  // sorts before ':'.
  EXPECT_EQ(names, (std::vector<std::string>{"Feat:plain", "appearance:plain", "classes:base",
                                             "classes/feats/cls_feat_barb:plain", "feat:base", "feat/extra:base",
                                             "misc/Lock:plain", "misc/UPPER:plain", "parts/belt:plain", "skills:base",
                                             "x/y/a:plain"}));

  const auto* skills = findDataset(*ds, "skills");
  ASSERT_NE(skills, nullptr);
  EXPECT_EQ(skills->RootPath, t("data/skills"));
  EXPECT_EQ(skills->BasePath, t("data/skills/base.json"));
  EXPECT_EQ(skills->LockPath, t("data/skills/lock.json"));  // missing, named all the same
  EXPECT_EQ(skills->ModulesDir, t("data/skills/modules"));
  EXPECT_EQ(skills->GeneratedDir, t("data/skills/generated"));
  // data/global.json exists, yet a base dataset does not take it; as classes shows below, it takes
  // only the global.json of its own directory.
  EXPECT_TRUE(skills->GlobalPaths.empty());
  EXPECT_EQ(skills->OutputName, "skills.2da");
  EXPECT_TRUE(skills->CompareReference);
  EXPECT_FALSE(skills->Spec.NameFields.empty());

  const auto* classes = findDataset(*ds, "classes");
  ASSERT_NE(classes, nullptr);
  EXPECT_EQ(classes->GlobalPaths, (std::vector<std::string>{t("data/classes/global.json")}));

  const auto* barb = findDataset(*ds, "classes/feats/cls_feat_barb");
  ASSERT_NE(barb, nullptr);
  EXPECT_EQ(barb->OutputName, "cls_feat_barb.2da");
  EXPECT_EQ(barb->RootPath, t("data/classes/feats"));
  EXPECT_EQ(barb->LockPath, t("data/classes/feats/lock.json"));  // a key without "id"
  // A plain dataset gathers the global files from the data root down to its own directory,
  // outermost first. data/classes/feats has none, so that level adds nothing.
  EXPECT_EQ(barb->GlobalPaths, (std::vector<std::string>{t("data/global.json"), t("data/classes/global.json")}));
  EXPECT_TRUE(barb->ModulesDir.empty());

  const auto* a = findDataset(*ds, "x/y/a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GlobalPaths, (std::vector<std::string>{t("data/global.json"), t("data/x/y/global.json")}));
  EXPECT_TRUE(a->LockPath.empty()) << "\"id\": null counts as present";

  const auto* appearance = findDataset(*ds, "appearance");
  ASSERT_NE(appearance, nullptr);
  EXPECT_EQ(appearance->LockPath, t("data/lock.json"));  // the file exists
  EXPECT_EQ(appearance->OutputName, "appearance.2da");
  EXPECT_EQ(appearance->GlobalPaths, (std::vector<std::string>{t("data/global.json")}));

  const auto* lock = findDataset(*ds, "misc/Lock");
  ASSERT_NE(lock, nullptr);
  // No row needs an id and misc holds no file named exactly lock.json. Lock.json is itself the
  // dataset and does not count as one.
  EXPECT_TRUE(lock->LockPath.empty());
  EXPECT_EQ(lock->GlobalPaths, (std::vector<std::string>{t("data/global.json")})) << "Global.JSON is no global.json";
}

TEST(DiscoverNativeDatasetsTest, OutputNames) {
  // A blank or non-string output falls back to the default t.2da, while a string that could lead
  // out of the output directory or into a sub-directory is refused. The accepted names keep their
  // dots and outer spaces.
  struct Case {
    const char* file;
    const char* want;  // null: refused
  } cases[] = {
      {R"({"output": "a.b.2da"})", "a.b.2da"},
      {R"({"output": " x.2da "})", " x.2da "},  // used as written
      {R"({"output": "   "})", "t.2da"},
      {R"({"output": 7})", "t.2da"},
      {R"({"output": "../up.2da"})", nullptr},
      {R"({"output": "/abs.2da"})", nullptr},
      {R"({"output": "sub/x.2da"})", nullptr},
      {R"({"output": "sub\\x.2da"})", nullptr},
      {R"({"output": ".."})", nullptr},
      {R"({"output": "."})", nullptr},
      {R"({"output": "a.2da\u0000x"})", nullptr},  // a NUL would cut the path short
  };
  for (const auto& c : cases) {
    // A fresh tree for each case keeps t.json the only dataset, which the size check and the index
    // 0 below rely on.
    DataTree t;
    t.Put("t.json", c.file);
    auto ds = discoverNativeDatasets(t.data());
    if (c.want == nullptr) {
      ASSERT_FALSE(ds) << c.file;
      auto v = testing::Val(c.file);
      EXPECT_EQ(ds.error().text(), base::Sprintf("dataset t: output %q must be a plain file name", v.find("output")->str()));
      continue;
    }
    ASSERT_TRUE(ds) << c.file << ": " << ds.error().text();
    ASSERT_EQ(ds->size(), 1u);
    EXPECT_EQ((*ds)[0].OutputName, c.want) << c.file;
  }

  // A base dataset's output is checked the same way.
  DataTree t;
  t.Put("feat/base.json", R"({"output": "../../feat.2da"})");
  auto ds = discoverNativeDatasets(t.data());
  ASSERT_FALSE(ds);
  EXPECT_EQ(ds.error().text(), "dataset feat: output \"../../feat.2da\" must be a plain file name");
}

// a/b.json and a/b/base.json both get the name a/b and the output b.2da. Discovery reports both
// without an error, and the base dataset has to come first so that the order is fixed.
TEST(DiscoverNativeDatasetsTest, BaseBeforePlainOfOneName) {
  DataTree t;
  t.Put("a/b.json", "{}");
  t.Put("a/b/base.json", "{}");
  auto ds = discoverNativeDatasets(t.data());
  ASSERT_TRUE(ds) << ds.error().text();
  ASSERT_EQ(ds->size(), 2u);
  EXPECT_EQ((*ds)[0].Kind, "base");
  EXPECT_EQ((*ds)[1].Kind, "plain");
  EXPECT_EQ((*ds)[0].OutputName, (*ds)[1].OutputName);
}

TEST(DiscoverNativeDatasetsTest, Errors) {
  DataTree t;
  // Nothing has been put yet, so the data directory does not exist. This check must stay ahead of
  // the first Put, which creates it.
  auto missing = discoverNativeDatasets(t.data());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "lstat " + t.data() + ": no such file or directory");

  // An array is valid JSON, so this reaches the check for an object at the top level and not a
  // parse error.
  t.Put("bad.json", "[1]");
  auto notObject = discoverNativeDatasets(t.data());
  ASSERT_FALSE(notObject);
  EXPECT_EQ(notObject.error().text(), t.data() + "/bad.json must contain a JSON object");
}

// Only a dot after the last separator starts an extension, and both slash and backslash count as
// separators: the dot in "dir.x/feat" is kept. A base dataset is named after its directory, a
// plain one after its file without .json.
TEST(OutputStemTest, Cases) {
  EXPECT_EQ(outputStem("feat.2da"), "feat");
  EXPECT_EQ(outputStem("a.b.2da"), "a.b");
  EXPECT_EQ(outputStem("dir.x/feat"), "dir.x/feat");
  EXPECT_EQ(outputStem("dir.x\\feat"), "dir.x\\feat");
  EXPECT_EQ(outputStem("noext"), "noext");
  EXPECT_EQ(nativeDatasetDefaultOutputName("data/classes/core", "base"), "core.2da");
  EXPECT_EQ(nativeDatasetDefaultOutputName("data/classes/feats/a.b.json", "plain"), "a.b.2da");
  EXPECT_TRUE(isGlobalJSONName(" Global.JSON "));
  EXPECT_FALSE(isGlobalJSONName("global.jsonx"));
}

TEST(DiscoverNativeOutputCatalogTest, CompareReference) {
  DataTree t;
  t.Put("skipped.json", R"({"compare_reference": false})");
  // Only the boolean false takes a dataset out of the catalog; the string "false" does not, so
  // kept.2da stays.
  t.Put("kept.json", R"({"compare_reference": "false"})");
  t.Put("one.json", R"({"output": "same.2da"})");
  t.Put("two.json", R"({"output": "same.2da"})");
  auto catalog = discoverNativeOutputCatalog(t.data());
  ASSERT_TRUE(catalog) << catalog.error().text();
  // one.json and two.json claim the same output. The map holds one entry for it, and the dataset
  // later in name order, two, is the one named.
  EXPECT_EQ(*catalog, (std::map<std::string, std::string>{{"kept.2da", "kept"}, {"same.2da", "two"}}));

  DataTree none;
  EXPECT_FALSE(discoverNativeOutputCatalog(none.data()));
}

}  // namespace
}  // namespace kilncraft::topdata
