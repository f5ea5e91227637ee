// The file side of the convert command: the 2DA text reader (whole or a row
// at a time), the cells of a row, the JSON writer, and json-to-2da.
//
//   twoDARowReader r;
//   if (auto st = r.Open("feat.2da"); !st) return st;
//   while (auto more = r.Next()) { if (!*more) break; /* r.Id, r.Tokens */ }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// ---- 2DA text and the converted files

// One row of a parsed 2DA table: its id, one cell per column (an integer or
// a text; "****" filled in for missing trailing cells) and its key ("" for
// none).
struct convertRow {
  int64_t id = 0;
  std::vector<Value> cells;
  std::string key;
};

// What reading a 2DA table found that its reader is to be told of: the
// column names and cells that were not UTF-8, the rows (in file order)
// whose line ends inside an opened double quote, which then runs to the end
// of the line, and rows out of label order.
struct twoDAReadNotes {
  size_t windows1252Cells = 0;
  bool unclosedQuoteColumns = false;  // the column line
  std::vector<int64_t> unclosedQuoteRows;
  // The first row whose label (id) is below the one before it, by label
  // and place in the file (2da-to-json notes it: json-to-2da writes rows
  // in id order, and the game reads rows by place).
  struct descendingRow {
    int64_t id = 0;
    size_t position = 0;
    int64_t previous = 0;
  };
  std::optional<descendingRow> descending;
};

// A parsed 2DA table: columns and rows in file order, the value of its
// "DEFAULT:" line when it has one, and whether its text is Windows-1252
// (any of it not UTF-8: then every cell was read in that code page).
struct convertTable {
  std::vector<std::string> columns;
  std::vector<convertRow> rows;
  std::optional<std::string> defaultValue;
  bool windows1252 = false;
  twoDAReadNotes notes;
};

// The member of canonical rows that tells their table's text encoding, and
// its one value; without it the text is written as it is held (UTF-8).
inline constexpr std::string_view kTableEncodingMember = "encoding";
inline constexpr std::string_view kWindows1252Encoding = "windows-1252";
// The member that holds the value of the table's "DEFAULT:" line.
inline constexpr std::string_view kTableDefaultMember = "default";

// Reads a 2DA V2.0 text table written by any tool: a UTF-8 byte-order mark
// before the header is passed over, and a "DEFAULT: <value>" line may stand
// between the header and the column line. Errors name the path:
// "read %s: %w", "%s: invalid 2DA file", "%s: missing 2DA columns",
// "%s: 2DA column %q is reserved for the row id or key",
// "%s: repeated 2DA column %q", "%s: DEFAULT line holds %d values",
// "%s: invalid 2DA row id %q", "%s: duplicate 2DA row id %d",
// "%s: row %d has %d values but only %d columns are declared".
base::Result<convertTable> parse2DAFile(const std::string& path);

// A cell of a 2DA row: a canonical decimal integer ("0", or an optional "-"
// and digits without a leading zero, at most 2^53 in size) is an integer,
// anything else (the empty text, "007", "+5", "****") stays text.
Value smartConvertScalar(std::string_view token);

// A canonical decimal integer of smartConvertScalar, its value in `out`.
bool canonical2DAInteger(std::string_view token, int64_t& out);

// The tokens of one 2DA line: views of the line where a token's bytes stand
// side by side there, else of `scratch` (a quote inside a token, a token read
// as Windows-1252). Valid until the next line is read into it; nothing is
// allocated per line once the buffers have grown.
struct twoDATokens {
  std::vector<std::string_view> items;
  std::string scratch;
  size_t windows1252 = 0;  // the tokens of the line that were not UTF-8
  bool unclosedQuote = false;  // the line ended inside a double quote

  size_t size() const { return items.size(); }
  std::string_view operator[](size_t i) const { return items[i]; }
};

// split2DALine's tokens of `line` into `out`, found a word at a time.
void tokenize2DALine(std::string_view line, bool rowLine, twoDATokens& out, bool windows1252 = false);

// base::TrimSpace, with ASCII white space at the ends stripped here first.
std::string_view trimConvertSpace(std::string_view s);

// The next line of `text` from `pos` on that is not blank once trimmed
// (lines end at LF), trimmed; `pos` moves past it. False at the end.
bool nextKept2DALine(std::string_view text, size_t& pos, std::string_view& line);

// Row ids seen so far: Insert is false for one seen before. Ascending ids
// cost no lookups.
class rowIDSet {
 public:
  bool Insert(int64_t id);

 private:
  std::vector<int64_t> ordered_;  // every id while they ascend
  std::unordered_set<int64_t> set_;
  bool ascending_ = true;
};

// Reads a 2DA text table a row at a time, with parse2DAFile's checks and
// messages in the same order: Open reads the file and the column line,
// each Next the next row line (false after the last).
class twoDARowReader {
 public:
  base::Status Open(const std::string& path);
  base::Result<bool> Next();
  const std::vector<std::string>& Columns() const { return columns_; }
  const std::string& Path() const { return path_; }
  // The text after the column line, and the part of it Next has not read.
  std::string_view Rows() const { return rows_; }
  // The lines Next has not read yet, an upper bound of the rows left.
  size_t LinesLeft() const;
  // Reads one kept row line into `tokens` and `id` with every check of Next
  // but the duplicate id: false for a line without tokens.
  base::Result<bool> ReadRow(std::string_view line, twoDATokens& tokens, int64_t& id) const;
  // The value of the "DEFAULT:" line, when the table has one.
  const std::optional<std::string>& Default() const { return default_; }
  // Whether the table's text (all after the header line) is Windows-1252:
  // any of it is not UTF-8. Every token is then read in that code page.
  bool Windows1252() const { return windows1252_; }

  int64_t Id = 0;
  twoDATokens Tokens;  // the row's tokens: the id, then its values
  // Of the column line and the rows Next has read.
  twoDAReadNotes Notes;

 private:
  base::Status readColumns(std::string_view line);

  std::string path_;
  std::string data_;
  std::string_view rows_;
  size_t next_ = 0;
  std::vector<std::string> columns_;
  std::optional<std::string> default_;
  bool windows1252_ = false;
  rowIDSet seen_;
};

// Writes text to an open file in calls of about 1 MiB (small texts
// gathered first) and has the kernel start writing each 8 MiB out to disk
// at once, so that the sync at the end has little left to wait for. The
// first failure is kept; later texts are dropped.
class convertFileWriter {
 public:
  explicit convertFileWriter(int fd) : fd_(fd) {}
  void Write(std::string_view text);
  // Writes what is gathered: 0, or the errno of the first failed write.
  int Flush();

 private:
  void put(std::string_view text);

  int fd_;
  int err_ = 0;
  std::string buf_;
  size_t written_ = 0, started_ = 0;  // bytes written; bytes whose write-out has been started
};

// The whole of the regular file at `path`, with base::ReadFile's errors; a
// big file is read in parts side by side.
base::Result<std::string> readConvertInput(const std::string& path);

// How much text one worker of the conversions takes at a time: of a JSON
// document, and of 2DA row lines (whose JSON, three or more times larger,
// goes into a buffer that serves piece after piece: a small piece keeps
// the memory first touched small).
inline constexpr size_t kConvertChunkBytes = size_t{1} << 20;
inline constexpr size_t kConvertRowChunkBytes = size_t{128} << 10;

// How every converted file is written: atomically, a new file with the mode
// of every output a command is told to write (0666 less the umask), a
// replaced one keeping its permission bits.
inline const base::AtomicOptions kConvertOutputOptions{.mode = base::kNewOutputMode};

// Writes encoded JSON text to `path` (missing parents 0755, the file as
// kConvertOutputOptions says). With `projectRoot`, `path` is a file the
// command places in that project itself: its folders are made and held from
// the root on (base::AtomicOptions::project_root), so none leads out of it.
base::Status writeJSONFile(const std::string& path, std::string_view json, const std::string& projectRoot = {});

// json-to-2da: the canonical rows document at `input` (`columns` and
// `rows`, matched without regard to case; "default" and "encoding", see
// above) as a 2DA table at `output`, its rows sorted by id and written with
// write2DA's texts and checks, and with its errors named by the output
// path ("%s: row 1 column A: 2da cell cannot hold ..."), but a column name
// or default value no 2DA file holds, named by the input path and its place
// ("IN: columns[0]: 2da column \"\" cannot be empty ...", "IN: default:
// 2da default value cannot hold ..."). The document is
// refused with the topdata file decoding's messages (parseTopdataJSON's,
// named by the input path, a syntax error with its line and column: "%s:
// line 2, column 11: invalid character ..."; a member of the wrong type by
// its field: "%s: field \"default\": expected text, got a number"), and every row must
// be an object with an integer id (a whole number or a decimal text) of its
// own: "%s: row %d must be an object", "%s: row %d has no integer id", "%s:
// rows %d and %d share id %d". A member repeated in the document (the same
// name, or the same part in another letter case: "%s: duplicate JSON object
// key %q (after %q)") or in a row (a cell or the id: "%s: row %d: duplicate
// JSON object key %q") is refused, and so is a cell holding a number, as
// it is or inside a list or object cell, that the cell would show as
// another value (base::NumberLossError's texts, the number as written:
// "%s: rows[0].A: the number 1.5e300 is a whole number beyond the range of
// a 64-bit integer", "%s: rows[0].A[1]: the number 9007199254740993.5 has
// more digits than a 64-bit float holds"), a cell text (there too) or a
// column name holding a NUL byte, where the game ends it ("%s: rows[0].A:
// the text \"o\\x00ne\" holds a NUL byte, where the game ends a 2DA
// cell", "%s: columns[1]: the column name ..."), and a column whose
// name repeats another's in any letter case, which the game cannot tell
// apart ("%s: columns[1]: repeated 2DA column \"a\" (columns[0] is \"A\";
// letter case does not tell columns apart)"; with an empty name among them,
// that is refused as write2DA refuses it, and no repeat is looked for). It
// is read without a tree, its rows in pieces of about `chunkBytes` by
// several threads. Once the table is written, `warnings` (when given) gets a
// line for each of the first ten row members that name no column (nor are
// "id" or "key"), with the first row that holds it.
base::Status convertJSONTo2DA(const std::string& input, const std::string& output,
                              size_t chunkBytes = kConvertChunkBytes, std::vector<std::string>* warnings = nullptr);

}  // namespace kilncraft::topdata
