// The tag a changelog compares against, over a scratch repository whose
// tags share their creation second or do not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "base/fileio.hpp"
#include "base/text.hpp"
#include "changelog/generator.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"

namespace kilncraft::changelog {
namespace {

using testkit::Git;
using testkit::kGitDate;

// main: c1 <- c2 <- c3; "u" a root commit of its own; "tree" the tree of
// c3. Every commit is made in the second kGitDate.
class PreviousTag : public ::testing::Test {
 protected:
  void SetUp() override {
    root = *base::RealPath(dir.path());
    testkit::GitInit(root);
    for (const std::string c : {"c1", "c2", "c3"}) {
      dir.Write(c + ".txt", c + "\n");
      Git(root, {"add", c + ".txt"});
      Git(root, {"commit", "-q", "-m", c});
      objects[c] = rev("HEAD");
    }
    objects["tree"] = rev("HEAD^{tree}");
    objects["u"] = std::string(base::TrimSpace(Git(root, {"commit-tree", "-m", "u", objects["tree"]})));
  }

  std::string rev(const std::string& name) const {
    return std::string(base::TrimSpace(Git(root, {"rev-parse", name})));
  }

  testkit::TempDir dir;
  std::string root;
  std::map<std::string, std::string> objects;
  // Git, run by the code under test, reads no settings of this machine.
  const testkit::EnvGuard global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  const testkit::EnvGuard nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
};

TEST_F(PreviousTag, TagsOfOneSecondFollowTheirCommitsThenTheirNames) {
  struct Tag {
    std::string name, at;
    int64_t annotatedAt = 0;  // 0: a lightweight tag, created when its commit was (kGitDate)
  };
  struct Case {
    std::string what;
    std::vector<Tag> tags;
    std::map<std::string, std::string> previous;  // current tag -> the tag before it
    bool sameSecond = true;
  } cases[] = {
      {"one second, a chain", {{"v1", "c1"}, {"v2", "c2"}}, {{"v1", ""}, {"v2", "v1"}}},
      {"one second, names against the chain",
       {{"b", "c1"}, {"c", "c2"}, {"a", "c3"}},
       {{"b", ""}, {"c", "b"}, {"a", "c"}}},
      {"one second, annotated and lightweight",
       {{"v2", "c2", kGitDate}, {"v1", "c1"}, {"v3", "c3", kGitDate}},
       {{"v1", ""}, {"v2", "v1"}, {"v3", "v2"}}},
      {"one second, unrelated commits or the same one: by name",
       {{"z", "c1"}, {"m", "c1"}, {"a", "u"}},
       {{"a", ""}, {"m", "a"}, {"z", "m"}}},
      {"one second, commits first, names between unrelated tags",
       {{"z", "c1"}, {"a", "c3"}, {"m", "u"}},
       {{"z", ""}, {"a", "z"}, {"m", "a"}}},
      {"one second, a tag of a tree is no commit's relative", {{"v1", "c1"}, {"t", "tree", kGitDate}},
       {{"t", ""}, {"v1", "t"}}},
      {"the older second is ordered too",
       {{"v1", "c1"}, {"v2", "c2"}, {"v3", "c3", kGitDate + 10}},
       {{"v3", "v2"}, {"v2", "v1"}, {"v1", ""}}},
      {"distinct seconds keep their order, whatever the commits",
       {{"v2", "c1", kGitDate + 10}, {"v1", "c2", kGitDate + 5}, {"v0", "c3"}},
       {{"v2", "v1"}, {"v1", "v0"}, {"v0", ""}},
       false},
  };
  testkit::GitCounter counter;
  const testkit::EnvGuard path("PATH", counter.path() + ":" + std::getenv("PATH"));
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const Tag& t : c.tags) {
      if (t.annotatedAt != 0) {
        Git(root, {"tag", "-a", t.name, "-m", t.name, objects.at(t.at)}, t.annotatedAt);
      } else {
        Git(root, {"tag", t.name, objects.at(t.at)});
      }
      names.push_back(t.name);
    }
    for (const auto& [current, want] : c.previous) {
      const int before = counter.count("for-each-ref");
      auto got = previousTagFor(root, current);
      ASSERT_TRUE(got) << c.what << ": " << got.error().text();
      EXPECT_EQ(*got, want) << c.what << ", current " << current;
      // Git is asked about commits only when tags share a second.
      if (!c.sameSecond) {
        EXPECT_EQ(counter.count("for-each-ref") - before, 1) << c.what;
      }
    }
    names.insert(names.begin(), {"tag", "-d"});
    Git(root, names);
  }
}

}  // namespace
}  // namespace kilncraft::changelog
