// The one-pass conversions of the command: json-to-2da without a tree and
// 2da-to-json a row at a time give exactly what the table conversions give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "topdata/convert/convert.hpp"
#include "topdata/convert/fixtures.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::Slurp;
using testkit::TempDir;

// The output file's text, or the error text after "error: ".
std::string outcome(const base::Status& st, const std::string& path) {
  if (!st) return "error: " + st.error().text();
  return Slurp(path);
}

TEST(ConvertJSONTo2DA, MatchesTheTableConversion) {
  struct Case {
    std::string name;
    std::string json;
  } cases[] = {
      {"plain", R"({"columns": ["LABEL", "Name", "Icon"], "rows": [
          {"Icon": "ife_x", "LABEL": "Fire Bolt", "Name": 12, "id": 4, "key": "spell:fire_bolt"},
          {"LABEL": "****", "Name": "****", "id": 2},
          {"id": 9, "LABEL": "", "Name": true, "Icon": null}]})"},
      {"numbers", R"({"columns": ["A", "B", "C", "D", "E", "F", "G"], "rows": [
          {"id": 0, "A": -0, "B": 1.5, "C": 1e21, "D": 1e-7, "E": 9007199254740993, "F": 123456789012345, "G": -7},
          {"id": 1, "A": 0.1, "B": -2.50, "C": 1E2, "D": 18446744073709551616, "E": 99999999999999999999, "F": -0.0,
           "G": 1e300}]})"},
      {"ids", R"({"columns": ["A"], "rows": [{"id": "+7", "A": 1}, {"id": 3.0, "A": 2}, {"id": "-2", "A": 3},
          {"id": 1e2, "A": 4}, {"id": -9223372036854775808, "A": 5}, {"id": "0012", "A": 6}]})"},
      {"no columns member", R"({"rows": [{"id": 1, "A": 2}]})"},
      {"no rows member", R"({"columns": ["A", "B"]})"},
      {"empty", R"({})"},
      {"null document", "null"},
      {"rows before columns", R"({"rows": [{"id": 1, "A": 2}], "columns": ["A"]})"},
      {"member names in other case", R"({"Columns": ["A"], "ROWS": [{"id": 1, "A": 2}]})"},
      {"both cases", R"({"columns": ["A"], "Columns": ["B"], "rows": [{"id": 1, "A": 2, "B": 3}]})"},
      {"repeated rows member", R"({"columns": ["A"], "rows": [{"id": 1, "A": 2}], "rows": [{"id": 5, "A": 6}]})"},
      {"escaped names", R"({"columns": ["L\u0041BEL", "id"], "rows": [{"\u0069d": 3, "LABEL": "x\u00e9y"}]})"},
      {"column named id", R"({"columns": ["id", "A", "A"], "rows": [{"id": 3, "A": "x"}, {"A": 1, "id": 1}]})"},
      {"repeated cell", R"({"columns": ["A"], "rows": [{"id": 1, "A": 2, "A": 3}]})"},
      {"repeated id", R"({"columns": ["A"], "rows": [{"id": 1, "A": 2, "id": 3}]})"},
      {"other members", R"({"meta": {"a": [1, {"b": 2}]}, "columns": ["A"], "x": 1, "rows": [
          {"id": 1, "A": 2, "extra": [1, [2]], "more": {"k": {}}}], "tail": [[]]})"},
      {"members in another order per row", R"({"columns": ["A", "B"], "rows": [
          {"A": 1, "B": 2, "id": 1}, {"B": 3, "id": 0, "A": 4}, {"id": 2}, {"x": 1, "A": "a b", "B": "c"}]})"},
      {"cell holding a list", R"({"columns": ["A"], "rows": [{"id": 1, "A": [1, "x y"]}, {"id": 2, "A": {"k": 1}}]})"},
      {"cell huge number", R"({"columns": ["A"], "rows": [{"id": 1, "A": 1e400}]})"},
      {"cell quote", R"({"columns": ["A"], "rows": [{"id": 2, "A": "ok"}, {"id": 1, "A": "say \"hi\""}]})"},
      {"cell tab", R"({"columns": ["A"], "rows": [{"id": 1, "A": "a\tb"}]})"},
      {"column with a blank", R"({"columns": ["A B"], "rows": []})"},
      {"column not a text", R"({"columns": ["A", 1], "rows": []})"},
      {"columns not a list", R"({"columns": "A", "rows": []})"},
      {"rows not a list", R"({"columns": ["A"], "rows": {"id": 1}})"},
      {"row not an object", R"({"columns": ["A"], "rows": [{"id": 1}, 7]})"},
      {"no id", R"({"columns": ["A"], "rows": [{"A": 1}]})"},
      {"id a fraction", R"({"columns": ["A"], "rows": [{"id": 1.5}]})"},
      {"id null", R"({"columns": ["A"], "rows": [{"id": null}]})"},
      {"id a list", R"({"columns": ["A"], "rows": [{"id": [1]}]})"},
      {"id text", R"({"columns": ["A"], "rows": [{"id": "1x"}]})"},
      {"id out of range", R"({"columns": ["A"], "rows": [{"id": 9223372036854775808}]})"},
      {"id underflow", R"({"columns": ["A"], "rows": [{"id": 1e-400}]})"},
      {"shared id", R"({"columns": ["A"], "rows": [{"id": 1}, {"id": "1"}]})"},
      {"row error before a syntax error", R"({"columns": ["A"], "rows": [{"A": 1}, {"id": 2,]})"},
      {"syntax error", R"({"columns": ["A"], "rows": [)"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"trailing text", R"({"columns": []} x)"},
      {"invalid UTF-8", "{\"columns\": [\"A\"], \"rows\": [{\"id\": 1, \"A\": \"Caf\xE9\"}]}"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string in = dir.Write("in.json", c.json);
    base::Status fast = convertJSONTo2DA(in, dir("fast.2da"));
    base::Status slow = [&]() -> base::Status {
      auto table = readCanonicalJSON(in);
      if (!table) return base::Fail(table.error());
      return write2DAFile(std::move(*table), dir("slow.2da"));
    }();
    EXPECT_EQ(outcome(fast, dir("fast.2da")), outcome(slow, dir("slow.2da"))) << c.name;
    (void)base::RemoveAll(dir("fast.2da"));
    (void)base::RemoveAll(dir("slow.2da"));
  }
}

TEST(ConvertJSONTo2DA, AFailureLeavesTheOldOutput) {
  TempDir dir;
  const std::string out = dir.Write("t.2da", "old\n");
  const std::string in = dir.Write("in.json", R"({"columns": ["A"], "rows": [{"id": 1, "A": "a\nb"}]})");
  auto st = convertJSONTo2DA(in, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "row 1 column A: 2da cell cannot hold a double quote, tab or line break");
  EXPECT_EQ(Slurp(out), "old\n");
  auto entries = base::ReadDirSorted(dir.path());
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 2u);  // no temporary file left
}

TEST(Convert2DAFileToJSON, MatchesTheTableConversion) {
  struct Case {
    std::string name;
    std::string text;
    convertOptions options;
  } cases[] = {
      {"game-like", fixtures::kGameLike2DA, {.Namespace = "feat", .Collision = "suffix"}},
      {"no namespace", fixtures::kGameLike2DA, {.Namespace = "  ", .Collision = "suffix"}},
      {"key fields", fixtures::kGameLike2DA, {.Namespace = "feat", .KeyFields = {"Icon", "LABEL"}, .Collision = "error"}},
      {"suffixes", "2DA V2.0\nLABEL Name\n1 Foo 10\n2 Foo 10\n3 Foo 10\n", {.Namespace = "feat", .Collision = "suffix"}},
      {"collision", "2DA V2.0\nLABEL Name\n1 Foo 10\n2 Foo 10\n3 Foo 10\n", {.Namespace = "feat", .Collision = "error"}},
      {"suffix taken", "2DA V2.0\nLABEL Name\n1 Foo 10\n2 Foo 3\n3 Foo 3\n", {.Namespace = "feat", .Collision = "suffix"}},
      // The table is read whole before keys are given: a bad row after a
      // collision is the error.
      {"collision then bad row", "2DA V2.0\nLABEL\n1 Foo\n2 Foo\n3 x y\n", {.Namespace = "feat", .Collision = "error"}},
      {"unkeyed rows", "2DA V2.0\nLABEL Name\n0 **** ****\n1 !!! \"\"\n2 \"  \" x\n", {.Namespace = "f", .Collision = "suffix"}},
      {"blank key field", "2DA V2.0\nLABEL Name\n0 \"  \" x\n", {.Namespace = "f", .KeyFields = {"LABEL"}, .Collision = "suffix"}},
      {"repeated columns", "2DA V2.0\nA B A\n0 1 2 3\n1 x\n", {.Namespace = "f", .Collision = "suffix"}},
      {"texts to escape", "2DA V2.0\nA B\n0 a<b&c \"\xE2\x80\xA8\"\n", {.Namespace = "", .Collision = "suffix"}},
      {"integers", "2DA V2.0\nA B C D E\n0 -0 007 9007199254740992 9007199254740993 -12\n", {.Collision = "suffix"}},
      {"no rows", "2DA V2.0\nA B\n", {.Namespace = "f", .Collision = "suffix"}},
      {"invalid file", "2da V2.0\nA\n", {.Collision = "suffix"}},
      {"no columns", "2DA V2.0\n\"\"\n0 a\n", {.Collision = "suffix"}},
      {"reserved column", "2DA V2.0\nA key\n", {.Collision = "suffix"}},
      {"bad id", "2DA V2.0\nA\n12abc x\n", {.Collision = "suffix"}},
      {"duplicate id", "2DA V2.0\nA\n3 x\n+3 y\n", {.Collision = "suffix"}},
      {"too wide", "2DA V2.0\nA B\n0 a\n5 a b c\n", {.Collision = "suffix"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string in = dir.Write("in.2da", c.text);
    auto fast = convert2DAFileToJSON(in, c.options);
    base::Result<convertedDocument> slow = [&]() -> base::Result<convertedDocument> {
      auto table = parse2DAFile(in);
      if (!table) return base::Fail(table.error());
      return convert2DAToJSON(std::move(*table), c.options);
    }();
    ASSERT_EQ(bool(fast), bool(slow)) << c.name << ": " << (fast ? slow.error().text() : fast.error().text());
    if (fast) {
      EXPECT_EQ(fast->json, slow->json) << c.name;
      EXPECT_EQ(fast->count, slow->count) << c.name;
    } else {
      EXPECT_EQ(fast.error().text(), slow.error().text()) << c.name;
    }
  }
}

}  // namespace
}  // namespace kilncraft::topdata
