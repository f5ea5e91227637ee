// The 2DA V2.0 text tables the compiler writes.
//
//   table2DA t{Value::List{"LABEL", "NAME"},
//              Value::List{Value::Object{{"id", 0}, {"LABEL", "a"}, {"NAME", 1.0}}}};
//   auto st = write2DA(t, "out/2da/spells.2da", /*dense=*/true, /*denseMax=*/-1);
//
// The file: "2DA V2.0", an empty line, the column names joined by TAB, then
// one line per row: the id and, per column, TAB and the cell text. Every line
// ends in LF. Rows go out in the order given; with the dense flag, null rows
// ("****" in every cell) fill the ids a row skips and run on to the dense
// maximum.
//
// Every 2DA reader splits a line at runs of blanks and TABs, and a double
// quote only toggles quoting, so a cell text must read back as written: the
// empty text is written "****" (the game's empty cell), a text with a blank
// goes between double quotes with nothing escaped, and a cell whose text
// would need a double quote, a TAB or a line break is refused. The game
// reads a cell, a column name or the default value only up to a NUL byte:
// one that holds a NUL is refused too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// A table as write2DA takes it: `columns` a list of column names, `rows` a
// list of row objects, each with an integer member "id" and its cell values
// by exact column name (a missing column is a null cell).
struct table2DA {
  Value columns;
  Value rows;
  // The value of a "DEFAULT:" line between the header and the column line;
  // none: the line stays empty.
  std::optional<std::string> defaultValue;
  // Texts are held as UTF-8; with this the file holds them in Windows-1252,
  // the game's code page, and a cell that the code page cannot hold is
  // refused.
  bool windows1252 = false;
};

// Writes `table` to `path` (mode 0644, missing parents 0755). The rows are
// checked, then their text made, in blocks on the worker pool; the text is
// written in order as it is made, through a few MiB of buffers whatever the
// table's size. `dense` fills skipped ids with
// null rows and, after the last row, up to `denseMax` (-1: none). Every
// check runs before anything is written:
//   "2da columns must be []string", "2da rows must be []map[string]any",
//   "2da column %q cannot be empty or hold blanks, quotes, tabs or line breaks",
//   "2da column %q cannot hold a NUL byte",
//   "2da default value cannot hold a double quote, tab or line break" (or
//   "... a NUL byte"),
//   "2da row %d has no integer id" (the row's position),
//   "2da row id %d exceeds 16777215" (dense only; also for denseMax),
//   "2da row id %d is negative" (dense only),
//   "row %d column %s: 2da cell cannot hold a double quote, tab or line break",
//   "row %d column %s: 2da cell cannot hold a NUL byte",
//   Windows-1252 only: "row %d column %s: character U+%04X has no
//   Windows-1252 byte" (also "2da column %q: ..." and "2da default value: ..."),
//   "create 2da output parent: %w"; a failed write is the file system's error.
// With `dir` (a folder the caller holds open) the file is created in it by
// the last element of `path` (never through a link at that name), and no
// parent is made.
base::Status write2DA(const table2DA& table, const std::string& path, bool dense, int64_t denseMax, int dir = -1);

// One resolved row in column order: its "id" member (null when it has
// none) and one cell per column (null for a member the row lacks).
struct cellRow2DA {
  Value id;
  std::vector<Value> cells;
};

// A table in column order turned into its text as its rows come, for a
// caller that makes every table before it writes any: the row lines are
// kept, not the cells, and null rows are counted, not held. `write` gives
// the file and the errors that write2DA of the same rows would give.
//
//   pending2DA t(columns, /*dense=*/true);
//   for (...) t.addRow(row);          // a row may be reused for the next
//   auto st = t.write(path, denseMax);
class pending2DA {
 public:
  // `windows1252`: the file holds its texts in that code page (table2DA's).
  pending2DA(std::vector<std::string> columns, bool dense, bool windows1252 = false);
  void addRow(const cellRow2DA& row);
  // addRow for a row whose integer cells in `columns` (ascending) are known
  // later: fillRow(handle, values) puts them in, one per column in that
  // order. Gives the handle.
  size_t addRowLater(const cellRow2DA& row, std::span<const size_t> columns);
  void fillRow(size_t handle, std::span<const int64_t> values);
  // `dir` as write2DA takes it.
  base::Status write(const std::string& path, int64_t denseMax, int dir = -1) const;

 private:
  // What goes in before an offset of text_: a run of null rows, or a row
  // line made later.
  struct insert {
    size_t at;
    int64_t from = 0, to = -1;  // the null rows' ids, both included
    size_t later = SIZE_MAX;    // the index in later_ of a row line
  };
  std::vector<std::string> columns_;
  bool dense_;
  bool windows1252_;
  std::string text_;             // the row lines, without the null rows and later lines
  std::vector<insert> inserts_;  // in the order of text_
  // A line of addRowLater: its text, and where the cells to fill in lie.
  struct laterLine {
    std::string text;
    std::vector<std::pair<uint32_t, uint32_t>> cells;  // offset and length in text
  };
  std::vector<laterLine> later_;
  std::vector<size_t> laterAt_;  // per handle: its index in later_, SIZE_MAX for a refused row
  size_t rows_ = 0;
  int64_t next_ = 0;
  std::optional<base::Error> failed_;  // the first row refused
};

// The cell text of one value; never fails:
//   null "****", an integer in decimal, true "1" / false "0", a whole float
//   that fits int64 as that integer (-0.0 -> "0"), another float in shortest
//   plain decimal (1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000"),
//   "" -> "****", a text with a blank, TAB, CR or LF between double quotes,
//   other texts as they are, lists and objects as compact JSON (quoted when
//   that holds a blank).
std::string format2DAValue(const Value& v);

// The pieces of write2DA's text, for writers that build a table row by row:
// Appends the "2DA V2.0" line, the empty line and the column line.
void append2DAHeader(std::string& out, std::span<const std::string_view> columns);
// Why write2DA refuses `name` as a column name (its messages), or none.
std::optional<base::Error> refused2DAColumnName(std::string_view name);
// Why write2DA refuses `text` as the default value (its messages), or none.
std::optional<base::Error> refused2DADefault(std::string_view text);
// Appends the cell text of `v` (format2DAValue's); false when write2DA would
// refuse the cell (its text holds a double quote, TAB, line break or NUL).
bool append2DACell(std::string& out, const Value& v);
// The same for a text cell, without making a Value of it.
bool append2DATextCell(std::string& out, std::string_view text);

// A reader's refusal, at the JSON path `at` of its file, of a cell text
// and of a column name that hold a NUL byte (the text as %q quotes it):
//   rows[0].A: the text "o\x00ne" holds a NUL byte, where the game ends a 2DA cell
//   columns[1]: the column name "A\x00" holds a NUL byte, where the game ends a 2DA column name
base::Error nulIn2DACellError(std::string_view at, std::string_view text);
base::Error nulIn2DAColumnError(std::string_view at, std::string_view name);

// `name` without its last extension: "feat.2da" -> "feat", "a.b.2da" ->
// "a.b"; a "." before the last "/" or "\" is no extension.
std::string outputStem(std::string_view name);

}  // namespace kilncraft::topdata
