#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "console/format.hpp"

namespace kilncraft::console {
namespace {

TEST(FormatCount, GroupsOfThree) {
  struct Case {
    int64_t n;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {-999, "-999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {12345, "12,345"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {-1234567, "-1,234,567"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatCount(c.n), c.want) << c.n;
}

TEST(RelPath, RelativeToTheProjectRoot) {
  struct Case {
    const char* root;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/p", "", ""},
      {"/p", "/p/build/module.mod", "build/module.mod"},
      {"/p/", "/p//build/./x.hak", "build/x.hak"},
      {"/p", "/p", "."},
      {"/p/sub", "/p/other/a", "../other/a"},
      {"/p", "rel/a", "rel/a"},                // no relative path exists: unchanged
      {"/p", "C:\\x\\y", "C:/x/y"},            // unchanged apart from the separators
      {"/p", "/p/dir\\file", "dir/file"},
  };
  for (const auto& c : cases) EXPECT_EQ(relPath(c.root, c.path), c.want) << c.root << " " << c.path;
}

}  // namespace
}  // namespace kilncraft::console
