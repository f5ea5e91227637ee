// Copies of the files a compile saves: while they are kept, lockfile and
// TLK-state saves land in the copy directory and reads take a written copy,
// else the source file; the source tree is never written. Saved in place,
// they stay inside the project that holds the source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "topdata/core/internal/state_paths.hpp"
#include "topdata/core/internal/tlk_state.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/driver/project_fixture.hpp"
#include "topdata/core/state_files.hpp"
#include "topdata/core/tlk_compiler.hpp"

namespace kilncraft::topdata {
namespace {

using testing::MTime;
using testing::SetMTime;
using testing::TopdataProject;

TEST(StateFileCopies, SavesLandInTheCopiesReadsFallBackToTheSource) {
  TopdataProject p;
  testkit::TempDir scratch;
  const std::string lock = p.Put("data/feat/lock.json", "{\n  \"feat:a\": 0\n}\n");
  const std::string state = p.Put(".tlk_state.json", "{}");
  const std::string snapshot = p.Put("migration_snapshot/data/feat/lock.json", "{}");
  for (const std::string& path : {lock, state, p.Source("data/feat"), p.Source("data"), p("topdata")}) {
    SetMTime(path, testing::kPast);
  }
  const std::string copies = scratch("state");
  {
    const stateFileCopies kept(p("topdata"), copies);
    // Paths of state files map to copies; other files never do.
    struct Case {
      std::string path, write;
    };
    const Case cases[] = {
        {lock, copies + "/data/feat/lock.json"},
        {p("topdata/./data/x/y/lock.json"), copies + "/data/x/y/lock.json"},
        {state, copies + "/.tlk_state.json"},
        {snapshot, snapshot},
        {p.Source("data/feat/base.json"), p.Source("data/feat/base.json")},
        {p.Source("lock.json"), p.Source("lock.json")},
        {p("topdata2/data/lock.json"), p("topdata2/data/lock.json")},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(stateFileReadPath(c.path), c.path) << c.path;  // nothing written yet
      auto write = stateFileWritePath(c.path);
      ASSERT_TRUE(write) << write.error().text();
      EXPECT_EQ(*write, c.write) << c.path;
    }

    // A lockfile save, a save in a directory the source lacks, a state save.
    ASSERT_TRUE(saveLockfile(lock, {{"feat:a", 0}, {"feat:b", 1}}));
    ASSERT_TRUE(saveLockfile(p.Source("data/new/lock.json"), {{"new:x", 3}}));
    ASSERT_TRUE(saveTLKState(state, 1, "en", {{"feat:a.name", {.ID = 7}}}));
    EXPECT_EQ(testkit::Slurp(copies + "/data/feat/lock.json"), "{\n  \"feat:a\": 0,\n  \"feat:b\": 1\n}\n");
    EXPECT_EQ(*loadLockfile(lock), (lockData{{"feat:a", 0}, {"feat:b", 1}}));
    EXPECT_EQ(*loadLockfile(p.Source("data/new/lock.json")), (lockData{{"new:x", 3}}));
    EXPECT_EQ(loadTLKState(state)->Entries.at("feat:a.name").ID, 7);
    EXPECT_EQ(stateFileReadPath(state), copies + "/.tlk_state.json");
  }
  // The source as it was, its directories untouched; the copies no longer
  // read.
  EXPECT_EQ(testkit::Slurp(lock), "{\n  \"feat:a\": 0\n}\n");
  EXPECT_EQ(testkit::Slurp(state), "{}");
  EXPECT_FALSE(base::Exists(p.Source("data/new")));
  for (const std::string& path : {lock, state, p.Source("data/feat"), p.Source("data"), p("topdata")}) {
    EXPECT_EQ(MTime(path), testing::kPast) << path;
  }
  EXPECT_EQ(*loadLockfile(lock), (lockData{{"feat:a", 0}}));
  EXPECT_EQ(stateFileReadPath(state), state);
}

// While a compile says which project holds its source, lockfile and
// TLK-state saves go through folders held from the project root on: a
// folder that is (or has become since the look before the compile) a link
// leading out of the project is refused, naming it, and nothing is written
// outside; a link that stays inside works as any folder.
TEST(StateFilesWithin, SavesNeverLeaveTheProjectThroughALink) {
  TopdataProject p;
  testkit::TempDir outside;
  p.Put("data/shared/keep", "");
  const std::string real = base::RealPath(outside.path()).value();
  ASSERT_EQ(::symlink(outside.path().c_str(), p.Source("data/out").c_str()), 0);
  ASSERT_EQ(::symlink("shared", p.Source("data/in").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), p("linked").c_str()), 0);
  const stateFilesWithin placed(p("topdata"), p.path());
  const stateFilesWithin linked(p("linked"), p.path());

  const auto refusal = [&](const std::string& link) {
    return link + ": link points outside the project (" + real + ")";
  };
  for (const char* rel : {"data/out/lock.json", "data/out/new/lock.json"}) {
    auto st = saveLockfile(p.Source(rel), {{"a:x", 1}});
    ASSERT_FALSE(st) << rel;
    EXPECT_EQ(st.error().text(), "create lockfile parent: " + refusal(p.Source("data/out"))) << rel;
  }
  auto state = saveTLKState(p("linked/.tlk_state.json"), 1, "en", {{"feat:a.name", {.ID = 7}}});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text(), "write " + p("linked/.tlk_state.json") + ": " + refusal(p("linked")));
  EXPECT_EQ(testkit::Names(outside.path()), std::vector<std::string>{});

  ASSERT_TRUE(saveLockfile(p.Source("data/in/new/lock.json"), {{"a:x", 1}}));
  EXPECT_EQ(*loadLockfile(p.Source("data/shared/new/lock.json")), (lockData{{"a:x", 1}}));
  ASSERT_TRUE(saveTLKState(p.Source(".tlk_state.json"), 1, "en", {{"feat:a.name", {.ID = 7}}}));
  EXPECT_EQ(loadTLKState(p.Source(".tlk_state.json"))->Entries.at("feat:a.name").ID, 7);
}

}  // namespace
}  // namespace kilncraft::topdata
