#include "base/samefile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "kit/kit.hpp"

namespace kilncraft::base {
namespace {

TEST(SameFile, NamesOfOneFile) {
  testkit::TempDir dir;
  dir.Write("sub/f", "x");
  dir.Write("twin", "x");
  ASSERT_EQ(symlink("sub/f", dir("link").c_str()), 0);
  ASSERT_EQ(symlink("link", dir("chain").c_str()), 0);
  ASSERT_EQ(symlink("nothing", dir("dangling").c_str()), 0);
  ASSERT_EQ(link(dir("sub/f").c_str(), dir("hard").c_str()), 0);
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"sub/f", "sub/f", true},
      {"sub/f", "sub/../sub/./f", true},
      {"sub/f", "link", true},
      {"chain", "sub/f", true},
      {"hard", "link", true},
      {"sub", "sub/.", true},
      {"sub/f", "twin", false},    // equal bytes, another file
      {"sub/f", "missing", false},
      {"dangling", "nothing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameFile(dir(c.a), dir(c.b)), c.same) << c.a << " " << c.b;
}

// An output that is one of the files a command reads is refused under any
// name, naming the first such file; a file of equal bytes, a blank path and
// an output that does not exist yet pass.
TEST(SameFile, AnOutputThatIsAFileTheCommandReads) {
  testkit::TempDir dir;
  dir.Write("sub/config.yaml", "c");
  dir.Write("input.2da", "i");
  dir.Write("twin.yaml", "c");
  ASSERT_EQ(symlink("sub/config.yaml", dir("link").c_str()), 0);
  ASSERT_EQ(link(dir("input.2da").c_str(), dir("hard").c_str()), 0);
  const FileRead read[] = {{"input", dir("input.2da")}, {"", ""}, {"project configuration", dir("sub/config.yaml")}};
  struct Case {
    std::string output, err;
  } cases[] = {
      {"input.2da", "output " + dir("input.2da") + " is the input " + dir("input.2da")},
      {"hard", "output " + dir("hard") + " is the input " + dir("input.2da")},
      {"link", "output " + dir("link") + " is the project configuration " + dir("sub/config.yaml")},
      {"sub/../sub/config.yaml",
       "output " + dir("sub/../sub/config.yaml") + " is the project configuration " + dir("sub/config.yaml")},
      {"twin.yaml", ""},
      {"missing", ""},
  };
  for (const auto& c : cases) {
    auto st = RefuseOutputRead(dir(c.output), read);
    EXPECT_EQ(st ? "" : st.error().text(), c.err) << c.output;
  }
  EXPECT_TRUE(RefuseOutputRead("", read));
  EXPECT_TRUE(RefuseOutputRead(dir("input.2da"), {}));
}

}  // namespace
}  // namespace kilncraft::base
