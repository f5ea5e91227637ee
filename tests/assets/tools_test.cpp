/*
 * Checks the helpers for file extensions, failure texts, directory walks and program lookup; the
 * last two run on real files and links made in the fixture's folder.
 */
#include <unistd.h>

#include "assets/fixture.hpp"
#include "assets/tools.hpp"

namespace kilncraft::assets {
namespace {

TEST(Tools, Extension) {
  // The dot must follow the last separator, and a backslash counts as one, so a.b\c has no
  // extension. Case is kept.
  const struct {
    const char* path;
    const char* ext;
  } cases[] = {{"a/b.DDS", ".DDS"}, {"a.b/c", ""}, {"a.b\\c", ""}, {"noext", ""}, {"x.tar.gz", ".gz"}, {".png", ".png"}};
  for (const auto& c : cases) EXPECT_EQ(extension(c.path), c.ext) << c.path;
}

// A program's failure names its output only when there is some.
TEST(Tools, ToolFailure) {
  const struct {
    const char* output;
    const char* want;
  } cases[] = {
      {"convert: corrupt image\n", "magick: exit status 1: convert: corrupt image"},
      {"", "magick: exit status 1"},
      {" \n\t", "magick: exit status 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolFailure("magick", {c.output, base::Fail("exit status 1")}).text(), c.want) << c.output;
  }
}

using ToolsTree = AssetsTest;

TEST_F(ToolsTree, WalkCollectsEachMatchingFileOnce) {
  Write("t/b.png", "");
  Write("t/A.TGA", "");
  Write("t/skip.txt", "");
  Write("t/sub/c.dds", "");
  Write("real/d.png", "");
  ASSERT_EQ(::symlink("real", Abs("t/linked").c_str()), 0);  // inside the tree: not followed
  ASSERT_EQ(::symlink("real", Abs("given").c_str()), 0);     // given as an argument: walked
  // t/b.png is reached twice, by name and through t, yet listed once, while t/skip.txt is dropped
  // although named outright. The result is sorted, not in argument order, and a file under a link
  // keeps the link's name: given/d.png.
  auto all = walk({"t/b.png", "t", "t/skip.txt", "given"}, textureExtensions, true);
  ASSERT_TRUE(all.has_value()) << all.error().text();
  EXPECT_EQ(*all, (std::vector<std::string>{"given/d.png", "t/A.TGA", "t/b.png", "t/sub/c.dds"}));
  auto flat = walk({"t"}, textureExtensions, false);
  EXPECT_EQ(flat.value(), (std::vector<std::string>{"t/A.TGA", "t/b.png"}));
}

TEST_F(ToolsTree, LookTakesTheFirstUsableCandidate) {
  Tool("found", "exit 0");
  Write("dir/x", "");
  // A directory is passed over even though its path exists; a bare name is searched on PATH and
  // comes back as a full path.
  EXPECT_EQ(look({Abs("dir"), "missing", "found"}), Abs("bin/found"));
  EXPECT_EQ(look({Abs("dir/x")}), Abs("dir/x"));  // a path is taken as given when it exists
  // With no usable candidate the answer is an empty string.
  EXPECT_EQ(look({"missing", Abs("dir")}), "");
}

}  // namespace
}  // namespace kilncraft::assets
