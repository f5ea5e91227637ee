// The one-pass conversions of the command: json-to-2da without a tree and
// 2da-to-json a row at a time give exactly what the table conversions give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "kit/kit.hpp"
#include "topdata/convert/internal/conversions.hpp"
#include "topdata/convert/internal/table_files.hpp"
#include "topdata/convert/fixtures.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::Slurp;
using testkit::TempDir;

// The output file's text, or the error text after "error: " (the output
// path in it written OUT).
std::string outcome(const base::Status& st, const std::string& path) {
  if (!st) {
    std::string text = st.error().text();
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "OUT");
    return "error: " + text;
  }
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
          {"id": 0, "A": -0, "B": 1.5, "C": 1e21, "D": 1e-7, "E": 9007199254740992, "F": 123456789012345, "G": -7},
          {"id": 1, "A": 0.1, "B": -2.50, "C": 1E2, "D": 1.8446744073709552e19, "E": 1e20, "F": -0.0,
           "G": 1e300}]})"},
      // Whole numbers whose digits a float would change are refused.
      {"inexact whole number", R"({"columns": ["A"], "rows": [{"id": 0, "A": 9007199254740993}]})"},
      {"whole number beyond 64 bits", R"({"columns": ["A"], "rows": [{"id": 0, "A": 99999999999999999999999}]})"},
      {"inexact id", R"({"columns": ["A"], "rows": [{"id": 9007199254740993}]})"},
      {"inexact number elsewhere", R"({"columns": ["A"], "rows": [], "x": [99999999999999999999999]})"},
      {"default and encoding", R"({"columns": ["A"], "default": "0", "encoding": "windows-1252", "rows": [{"id": 0, "A": "\u00e9"}]})"},
      {"null default and encoding", R"({"columns": ["A"], "default": null, "encoding": null, "rows": [{"id": 0, "A": "\u00e9"}]})"},
      {"empty default", R"({"columns": ["A"], "default": "", "rows": [{"id": 0, "A": 1}]})"},
      {"default with a blank", R"({"columns": ["A"], "DEFAULT": "a b", "rows": [{"id": 0}]})"},
      {"default with a quote", R"({"columns": ["A"], "default": "a\"b", "rows": []})"},
      {"default a number", R"({"columns": ["A"], "default": 5, "rows": []})"},
      {"repeated default", R"({"columns": ["A"], "default": "x", "Default": "y", "rows": []})"},
      {"unknown encoding", R"({"columns": ["A"], "encoding": "latin1", "rows": []})"},
      {"encoding a list", R"({"columns": ["A"], "encoding": ["windows-1252"], "rows": []})"},
      {"encoded default and column", R"({"columns": ["\u00c9"], "default": "\u20ac", "Encoding": "WINDOWS-1252",
          "rows": [{"id": 1, "\u00c9": "caf\u00e9 \u00ff"}, {"id": 0, "\u00c9": "plain"}]})"},
      {"character beyond the code page", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [
          {"id": 0, "A": "ok"}, {"id": 1, "A": "\u6f22"}]})"},
      {"default beyond the code page", R"({"columns": ["A"], "encoding": "windows-1252", "default": "\u6f22", "rows": []})"},
      {"encoded rows on lines", "{\"columns\": [\"A\"], \"encoding\": \"windows-1252\", \"rows\": [\n"
                                "{\"id\": 2, \"A\": \"\u00e9\"},\n{\"id\": 1, \"A\": \"x\"},\n{\"id\": 3, \"A\": \"\u00e8 y\"}\n]}"},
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
      // Laid out on lines, so that the rows are read in pieces: a piece
      // starts at a brace opening a line after a comma, a guess that counts
      // only when the piece before ends exactly there.
      {"rows on lines", "{\"columns\": [\"A\", \"B\"],\n\"rows\": [\n{\"id\": 1, \"A\": \"x y\"},\n"
                        "{\"id\": 2, \"B\": 7},\n  {\"id\": 3},\n\t{\"id\": 4, \"A\": null}\n],\n\"tail\": 1}\n"},
      {"rows on lines out of order", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 9, \"A\": 1},\n{\"id\": 2, \"A\": 2},\n"
                                     "{\"id\": 5, \"A\": 3},\n{\"id\": -1, \"A\": 4}\n]}"},
      {"shared id in another piece", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1, \"A\": 1},\n{\"id\": 2},\n"
                                     "{\"id\": 1, \"A\": 3}\n]}"},
      {"bad row in a later piece", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2},\n{\"A\": 3}\n]}"},
      {"syntax error in a later piece", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2},\n{\"id\": 3,}\n]}"},
      {"syntax error after the rows", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2}\n],\n}"},
      // Braces that open lines after commas inside a row, and after the
      // list: wrong guesses, passed over.
      {"objects on lines inside rows", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1, \"x\": [\n{\"a\": 1},\n"
                                       "{\"b\": [2,\n{\"c\": 3}]}\n], \"A\": 1},\n{\"id\": 2, \"A\": 2},\n"
                                       "{\"id\": 3, \"y\": {\"k\": 1,\n\"z\": [0,\n{}]}, \"A\": 3}\n],\n"
                                       "\"after\": [0,\n{\"id\": 4},\n{\"id\": 5}]}"},
      {"rows list inside a row list", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1, \"A\": [0,\n{\"id\": 2}]},\n{\"id\": 3}\n]}"},
      {"empty rows on lines", "{\"columns\": [\"A\"],\n\"rows\": [\n]\n}"},
      {"a trailing comma in the rows", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2},\n]}"},
  };
  // A converted table as 2da-to-json writes it: two-space indented.
  std::string converted = "{\n  \"columns\": [\n    \"LABEL\",\n    \"Name\"\n  ],\n  \"rows\": [";
  for (int i = 0; i < 40; ++i) {
    converted += base::Sprintf("%s\n    {\n      \"LABEL\": \"Row %d\",\n      \"Name\": %d,\n      \"id\": %d,\n"
                               "      \"key\": \"t:row_%d\"\n    }",
                               i ? "," : "", i, i * 7 % 11, (i * 13) % 40, i);
  }
  converted += "\n  ]\n}\n";
  TempDir dir;
  auto check = [&](const std::string& name, const std::string& json) {
    const std::string in = dir.Write("in.json", json);
    base::Status slow = [&]() -> base::Status {
      auto table = readCanonicalJSON(in);
      if (!table) return base::Fail(table.error());
      return write2DAFile(std::move(*table), dir("slow.2da"));
    }();
    const std::string want = outcome(slow, dir("slow.2da"));
    // Whole, and in pieces as small as a row or smaller.
    for (size_t chunk : {kConvertChunkBytes, size_t{1}, size_t{24}, size_t{200}}) {
      base::Status fast = convertJSONTo2DA(in, dir("fast.2da"), chunk);
      EXPECT_EQ(outcome(fast, dir("fast.2da")), want) << name << " in pieces of " << chunk;
      (void)base::RemoveAll(dir("fast.2da"));
    }
    (void)base::RemoveAll(dir("slow.2da"));
  };
  for (const auto& c : cases) check(c.name, c.json);
  check("converted table", converted);
}

TEST(ConvertJSONTo2DA, AFailureLeavesTheOldOutput) {
  TempDir dir;
  const std::string out = dir.Write("t.2da", "old\n");
  const std::string in = dir.Write("in.json", R"({"columns": ["A"], "rows": [{"id": 1, "A": "a\nb"}]})");
  auto st = convertJSONTo2DA(in, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), out + ": row 1 column A: 2da cell cannot hold a double quote, tab or line break");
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
      // In pieces of a line or a few: the checks and keys across pieces.
      {"duplicate id after a collision", "2DA V2.0\nLABEL\n1 Foo\n2 Foo\n\n\n3 x\n1 y\n",
       {.Namespace = "feat", .Collision = "error"}},
      {"bad id after a duplicate", "2DA V2.0\nLABEL\n1 Foo\n1 Foo\nx y\n", {.Namespace = "feat", .Collision = "error"}},
      {"blank lines only", "2DA V2.0\nLABEL\n\n  \n\t\n", {.Namespace = "feat", .Collision = "suffix"}},
      {"first row late", "2DA V2.0\nLABEL\n\n\n\n\n\n\n\n\n\n\n7 Foo\n8 Foo\n", {.Namespace = "feat", .Collision = "suffix"}},
      // A byte-order mark, a default line, quotes left open.
      {"real table", "\xEF\xBB\xBF" "2DA V2.0\nDEFAULT: \"a b\"\nA \"B\n0 x \"y z\n1 a b\n2 \"c\n",
       {.Namespace = "f", .Collision = "suffix"}},
      {"windows-1252 cells", "2DA V2.0\nNam\xE9 B\n0 \xE9 x\n1 a \"b\x85\"\n2 ok ok\n3 \xFF\xFF \xC3\xA9\n",
       {.Namespace = "feat", .Collision = "suffix"}},
  };
  // Many rows whose keys collide across pieces, some rows unsorted.
  std::string many = "2DA V2.0\r\n\r\nLABEL   Name   Icon\r\n";
  for (int i = 0; i < 120; ++i) {
    many += base::Sprintf("%d   %s   %d   \"ife %d\"\r\n", (i * 37) % 120, i % 3 ? "Foo" : "****", i % 4, i);
  }
  TempDir dir;
  auto check = [&](const std::string& name, const std::string& text, const convertOptions& options) {
    const std::string in = dir.Write("in.2da", text);
    twoDAReadNotes notes;
    base::Result<convertedDocument> slow = [&]() -> base::Result<convertedDocument> {
      auto table = parse2DAFile(in);
      if (!table) return base::Fail(table.error());
      notes = table->notes;
      return convert2DAToJSON(std::move(*table), options);
    }();
    for (size_t chunk : {kConvertChunkBytes, size_t{1}, size_t{12}, size_t{300}}) {
      auto fast = convert2DAFileToJSON(in, options, chunk);
      ASSERT_EQ(bool(fast), bool(slow)) << name << ": " << (fast ? slow.error().text() : fast.error().text());
      if (fast) {
        EXPECT_EQ(fast->json, slow->json) << name << " in pieces of " << chunk;
        EXPECT_EQ(fast->count, slow->count) << name << " in pieces of " << chunk;
        EXPECT_EQ(fast->notes.windows1252Cells, notes.windows1252Cells) << name << " in pieces of " << chunk;
        EXPECT_EQ(fast->notes.unclosedQuoteRows, notes.unclosedQuoteRows) << name << " in pieces of " << chunk;
        EXPECT_EQ(fast->notes.unclosedQuoteColumns, notes.unclosedQuoteColumns) << name << " in pieces of " << chunk;
      } else {
        EXPECT_EQ(fast.error().text(), slow.error().text()) << name << " in pieces of " << chunk;
      }
    }
  };
  for (const auto& c : cases) check(c.name, c.text, c.options);
  check("many rows, suffixes", many, {.Namespace = "feat", .Collision = "suffix"});
  check("many rows, key fields", many, {.Namespace = "feat", .KeyFields = {"Icon"}, .Collision = "suffix"});
  check("many rows, collision", many, {.Namespace = "feat", .Collision = "error"});
  check("many rows, no keys", many, {.Namespace = "", .Collision = "suffix"});
}

TEST(Convert2DAFileToJSONFile, WritesTheDocumentOrNothing) {
  TempDir dir;
  const convertOptions options{.Namespace = "feat", .Collision = "suffix"};
  const std::string in = dir.Write("in.2da", fixtures::kGameLike2DA);
  auto doc = convert2DAFileToJSON(in, options);
  ASSERT_TRUE(doc) << doc.error().text();

  // Into an existing directory (written as it is converted) and into one
  // made for it.
  for (const std::string& out : {dir("out.json"), dir("new/deeper/out.json")}) {
    auto st = convert2DAFileToJSONFile(in, out, options, 8);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(Slurp(out), doc->json) << out;
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << out;
  }

  // A failed conversion leaves the old output, no temporary file and no
  // directory it would have made.
  const std::string bad = dir.Write("bad.2da", "2DA V2.0\nLABEL\n1 a\n2 b\n3 c\n2 d\n");
  const std::string old = dir.Write("old.json", "old\n");
  for (size_t chunk : {kConvertChunkBytes, size_t{1}}) {
    auto st = convert2DAFileToJSONFile(bad, old, options, chunk);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), bad + ": duplicate 2DA row id 2");
    EXPECT_EQ(Slurp(old), "old\n");
    st = convert2DAFileToJSONFile(bad, dir("absent/x.json"), options, chunk);
    ASSERT_FALSE(st);
    EXPECT_FALSE(base::Exists(dir("absent")));
  }
  auto entries = base::ReadDirSorted(dir.path());
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) EXPECT_FALSE(e.name.ends_with(".tmp")) << e.name;

  // A directory that cannot be written: the conversion's error comes first,
  // then the file system's.
  ASSERT_TRUE(base::MkdirAll(dir("ro")));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir("ro").c_str(), 0555), 0);
  auto got = testkit::RunAsNobody([&]() -> std::string {
    std::string out;
    for (const std::string& input : {bad, in}) {
      auto st = convert2DAFileToJSONFile(input, dir("ro/x.json"), options);
      out += (st ? "ok" : st.error().text()) + "\n";
    }
    return out;
  });
  EXPECT_EQ(got, bad + ": duplicate 2DA row id 2\nopen " + dir("ro/x.json.tmp") + ": permission denied\n");
}

}  // namespace
}  // namespace kilncraft::topdata
