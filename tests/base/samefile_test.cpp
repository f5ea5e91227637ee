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

}  // namespace
}  // namespace kilncraft::base
