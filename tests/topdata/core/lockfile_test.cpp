/*
 * Checks how lockfiles are saved, loaded and gathered from directory trees, using real files in a
 * scratch tree that each test makes anew. Saves are judged by the exact bytes left on disk, so key
 * order, indentation, escapes and line ends are all part of the contract. Failed saves are judged
 * by the error text, which starts with the step that failed, and by what the disk still holds.
 * Loads and directory walks are judged by the map or path list they return, where a path that does
 * not exist gives an empty result and not an error.
 */
#include "topdata/core/lockfile.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileio.hpp"
#include "editorconfig_root_fixture.hpp"
#include "kit/kit.hpp"
#include "topdata/core/internal/lockfile_io.hpp"

namespace kilncraft::topdata {
namespace {

using testing::EditorconfigRootTree;

// Keys the file already holds keep their places and new ones follow: a file with z, a saved with
// a, m, z comes out as z, a, m. Without a file the keys are sorted. A key repeated in the old file
// takes its first place, so b, a, b gives b, a.
TEST(SaveLockfileTest, WritesDefaultLayoutAndKeyOrder) {
  EditorconfigRootTree tmp;
  struct Case {
    const char* name;
    const char* existing;  // null: no file
    lockData data;
    std::string want;
  } cases[] = {
      {"new file sorted", nullptr, {{"b", 1}, {"a", 0}}, "{\n  \"a\": 0,\n  \"b\": 1\n}\n"},
      {"existing order first", "{\"z\": 9, \"a\": 1}", {{"a", 1}, {"m", 2}, {"z", 3}},
       "{\n  \"z\": 3,\n  \"a\": 1,\n  \"m\": 2\n}\n"},
      {"dropped keys vanish", "{\"z\": 9, \"gone\": 4, \"a\": 1}", {{"a", 1}, {"z", 9}},
       "{\n  \"z\": 9,\n  \"a\": 1\n}\n"},
      {"repeated key once", "{\"b\": 1, \"a\": 2, \"b\": 3}", {{"a", 2}, {"b", 3}},
       "{\n  \"b\": 3,\n  \"a\": 2\n}\n"},
      {"empty", nullptr, {}, "{}\n"},
      {"escaped key", nullptr, {{"a<b", -5}, {"q\"\\\n", 1}},
       "{\n  \"a\\u003cb\": -5,\n  \"q\\\"\\\\\\n\": 1\n}\n"},
  };
  for (const auto& c : cases) {
    // The case name doubles as a directory, so no case picks up the key order of another one's
    // lockfile.
    std::string path = tmp(std::string(c.name) + "/lock.json");
    if (c.existing) tmp.Write(std::string(c.name) + "/lock.json", c.existing);
    auto st = saveLockfile(path, c.data);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    EXPECT_EQ(testkit::Slurp(path), c.want) << c.name;
  }
}

// The starting text must be byte for byte what a save of a=1 produces in the default layout, or
// the first save would be a real rewrite.
TEST(SaveLockfileTest, UnchangedBytesLeaveTheFileAlone) {
  EditorconfigRootTree tmp;
  auto path = tmp.Write("data/lock.json", "{\n  \"a\": 1\n}\n");
  // Access time first, then modification time, set to one billion seconds after the epoch. With so
  // old a stamp a rewrite shows as a changed time, even when it comes right after the file was
  // made.
  struct timespec old[2] = {{0, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  auto before = base::Stat(path);
  ASSERT_TRUE(saveLockfile(path, {{"a", 1}}));
  auto after = base::Stat(path);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->mtime_ns, before->mtime_ns);

  // A changed id rewrites it, leaving no temporary file behind.
  ASSERT_TRUE(saveLockfile(path, {{"a", 2}}));
  EXPECT_EQ(testkit::Slurp(path), "{\n  \"a\": 2\n}\n");
  EXPECT_FALSE(base::Exists(path + ".tmp"));
}

TEST(SaveLockfileTest, FollowsEditorconfig) {
  EditorconfigRootTree tmp;
  // The settings lie one directory above the lockfile's own, so the lookup has to climb from
  // data/feat to data.
  tmp.Write("data/.editorconfig",
            "[*]\nindent_style = tab\nend_of_line = crlf\ninsert_final_newline = false\n");
  auto path = tmp("data/feat/lock.json");
  ASSERT_TRUE(saveLockfile(path, {{"a", 1}}));
  EXPECT_EQ(testkit::Slurp(path), "{\r\n\t\"a\": 1\r\n}");
  // An empty object has no inner line to indent or end, and with the final newline off just the
  // two braces remain.
  ASSERT_TRUE(saveLockfile(tmp("data/empty/lock.json"), {}));
  EXPECT_EQ(testkit::Slurp(tmp("data/empty/lock.json")), "{}");
}

TEST(SaveLockfileTest, FailuresWriteNothing) {
  EditorconfigRootTree tmp;
  // A file without content is not treated like a missing one: its key order cannot be read, so the
  // save stops and leaves it as it was.
  auto empty = tmp.Write("empty/lock.json", "");
  auto st = saveLockfile(empty, {{"a", 1}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("read lockfile order: ")) << st.error().text();
  EXPECT_EQ(testkit::Slurp(empty), "");

  auto array = tmp.Write("array/lock.json", "[1]");
  st = saveLockfile(array, {{"a", 1}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "read lockfile order: " + array + " must contain a JSON object");
  EXPECT_EQ(testkit::Slurp(array), "[1]");

  // The formatting is settled before anything is written, so a bad indent_size leaves no lockfile
  // behind.
  tmp.Write("bad/.editorconfig", "[*]\nindent_size = 0\n");
  st = saveLockfile(tmp("bad/lock.json"), {{"a", 1}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "resolve lockfile formatting: " + tmp("bad") +
                                   "/.editorconfig section [*]: indent_size must be a positive integer, got \"0\"");
  EXPECT_FALSE(base::Exists(tmp("bad/lock.json")));

  // A regular file stands where the parent directory would have to be made.
  tmp.Write("file", "x");
  st = saveLockfile(tmp("file/lock.json"), {{"a", 1}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("create lockfile parent: ")) << st.error().text();

  // A directory that cannot be written: the error names the lockfile.
  ASSERT_TRUE(base::MkdirAll(tmp("ro")));
  // Another user must be able to pass through the root of the tree, else the open would fail there
  // and not at the directory under test.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp("ro").c_str(), 0555), 0);
  // Root is not bound by permission bits, so the save has to run as an unprivileged user for mode
  // 0555 to refuse it.
  auto got = testkit::RunAsNobody([&]() -> std::string {
    auto r = saveLockfile(tmp("ro/lock.json"), {{"a", 1}});
    return r ? "ok" : r.error().text();
  });
  EXPECT_EQ(got, "write lockfile " + tmp("ro/lock.json") + ": open " + tmp("ro/lock.json.tmp") +
                     ": permission denied");
  EXPECT_FALSE(base::Exists(tmp("ro/lock.json")));
}

TEST(LoadLockfileTest, Cases) {
  EditorconfigRootTree tmp;
  auto missing = loadLockfile(tmp("none/lock.json"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // Numeric text is converted and a fraction is cut off, so "12" and 12.9 both load as 12.
  auto ok = loadLockfile(tmp.Write("ok.json", R"({"t": "12", "f": 12.9, "n": -3})"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, (lockData{{"t", 12}, {"f", 12}, {"n", -3}}));

  auto b = loadLockfile(tmp.Write("bool.json", R"({"k": true})"));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "lock entry \"k\" is not numeric");

  auto arr = tmp.Write("arr.json", "[]");
  auto a = loadLockfile(arr);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), arr + " must contain a JSON object");

  // A parent that is a regular file is an error, unlike the absent parent above, which loads as
  // empty.
  tmp.Write("f", "x");
  auto notDir = loadLockfile(tmp("f/lock.json"));
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().text(), "stat " + tmp("f/lock.json") + ": not a directory");
}

// Repeated names, entries out of byte order and values that are not ids:
// the entries a lockfile holds, or the error naming the first faulty entry
// in byte order, whatever else the document holds.
TEST(LoadLockfileTest, UnusualDocuments) {
  struct Case {
    std::string text, want;  // want: the entries "k=id " or the error
  };
  EditorconfigRootTree tmp;
  const std::string path = tmp("lock.json");
  // The last of several equal names decides, both for the id and for whether it is valid: true
  // followed by 2 loads as 2, the reverse fails. 1e999 is too large for a double and fails the
  // parse unless a later value replaces it, while 1e30 parses but fits no 64-bit integer.
  const std::vector<Case> cases = {
      {R"({"b": 2, "a": 1.9, "c": "3", "a": -4})", "a=-4 b=2 c=3 "},
      {R"({"a": true, "a": 2})", "a=2 "},
      {R"({"a": 2, "a": true})", R"(lock entry "a" is not numeric)"},
      {R"({"z": "x", "m": 1, "a": null})", R"(lock entry "a" is not numeric)"},
      {R"({"a": {"x": 1e999, "x": 1}, "b": [1]})", R"(lock entry "a" is not numeric)"},
      {R"({"a": 1e999})", "parse " + path + ": "},
      {R"({"a": 1e999, "a": 1})", "a=1 "},
      {R"({"a": 1)", "parse " + path + ": "},
      {R"("a")", path + " must contain a JSON object"},
      {R"({"a": 1e30})", R"(lock entry "a" is not numeric)"},
      // Names are decoded as every JSON file's: escapes, invalid UTF-8 as U+FFFD.
      {"{\"\\u00e9\\\"\": 1}", "\xc3\xa9\"=1 "},
      {"{\"a\xff\": 1}", "a\xef\xbf\xbd=1 "},
      {"\xef\xbb\xbf{\"a\": 1}", "parse " + path + ": "},
  };
  for (const Case& c : cases) {
    tmp.Write("lock.json", c.text);
    auto got = loadLockfile(path);
    std::string text;
    if (got) {
      for (const auto& [k, id] : *got) text += k + "=" + std::to_string(id) + " ";
    } else {
      text = got.error().text();
    }
    EXPECT_TRUE(text.starts_with(c.want)) << c.text << " gives " << text;
    // A want ending in ": " is a mere prefix and more text must follow it; any other want has to
    // be the whole text.
    EXPECT_EQ(c.want.ends_with(": "), text != c.want) << c.text << " gives " << text;
  }
}

TEST(CollectModulePathsTest, ListsJSONFilesSorted) {
  EditorconfigRootTree tmp;
  auto missing = collectModulePaths(tmp("none"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // The extension matches in any letter case, and a directory called x.json is walked, not listed.
  // In byte order A.JSON comes before b.json.
  tmp.Write("m/b.json", "{}");
  tmp.Write("m/A.JSON", "{}");
  tmp.Write("m/x.json/inner.json", "{}");
  tmp.Write("m/notes.txt", "");
  tmp.Write("m/sub/c.Json", "{}");
  ASSERT_EQ(::symlink(tmp("m/sub").c_str(), tmp("m/link.json").c_str()), 0);
  ASSERT_EQ(::symlink(tmp("m/sub").c_str(), tmp("m/linkdir").c_str()), 0);
  auto got = collectModulePaths(tmp("m"));
  ASSERT_TRUE(got) << got.error().text();
  // A link is listed by its name, never walked into.
  EXPECT_EQ(*got, (std::vector<std::string>{tmp("m/A.JSON"), tmp("m/b.json"), tmp("m/link.json"),
                                            tmp("m/sub/c.Json"), tmp("m/x.json/inner.json")}));
}

TEST(CollectReferenceLockIDsTest, FirstFileInTheWalkWins) {
  EditorconfigRootTree tmp;
  // The walk enters a/b before it reaches a/lock.json, so k is 2 and not 1. Lock.json is passed
  // over, as the file name must match in case too.
  tmp.Write("snap/a/b/lock.json", R"({"k": 2, "only_b": 5})");
  tmp.Write("snap/a/lock.json", R"({"k": 1, "only_a": 6})");
  tmp.Write("snap/a/Lock.json", R"({"k": 9, "skipped": 1})");
  auto got = collectReferenceLockIDs(tmp("snap"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (lockData{{"k", 2}, {"only_a", 6}, {"only_b", 5}}));

  auto none = collectReferenceLockIDs(tmp("none"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The supplemental ids are looked up from the topdata directory, which holds the snapshot below
  // migration_snapshot.
  tmp.Write("topdata/migration_snapshot/data/feat/lock.json", R"({"feat:old": 7})");
  auto supplemental = collectSupplementalLockIDs(tmp("topdata"));
  ASSERT_TRUE(supplemental);
  EXPECT_EQ(*supplemental, (lockData{{"feat:old", 7}}));

  auto bad = tmp.Write("broken/x/lock.json", R"({"k": "x"})");
  auto err = collectReferenceLockIDs(tmp("broken"));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), "lock entry \"k\" is not numeric");
}

}  // namespace
}  // namespace kilncraft::topdata
