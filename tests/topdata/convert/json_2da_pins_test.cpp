// json-to-2da on odd documents: each gives the bytes (or the message) it
// gave when the command still had a second reader for them, whole and read
// in pieces as small as a row or smaller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "kit/kit.hpp"
#include "topdata/convert/internal/table_files.hpp"

namespace kilncraft::topdata {
namespace {

using namespace std::string_literals;
using testkit::Slurp;
using testkit::TempDir;

// Pins what convertJSONTo2DA makes of a JSON document, down to the byte or the wording of the
// refusal. Each table entry pairs an input with one expected string; convertOutcome puts the input
// in a temporary directory, runs the conversion and folds success and failure into a string of the
// same form. The test at the end runs each entry with four piece sizes and expects the same string
// each time, so the way the rows are cut may not show in their order, their numbering or a
// message. The runs share one directory, so convertOutcome clears the old output before it
// converts.
struct PinCase {
  // `want` from the whole literal: the bytes a file holds may be NULs.
  template <size_t N>
  PinCase(std::string name, std::string json, const char (&want)[N])
      : name(std::move(name)), json(std::move(json)), want(want, N - 1) {}

  // Printed with the piece size when an outcome differs, and used for nothing else, so a clear and
  // distinct name is what leads back to the entry. In the constructor the parameters hide the
  // members of the same name: in name(std::move(name)) the outer name is this field and the inner
  // one the argument. The fields are filled in the order they are declared here, whatever the
  // order of the initializer list, which matters as soon as one of them is computed from another.
  std::string name;
  std::string json;  // the input file's bytes
  std::string want;  // the output file's bytes, or "error: " and the message (paths IN and OUT)
};

// Containers `depth` deep around a number, as the value of an ignored member.
std::string nested(size_t depth) {
  // The document object is itself a container around the brackets, so depth 127 makes 128 levels
  // and is accepted, while depth 128 makes 129 and is refused. The table holds both sides of that
  // step, 127 and 128, along with 126 and the far values 100 and 200. The member "x" is named by
  // nothing in the table, yet its depth counts, so skipping a member must still follow its
  // nesting. When the nesting is accepted the one row comes out as usual, with id 0 and cell 1.
  return "{\"columns\": [\"A\"], \"rows\": [{\"id\": 0, \"A\": 1}], \"x\": " + std::string(depth, '[') + "1" +
         std::string(depth, ']') + "}";
}

// The same nesting inside a row, in a member no column names.
std::string nestedInRow(size_t depth) {
  // Three containers surround the brackets here: the document, the rows list and the row. Depth
  // 125 therefore makes 128 levels and passes, and 126 makes 129 and is refused, the same limit as
  // in nested() where only the document surrounds them. The two steps agree only while the nesting
  // inside a row is counted from the top of the document. A reader that began counting at the
  // row's own brace would accept two levels more here, and the entry with 126 would then give a
  // table instead of the message.
  return "{\"columns\": [\"A\"], \"rows\": [{\"id\": 0, \"A\": 1, \"x\": " + std::string(depth, '[') + "1" +
         std::string(depth, ']') + "}]}";
}

// A table as 2da-to-json writes it: two-space indented, 40 rows out of
// order.
std::string convertedTable() {
  // The opening text stops right after the bracket of the rows, without a line break, because each
  // row brings its own in front of its brace. With that a row after the first has a brace that
  // opens a line following a comma, which is the place where the converter may start a new piece,
  // so this table can be cut while the documents written on a single line cannot. Only LABEL and
  // Name are columns; the id and the key in each row are there because the converted form has
  // them, and the key must leave no trace in the output.
  std::string json = "{\n  \"columns\": [\n    \"LABEL\",\n    \"Name\"\n  ],\n  \"rows\": [";
  // The 40 rows get the ids 0 to 39 once each, because 13 and 40 have no common factor: row 0 gets
  // 0, row 1 gets 13, row 2 gets 26, row 3 gets 39 and row 4 wraps to 12. A multiplier such as 10
  // would give rows 0 and 4 the same id 0, and the entry would end in the message about a shared
  // id. The order in the file is thus far from the order by id, so rows read in different pieces
  // have to be merged by id and not just joined.
  for (int i = 0; i < 40; ++i) {
    json += base::Sprintf("%s\n    {\n      \"LABEL\": \"Row %d\",\n      \"Name\": %d,\n      \"id\": %d,\n"
                          "      \"key\": \"t:row_%d\"\n    }",
                          i ? "," : "", i, i * 7 % 11, (i * 13) % 40, i);
  }
  // The last row is followed by a line break and the bracket, with no comma. A row takes from 91
  // to 96 bytes with its leading comma and line break, so pieces of 200 bytes hold about two rows,
  // while 24 bytes and 1 byte are less than one row and must not cut it apart. The line break
  // after the closing brace is part of the test as well: blanks after the document are accepted,
  // whereas the x in "trailing text" is refused as a character after the top-level value.
  return json + "\n  ]\n}\n";
}

// Several entries hold two mistakes at once, and the message they expect fixes the order of the
// checks. A syntax error wins over a bad row before it, and a repeated "Rows" over a column that
// is a number. A repeated column wins over a default of 5, that default over an encoding of 5
// although the encoding stands first, and an encoding of 1252 over the row 7. The row 7 in turn
// wins over the column "A B", and that name over a cell holding a quote. Moving a check changes
// these messages even when each check still works.
const std::vector<PinCase>& pinCases() {
  // The number entries sit around two limits. A 64-bit float holds 9007199254740992, which is
  // 2^53, but not the next whole number, so 9007199254740993 is refused rather than rounded. The
  // other limit is the 64-bit integer: -9223372036854775808 is -2^63, exact as a float and within
  // range, so it is written, also when it is spelled with an exponent. 9223372036854775808 is just
  // as exact but one past the largest integer, so it is refused as beyond the range, while
  // 9223372036854775807 fits the integer and is refused for its digits.
  static const std::vector<PinCase> cases = {
      // The document as a whole.
      {"plain", R"({"columns": ["LABEL", "Name", "Icon"], "rows": [
          {"Icon": "ife_x", "LABEL": "Fire Bolt", "Name": 12, "id": 4, "key": "spell:fire_bolt"},
          {"LABEL": "****", "Name": "****", "id": 2},
          {"id": 9, "LABEL": "", "Name": true, "Icon": null}]})"s,
       "2DA V2.0\n\nLABEL\tName\tIcon\n2\t****\t****\t****\n4\t\"Fire Bolt\"\t12\tife_x\n9\t****\t1\t****\n"},
      {"converted table", convertedTable(),
       "2DA V2.0\n\nLABEL\tName\n0\t\"Row 0\"\t0\n1\t\"Row 37\"\t6\n2\t\"Row 34\"\t7\n"
       "3\t\"Row 31\"\t8\n4\t\"Row 28\"\t9\n5\t\"Row 25\"\t10\n6\t\"Row 22\"\t0\n"
       "7\t\"Row 19\"\t1\n8\t\"Row 16\"\t2\n9\t\"Row 13\"\t3\n10\t\"Row 10\"\t4\n"
       "11\t\"Row 7\"\t5\n12\t\"Row 4\"\t6\n13\t\"Row 1\"\t7\n14\t\"Row 38\"\t2\n"
       "15\t\"Row 35\"\t3\n16\t\"Row 32\"\t4\n17\t\"Row 29\"\t5\n18\t\"Row 26\"\t6\n"
       "19\t\"Row 23\"\t7\n20\t\"Row 20\"\t8\n21\t\"Row 17\"\t9\n22\t\"Row 14\"\t10\n"
       "23\t\"Row 11\"\t0\n24\t\"Row 8\"\t1\n25\t\"Row 5\"\t2\n26\t\"Row 2\"\t3\n"
       "27\t\"Row 39\"\t9\n28\t\"Row 36\"\t10\n29\t\"Row 33\"\t0\n30\t\"Row 30\"\t1\n"
       "31\t\"Row 27\"\t2\n32\t\"Row 24\"\t3\n33\t\"Row 21\"\t4\n34\t\"Row 18\"\t5\n"
       "35\t\"Row 15\"\t6\n36\t\"Row 12\"\t7\n37\t\"Row 9\"\t8\n38\t\"Row 6\"\t9\n"
       "39\t\"Row 3\"\t10\n"},
      {"empty file", ""s, "error: IN: line 1, column 1: unexpected end of JSON input"},
      {"blank file", " \n\t"s, "error: IN: line 2, column 2: unexpected end of JSON input"},
      {"null document", "null"s, "2DA V2.0\n\n\n"},
      {"null document padded", " null \n"s, "2DA V2.0\n\n\n"},
      {"list document", "[]"s, "error: IN: expected an object, got a list"},
      {"text document", "\"x\""s, "error: IN: expected an object, got a string"},
      {"number document", "5"s, "error: IN: expected an object, got a number"},
      {"bool document", "true"s, "error: IN: expected an object, got true or false"},
      {"empty object", "{}"s, "2DA V2.0\n\n\n"},
      {"byte order mark", "\xEF\xBB\xBF{}"s, "error: IN: line 1, column 1: invalid character '\xC3\xAF' looking for beginning of value"},
      {"trailing text", R"({"columns": []} x)"s, "error: IN: line 1, column 17: invalid character 'x' after top-level value"},
      {"syntax error", R"({"columns": ["A"], "rows": [)"s, "error: IN: line 1, column 29: unexpected end of JSON input"},
      {"end after a rows name", R"({"columns": ["A"], "rows":)"s, "error: IN: line 1, column 27: unexpected end of JSON input"},
      {"end after a name", R"({"columns")"s, "error: IN: line 1, column 11: unexpected end of JSON input"},
      {"end after an escaped name", R"({"c\u006flumns" )"s, "error: IN: line 1, column 17: unexpected end of JSON input"},
      {"syntax error after a bad row", R"({"columns": ["A"], "rows": [7, {"id": 2,]})"s, "error: IN: line 1, column 41: invalid character ']' looking for beginning of object key string"},
      {"syntax error after a bad column", R"({"columns": [1], "rows": [})"s, "error: IN: line 1, column 27: invalid character '}' looking for beginning of value"},
      {"windows-1252 bytes in the file", "{\"columns\": [\"A\"], \"rows\": [{\"id\": 1, \"A\": \"Caf\xE9\"}]}"s, "error: IN: byte 0xE9 at offset 47 is not valid UTF-8"},
      {"colour bytes in the file", "{\"columns\": [\"A\"], \"encoding\": \"windows-1252\", \"rows\": [{\"id\": 1, \"A\": \"<c\xFF\x01\x01>\"}]}"s, "error: IN: line 1, column 76: invalid character '\\x01' in string literal"},
      {"NUL byte in the file", "{\"columns\": [\"A\"], \"rows\": [{\"id\": 1, \"A\": \"a\x00" "b\"}]}"s, "error: IN: line 1, column 46: invalid character '\\x00' in string literal"},
      {"number beyond the float range", R"({"columns": ["A"], "rows": [{"id": 1, "A": 1e400}]})"s, "error: IN: rows[0].A: the number 1e400 is out of the range of a 64-bit float"},
      {"whole number a float cannot hold", R"({"columns": ["A"], "rows": [{"id": 1, "A": 12345678901234567890}]})"s, "error: IN: rows[0].A: the whole number 12345678901234567890 has more digits than a 64-bit float holds"},
      {"number beyond range elsewhere", R"({"columns": ["A"], "rows": [], "x": {"y": [1e999]}})"s, "error: IN: x.y[0]: the number 1e999 is out of the range of a 64-bit float"},
      {"inexact number elsewhere", R"({"columns": ["A"], "rows": [], "x": [99999999999999999999999]})"s,
       "error: IN: x[0]: the whole number 99999999999999999999999 has more digits than a 64-bit float holds"},
      // A number or a nesting the file decoding refuses is refused wherever
      // it stands, in a member no column names too.
      {"number beyond range in an ignored row member", R"({"columns": ["A"], "rows": [{"id": 1, "z": -1e999}]})"s, "error: IN: rows[0].z: the number -1e999 is out of the range of a 64-bit float"},
      {"number beyond range in a losing member", R"({"columns": ["A"], "Columns": [1e999], "rows": []})"s, "error: IN: Columns[0]: the number 1e999 is out of the range of a 64-bit float"},
      {"bad column and number beyond range", R"({"columns": [1], "rows": [], "x": 1e999})"s, "error: IN: x: the number 1e999 is out of the range of a 64-bit float"},
      // One beyond the float range where a repeated member replaces it is
      // not refused by the decoding (a whole number with too many digits
      // is, anywhere); the repeat itself is refused where it is a member
      // of the document or a cell or id of a row.
      {"replaced number beyond range elsewhere", R"({"columns": ["A"], "rows": [{"id": 1}], "x": 1e999, "x": 1})"s,
       "error: IN: duplicate JSON object key \"x\" (after \"x\")"},
      {"replaced rows with a number beyond range", R"({"rows": [1e999], "rows": [{"id": 2}], "columns": ["A"]})"s,
       "error: IN: duplicate JSON object key \"rows\" (after \"rows\")"},
      {"replaced cell beyond range", R"({"columns": ["A"], "rows": [{"id": 1, "A": 1e999, "A": 2}]})"s,
       "error: IN: row 0: duplicate JSON object key \"A\""},
      {"replaced ignored member beyond range", R"({"columns": ["A"], "rows": [{"id": 1, "z": [1e999], "z": 0, "A": 5}]})"s,
       "2DA V2.0\n\nA\n1\t5\n"},
      {"replaced list cell beyond range", R"({"columns": ["A"], "rows": [{"id": 1, "A": [[1e999]], "A": 3}]})"s,
       "error: IN: row 0: duplicate JSON object key \"A\""},
      {"replaced member inside a list cell", R"({"columns": ["A"], "rows": [{"id": 1, "A": [{"k": 1e999, "k": 1}]}]})"s,
       "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"replaced id beyond range", R"({"columns": ["A"], "rows": [{"id": 1e999, "A": 1, "id": 4}]})"s,
       "error: IN: row 0: duplicate JSON object key \"id\""},
      {"replaced inexact whole number", R"({"columns": ["A"], "rows": [{"id": 1, "A": 12345678901234567890, "A": 1}]})"s,
       "error: IN: rows[0].A: the whole number 12345678901234567890 has more digits than a 64-bit float holds"},
      {"number beyond range in a top-level list", R"([{"a": 1e999, "a": 1}, 1e999])"s,
       "error: IN: [1]: the number 1e999 is out of the range of a 64-bit float"},
      {"replaced number in a top-level list", R"([{"a": 1e999, "a": 1}])"s, "error: IN: expected an object, got a list"},
      {"other-case member beyond range", R"({"columns": ["A"], "rows": [], "x": 1e999, "X": 1})"s,
       "error: IN: x: the number 1e999 is out of the range of a 64-bit float"},
      {"nested 100 deep", nested(100), "2DA V2.0\n\nA\n0\t1\n"},
      {"nested 126 deep", nested(126), "2DA V2.0\n\nA\n0\t1\n"},
      {"nested 127 deep", nested(127), "2DA V2.0\n\nA\n0\t1\n"},
      {"nested 128 deep", nested(128), "error: IN: exceeded max depth"},
      {"nested 200 deep", nested(200), "error: IN: exceeded max depth"},
      {"nested in a row 125 deep", nestedInRow(125), "2DA V2.0\n\nA\n0\t1\n"},
      {"nested in a row 126 deep", nestedInRow(126), "error: IN: exceeded max depth"},
      {"nested in a row 200 deep", nestedInRow(200), "error: IN: exceeded max depth"},
      // The members of the document: any letter case, escaped names; a
      // repeat (in any letter case) refused, naming both.
      {"no columns member", R"({"rows": [{"id": 1, "A": 2}, {"id": 0}]})"s, "2DA V2.0\n\n\n0\n1\n"},
      {"no rows member", R"({"columns": ["A", "B"]})"s, "2DA V2.0\n\nA\tB\n"},
      {"null columns and rows", R"({"columns": null, "rows": null})"s, "2DA V2.0\n\n\n"},
      {"rows before columns", R"({"rows": [{"id": 1, "A": 2}, {"id": 0, "A": "x"}], "columns": ["A"]})"s, "2DA V2.0\n\nA\n0\tx\n1\t2\n"},
      {"names in other case", R"({"Columns": ["A"], "ROWS": [{"id": 1, "A": 2}], "Default": "d", "ENCODING": "Windows-1252"})"s, "2DA V2.0\nDEFAULT: d\nA\n1\t2\n"},
      {"columns in three cases", R"({"COLUMNS": ["B"], "columns": ["A"], "Columns": ["C"], "rows": [{"id": 1, "A": 1, "B": 2, "C": 3}]})"s, "error: IN: duplicate JSON object key \"columns\" (after \"COLUMNS\")"},
      {"columns in two cases", R"({"columns": ["A"], "Columns": ["B"], "rows": [{"id": 1, "A": 2, "B": 3}]})"s,
       "error: IN: duplicate JSON object key \"Columns\" (after \"columns\")"},
      {"repeated columns after the rows", R"({"columns": ["A"], "rows": [{"id": 1, "A": 2, "B": 3}], "columns": ["B"]})"s, "error: IN: duplicate JSON object key \"columns\" (after \"columns\")"},
      {"repeated rows", R"({"columns": ["A"], "rows": [{"id": 1, "A": 2}], "rows": [{"id": 5, "A": 6}]})"s, "error: IN: duplicate JSON object key \"rows\" (after \"rows\")"},
      {"repeated rows after a bad one", R"({"columns": ["A"], "rows": [7, {"x": 1}], "rows": [{"id": 5, "A": 6}]})"s, "error: IN: duplicate JSON object key \"rows\" (after \"rows\")"},
      {"repeated rows before a bad column", R"({"columns": [1], "rows": [], "Rows": []})"s, "error: IN: duplicate JSON object key \"Rows\" (after \"rows\")"},
      {"rows in two cases", R"({"columns": ["A"], "Rows": [{"id": 1, "A": 1}], "ROWS": [{"id": 2, "A": 2}]})"s, "error: IN: duplicate JSON object key \"ROWS\" (after \"Rows\")"},
      {"rows not a list, then rows", R"({"columns": ["A"], "Rows": 5, "rows": [{"id": 2, "A": 2}]})"s, "error: IN: duplicate JSON object key \"rows\" (after \"Rows\")"},
      {"repeated other member", R"({"columns": ["A"], "rows": [], "note": 1, "note": 2})"s, "error: IN: duplicate JSON object key \"note\" (after \"note\")"},
      {"other member in two cases", R"({"columns": ["A"], "rows": [{"id": 0, "A": 1}], "note": 1, "Note": 2})"s, "2DA V2.0\n\nA\n0\t1\n"},
      {"repeat and a later syntax error", R"({"rows": [], "rows": [}})"s, "error: IN: line 1, column 23: invalid character '}' looking for beginning of value"},
      {"escaped member names", R"({"\u0063olumns": ["L\u0041BEL", "id"], "r\u006fws": [{"\u0069d": 3, "LABEL": "x\u00e9y"}]})"s, "2DA V2.0\n\nLABEL\tid\n3\tx\xC3\xA9y\t3\n"},
      {"member names folded beyond ASCII", "{\"column\xC5\xBF\": [\"A\"], \"row\xC5\xBF\": [{\"id\": 1, \"A\": 2}]}"s, "2DA V2.0\n\nA\n1\t2\n"},
      {"non-ASCII names elsewhere", "{\"columns\": [\"A\"], \"\xC3\xA9t\xC3\xA9\": 1, \"rows\": [{\"id\": 1, \"A\": 2}], \"\u6f22\": [2]}"s, "2DA V2.0\n\nA\n1\t2\n"},
      {"other members of every kind", R"({"meta": {"a": [1, {"b": 2}]}, "columns": ["A"], "x": 1, "y": null, "z": true, "w": "s", "rows": [
          {"id": 1, "A": 2, "extra": [1, [2]], "more": {"k": {}}}], "tail": [[]]})"s, "2DA V2.0\n\nA\n1\t2\n"},
      // "default" and "encoding".
      {"default and encoding", R"({"columns": ["A"], "default": "0", "encoding": "windows-1252", "rows": [{"id": 0, "A": "\u00e9"}]})"s, "2DA V2.0\nDEFAULT: 0\nA\n0\t\xE9\n"},
      {"null default and encoding", R"({"columns": ["A"], "default": null, "encoding": null, "rows": [{"id": 0, "A": "\u00e9"}]})"s, "2DA V2.0\n\nA\n0\t\xC3\xA9\n"},
      {"empty default", R"({"columns": ["A"], "default": "", "rows": [{"id": 0, "A": 1}]})"s, "2DA V2.0\nDEFAULT:\nA\n0\t1\n"},
      {"default ****", R"({"columns": ["A"], "default": "****", "rows": []})"s, "2DA V2.0\nDEFAULT: ****\nA\n"},
      {"default with a blank", R"({"columns": ["A"], "DEFAULT": "a b", "rows": [{"id": 0}]})"s, "2DA V2.0\nDEFAULT: \"a b\"\nA\n0\t****\n"},
      {"default with a quote", R"({"columns": ["A"], "default": "a\"b", "rows": []})"s, "error: IN: default: 2da default value cannot hold a double quote, tab or line break"},
      {"default with a tab", R"({"columns": ["A"], "default": "a\tb", "rows": [{"id": 0, "A": "x\ny"}]})"s, "error: IN: default: 2da default value cannot hold a double quote, tab or line break"},
      {"default a number", R"({"columns": ["A"], "default": 5, "rows": []})"s, "error: IN: field \"default\": expected text, got a number"},
      {"default a number no cell holds", R"({"columns": ["A"], "default": 1e19, "rows": []})"s, "error: IN: field \"default\": expected text, got a number"},
      {"default a list", R"({"columns": ["A"], "default": ["x"], "rows": [7]})"s, "error: IN: field \"default\": expected text, got a list"},
      {"default an object", R"({"columns": ["A"], "default": {}, "rows": []})"s, "error: IN: field \"default\": expected text, got an object"},
      {"default a bool", R"({"columns": ["A"], "default": false, "rows": []})"s, "error: IN: field \"default\": expected text, got true or false"},
      {"default in two cases", R"({"columns": ["A"], "default": "x", "Default": "y", "rows": []})"s, "error: IN: duplicate JSON object key \"Default\" (after \"default\")"},
      {"repeated default, a null one last", R"({"columns": ["A"], "default": "x", "default": null, "rows": []})"s, "error: IN: duplicate JSON object key \"default\" (after \"default\")"},
      {"unknown encoding", R"({"columns": ["A"], "encoding": "latin1", "rows": []})"s, "error: IN: unknown text encoding \"latin1\""},
      {"empty encoding", R"({"columns": ["A"], "encoding": "", "rows": []})"s, "error: IN: unknown text encoding \"\""},
      {"encoding a list", R"({"columns": ["A"], "encoding": ["windows-1252"], "rows": []})"s, "error: IN: field \"encoding\": expected text, got a list"},
      {"encoding a number", R"({"columns": ["A"], "encoding": 1252, "rows": [7]})"s, "error: IN: field \"encoding\": expected text, got a number"},
      {"encoding in two cases", R"({"columns": ["A"], "Encoding": "latin1", "encoding": "WINDOWS-1252", "rows": [{"id": 0, "A": "\u00e9"}]})"s, "error: IN: duplicate JSON object key \"encoding\" (after \"Encoding\")"},
      {"repeated encoding, a null one last", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [{"id": 0, "A": "\u00e9"}], "encoding": null})"s, "error: IN: duplicate JSON object key \"encoding\" (after \"encoding\")"},
      {"default error before encoding error", R"({"columns": ["A"], "encoding": 5, "default": 5, "rows": []})"s, "error: IN: field \"default\": expected text, got a number"},
      {"unknown encoding after default", R"({"columns": ["A"], "encoding": "x", "default": "a\"b", "rows": []})"s, "error: IN: unknown text encoding \"x\""},
      // Windows-1252 text.
      {"encoded default and column", R"({"columns": ["\u00c9"], "default": "\u20ac", "Encoding": "WINDOWS-1252",
          "rows": [{"id": 1, "\u00c9": "caf\u00e9 \u00ff"}, {"id": 0, "\u00c9": "plain"}]})"s, "2DA V2.0\nDEFAULT: \x80\n\xC9\n0\tplain\n1\t\"caf\xE9 \xFF\"\n"},
      {"colour codes in windows-1252", R"({"columns": ["Name"], "encoding": "windows-1252", "rows": [
          {"id": 0, "Name": "<c\u00ff\u0001\u0001>Red</c>"}, {"id": 1, "Name": "<c\u0001\u00ff\u0001>x y</c>"}]})"s, "2DA V2.0\n\nName\n0\t<c\xFF\x01\x01>Red</c>\n1\t\"<c\x01\xFF\x01>x y</c>\"\n"},
      {"colour codes held as UTF-8", R"({"columns": ["Name"], "rows": [{"id": 0, "Name": "<c\u00ff\u0001\u0001>Red</c>"}]})"s, "2DA V2.0\n\nName\n0\t<c\xC3\xBF\x01\x01>Red</c>\n"},
      // The game reads a cell only up to a NUL byte, so a colour code's
      // zero is written 1; a NUL is refused, named where the input holds it.
      {"colour code with a NUL byte", R"({"columns": ["Name"], "encoding": "windows-1252", "rows": [
          {"id": 0, "Name": "ok"}, {"id": 1, "Name": "<c\u00ff\u0000\u0000>Red</c>"}]})"s, "error: IN: rows[1].Name: the text \"<c\xC3\xBF\\x00\\x00>Red</c>\" holds a NUL byte, where the game ends a 2DA cell"},
      {"raw UTF-8 in windows-1252", "{\"columns\": [\"A\", \"B\"], \"encoding\": \"windows-1252\", \"rows\": [{\"id\": 0, \"A\": \"Caf\xC3\xA9\", \"B\": \"\xE2\x82\xAC \xE2\x80\x94\"}]}"s, "2DA V2.0\n\nA\tB\n0\tCaf\xE9\t\"\x80 \x97\"\n"},
      {"raw UTF-8 kept", "{\"columns\": [\"A\"], \"rows\": [{\"id\": 0, \"A\": \"Caf\xC3\xA9 \xF0\x9F\x98\x80\"}]}"s, "2DA V2.0\n\nA\n0\t\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"\n"},
      {"every windows-1252 extra", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [{"id": 0, "A": "\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u017d\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u017e\u0178"}]})"s, "2DA V2.0\n"
          "\n"
          "A\n"
          "0\t\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F\n"},
      {"character beyond the code page", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [
          {"id": 0, "A": "ok"}, {"id": 1, "A": "\u6f22"}]})"s, "error: OUT: row 1 column A: character U+6F22 has no Windows-1252 byte"},
      {"emoji beyond the code page", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [{"id": 0, "A": "\ud83d\ude00"}]})"s, "error: OUT: row 0 column A: character U+1F600 has no Windows-1252 byte"},
      {"lone surrogate", R"({"columns": ["A"], "rows": [{"id": 0, "A": "a\ud800b"}]})"s, "2DA V2.0\n\nA\n0\ta\xEF\xBF\xBD" "b\n"},
      {"lone surrogate in windows-1252", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [{"id": 0, "A": "a\ud800b"}]})"s, "error: OUT: row 0 column A: character U+FFFD has no Windows-1252 byte"},
      {"default beyond the code page", R"({"columns": ["A"], "encoding": "windows-1252", "default": "\u6f22", "rows": []})"s, "error: OUT: 2da default value: character U+6F22 has no Windows-1252 byte"},
      {"column beyond the code page", R"({"columns": ["A", "\u6f22"], "encoding": "windows-1252", "default": "\u6f22", "rows": []})"s, "error: OUT: 2da column \"\xE6\xBC\xA2\": character U+6F22 has no Windows-1252 byte"},
      {"column beyond the code page and a bad row", R"({"columns": ["A", "\u6f22"], "encoding": "windows-1252", "rows": [7]})"s, "error: IN: row 0 must be an object"},
      {"undefined code page byte", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [{"id": 0, "A": "\u0081"}]})"s, "2DA V2.0\n\nA\n0\t\x81\n"},
      {"beyond the code page in a list cell", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [{"id": 0, "A": ["\u6f22"]}]})"s, "error: OUT: row 0 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"beyond the code page in an ignored member", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [{"id": 0, "A": "\u00e9", "B": "\u6f22"}]})"s, "2DA V2.0\n\nA\n0\t\xE9\n"},
      {"encoded rows on lines", "{\"columns\": [\"A\"], \"encoding\": \"windows-1252\", \"rows\": [\n"
                                "{\"id\": 2, \"A\": \"\\u00e9\"},\n{\"id\": 1, \"A\": \"x\"},\n{\"id\": 3, \"A\": \"\\u00e8 y\"}\n]}"s, "2DA V2.0\n\nA\n1\tx\n2\t\xE9\n3\t\"\xE8 y\"\n"},
      {"encoding after the rows", R"({"columns": ["A"], "rows": [{"id": 0, "A": "\u00e9"}], "encoding": "windows-1252"})"s, "2DA V2.0\n\nA\n0\t\xE9\n"},
      // The columns.
      {"no columns", R"({"columns": [], "rows": [{"id": 3, "A": 1}, {"id": 1}]})"s, "2DA V2.0\n\n\n1\n3\n"},
      {"column named id", R"({"columns": ["id", "A"], "rows": [{"id": 3, "A": "x"}, {"A": 1, "id": 1}]})"s, "2DA V2.0\n\nid\tA\n1\t1\t1\n3\t3\tx\n"},
      // The game looks a column up without regard to letter case: a name
      // repeated in any case is refused before the default and the rows.
      {"repeated column", R"({"columns": ["A", "B", "A"], "rows": [{"id": 1, "A": 1}]})"s, "error: IN: columns[2]: repeated 2DA column \"A\" (columns[0] is \"A\"; letter case does not tell columns apart)"},
      {"column repeated in another case", R"({"rows": [], "Columns": ["LABEL", "Name", "label"]})"s, "error: IN: Columns[2]: repeated 2DA column \"label\" (Columns[0] is \"LABEL\"; letter case does not tell columns apart)"},
      {"column repeated in another case past ASCII", R"({"columns": ["\u00c9t\u00e9", "A", "\u00e9T\u00c9"], "rows": []})"s, "error: IN: columns[2]: repeated 2DA column \"\u00e9T\u00c9\" (columns[0] is \"\u00c9t\u00e9\"; letter case does not tell columns apart)"},
      {"columns named id and ID", R"({"columns": ["id", "ID"], "rows": [{"id": 1}]})"s, "error: IN: columns[1]: repeated 2DA column \"ID\" (columns[0] is \"id\"; letter case does not tell columns apart)"},
      {"first repeat named", R"({"columns": ["B", "A", "b", "a"], "rows": []})"s, "error: IN: columns[2]: repeated 2DA column \"b\" (columns[0] is \"B\"; letter case does not tell columns apart)"},
      {"repeated column and a bad default", R"({"columns": ["A", "a"], "default": 5, "rows": []})"s, "error: IN: columns[1]: repeated 2DA column \"a\" (columns[0] is \"A\"; letter case does not tell columns apart)"},
      {"repeated column and a bad row", R"({"rows": [7, {"id": 1, "A": 1, "A": 2}], "columns": ["A", "a"]})"s, "error: IN: columns[1]: repeated 2DA column \"a\" (columns[0] is \"A\"; letter case does not tell columns apart)"},
      {"repeated column name write2DA refuses", R"({"columns": ["A B", "a b"], "rows": []})"s, "error: IN: columns[1]: repeated 2DA column \"a b\" (columns[0] is \"A B\"; letter case does not tell columns apart)"},
      {"repeated column after a column of another kind", R"({"columns": ["A", "A", 1], "rows": []})"s, "error: IN: field \"columns\": expected text, got a number"},
      // An empty name is refused as empty, before any repeat is looked for,
      // named by its place in the input (the output is not at fault).
      {"null column names", R"({"columns": [null, null], "rows": []})"s, "error: IN: columns[0]: 2da column \"\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"empty column names", R"({"columns": ["", ""], "rows": []})"s, "error: IN: columns[0]: 2da column \"\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"empty column name and a repeat", R"({"columns": ["A", "a", ""], "rows": []})"s, "error: IN: columns[2]: 2da column \"\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"column id only", R"({"columns": ["id"], "rows": [{"id": "+4"}, {"id": 2.0}]})"s, "2DA V2.0\n\nid\n2\t2\n4\t4\n"},
      {"column key", R"({"columns": ["key", "A"], "rows": [{"id": 1, "key": "t:a", "A": 1}]})"s, "2DA V2.0\n\nkey\tA\n1\tt:a\t1\n"},
      {"column with a blank", R"({"columns": ["A B"], "rows": []})"s, "error: IN: columns[0]: 2da column \"A B\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"column with a quote", R"({"columns": ["A", "B\"C"], "rows": []})"s, "error: IN: columns[1]: 2da column \"B\\\"C\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"column with a quote and a bad row", R"({"columns": ["A", "B\"C"], "rows": [7]})"s, "error: IN: row 0 must be an object"},
      {"empty column name", R"({"columns": ["A", ""], "rows": []})"s, "error: IN: columns[1]: 2da column \"\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"null column name", R"({"columns": ["A", null], "rows": [{"id": 1, "A": 1}]})"s, "error: IN: columns[1]: 2da column \"\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"column not a text", R"({"columns": ["A", 1], "rows": []})"s, "error: IN: field \"columns\": expected text, got a number"},
      {"column a list", R"({"columns": [["A"]], "rows": []})"s, "error: IN: field \"columns\": expected text, got a list"},
      {"column an object", R"({"columns": [{"A": 1}], "rows": []})"s, "error: IN: field \"columns\": expected text, got an object"},
      {"column a bool", R"({"columns": [true], "rows": []})"s, "error: IN: field \"columns\": expected text, got true or false"},
      {"columns not a list", R"({"columns": "A", "rows": []})"s, "error: IN: field \"columns\": expected a list, got a string"},
      {"columns an object", R"({"columns": {"A": 1}, "rows": []})"s, "error: IN: field \"columns\": expected a list, got an object"},
      {"columns a number", R"({"columns": 3, "rows": [7]})"s, "error: IN: field \"columns\": expected a list, got a number"},
      {"columns a bool", R"({"columns": false, "rows": []})"s, "error: IN: field \"columns\": expected a list, got true or false"},
      {"bad column name and bad row", R"({"columns": ["A B"], "rows": [7]})"s, "error: IN: row 0 must be an object"},
      {"bad column name and bad cell", R"({"columns": ["A", "B C"], "rows": [{"id": 0, "A": "a\"b"}]})"s, "error: IN: columns[1]: 2da column \"B C\" cannot be empty or hold blanks, quotes, tabs or line breaks"},
      {"column order kept", R"({"columns": ["Z", "a", "B", "_"], "rows": [{"id": 0, "_": 1, "B": 2, "a": 3, "Z": 4}]})"s, "2DA V2.0\n\nZ\ta\tB\t_\n0\t4\t3\t2\t1\n"},
      // The rows.
      {"rows null", R"({"columns": ["A"], "rows": null})"s, "2DA V2.0\n\nA\n"},
      {"rows an object", R"({"columns": ["A"], "rows": {"id": 1}})"s, "error: IN: field \"rows\": expected a list, got an object"},
      {"rows a text", R"({"columns": ["A"], "rows": "x"})"s, "error: IN: field \"rows\": expected a list, got a string"},
      {"rows a number", R"({"columns": ["A"], "rows": 1})"s, "error: IN: field \"rows\": expected a list, got a number"},
      {"rows a bool", R"({"columns": ["A"], "rows": true})"s, "error: IN: field \"rows\": expected a list, got true or false"},
      {"empty rows", R"({"columns": ["A"], "rows": []})"s, "2DA V2.0\n\nA\n"},
      {"row null", R"({"columns": ["A"], "rows": [{"id": 1}, null]})"s, "error: IN: row 1 must be an object"},
      {"row a list", R"({"columns": ["A"], "rows": [[1]]})"s, "error: IN: row 0 must be an object"},
      {"row a number", R"({"columns": ["A"], "rows": [{"id": 1}, 7]})"s, "error: IN: row 1 must be an object"},
      {"row a text", R"({"columns": ["A"], "rows": ["x"]})"s, "error: IN: row 0 must be an object"},
      {"row a bool", R"({"columns": ["A"], "rows": [false]})"s, "error: IN: row 0 must be an object"},
      {"empty row", R"({"columns": ["A"], "rows": [{}]})"s, "error: IN: row 0 has no integer id"},
      // Row ids.
      {"ids", R"({"columns": ["A"], "rows": [{"id": "+7", "A": 1}, {"id": 3.0, "A": 2}, {"id": "-2", "A": 3},
          {"id": 1e2, "A": 4}, {"id": -9223372036854775808, "A": 5}, {"id": "0012", "A": 6}, {"id": -0, "A": 7},
          {"id": 1E1, "A": 8}, {"id": 9007199254740992, "A": 9}, {"id": "9223372036854775807", "A": 10}]})"s, "2DA V2.0\n"
          "\n"
          "A\n"
          "-9223372036854775808\t5\n"
          "-2\t3\n"
          "0\t7\n"
          "3\t2\n"
          "7\t1\n"
          "10\t8\n"
          "12\t6\n"
          "100\t4\n"
          "9007199254740992\t9\n"
          "9223372036854775807\t10\n"},
      {"sparse unsorted ids", R"({"columns": ["A"], "rows": [{"id": 900, "A": 1}, {"id": 5}, {"id": -3, "A": 2}, {"id": 16777216}]})"s, "2DA V2.0\n\nA\n-3\t2\n5\t****\n900\t1\n16777216\t****\n"},
      {"no id", R"({"columns": ["A"], "rows": [{"A": 1}]})"s, "error: IN: row 0 has no integer id"},
      // A member named "" is the cell of a column named "", looked up like any other.
      {"no id, a refused cell of the column \"\"", R"({"columns": ["A", ""], "rows": [{"": 1e300}]})"s,
       "error: IN: rows[0].: the number 1e300 is a whole number beyond the range of a 64-bit integer"},
      {"id a fraction", R"({"columns": ["A"], "rows": [{"id": 1.5}]})"s, "error: IN: row 0 has no integer id"},
      {"id a small fraction", R"({"columns": ["A"], "rows": [{"id": 1e-7}]})"s, "error: IN: row 0 has no integer id"},
      {"id null", R"({"columns": ["A"], "rows": [{"id": null}]})"s, "error: IN: row 0 has no integer id"},
      {"id a bool", R"({"columns": ["A"], "rows": [{"id": true}]})"s, "error: IN: row 0 has no integer id"},
      {"id a list", R"({"columns": ["A"], "rows": [{"id": [1]}]})"s, "error: IN: row 0 has no integer id"},
      {"id an object", R"({"columns": ["A"], "rows": [{"id": {"id": 1}}]})"s, "error: IN: row 0 has no integer id"},
      {"id text", R"({"columns": ["A"], "rows": [{"id": "1x"}]})"s, "error: IN: row 0 has no integer id"},
      {"id text with a blank", R"({"columns": ["A"], "rows": [{"id": " 1"}]})"s, "error: IN: row 0 has no integer id"},
      {"id text a fraction", R"({"columns": ["A"], "rows": [{"id": "1.0"}]})"s, "error: IN: row 0 has no integer id"},
      {"id text hexadecimal", R"({"columns": ["A"], "rows": [{"id": "0x10"}]})"s, "error: IN: row 0 has no integer id"},
      {"id text beyond 64 bits", R"({"columns": ["A"], "rows": [{"id": "99999999999999999999"}]})"s, "error: IN: row 0 has no integer id"},
      {"id empty text", R"({"columns": ["A"], "rows": [{"id": ""}]})"s, "error: IN: row 0 has no integer id"},
      {"id out of range", R"({"columns": ["A"], "rows": [{"id": 9223372036854775808}]})"s, "error: IN: row 0 has no integer id"},
      {"id 1e30", R"({"columns": ["A"], "rows": [{"id": 1e30}]})"s, "error: IN: row 0 has no integer id"},
      {"id underflow", R"({"columns": ["A"], "rows": [{"id": 1e-400}]})"s, "2DA V2.0\n\nA\n0\t****\n"},
      {"inexact id", R"({"columns": ["A"], "rows": [{"id": 9007199254740993}]})"s, "error: IN: rows[0].id: the whole number 9007199254740993 has more digits than a 64-bit float holds"},
      {"repeated id", R"({"columns": ["A"], "rows": [{"id": 0}, {"id": 1, "A": 2, "id": 3}, {"id": 1, "A": 4}]})"s, "error: IN: row 1: duplicate JSON object key \"id\""},
      {"repeated id, a bad one first", R"({"columns": ["A"], "rows": [{"id": null, "A": 2, "id": 3}]})"s, "error: IN: row 0: duplicate JSON object key \"id\""},
      {"repeated id through a column named id", R"({"columns": ["id", "A"], "rows": [{"id": 3, "A": 2, "id": 3}]})"s, "error: IN: row 0: duplicate JSON object key \"id\""},
      {"shared id", R"({"columns": ["A"], "rows": [{"id": 1}, {"id": "1"}]})"s, "error: IN: rows 0 and 1 share id 1"},
      {"shared ids, the first repeat named", R"({"columns": ["A"], "rows": [{"id": 5}, {"id": 2}, {"id": 9}, {"id": 2.0}, {"id": 5}]})"s, "error: IN: rows 1 and 3 share id 2"},
      {"shared id before a row without id", R"({"columns": ["A"], "rows": [{"id": 1}, {"id": 1}, {"A": 1}]})"s, "error: IN: rows 0 and 1 share id 1"},
      {"row without id before a shared id", R"({"columns": ["A"], "rows": [{"id": 1}, {"A": 1}, {"id": 1}]})"s, "error: IN: row 1 has no integer id"},
      {"shared id before a bad row", R"({"columns": ["A"], "rows": [{"id": 4}, {"id": 4}, 7]})"s, "error: IN: rows 0 and 1 share id 4"},
      {"row error before a syntax error", R"({"columns": ["A"], "rows": [{"A": 1}, {"id": 2,]})"s, "error: IN: line 1, column 48: invalid character ']' looking for beginning of object key string"},
      // Cells of every kind.
      {"numbers", R"({"columns": ["A", "B", "C", "D", "E", "F", "G"], "rows": [
          {"id": 0, "A": -0, "B": 1.5, "C": 9.2e18, "D": 1e-7, "E": 9007199254740992, "F": 123456789012345, "G": -7},
          {"id": 1, "A": 0.1, "B": -2.50, "C": 1E2, "D": -9223372036854775808, "E": -9.2e18, "F": -0.0, "G": 1e-300},
          {"id": 2, "A": 5e-324, "B": 9223372036854774784.0, "C": -1e-300, "D": 0e5, "E": 1234567890123456, "F": -9007199254740992, "G": 2.5e-5},
          {"id": 3, "A": 1.5e1, "B": 4.5, "C": 1.0, "D": -1.25e2, "E": 3.14159265358979, "F": 0.30000000000000004, "G": 1e15}]})"s, "2DA V2.0\n"
          "\n"
          "A\tB\tC\tD\tE\tF\tG\n"
          "0\t0\t1.5\t9200000000000000000\t0.0000001\t9007199254740992\t123456789012345\t-7\n"
          "1\t0.1\t-2.5\t100\t-9223372036854775808\t-9200000000000000000\t0\t0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001\n"
          "2\t0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000005\t9223372036854774784\t-0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001\t0\t1234567890123456\t-9007199254740992\t0.000025\n"
          "3\t15\t4.5\t1\t-125\t3.14159265358979\t0.30000000000000004\t1000000000000000\n"},
      // A cell whose whole form has more digits than any 64-bit integer is
      // refused, naming its place; an ignored member is no cell.
      {"number 1.5e300", R"({"columns": ["Label"], "rows": [{"id": 0, "Label": 1.5e300}]})"s, "error: IN: rows[0].Label: the number 1.5e300 is a whole number beyond the range of a 64-bit integer"},
      {"number 2 to the 63", R"({"columns": ["A"], "rows": [{"id": 0, "A": 9223372036854775808}]})"s, "error: IN: rows[0].A: the number 9223372036854775808 is a whole number beyond the range of a 64-bit integer"},
      {"negative number beyond 64 bits", R"({"columns": ["A"], "Rows": [{"id": 0, "A": 1}, {"id": 1, "A": -1.8446744073709552e19}]})"s, "error: IN: Rows[1].A: the number -1.8446744073709552e19 is a whole number beyond the range of a 64-bit integer"},
      {"fraction beyond 64 bits", R"({"columns": ["A"], "rows": [{"id": 0, "A": 100000000000000000000000.0}]})"s, "error: IN: rows[0].A: the number 100000000000000000000000.0 is a whole number beyond the range of a 64-bit integer"},
      {"largest float", R"({"columns": ["A"], "rows": [{"id": 0, "A": 1.7976931348623157e308}]})"s, "error: IN: rows[0].A: the number 1.7976931348623157e308 is a whole number beyond the range of a 64-bit integer"},
      {"wide number before a repeated cell", R"({"columns": ["A"], "rows": [{"id": 0, "A": 1e20, "A": 1}]})"s, "error: IN: rows[0].A: the number 1e20 is a whole number beyond the range of a 64-bit integer"},
      {"repeated cell before a wide number", R"({"columns": ["A", "B"], "rows": [{"id": 0, "A": 1, "A": 2, "B": 1e20}]})"s, "error: IN: row 0: duplicate JSON object key \"A\""},
      {"wide number before a row without id", R"({"columns": ["A"], "rows": [{"A": 1e20}]})"s, "error: IN: rows[0].A: the number 1e20 is a whole number beyond the range of a 64-bit integer"},
      {"shared id before a wide number", R"({"columns": ["A"], "rows": [{"id": 1}, {"id": 1}, {"id": 2, "A": 1e20}]})"s, "error: IN: rows 0 and 1 share id 1"},
      {"wide number in an ignored member", R"({"columns": ["A"], "rows": [{"id": 0, "A": [1], "x": 1e300}]})"s, "2DA V2.0\n\nA\n0\t[1]\n"},
      {"inexact whole number", R"({"columns": ["A"], "rows": [{"id": 0, "A": 9007199254740993}]})"s, "error: IN: rows[0].A: the whole number 9007199254740993 has more digits than a 64-bit float holds"},
      // The range is judged by the digits, not by the float they read as:
      // 2^63-1 and -2^63-1 both read as a float of size 2^63.
      {"2 to the 63 less 1", R"({"columns": ["A"], "rows": [{"id": 0, "A": 9223372036854775807}]})"s, "error: IN: rows[0].A: the whole number 9223372036854775807 has more digits than a 64-bit float holds"},
      {"-2 to the 63 less 1", R"({"columns": ["A"], "rows": [{"id": 0, "A": -9223372036854775809}]})"s, "error: IN: rows[0].A: the whole number -9223372036854775809 has more digits than a 64-bit float holds"},
      {"-2 to the 63 by its exponent", R"({"columns": ["A", "B"], "rows": [{"id": 0, "A": -9.223372036854775808e18, "B": -0.9223372036854775808E19}]})"s, "2DA V2.0\n\nA\tB\n0\t-9223372036854775808\t-9223372036854775808\n"},
      {"below -2 to the 63 by its exponent", R"({"columns": ["A"], "rows": [{"id": 0, "A": -9.2233720368547758081e18}]})"s, "error: IN: rows[0].A: the number -9.2233720368547758081e18 has more digits than a 64-bit float holds"},
      {"2 to the 63 by its exponent", R"({"columns": ["A"], "rows": [{"id": 0, "A": 92233720368547758.08e2}]})"s, "error: IN: rows[0].A: the number 92233720368547758.08e2 is a whole number beyond the range of a 64-bit integer"},
      {"number 1e19", R"({"columns": ["A"], "rows": [{"id": 0, "A": 1e19}]})"s, "error: IN: rows[0].A: the number 1e19 is a whole number beyond the range of a 64-bit integer"},
      // A cell whose text would show another value than the number written.
      {"fraction a float changes", R"({"columns": ["A"], "rows": [{"id": 0, "A": 9007199254740993.5}]})"s, "error: IN: rows[0].A: the number 9007199254740993.5 has more digits than a 64-bit float holds"},
      {"fraction below 2 to the 63", R"({"columns": ["A"], "rows": [{"id": 0, "A": 9223372036854775807.5}]})"s, "error: IN: rows[0].A: the number 9223372036854775807.5 has more digits than a 64-bit float holds"},
      {"more digits than a float keeps", R"({"columns": ["A"], "rows": [{"id": 0, "A": 3.14159265358979323846}]})"s, "error: IN: rows[0].A: the number 3.14159265358979323846 has more digits than a 64-bit float holds"},
      {"number too small for a float", R"({"columns": ["A"], "rows": [{"id": 0, "A": 1e-400}]})"s, "error: IN: rows[0].A: the number 1e-400 is out of the range of a 64-bit float"},
      {"bools and nulls", R"({"columns": ["A", "B", "C", "D"], "rows": [{"id": 0, "A": true, "B": false, "C": null}]})"s, "2DA V2.0\n\nA\tB\tC\tD\n0\t1\t0\t****\t****\n"},
      {"texts", R"({"columns": ["A", "B", "C", "D", "E", "F"], "rows": [
          {"id": 0, "A": "****", "B": "", "C": " ", "D": "a b", "E": "\u0001", "F": "\\"},
          {"id": 1, "A": "x/y", "B": "\u00a0", "C": "<&>", "D": "'", "E": "\b\f", "F": "\u2028"}]})"s, "2DA V2.0\n"
          "\n"
          "A\tB\tC\tD\tE\tF\n"
          "0\t****\t****\t\" \"\t\"a b\"\t\x01\t\\\n"
          "1\tx/y\t\xC2\xA0\t<&>\t'\t\x08\x0C\t\xE2\x80\xA8\n"},
      // The game reads a text only up to a NUL byte: a cell or a column name
      // that holds one is refused where the input holds it, a default as
      // write2DA refuses it. A NUL in the id or an ignored member writes
      // none.
      {"text with a NUL byte", R"({"columns": ["A", "B"], "rows": [{"id": 1, "A": "one"}, {"id": 0, "B": "o\u0000ne"}]})"s, "error: IN: rows[1].B: the text \"o\\x00ne\" holds a NUL byte, where the game ends a 2DA cell"},
      {"NUL byte after an unwritable cell", R"({"columns": ["A"], "rows": [{"id": 1, "A": "a\"b"}, {"id": 0, "A": "\u0000"}]})"s, "error: IN: rows[1].A: the text \"\\x00\" holds a NUL byte, where the game ends a 2DA cell"},
      {"NUL byte in the id or an ignored member", R"({"columns": ["A"], "rows": [{"id": 0, "A": "a", "x": "\u0000"}, {"id": "1\u0000"}]})"s, "error: IN: row 1 has no integer id"},
      {"NUL byte in an ignored member", R"({"columns": ["A"], "rows": [{"id": 0, "A": "a", "x": "\u0000"}]})"s, "2DA V2.0\n\nA\n0\ta\n"},
      {"NUL byte in a column name", R"({"columns": ["A", "A\u0000"], "rows": [{"id": 0, "A": "a"}]})"s, "error: IN: columns[1]: the column name \"A\\x00\" holds a NUL byte, where the game ends a 2DA column name"},
      {"NUL byte in a column name before a repeat", R"({"Columns": ["A", "a", "B\u0000"], "rows": []})"s, "error: IN: Columns[2]: the column name \"B\\x00\" holds a NUL byte, where the game ends a 2DA column name"},
      {"NUL byte in the default", R"({"columns": ["A"], "default": "a\u0000", "rows": []})"s, "error: IN: default: 2da default value cannot hold a NUL byte"},
      {"text with a quote", R"({"columns": ["A"], "rows": [{"id": 2, "A": "ok"}, {"id": 1, "A": "say \"hi\""}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"text with a tab", R"({"columns": ["A"], "rows": [{"id": 1, "A": "a\tb"}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"text with a CR", R"({"columns": ["A"], "rows": [{"id": 1, "A": "a\rb"}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"text with a line break", R"({"columns": ["A", "B"], "rows": [{"id": 1, "A": "x", "B": "a\nb"}]})"s, "error: OUT: row 1 column B: 2da cell cannot hold a double quote, tab or line break"},
      {"unwritable cells in two rows", R"({"columns": ["A", "B"], "rows": [{"id": 9, "A": "a\"b"}, {"id": 2, "B": "\t"}]})"s, "error: OUT: row 2 column B: 2da cell cannot hold a double quote, tab or line break"},
      {"unwritable then unencodable", R"({"columns": ["A", "B"], "encoding": "windows-1252", "rows": [{"id": 9, "A": "a\"b"}, {"id": 2, "B": "\u6f22"}]})"s, "error: OUT: row 2 column B: character U+6F22 has no Windows-1252 byte"},
      {"unencodable before unwritable in a row", R"({"columns": ["A", "B"], "encoding": "windows-1252", "rows": [{"id": 1, "A": "\u6f22", "B": "\""}]})"s, "error: OUT: row 1 column A: character U+6F22 has no Windows-1252 byte"},
      {"unwritable before unencodable in a row", R"({"columns": ["A", "B"], "encoding": "windows-1252", "rows": [{"id": 1, "A": "\"", "B": "\u6f22"}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"unwritable cell and a bad row", R"({"columns": ["A"], "rows": [{"id": 1, "A": "\""}, {"x": 1}]})"s, "error: IN: row 1 has no integer id"},
      {"unwritable cell in an ignored member", R"({"columns": ["A"], "rows": [{"id": 1, "A": 1, "B": "\""}]})"s, "2DA V2.0\n\nA\n1\t1\n"},
      {"repeated cell", R"({"columns": ["A"], "rows": [{"id": 1, "A": 2}, {"id": 2, "A": 2, "A": 3}]})"s, "error: IN: row 1: duplicate JSON object key \"A\""},
      {"repeated cell, a bad one first", R"({"columns": ["A"], "rows": [{"id": 2, "A": "a\"b", "A": "ok"}]})"s, "error: IN: row 0: duplicate JSON object key \"A\""},
      {"repeated cell before a row without id", R"({"columns": ["A"], "rows": [{"A": 2, "A": 3}]})"s, "error: IN: row 0: duplicate JSON object key \"A\""},
      {"repeated cells in other cases or members", R"({"columns": ["A"], "rows": [{"id": 1, "A": 2, "a": 3, "x": 1, "x": 2, "key": "k", "key": "l"}]})"s, "2DA V2.0\n\nA\n1\t2\n"},
      {"repeated cell in a later piece", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2},\n{\"id\": 3, \"A\": 1,\n\"A\": 2}\n]}"s, "error: IN: row 2: duplicate JSON object key \"A\""},
      {"repeated cell in rows before the columns", R"({"rows": [{"id": 1, "A": 2, "A": 3}], "columns": ["A"]})"s, "error: IN: row 0: duplicate JSON object key \"A\""},
      {"members in another order per row", R"({"columns": ["A", "B"], "rows": [
          {"A": 1, "B": 2, "id": 1}, {"B": 3, "id": 0, "A": 4}, {"id": 2}, {"x": 1, "A": "a b", "B": "c", "id": 3}]})"s, "2DA V2.0\n\nA\tB\n0\t4\t3\n1\t1\t2\n2\t****\t****\n3\t\"a b\"\tc\n"},
      {"cells holding lists", R"({"columns": ["A", "B"], "rows": [
          {"id": 1, "A": [1, 2.5], "B": {}},
          {"id": 2, "A": [], "B": [1.0, -0, 0.5, 1e-7, true, null]},
          {"id": 3, "A": [[[]], [{}]], "B": [3.14159265358979, -2.5e-3, -9223372036854775808]}]})"s, "2DA V2.0\n"
          "\n"
          "A\tB\n"
          "1\t[1,2.5]\t{}\n"
          "2\t[]\t[1,-0,0.5,1e-7,true,null]\n"
          "3\t[[[]],[{}]]\t[3.14159265358979,-0.0025,-9223372036854776000]\n"},
      {"cell holding an object", R"({"columns": ["A"], "rows": [{"id": 1, "A": {"k": 1, "k": 2}}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"list cell with texts", R"({"columns": ["A"], "rows": [{"id": 1, "A": [1, "x y", "<&>", "\u00e9"]}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"list cell with a quote", R"({"columns": ["A"], "rows": [{"id": 1, "A": ["a\"b"]}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"list cell with a tab", R"({"columns": ["A"], "rows": [{"id": 1, "A": ["a\tb"]}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"list cell with a line break", R"({"columns": ["A"], "rows": [{"id": 1, "A": {"k": "a\nb"}}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"list cells in windows-1252", R"({"columns": ["A"], "encoding": "windows-1252", "rows": [{"id": 1, "A": ["\u00e9 x", {"\u00ff": 1}]}]})"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"list cell with a number beyond range", R"({"columns": ["A"], "rows": [{"id": 1, "A": [1e400]}]})"s, "error: IN: rows[0].A[0]: the number 1e400 is out of the range of a 64-bit float"},
      // A number inside a list or object cell passes the rule of every cell
      // number, and a text there that holds a NUL is refused as a cell text.
      {"list cell with a whole number beyond 64 bits", R"({"columns": ["A", "KeyAbility"], "rows": [{"id": 1, "A": [1], "KeyAbility": [1, 1e19]}]})"s, "error: IN: rows[0].KeyAbility[1]: the number 1e19 is a whole number beyond the range of a 64-bit integer"},
      {"object cell with a number a float changes", R"({"columns": ["A"], "rows": [{"id": 1, "A": {"k": [0, {"j": 9007199254740993.5}]}}]})"s, "error: IN: rows[0].A.k[1].j: the number 9007199254740993.5 has more digits than a 64-bit float holds"},
      {"list cell with a NUL", R"({"columns": ["A"], "rows": [{"id": 1, "A": [["x"], "o\u0000ne"]}]})"s, "error: IN: rows[0].A[1]: the text \"o\\x00ne\" holds a NUL byte, where the game ends a 2DA cell"},
      // Read in pieces: a piece starts at a brace opening a line after a
      // comma, a guess that counts only when the piece before ends there.
      {"rows on lines", "{\"columns\": [\"A\", \"B\"],\n\"rows\": [\n{\"id\": 1, \"A\": \"x y\"},\n"
                        "{\"id\": 2, \"B\": 7},\n  {\"id\": 3},\n\t{\"id\": 4, \"A\": null}\n],\n\"tail\": 1}\n"s, "2DA V2.0\n\nA\tB\n1\t\"x y\"\t****\n2\t****\t7\n3\t****\t****\n4\t****\t****\n"},
      {"rows on lines out of order", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 9, \"A\": 1},\n{\"id\": 2, \"A\": 2},\n"
                                     "{\"id\": 5, \"A\": 3},\n{\"id\": -1, \"A\": 4}\n]}"s, "2DA V2.0\n\nA\n-1\t4\n2\t2\n5\t3\n9\t1\n"},
      {"shared id in another piece", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1, \"A\": 1},\n{\"id\": 2},\n"
                                     "{\"id\": 1, \"A\": 3}\n]}"s, "error: IN: rows 0 and 2 share id 1"},
      {"bad row in a later piece", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2},\n{\"A\": 3}\n]}"s, "error: IN: row 2 has no integer id"},
      {"shared id and a bad row in later pieces", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2},\n{\"id\": 2},\n{\"A\": 3},\n{\"id\": 1}\n]}"s, "error: IN: rows 1 and 2 share id 2"},
      {"unwritable cells in pieces", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 7, \"A\": \"\\\"\"},\n{\"id\": 2},\n{\"id\": 3, \"A\": \"\\t\"}\n]}"s, "error: OUT: row 3 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"syntax error in a later piece", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2},\n{\"id\": 3,}\n]}"s, "error: IN: line 4, column 10: invalid character '}' looking for beginning of object key string"},
      {"syntax error after the rows", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2}\n],\n}"s, "error: IN: line 5, column 1: invalid character '}' looking for beginning of object key string"},
      {"objects on lines inside rows", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1, \"x\": [\n{\"a\": 1},\n"
                                       "{\"b\": [2,\n{\"c\": 3}]}\n], \"A\": 1},\n{\"id\": 2, \"A\": 2},\n"
                                       "{\"id\": 3, \"y\": {\"k\": 1,\n\"z\": [0,\n{}]}, \"A\": 3}\n],\n"
                                       "\"after\": [0,\n{\"id\": 4},\n{\"id\": 5}]}"s, "2DA V2.0\n\nA\n1\t1\n2\t2\n3\t3\n"},
      {"list cells on lines", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1, \"A\": [0,\n{\"id\": 2}]},\n{\"id\": 3, \"A\": {\"a\": [1,\n{}]}}\n]}"s, "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"rows list inside a row list", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1, \"A\": [0,\n{\"id\": 2}]},\n{\"id\": 3}\n]}"s,
       "error: OUT: row 1 column A: 2da cell cannot hold a double quote, tab or line break"},
      {"empty rows on lines", "{\"columns\": [\"A\"],\n\"rows\": [\n]\n}"s, "2DA V2.0\n\nA\n"},
      {"a trailing comma in the rows", "{\"columns\": [\"A\"], \"rows\": [\n{\"id\": 1},\n{\"id\": 2},\n]}"s, "error: IN: line 4, column 1: invalid character ']' looking for beginning of value"},
      {"rows on lines before columns", "{\"rows\": [\n{\"id\": 2, \"A\": 1},\n{\"id\": 1, \"A\": 2}\n],\n\"columns\": [\"A\"]}"s, "2DA V2.0\n\nA\n1\t2\n2\t1\n"},
      {"CRLF lines", "{\r\n  \"columns\": [\"A\"],\r\n  \"rows\": [\r\n    {\"id\": 1, \"A\": 1},\r\n    {\"id\": 0, \"A\": 2}\r\n  ]\r\n}\r\n"s, "2DA V2.0\n\nA\n0\t2\n1\t1\n"},
  };
  // The vector is built on the first call and lives until the program ends, so the reference stays
  // good for the caller's loop. Some entries are halves of a pair and say little alone. As a cell
  // 1e-400 is refused because its text would show 0, but as an id it is read as 0 and accepted.
  // The text "9223372036854775807" is a good id, though the same digits as a number in a cell are
  // refused. A NUL refuses a cell but not a member that no column names. Change one half only with
  // the other in view.
  return cases;
}

// The outcome of json-to-2da of `json`: the output file's bytes, or the
// message with the input and output paths written IN and OUT.
std::string convertOutcome(TempDir& dir, const std::string& json, size_t chunk) {
  // The input goes to the same file name in each run and replaces the one before it. Its bytes
  // must reach the file unchanged, because messages point into them. In "windows-1252 bytes in the
  // file" 47 bytes stand before the E9, which gives "offset 47", counted from zero; lines and
  // columns are counted from one, so the x of "trailing text", with 16 characters before it, is at
  // column 17. An added byte order mark or a translated line end would shift these places, and the
  // byte order mark is itself refused, as its own entry shows.
  const std::string in = dir.Write("in.json", json);
  // This only forms the path; the file there is the one an earlier run may have left, and the next
  // statement deletes it before the conversion starts. Without that, a conversion that reported
  // success but wrote nothing would be compared with the previous output. This could go unnoticed,
  // since the same document runs four times in a row with the same expected bytes, and neighbours
  // such as "null document" and "null document padded" expect the same table too. The result of
  // the deletion is dropped because on the first run there is nothing to delete.
  const std::string out = dir("out.2da");
  (void)base::RemoveAll(out);
  // The path in a message tells which half of the work refused the document. What is wrong with
  // the JSON, its members, rows or ids names the input; a cell that cannot be written or encoded
  // names the output. The numbering changes with it. In "row 1 has no integer id" the 1 is the
  // row's place in the list, counted from zero, but in "unwritable cells in two rows" the rows
  // have the ids 9 and 2, and the message "row 2 column B" names the id. It is the row with the
  // lower id, though it stands second in the input.
  auto st = convertJSONTo2DA(in, out, chunk);
  // On success the file itself is the outcome: the header, the default line, the column line, then
  // the rows by ascending id, with line feeds even when the input has CR LF. The default line is
  // empty without a default, "DEFAULT:" for an empty one. With no columns the column line is empty
  // too, which is why a null document gives the header and two empty lines. A cell that is absent,
  // null or empty is written as ****. A plain cell 1e-7 is written 0.0000001, but inside a list
  // cell it stays 1e-7, as the list is written as JSON.
  if (st) return Slurp(out);
  // The message is copied because the paths in it are about to be replaced; the rest of the
  // wording stays and is compared as it is. Texts quoted from the document arrive already escaped:
  // a NUL is shown as the four characters \x00 and a quote with a backslash before it, so the
  // expected literals spell them with a doubled backslash. Letters beyond ASCII are not escaped,
  // and ÿ appears in a message as its two UTF-8 bytes C3 BF.
  std::string text = st.error().text();
  // The temporary directory can have another name in each run, so its paths cannot stand in the
  // table, and the fixed words take their place. Both elements of the list must have the same type
  // for the loop to compile. They do, because std::pair turns the literals "OUT" and "IN" into
  // plain character pointers; as arrays of 4 and 3 characters they would be two different types.
  // The words also keep what the table needs to know, namely whether the message blames the input
  // or the output.
  for (const auto& [path, word] : {std::pair{out, "OUT"}, std::pair{in, "IN"}}) {
    // Each pass searches from the start and replaces one occurrence, so a path named twice in a
    // message is replaced twice. The loop ends because the words IN and OUT do not contain a path,
    // so each replacement leaves one occurrence fewer. That needs a path that is not empty, since
    // an empty one would be found at position 0 again and again. With the path /t/in.json and the
    // message "/t/in.json: row 0 must be an object", the 10 characters at position 0 become IN,
    // and the next search finds nothing.
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), word);
  }
  // The prefix puts failures and tables into one string type, so an entry needs no separate field
  // to say which of the two it expects, and a conversion that fails where a table is expected
  // shows its message in the test output. A failed run is judged by its message alone; whatever
  // may stand at the output path is not read and is deleted when the next run begins. An expected
  // message therefore begins with "error: ", then IN or OUT, as in "error: IN: row 0 must be an
  // object".
  return "error: " + text;
}

TEST(ConvertJSONTo2DA, OddDocumentsGiveTheirPinnedOutcome) {
  // One directory serves the whole test and is passed to convertOutcome by reference, so the input
  // and output files have the same two paths in each run. This works because the runs follow one
  // another: each writes its input anew and deletes the old output first. Runs side by side would
  // overwrite each other's files, and each would then need a directory of its own. The directory
  // has to outlive the loops, which it does by being declared before them.
  TempDir dir;
  // No entry depends on the one before it, so they can be moved or added in any order. Among them
  // two rules on letter case are easily confused. The members of the document are found in any
  // case, so "Columns" and "columns" together are a repeat and refused. The cells of a row are
  // matched exactly: with the column A, a member "a" is ignored and is no repeat of "A". Members
  // no column names may repeat within a row, as "x" and "key" do, but "note" repeated in the
  // document is refused.
  for (const PinCase& c : pinCases()) {
    // The first size is the converter's own constant; the others force cuts that such short
    // documents might otherwise not see. In "rows on lines" the first row takes 23 bytes with its
    // comma and line break, so 24 is about one row, 200 spans several, and 1 is smaller than any
    // row. In "objects on lines inside rows" some braces that open a line after a comma belong to
    // a list inside a row, so a cut tried there must be dropped, or the table would have more than
    // its three rows. The sizes are spelled size_t{...} because the list needs a single type.
    for (size_t chunk : {kConvertChunkBytes, size_t{1}, size_t{24}, size_t{200}}) {
      // The comparison is by length and bytes, so NULs, code page bytes and a missing last line
      // break count. A difference does not stop the loops, and one run of the test lists each
      // entry and size that differs. The pattern helps to find the cause: an entry that differs at
      // one or two sizes points to the cutting and joining of pieces, while one that differs at
      // the four sizes alike points to a rule for members, cells or messages. The outcome of the
      // run comes first, the pinned text second.
      EXPECT_EQ(convertOutcome(dir, c.json, chunk), c.want) << c.name << " in pieces of " << chunk;
    }
  }
}

}  // namespace
}  // namespace kilncraft::topdata
