/*
 * Checks the scan that collects referenced keys from the JSON files of a data directory, and the
 * allocator that hands out free row ids. For the scan, a temporary file is decoded and walked as a
 * tree, the scan runs over the same directory, and the two key sets or error texts must be equal.
 * The allocator steps share one object, so their order matters: an allocated id is used from then
 * on.
 */
#include "topdata/core/row_ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "topdata/core/internal/referenced_keys.hpp"

namespace kilncraft::topdata {
namespace {

// An ordered set makes the comparison independent of how referencedKeySet iterates.
std::set<std::string> sorted(const referencedKeySet& keys) { return {keys.begin(), keys.end()}; }

// The file decoded as the readers of keys decode it (a number beyond the
// 64-bit integers is no error to them).
base::Result<Value::Object> decodedForKeys(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  return parseJSONObject(*text, path);
}

// The scan reads the file's text without building its tree; it must find
// exactly what the walk over the decoded document finds, and fail as the
// decoding fails.
TEST(CollectReferencedLockKeysTest, FindsWhatTheDocumentWalkFinds) {
  // The expected keys come from the document walk, so a case needs only a name and a text that
  // decodes. A text that fails to decode belongs in the failing list below.
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"values and names", R"({"a:b": 1, "x": ["c:d", {"e": "f:g", "h": "plain"}], "n": null})"},
      {"own and nested keys outside expansion", R"({"key": "t:top", "rows": [{"key": "t:row", "v": {"key": "t:deep"}}]})"},
      {"keys inside expansion", R"({"x": {"value": 1, "data": [{"key": "t:a", "sub": {"key": "t:b"}}]}})"},
      {"the expansion object's own key", R"({"x": {"key": "t:own", "value": 1, "data": 2}})"},
      {"expansion known only at its end", R"({"x": {"data": [{"key": "t:early"}], "k": {"key": "t:mid"}, "value": 0}})"},
      {"expansion at the top", R"({"value": 1, "data": {"key": "t:child"}, "key": "t:own"})"},
      {"expansion deeper than the key", R"({"r": [{"key": "t:out", "e": {"value": 1, "data": {"key": "t:in"}}}]})"},
      {"a key member's value is not looked into",
       R"({"x": {"value": 1, "data": {"key": {"a:b": "c:d", "key": "t:k"}, "z": ["k:z"]}}})"},
      {"a key that is no text", R"({"x": {"value": 1, "data": [{"key": 5}, {"key": ["a:b"]}, {"key": "nocolon"}]}})"},
      {"repeated names: the last value counts", R"({"a": "x:first", "a": "x:last", "b": {"c:d": 1}, "b": 2})"},
      {"repeated names deeper", R"({"x": [{"value": 1, "data": 2, "value": 3, "k": {"key": "t:k"}}]})"},
      {"escapes", R"({"a\u003ab": "c\u003ad", "e": "\ud800:x"})"},
      {"an overflowing number in a replaced member", R"({"a": 1e400, "a": "k:v"})"},
      {"exponents that fit", R"({"a": 1e300, "b": -2.5E-3, "c": "k:v"})"},
      {"empty", "{}"},
  };
  for (const auto& c : cases) {
    testkit::TempDir tmp;
    const std::string path = tmp.Write("data/x/file.json", c.text);
    auto doc = decodedForKeys(path);
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().text();
    referencedKeySet want;
    collectReferencedLockKeysFromValueWithExpansion(Value(std::move(*doc)), want, false);
    // The scan gets the directory, not the file path, so it must find data/x/file.json by itself.
    auto got = collectReferencedLockKeys(tmp.path());
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(sorted(*got), sorted(want)) << c.name;
  }

  // 1e400 is beyond a double and fails here because its member survives. In the table above the
  // same number is replaced by a later "a", and the document decodes.
  const char* failing[] = {"[1]", "\"a:b\"", "{\"a\": 1e400}", "{\"a\": [1e400], \"b\": \"k:v\"}", "{\"a\": ", "",
                           "{\"key\": {\"x\": tru}}"};
  for (const char* text : failing) {
    testkit::TempDir tmp;
    const std::string path = tmp.Write("data/file.json", text);
    auto want = decodedForKeys(path);
    ASSERT_FALSE(want) << text;
    auto got = collectReferencedLockKeys(tmp.path());
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().text(), want.error().text()) << text;
  }
}

// Allocation gives the lowest free id at or above the minimum row, whatever
// range the used ids lie in.
TEST(NativeUsedIDsTest, Allocation) {
  nativeUsedIDs used(3);
  for (int64_t id : std::initializer_list<int64_t>{-5, 3, 4, 6, int64_t{1} << 40, (int64_t{1} << 22) - 1, int64_t{1} << 22}) used.add(id);
  EXPECT_TRUE(used.contains(-5) && used.contains(int64_t{1} << 40) && used.contains(int64_t{1} << 22));
  EXPECT_FALSE(used.contains(-4) || used.contains(5) || used.contains((int64_t{1} << 22) + 1));
  // With a minimum of 3, ids 3 and 4 are taken, so 5 comes first; 6 is taken too, so the next is
  // 7.
  EXPECT_EQ(used.allocate(), 5);
  EXPECT_EQ(used.allocate(), 7);
  used.addDense(20);
  EXPECT_TRUE(used.contains(0) && used.contains(20));
  // Ids up to and including 20 now count as used, so allocation jumps from 7 to 21.
  EXPECT_EQ(used.allocate(), 21);

  nativeUsedIDs high((int64_t{1} << 22) - 2);
  high.add((int64_t{1} << 22) - 1);
  high.add((int64_t{1} << 22) + 1);
  // The minimum is 4194302 and the used ids are 4194303 and 4194305, so the free ones come out as
  // 4194302, 4194304 and 4194306.
  EXPECT_EQ(high.allocate(), (int64_t{1} << 22) - 2);
  EXPECT_EQ(high.allocate(), int64_t{1} << 22);
  EXPECT_EQ(high.allocate(), (int64_t{1} << 22) + 2);
}

}  // namespace
}  // namespace kilncraft::topdata
