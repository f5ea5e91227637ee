/*
 * Checks the exact bytes that write2DA and pending2DA put into a 2DA file, and the input they
 * refuse. Tests build a table in memory, write it into a temporary directory of their own, then
 * compare the file, or the error text, with a literal. write2DA takes a whole table at once, while
 * pending2DA is fed rows through addRow and reports through write(), and where a test runs both on
 * the same rows they must agree. A refusal must leave no new file and must not alter an old one.
 * Errors about a bad id count rows by position from 0, whereas errors about a cell name the row by
 * its id.
 */
#include "topdata/core/table_2da.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "topdata/convert/convert.hpp"

namespace kilncraft::topdata {
namespace {

using Object = Value::Object;
using List = Value::List;

// Only text closed by a line feed counts as a line, so "a\nb\n" gives two entries and "a\nb" gives
// one. Files that end in a line feed therefore yield no empty last entry, which the line counts
// below rely on.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

// Small table with the cases a layout must handle: ids 0 and 3 leave a gap of two, the second row
// has no NAME and so gets "****", and "Fire Bolt" holds a blank and so needs quotes.
table2DA labelNameTable() {
  return {List{"LABEL", "NAME"},
          List{Object{{"id", 0}, {"LABEL", "a"}, {"NAME", 1.0}}, Object{{"id", 3}, {"LABEL", "Fire Bolt"}}}};
}

// With ids 0 and 3 and a maximum of 4, dense output adds null rows 1 and 2 in the gap and row 4
// after the last given row.
TEST(Write2DATest, DenseFillsSkippedIdsAndRunsToTheMaximum) {
  testkit::TempDir tmp;
  auto path = tmp("out/2da/t.2da");
  // Neither out nor out/2da exists yet, so this also relies on write2DA creating missing parent
  // directories.
  ASSERT_TRUE(write2DA(labelNameTable(), path, true, 4));
  EXPECT_EQ(testkit::Slurp(path),
            "2DA V2.0\n\nLABEL\tNAME\n0\ta\t1\n1\t****\t****\n2\t****\t****\n3\t\"Fire Bolt\"\t****\n"
            "4\t****\t****\n");
  auto info = base::Stat(path);
  ASSERT_TRUE(info);
  // umask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
  // the whole process: a file created between the two calls would get wider permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The expected mode follows the umask of whoever runs the test: 022 leaves 0644, 077 leaves
  // 0600.
  EXPECT_EQ(info->perm, 0644u & ~mask);
  auto dir = base::Stat(tmp("out/2da"));
  ASSERT_TRUE(dir && dir->is_dir());
}

// Dense output keeps a counter of the next id to write. In "literal order", row 5 first brings
// null rows 0 to 4; row 2 is then written without filler and sets the counter to 3, so the maximum
// of 3 adds one more null row 3. In "repeated id", the second row 1 finds the counter already at 2
// and adds nothing.
TEST(Write2DATest, LayoutCases) {
  struct Case {
    const char* name;
    table2DA table;
    bool dense;
    // Last id that dense output must reach; -1 asks for nothing beyond the given rows. Without
    // dense it has no effect: the "sparse" case passes 4 and still ends at row 3.
    int64_t denseMax;
    std::string want;
  } cases[] = {
      {"sparse", labelNameTable(), false, 4, "2DA V2.0\n\nLABEL\tNAME\n0\ta\t1\n3\t\"Fire Bolt\"\t****\n"},
      {"empty", {List{}, List{}}, false, -1, "2DA V2.0\n\n\n"},
      {"empty dense", {List{"A"}, List{}}, true, 2, "2DA V2.0\n\nA\n0\t****\n1\t****\n2\t****\n"},
      {"no columns", {List{}, List{Object{{"id", 0}}, Object{{"id", 1}, {"x", 5}}}}, false, -1, "2DA V2.0\n\n\n0\n1\n"},
      // Rows stay in the order given; the counter ends after the last row.
      {"literal order", {List{"A"}, List{Object{{"id", 5}, {"A", 1}}, Object{{"id", 2}, {"A", 2}}}}, true, 3,
       "2DA V2.0\n\nA\n0\t****\n1\t****\n2\t****\n3\t****\n4\t****\n5\t1\n2\t2\n3\t****\n"},
      {"repeated id", {List{"A"}, List{Object{{"id", 1}}, Object{{"id", 1}}}}, true, -1,
       "2DA V2.0\n\nA\n0\t****\n1\t****\n1\t****\n"},
      // Cells by exact column name; a null or missing member is "****".
      {"exact names", {List{"Name", "name", "Z"}, List{Object{{"id", 0}, {"name", "lower"}, {"Z", nullptr}}}}, false,
       -1, "2DA V2.0\n\nName\tname\tZ\n0\t****\tlower\t****\n"},
      {"repeated column", {List{"B", "A", "B"}, List{Object{{"id", 7}, {"A", "a"}, {"B", "b"}}}}, false, -1,
       "2DA V2.0\n\nB\tA\tB\n7\tb\ta\tb\n"},
      {"negative sparse", {List{"A"}, List{Object{{"id", -2}, {"A", true}}}}, false, -1, "2DA V2.0\n\nA\n-2\t1\n"},
  };
  testkit::TempDir tmp;
  for (const auto& c : cases) {
    // The case name becomes the file name, so names must be unique and hold no slash, or one case
    // would overwrite or misplace another's file.
    auto path = tmp(std::string(c.name) + ".2da");
    auto st = write2DA(c.table, path, c.dense, c.denseMax);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    EXPECT_EQ(testkit::Slurp(path), c.want) << c.name;
  }
}

// Numbers come out in plain digits, never with an exponent: 1e-7 gives 0.0000001, and negative
// zero loses its sign. Lists and objects become compact JSON with members in name order and "<"
// escaped. Text holding a blank is wrapped in quotes without escaping those inside it, which is
// how a list holding "a b" gets its odd form.
TEST(Format2DAValueTest, Table) {
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {Value(12.0), "12"},
      {Value(0.25), "0.25"},
      {Value(0.5), "0.5"},
      {Value(1e-7), "0.0000001"},
      {Value(-0.0), "0"},
      {Value(-3.5), "-3.5"},
      {Value(1e21), "1000000000000000000000"},
      {Value(9.2233720368547758e18), "9223372036854776000"},  // 2^63: no int64, shortest plain digits
      {Value(int64_t{-42}), "-42"},
      {Value(true), "1"},
      {Value(false), "0"},
      {Value(), "****"},
      {Value(""), "****"},
      {Value("****"), "****"},
      {Value("abc"), "abc"},
      {Value("a b"), "\"a b\""},
      {Value("caf\xc3\xa9"), "caf\xc3\xa9"},
      {Value(List{1.0, 2.0}), "[1,2]"},
      {Value(List{}), "[]"},
      {Value(Object{{"b", 1.0}, {"a", "x<y"}}), R"({"a":"x\u003cy","b":1})"},
      {Value(List{"a b"}), "\"[\"a b\"]\""},  // never written: refused by write2DA
      {Value(List{std::nan("")}), "[NaN]"},     // no JSON form: the plain text
  };
  for (const auto& c : cases) EXPECT_EQ(format2DAValue(c.v), c.want) << goValueText(c.v);
}

// Each case breaks one rule and pins the full message. The id must be an integer value, so 1.0 is
// refused although it is whole. The upper limit covers the dense maximum as well as row ids:
// 16777216, one past it, fails even with no rows. Negative ids fail here only for dense output;
// the sparse layout case above writes row -2.
TEST(Write2DATest, RefusesBeforeWritingAnything) {
  struct Case {
    const char* name;
    table2DA table;
    bool dense;
    int64_t denseMax;
    // Compare "no id" with "tab cell": the first says row 1 because the bad row is second in the
    // list, the second says row 2 because that is the id of its only row.
    std::string want;
  } cases[] = {
      {"columns missing", {Value(), List{}}, false, -1, "2da columns must be []string"},
      {"columns not text", {List{"A", 1}, List{}}, false, -1, "2da columns must be []string"},
      {"columns object", {Object{}, List{}}, false, -1, "2da columns must be []string"},
      {"rows missing", {List{"A"}, Value()}, false, -1, "2da rows must be []map[string]any"},
      {"rows not maps", {List{"A"}, List{Object{{"id", 0}}, List{}}}, false, -1, "2da rows must be []map[string]any"},
      {"empty column", {List{"A", ""}, List{}}, false, -1,
       "2da column \"\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"blank column", {List{"Fire Bolt"}, List{}}, false, -1,
       "2da column \"Fire Bolt\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"quote column", {List{"a\"b"}, List{}}, false, -1,
       "2da column \"a\\\"b\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"tab column", {List{"a\tb"}, List{}}, false, -1,
       "2da column \"a\\tb\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"line break column", {List{"a\r\n"}, List{}}, false, -1,
       "2da column \"a\\r\\n\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"no id", {List{"A"}, List{Object{{"id", 0}}, Object{{"A", 1}}}}, false, -1, "2da row 1 has no integer id"},
      {"float id", {List{"A"}, List{Object{{"id", 1.0}}}}, false, -1, "2da row 0 has no integer id"},
      {"huge dense id", {List{"A"}, List{Object{{"id", 1000000000}}}}, true, -1,
       "2da row id 1000000000 exceeds 16777215"},
      {"huge dense maximum", {List{"A"}, List{}}, true, 16777216, "2da row id 16777216 exceeds 16777215"},
      {"negative dense id", {List{"A"}, List{Object{{"id", -1000000000}}, Object{{"id", 0}}}}, true, -1,
       "2da row id -1000000000 is negative"},
      {"quote cell", {List{"A"}, List{Object{{"id", 0}, {"A", "say \"hi\""}}}}, false, -1,
       "row 0 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"bare quote cell", {List{"A"}, List{Object{{"id", 0}, {"A", "a\"b"}}}}, false, -1,
       "row 0 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"tab cell", {List{"A", "B"}, List{Object{{"id", 2}, {"B", "a\tb"}}}}, false, -1,
       "row 2 column B: 2da cell cannot hold a double quote, tab or line break"},
      {"line feed cell", {List{"A"}, List{Object{{"id", 0}, {"A", "a\nb"}}}}, false, -1,
       "row 0 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"carriage return cell", {List{"A"}, List{Object{{"id", 0}, {"A", "a\r"}}}}, false, -1,
       "row 0 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"object cell", {List{"A"}, List{Object{{"id", 0}, {"A", Object{{"k", 1.0}}}}}}, false, -1,
       "row 0 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"list of text cell", {List{"A"}, List{Object{{"id", 0}, {"A", List{"a b"}}}}}, false, -1,
       "row 0 column A: 2da cell cannot hold a double quote, tab or line break"},
  };
  testkit::TempDir tmp;
  for (const auto& c : cases) {
    // The sub directory is not created by the test. Only the absence of the file is checked
    // afterwards, not that of the directory.
    auto path = tmp(std::string("sub/") + c.name + ".2da");
    auto st = write2DA(c.table, path, c.dense, c.denseMax);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
    EXPECT_FALSE(base::Exists(path)) << c.name;
  }
  // An object cell with nothing in it has no quote and stays writable, as
  // does a literal object text written with single quotes.
  auto path = tmp("ok.2da");
  // An empty object formats as {} and needs no quotes. The literal text holds a blank, so it is
  // wrapped in double quotes, which is allowed because its own quotes are single.
  ASSERT_TRUE(write2DA({List{"A", "B"}, List{Object{{"id", 0}, {"A", Object{}}, {"B", "{'k': 1}"}}}}, path, false, -1));
  EXPECT_EQ(testkit::Slurp(path), "2DA V2.0\n\nA\tB\n0\t{}\t\"{'k': 1}\"\n");
}

// The game reads a cell, a column name or the default value only up to a
// NUL byte: both writers refuse one before writing anything, a double
// quote, blank, tab or line break keeping its own message.
TEST(Write2DATest, NULBytesAreRefusedByEveryWriter) {
  using namespace std::string_literals;
  // The s suffix on these literals matters: a plain literal would be cut at its first NUL, turning
  // "DE\0X" into "DE" and making the case pass as ordinary text. Blanks are legal in cells but not
  // in column names, so "a \0" gets the NUL message as a cell, while "B \0" gets the blank message
  // as a column.
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    Value cell;  // column B's cell of row 7
    std::optional<std::string> defaultValue;
    std::string want;
  } cases[] = {
      {"cell", {"A", "B"}, Value("DE\0X"s), {}, "row 7 column B: 2da cell cannot hold a NUL byte"},
      {"cell of a NUL alone", {"A", "B"}, Value("\0"s), {}, "row 7 column B: 2da cell cannot hold a NUL byte"},
      {"cell with a blank", {"A", "B"}, Value("a \0"s), {}, "row 7 column B: 2da cell cannot hold a NUL byte"},
      {"cell with a quote", {"A", "B"}, Value("\"\0"s), {},
       "row 7 column B: 2da cell cannot hold a double quote, tab or line break"},
      // Inside a list or object the JSON text escapes it, yet it is the
      // text's NUL that no cell can hold.
      {"text in a list cell", {"A", "B"}, Value(List{1, "o\0ne"s}), {}, "row 7 column B: 2da cell cannot hold a NUL byte"},
      {"member name in an object cell", {"A", "B"}, Value(Object{{"k\0"s, 1}}), {},
       "row 7 column B: 2da cell cannot hold a NUL byte"},
      {"text in a list cell without a NUL", {"A", "B"}, Value(List{"x"}), {},
       "row 7 column B: 2da cell cannot hold a double quote, tab or line break"},
      {"column", {"A", "B\0"s}, Value(1), {}, "2da column \"B\\x00\" cannot hold a NUL byte"},
      {"column with a blank", {"A", "B \0"s}, Value(1), {},
       "2da column \"B \\x00\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"default", {"A", "B"}, Value(1), "x\0"s, "2da default value cannot hold a NUL byte"},
  };
  testkit::TempDir tmp;
  for (const auto& c : cases) {
    const std::string path = tmp(std::string(c.name) + ".2da");
    // The cell is stored under the column's own name, NUL included, so it belongs to column B in
    // the cases that alter that name too.
    table2DA table{List(c.columns.begin(), c.columns.end()), List{Object{{"id", 7}, {c.columns[1], c.cell}}},
                   c.defaultValue};
    auto st = write2DA(table, path, false, -1);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
    if (c.defaultValue) continue;  // the compile's tables have no default line
    pending2DA pending(c.columns, true);
    // addRow takes the id apart from the cells, and the cells in column order without names. The
    // null first cell stands for column A, which the table above leaves out of its row.
    pending.addRow({Value(7), {Value(), c.cell}});
    st = pending.write(path, -1);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
    // Both writers were given the same path, so this one check covers the two of them.
    EXPECT_FALSE(base::Exists(path)) << c.name;
  }
}

TEST(Write2DATest, LargeTablesStreamAfterEveryRowIsChecked) {
  // Enough rows to fill the write buffer several times over.
  List rows;
  // A row takes about 100 bytes, so the file comes to a little over 400 KB.
  for (int i = 0; i < 4000; ++i) {
    rows.push_back(Object{{"id", i}, {"LABEL", "row_" + std::to_string(i)}, {"TEXT", std::string(90, 'x')}});
  }
  testkit::TempDir tmp;
  auto path = tmp("big.2da");
  ASSERT_TRUE(write2DA({List{"LABEL", "TEXT"}, rows}, path, false, -1));
  // Kept as the reference for the two refused writes below, which go to the same path and must
  // leave exactly this text behind.
  const std::string text = testkit::Slurp(path);
  // 4000 rows plus three header lines: the version, an empty line and the column names.
  EXPECT_EQ(lines(text).size(), 4003u);
  EXPECT_TRUE(text.ends_with("\n3999\trow_3999\t" + std::string(90, 'x') + "\n"));

  // A refused cell in the last row: nothing is written, and a file of the
  // name that was there stays as it was.
  rows.back().object()["TEXT"] = "a\tb";
  auto st = write2DA({List{"LABEL", "TEXT"}, rows}, path, false, -1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "row 3999 column TEXT: 2da cell cannot hold a double quote, tab or line break");
  EXPECT_EQ(testkit::Slurp(path), text);
  // The bad cell is repaired first so that the missing id is the only fault left. The error then
  // gives the row's position, which here happens to equal its former id.
  rows.back().object()["TEXT"] = "ok";
  rows.back().object().erase("id");
  st = write2DA({List{"LABEL", "TEXT"}, rows}, path, true, -1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "2da row 3999 has no integer id");
  EXPECT_EQ(testkit::Slurp(path), text);
}

TEST(Write2DATest, ManyRowsGiveTheTextAndFirstFailureOfRowsInOrder) {
  // Rows enough for many blocks of work: gaps of null rows (one across
  // most block bounds), ids that step back, cells of every kind. The text
  // is pending2DA's, which takes the rows one by one.
  const List columns{"LABEL", "N", "F", "T"};
  List rows;
  // Reference writer, filled in step with rows. It must have the same columns in the same order
  // and the same dense setting, or the comparison means nothing.
  pending2DA want({"LABEL", "N", "F", "T"}, true);
  int64_t id = 3;
  for (int i = 0; i < 5000; ++i) {
    // The id starts at 3 and drops to 1 at i = 0. Every 777th row steps back by 2, so some ids
    // repeat; a step of 7 skips six ids, which become six null rows. No id goes below 1, which
    // dense output needs.
    id += i % 1024 == 1023 ? 7 : (i % 777 == 0 ? -2 : 1);
    Object row{{"id", id}, {"LABEL", "r" + std::to_string(i)}, {"F", i / 8.0}};
    if (i % 3) row["N"] = i;
    if (i % 5 == 0) row["T"] = "Fire Bolt";
    // Built before row is moved into the list. Absent members are passed as null cells rather than
    // looked up: i = 3 has neither N nor T, while i = 5 has N = 5, F = 0.625 and T.
    cellRow2DA cells{Value(id), {row["LABEL"], i % 3 ? Value(i) : Value(), row["F"], i % 5 ? Value() : row["T"]}};
    want.addRow(cells);
    rows.push_back(std::move(row));
  }
  testkit::TempDir tmp;
  // The last id plus 40 makes both writers add 40 null rows after the final row, so the tail is
  // compared as well.
  ASSERT_TRUE(want.write(tmp("want.2da"), id + 40));
  ASSERT_TRUE(write2DA({columns, rows}, tmp("got.2da"), true, id + 40));
  EXPECT_EQ(testkit::Slurp(tmp("got.2da")), testkit::Slurp(tmp("want.2da")));

  // Refused rows far apart: the first in row order is the one named.
  rows[4500].object()["T"] = "a\tb";
  // Three faults of different kinds at positions 1500, 3100 and 4500. The ones further down must
  // not win, even if the work on their block finishes earlier.
  rows[3100].object()["id"] = -5;
  rows[1500].object().erase("id");
  auto st = write2DA({columns, rows}, tmp("refused.2da"), true, -1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "2da row 1500 has no integer id");
  // Repairing the first fault uncovers the next. An id of 0 is a step back, which dense output
  // accepts, so the negative id at position 3100 is now the first failure.
  rows[1500].object()["id"] = 0;
  st = write2DA({columns, rows}, tmp("refused.2da"), true, -1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "2da row id -5 is negative");
  // Sparse output allows the id -5, so the check gets as far as the bad cell.
  st = write2DA({columns, rows}, tmp("refused.2da"), false, -1);
  ASSERT_FALSE(st);
  // The id has to be read from the row because it differs from the position: row 4500 carries id
  // 4510 after the steps back and the gaps.
  EXPECT_EQ(st.error().text(), "row " + std::to_string(rows[4500].find("id")->integer()) +
                                   " column T: 2da cell cannot hold a double quote, tab or line break");
  EXPECT_FALSE(base::Exists(tmp("refused.2da")));
}

TEST(Write2DATest, MembersOutsideTheColumnsAreNotChecked) {
  // Quotes, tabs and line breaks in members that are no column, and a
  // string "id" beside a column named "id", as far as the writer reads them.
  struct Case {
    const char* name;
    table2DA table;
    // In "id column" the id appears twice, once as the leading row number and once as the cell of
    // the column named "id".
    std::string want;  // the last line, or the error
  } cases[] = {
      {"quote outside", {List{"A"}, List{Object{{"id", 1}, {"A", "x"}, {"note", "say \"hi\""}}}}, "1\tx"},
      {"tab in a list outside", {List{"A"}, List{Object{{"id", 2}, {"meta", List{"a\tb"}}}}}, "2\t****"},
      {"quote outside, refused cell", {List{"A", "B"}, List{Object{{"id", 3}, {"B", "a\nb"}, {"z", "\""}}}},
       "row 3 column B: 2da cell cannot hold a double quote, tab or line break"},
      {"text id", {List{"A"}, List{Object{{"id", "4"}, {"A", "x"}}}}, "2da row 0 has no integer id"},
      {"id column", {List{"id", "A"}, List{Object{{"id", 5}, {"A", "x"}}}}, "5\t5\tx"},
  };
  testkit::TempDir tmp;
  for (const auto& c : cases) {
    auto path = tmp(std::string(c.name) + ".2da");
    auto st = write2DA(c.table, path, false, -1);
    // The outcome picks what want is compared with. A case that should succeed but fails is still
    // caught, since its error text cannot equal a row such as "1\tx".
    if (!st) {
      EXPECT_EQ(st.error().text(), c.want) << c.name;
      EXPECT_FALSE(base::Exists(path)) << c.name;
      continue;
    }
    auto ls = lines(testkit::Slurp(path));
    ASSERT_FALSE(ls.empty()) << c.name;
    EXPECT_EQ(ls.back(), c.want) << c.name;
  }
}

TEST(Write2DATest, UnwritableOutputs) {
  testkit::TempDir tmp;
  tmp.Write("file", "x");
  // A regular file stands where a parent directory is needed, so creating file/sub must fail. Only
  // the prefix is compared, leaving the rest of the message open.
  auto st = write2DA(labelNameTable(), tmp("file/sub/t.2da"), false, -1);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("create 2da output parent: ")) << st.error().text();

  // The final write's error comes back as the file system gave it.
  ASSERT_TRUE(base::MkdirAll(tmp("dir.2da")));
  st = write2DA(labelNameTable(), tmp("dir.2da"), false, -1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "open " + tmp("dir.2da") + ": is a directory");
}

// A Windows-1252 table: its texts go into the file in the code page, a
// DEFAULT line after the header; a cell the code page cannot hold is
// refused before anything is written, naming its row and column. Both
// writers, the whole table's and the row-by-row one.
TEST(Write2DATest, Windows1252TablesAndTheDefaultLine) {
  testkit::TempDir tmp;
  // Rows 0 and 2, leaving row 1 for dense output to fill. The first row holds characters that
  // Windows-1252 does have: U+00E9 becomes E9, U+2026 becomes 85 and U+0161 becomes 9A. The
  // argument lands in row 2, column A, the place the refusals below name.
  const auto rows = [](const char* second) {
    return List{Object{{"id", 0}, {"A", "Caf\xC3\xA9 \xE2\x80\xA6"}, {"B", "\xC5\xA1"}},
                Object{{"id", 2}, {"A", second}, {"B", 1.0}}};
  };
  table2DA t{List{"A", "B"}, rows("plain")};
  t.windows1252 = true;
  t.defaultValue = "****";
  ASSERT_TRUE(write2DA(t, tmp("w.2da"), /*dense=*/true, /*denseMax=*/-1));
  // The DEFAULT line takes the place of the empty second line, so the column names stay on the
  // third line either way.
  const std::string want = "2DA V2.0\nDEFAULT: ****\nA\tB\n0\t\"Caf\xE9 \x85\"\t\x9A\n1\t****\t****\n2\tplain\t1\n";
  EXPECT_EQ(testkit::Slurp(tmp("w.2da")), want);

  // No default is set here, so the second line is empty; from the column names on, the bytes must
  // match those of write2DA.
  pending2DA p({"A", "B"}, /*dense=*/true, /*windows1252=*/true);
  for (const Value& row : rows("plain")) {
    p.addRow(cellRow2DA{*row.find("id"), {*row.find("A"), *row.find("B")}});
  }
  ASSERT_TRUE(p.write(tmp("p.2da"), -1));
  EXPECT_EQ(testkit::Slurp(tmp("p.2da")), "2DA V2.0\n\nA\tB\n0\t\"Caf\xE9 \x85\"\t\x9A\n1\t****\t****\n2\tplain\t1\n");

  // Without the flag the texts stay UTF-8; a blank default is written bare.
  table2DA utf8{List{"A"}, List{Object{{"id", 0}, {"A", "\xE2\x80\xA6"}}}};
  // An empty default differs from none at all: it still produces the line, as "DEFAULT:" with no
  // blank after the colon, where an unset one leaves the line empty.
  utf8.defaultValue = "";
  ASSERT_TRUE(write2DA(utf8, tmp("u.2da"), false, -1));
  EXPECT_EQ(testkit::Slurp(tmp("u.2da")), "2DA V2.0\nDEFAULT:\nA\n0\t\xE2\x80\xA6\n");

  struct Refused {
    table2DA table;
    std::string error;
  } refused[] = {
      {table2DA{List{"A", "B"}, rows("snow \xE2\x98\x83")}, "row 2 column A: character U+2603 has no Windows-1252 byte"},
      {table2DA{List{"\xE2\x98\x83"}, List{}}, "2da column \"\u2603\": character U+2603 has no Windows-1252 byte"},
      {table2DA{List{"A"}, List{}, "\xE2\x98\x83"}, "2da default value: character U+2603 has no Windows-1252 byte"},
      {table2DA{List{"A"}, List{}, "a\"b"}, "2da default value cannot hold a double quote, tab or line break"},
  };
  // Taken by non-const reference because the flag is set here, once for all cases. It is what
  // makes U+2603 a fault: in a cell, a column name or the default value, each with its own
  // wording.
  for (auto& r : refused) {
    r.table.windows1252 = true;
    auto st = write2DA(r.table, tmp("r.2da"), true, -1);
    ASSERT_FALSE(st) << r.error;
    EXPECT_EQ(st.error().text(), r.error);
    EXPECT_FALSE(base::Exists(tmp("r.2da"))) << r.error;
  }
  // The row-by-row writer must give the same message for the same cell, and the refusal is
  // expected from write(), not while rows are being added.
  pending2DA bad({"A", "B"}, true, true);
  for (const Value& row : rows("snow \xE2\x98\x83")) {
    bad.addRow(cellRow2DA{*row.find("id"), {*row.find("A"), *row.find("B")}});
  }
  auto st = bad.write(tmp("r.2da"), -1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "row 2 column A: character U+2603 has no Windows-1252 byte");
  EXPECT_FALSE(base::Exists(tmp("r.2da")));
}

TEST(Write2DATest, EveryCellReadsBackAsWritten) {
  // Cells of every kind a dataset holds; each must come back from a 2DA
  // reader as one token equal to the written text without its quotes.
  const Value cells[] = {
      Value(""),         Value("****"),       Value("plain"),        Value("Fire Bolt"),     Value("  padded  "),
      Value("a  b"),     Value("caf\xc3\xa9 au lait"), Value("\xe2\x98\x83"), Value("back\\slash"), Value("it's"),
      Value(12.0),       Value(-0.5),         Value(1e-7),           Value(int64_t{16777216}), Value(true),
      Value(),           Value(List{1.0, 2.5}), Value(List{}),       Value(List{List{1.0}, nullptr}), Value(Object{}),
      Value("x\x01y z"), Value("tab\xc2\xa0nbsp"),
  };
  List columns;
  Object row{{"id", 0}};
  for (size_t i = 0; i < std::size(cells); ++i) {
    // Generated names C0, C1 and so on keep the columns distinct, and the index ties each token
    // back to its cell.
    std::string name = "C" + std::to_string(i);
    columns.push_back(name);
    row[name] = cells[i];
  }
  testkit::TempDir tmp;
  auto path = tmp("rt.2da");
  auto st = write2DA({columns, List{row}}, path, false, -1);
  ASSERT_TRUE(st) << st.error().text();
  auto ls = lines(testkit::Slurp(path));
  ASSERT_EQ(ls.size(), 4u);
  // The line of column names has no token for the row id, so it has exactly one token per column,
  // while the data row below has one more.
  EXPECT_EQ(split2DALine(ls[2]).size(), std::size(cells));
  auto tokens = split2DALine(ls[3]);
  ASSERT_EQ(tokens.size(), std::size(cells) + 1);
  EXPECT_EQ(tokens[0], "0");
  for (size_t i = 0; i < std::size(cells); ++i) {
    std::string written = format2DAValue(cells[i]);
    // Removes one pair of outer quotes, as the reader does. "  padded  " must keep its blanks, and
    // an empty text is expected back as "****". The length check keeps a single quote character
    // from counting as both ends.
    if (written.size() >= 2 && written.front() == '"' && written.back() == '"') {
      written = written.substr(1, written.size() - 2);
    }
    EXPECT_EQ(tokens[i + 1], written) << "cell " << i << " " << goValueText(cells[i]);
  }
}

}  // namespace
}  // namespace kilncraft::topdata
