// The one-pass conversions of the command: a failed json-to-2da leaves the
// old output, and 2da-to-json a row at a time gives exactly what the table
// conversion gives.
#include <gtest/gtest.h>

#include <array>
#include <optional>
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

// Runs the file conversions on real files in a temporary directory and compares their results with
// the table conversion or with exact texts. Most tests repeat the same input with several piece
// sizes, since where the input is cut must not change the document, the notes, the warnings or the
// error. The tests that write files also check what a failure leaves on disk: the old output
// intact and no temporary file.
TEST(ConvertJSONTo2DA, AFailureLeavesTheOldOutput) {
  TempDir dir;
  const std::string out = dir.Write("t.2da", "old\n");
  // In the raw literal \n stays two characters, an escape that only the JSON reader turns into a
  // line break inside the cell.
  const std::string in = dir.Write("in.json", R"({"columns": ["A"], "rows": [{"id": 1, "A": "a\nb"}]})");
  auto st = convertJSONTo2DA(in, out);
  ASSERT_FALSE(st);
  // The error carries the output path, because it is the 2DA cell that cannot hold the text.
  EXPECT_EQ(st.error().text(), out + ": row 1 column A: 2da cell cannot hold a double quote, tab or line break");
  EXPECT_EQ(Slurp(out), "old\n");
  auto entries = base::ReadDirSorted(dir.path());
  ASSERT_TRUE(entries);
  // The two entries are the input and the old output.
  EXPECT_EQ(entries->size(), 2u);  // no temporary file left
}

// Compares two routes to the same document: parsing the whole table and converting it, and
// converting the file in pieces. The table route is the reference, so a case needs no expected
// text and may just as well be one that fails. A change in the wording or precedence of errors has
// to be made in both routes.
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
  // 37 and 120 have no common factor, so the ids run through 0 to 119 once each in mixed order: 0,
  // 37, 74, 111, 28 and so on. No id repeats, while the labels and the four Name values repeat
  // often enough to make keys collide far apart.
  for (int i = 0; i < 120; ++i) {
    many += base::Sprintf("%d   %s   %d   \"ife %d\"\r\n", (i * 37) % 120, i % 3 ? "Foo" : "****", i % 4, i);
  }
  TempDir dir;
  // An ASSERT inside the lambda returns from the lambda only, so a failed case does not stop the
  // ones after it. The input file is overwritten for each case.
  auto check = [&](const std::string& name, const std::string& text, const convertOptions& options) {
    const std::string in = dir.Write("in.2da", text);
    twoDAReadNotes notes;
    // The inner lambda lets a parse error and a conversion error end up in the same result, to be
    // compared alike below.
    base::Result<convertedDocument> slow = [&]() -> base::Result<convertedDocument> {
      auto table = parse2DAFile(in);
      if (!table) return base::Fail(table.error());
      // The notes are copied out here because the next line moves the table away.
      notes = table->notes;
      return convert2DAToJSON(std::move(*table), options);
    }();
    // The default size comes first, then one byte as the smallest piece, and two sizes that cut
    // the text at other places.
    for (size_t chunk : {kConvertChunkBytes, size_t{1}, size_t{12}, size_t{300}}) {
      auto fast = convert2DAFileToJSON(in, options, chunk);
      // The message is built only when the two outcomes differ. Then exactly one of them has
      // failed, and the condition picks the one whose error can be read.
      ASSERT_EQ(bool(fast), bool(slow)) << name << ": " << (fast ? slow.error().text() : fast.error().text());
      if (fast) {
        EXPECT_EQ(fast->json, slow->json) << name << " in pieces of " << chunk;
        EXPECT_EQ(fast->count, slow->count) << name << " in pieces of " << chunk;
        // The notes are counted across pieces, so a count lost or doubled at a cut shows up here
        // even when the JSON agrees.
        EXPECT_EQ(fast->notes.windows1252Cells, notes.windows1252Cells) << name << " in pieces of " << chunk;
        EXPECT_EQ(fast->notes.unclosedQuoteRows, notes.unclosedQuoteRows) << name << " in pieces of " << chunk;
        EXPECT_EQ(fast->notes.unclosedQuoteColumns, notes.unclosedQuoteColumns) << name << " in pieces of " << chunk;
      } else {
        // Equal texts also mean that both routes report the same error first when the input has
        // several.
        EXPECT_EQ(fast.error().text(), slow.error().text()) << name << " in pieces of " << chunk;
      }
    }
  };
  for (const auto& c : cases) check(c.name, c.text, c.options);
  check("many rows, suffixes", many, {.Namespace = "feat", .Collision = "suffix"});
  // Icon is "ife 0", "ife 1" and so on, different in every row, so here each first candidate is
  // free.
  check("many rows, key fields", many, {.Namespace = "feat", .KeyFields = {"Icon"}, .Collision = "suffix"});
  check("many rows, collision", many, {.Namespace = "feat", .Collision = "error"});
  // Without a namespace no keys are made, which leaves the rows alone to be compared.
  check("many rows, no keys", many, {.Namespace = "", .Collision = "suffix"});
}

// The first row whose label is below the one before it, found in pieces
// as well as whole.
TEST(Convert2DAFileToJSON, NotesTheFirstRowOutOfLabelOrder) {
  // Positions count data rows from zero and skip blank lines. In "late" label 4 is at position 5,
  // after 10, though a blank line stands between them. In "two swapped" the drop from 2 to 1 is
  // reported and the later one from 5 to 3 is not.
  struct Case {
    std::string name, rows;
    std::optional<std::array<int64_t, 3>> want;  // label, position, label before
  } cases[] = {
      {"ascending with gaps", "0 a\n2 b\n\n9 c\n", std::nullopt},
      {"one row", "4 a\n", std::nullopt},
      {"two swapped", "2 Second\n1 First\n5 x\n3 y\n", std::array<int64_t, 3>{1, 1, 2}},
      {"late", "0 a\n1 b\n2 c\n3 d\n\n10 e\n4 f\n", std::array<int64_t, 3>{4, 5, 10}},
      {"negative", "-1 a\n-5 b\n", std::array<int64_t, 3>{-5, 1, -1}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string in = dir.Write("in.2da", "2DA V2.0\n\nLABEL\n" + c.rows);
    for (size_t chunk : {kConvertChunkBytes, size_t{1}, size_t{7}}) {
      auto doc = convert2DAFileToJSON(in, {.Collision = "suffix"}, chunk);
      ASSERT_TRUE(doc) << doc.error().text();
      const auto& d = doc->notes.descending;
      // This must stop the test on a mismatch, since the comparison below reads the expected value
      // without checking that there is one.
      ASSERT_EQ(d.has_value(), c.want.has_value()) << c.name << " in pieces of " << chunk;
      if (!d) continue;
      // The extra parentheses keep the commas of the array from being taken as macro argument
      // separators.
      EXPECT_EQ((std::array<int64_t, 3>{d->id, static_cast<int64_t>(d->position), d->previous}), *c.want)
          << c.name << " in pieces of " << chunk;
    }
  }
}

// json-to-2da names the first ten row members that name no column, each
// once with the first row that holds it, whole and in pieces.
TEST(ConvertJSONTo2DA, WarnsOfRowMembersThatNameNoColumn) {
  TempDir dir;
  std::string rows;
  // Row i is the first to hold member xi, so the row number and the member number agree in the
  // warnings. Fourteen names are unknown, x0 to x13, four more than are listed. Row 0 holds x0
  // twice and still gives one warning.
  for (int i = 0; i < 14; ++i) {
    // Every row holds x0 too, and "key", which is a row member of its own.
    rows += base::Sprintf("%s\n{\"id\": %d, \"x0\": 1, \"A\": 1, \"x%d\": 2, \"key\": \"t:%d\"}", i ? "," : "", i,
                          i, i);
  }
  const std::string in = dir.Write("in.json", "{\"columns\": [\"A\"], \"rows\": [" + rows + "\n]}");
  std::string want;
  for (int i = 0; i < 10; ++i) {
    want += base::Sprintf("warning: %s: row %d: member \"x%d\" names no column and is not written\n", in, i, i);
  }
  // One closing line stands for x10 to x13, without naming them.
  want += "warning: " + in + ": more row members name no column; the first 10 are listed\n";
  for (size_t chunk : {kConvertChunkBytes, size_t{1}, size_t{40}}) {
    std::vector<std::string> warnings;
    auto st = convertJSONTo2DA(in, dir("out.2da"), chunk, &warnings);
    ASSERT_TRUE(st) << st.error().text();
    std::string got;
    // Joining the lines into one text checks their number and order along with the wording.
    for (const auto& line : warnings) got += line + "\n";
    EXPECT_EQ(got, want) << "in pieces of " << chunk;
  }
}

TEST(Convert2DAFileToJSONFile, WritesTheDocumentOrNothing) {
  TempDir dir;
  const convertOptions options{.Namespace = "feat", .Collision = "suffix"};
  const std::string in = dir.Write("in.2da", fixtures::kGameLike2DA);
  // The document converted in memory is the expected content of both files below.
  auto doc = convert2DAFileToJSON(in, options);
  ASSERT_TRUE(doc) << doc.error().text();

  // Into an existing directory (written as it is converted) and into one
  // made for it.
  for (const std::string& out : {dir("out.json"), dir("new/deeper/out.json")}) {
    // Pieces of 8 bytes make the conversion take many steps before the file is complete.
    auto st = convert2DAFileToJSONFile(in, out, options, 8);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(Slurp(out), doc->json) << out;
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits.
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
    // The missing parent directory must not be created for a conversion that fails.
    EXPECT_FALSE(base::Exists(dir("absent")));
  }
  auto entries = base::ReadDirSorted(dir.path());
  ASSERT_TRUE(entries);
  // Covers the failed runs above as well as the successful ones, as they share this directory.
  for (const auto& e : *entries) EXPECT_FALSE(e.name.ends_with(".tmp")) << e.name;

  // A directory that cannot be written: the conversion's error comes first,
  // then the file system's.
  ASSERT_TRUE(base::MkdirAll(dir("ro")));
  // Another user must be able to pass through the temporary directory to reach the files in it.
  // The next line takes the write permission from "ro" alone.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir("ro").c_str(), 0555), 0);
  // Permission bits do not hold back root, so the attempts go through RunAsNobody. The callback
  // returns the outcomes as text, one line for each input, to be checked afterwards.
  auto got = testkit::RunAsNobody([&]() -> std::string {
    std::string out;
    // The bad input goes first: its duplicate id must be reported although the directory could not
    // be written either. The good input then gets as far as the error of opening the temporary
    // file.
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
