#include <gtest/gtest.h>

#include "assets/mdl/mdl.hpp"
#include "kit/kit.hpp"

namespace kilncraft::mdl {
namespace {

TEST(Mdl, ExpectedName) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"models/Foo.mdl", "Foo"},   {"a/b/bar.MDL", "bar"}, {"x.Mdl", "x"},       {"noext", "noext"},
      {"foo.mdx", "foo.mdx"},      {".mdl", ""},           {"mdl", "mdl"},       {"a.b.mdl", "a.b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpectedName(c.path), c.want) << c.path;
}

TEST(Mdl, TextModelTest) {
  std::string compiled_hash = "# starts like text\n";
  compiled_hash += std::string(1, '\0');
  const struct {
    std::string data;
    bool text;
  } cases[] = {
      {"# comment\nnewmodel foo\n", true},
      {"  \t\r#x", true},
      {"newmodel foo\n", true},
      {"NEWMODELX foo\n", true},  // only the start of the word counts
      {"node dummy foo\n", true},
      {"setsupermodel foo NULL\n", true},
      {"filedependancy foo.max\nnewmodel foo\n", false},
      {"", false},
      {"\n# second line\n", false},
      {compiled_hash, false},
      {std::string(255, ' ') + std::string(1, '\0'), false},
      // A zero byte after the first 256 bytes does not count.
      {"#" + std::string(300, 'x') + std::string(1, '\0'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsASCIIBytes(c.data), c.text) << testing::PrintToString(c.data);
}

// A text model with names everywhere they are looked at.
const std::string kModel =
    "# exported\n"
    "newmodel bar\n"
    "setsupermodel bar NULL\n"
    "beginmodelgeom bar\n"
    "node dummy bar\n"
    "  parent NULL\n"
    "node trimesh mesh\n"
    "  parent bar\n"
    "node dummy other\n"
    "  parent null\n"
    "endmodelgeom bar\n"
    "newanim idle bar\n"
    "  animroot bar\n"
    "  node dummy bar\n"
    "    parent NULL\n"
    "doneanim idle bar\n"
    "donemodel bar\n";

TEST(Mdl, CheckNamesFindsEveryNameWithTheRootLast) {
  const std::vector<Mismatch> want = {
      {2, "newmodel", "bar"},       {3, "setsupermodel model", "bar"}, {4, "beginmodelgeom", "bar"},
      {11, "endmodelgeom", "bar"},  {12, "newanim model", "bar"},      {16, "doneanim model", "bar"},
      {17, "donemodel", "bar"},     {0, "root node", "bar"},
  };
  EXPECT_EQ(CheckNameBytes(kModel, "Foo"), want);
  // Names that differ only in letter case are no findings.
  EXPECT_TRUE(CheckNameBytes(kModel, "BAR").empty());
}

TEST(Mdl, CheckNamesEdges) {
  // Without a newmodel line nothing is reported.
  EXPECT_TRUE(CheckNameBytes("donemodel x\nnewanim a x\n", "foo").empty());
  // The first NULL parent inside the geometry makes the root; node lines
  // outside it do not set the current node.
  const std::string outside =
      "newmodel foo\nnode dummy outer\nbeginmodelgeom foo\nparent NULL\nnode dummy inner\nparent NULL\n";
  EXPECT_EQ(CheckNameBytes(outside, "foo"), (std::vector<Mismatch>{}));  // root name empty: no finding
  const std::string later = "newmodel foo\nbeginmodelgeom foo\nnode dummy Foo\nparent NULL\nnode dummy x\nparent NULL\n";
  EXPECT_TRUE(CheckNameBytes(later, "foo").empty());
  // CRLF lines: the carriage return is no part of the name.
  EXPECT_TRUE(CheckNameBytes("newmodel foo\r\ndonemodel foo\r\r\n", "foo").empty());
}

TEST(Mdl, CheckNamesReadsTheFile) {
  testkit::TempDir dir;
  dir.Write("m/Foo.mdl", "newmodel bar\n");
  dir.Write("m/bin.mdl", std::string("\0\0newmodel bar", 14));
  auto found = CheckNames(dir("m/Foo.mdl"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (std::vector<Mismatch>{{1, "newmodel", "bar"}}));
  EXPECT_TRUE(CheckNames(dir("m/bin.mdl")).value().empty());
  auto missing = CheckNames(dir("m/none.mdl"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "open " + dir("m/none.mdl") + ": no such file or directory");
  EXPECT_FALSE(IsASCII(dir("m")).has_value());
}

TEST(Mdl, FixNamesRewritesNamesAndTheRoot) {
  const std::string want =
      "# exported\n"
      "newmodel foo\n"
      "setsupermodel foo NULL\n"
      "beginmodelgeom foo\n"
      "node dummy foo\n"
      "  parent NULL\n"
      "node trimesh mesh\n"
      "parent foo\n"
      "node dummy other\n"
      "  parent null\n"
      "endmodelgeom foo\n"
      "newanim idle foo\n"
      "animroot foo\n"
      "node dummy foo\n"
      "    parent NULL\n"
      "doneanim idle foo\n"
      "donemodel foo\n";
  auto [fixed, changed] = FixNames(kModel, "foo");
  EXPECT_TRUE(changed);
  EXPECT_EQ(fixed, want);
  // A second pass changes nothing.
  auto again = FixNames(fixed, "foo");
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first, fixed);
}

TEST(Mdl, FixNamesEdges) {
  // Case-only differences are still rewritten to the expected name.
  EXPECT_EQ(FixNames("newmodel FOO\n", "foo").first, "newmodel foo\n");
  // A CRLF model loses the carriage return of every rewritten line, even
  // when the name was right; other lines keep theirs.
  auto crlf = FixNames("newmodel foo\r\nfiledependancy x\r\n", "foo");
  EXPECT_TRUE(crlf.second);
  EXPECT_EQ(crlf.first, "newmodel foo\nfiledependancy x\r\n");
  // An empty name field is left alone; spacing of other lines is kept.
  EXPECT_EQ(FixNames("newmodel\n  node  dummy   x\n", "foo"), std::make_pair(std::string("newmodel\n  node  dummy   x\n"), false));
  // Compiled bytes come back unchanged.
  const std::string bin("\0newmodel bar", 13);
  EXPECT_EQ(FixNames(bin, "foo"), std::make_pair(bin, false));
  // No final line feed: none is added.
  EXPECT_EQ(FixNames("newmodel bar", "foo").first, "newmodel foo");
}

}  // namespace
}  // namespace kilncraft::mdl
