// json-to-2da: a canonical rows document read without a tree, its rows in
// pieces on several threads, straight into the row lines of the 2DA text.
//
// The document is taken as the topdata file decoding and write2DA take it:
// member names without regard to case, row members by exact name, every
// check in the order they make them. A document the file decoding refuses
// (syntax, bytes that are not UTF-8, numbers a float cannot hold, nesting
// deeper than a topdata file may) gets that decoding's message; every
// refusal of the document names the input first, a syntax error with its
// line and column ("in.json: line 2, column 11: invalid character ..."),
// a member of the wrong type by its field. Where the
// decoding would keep the last of repeated members and lose the first (a
// member of the document, a cell or the id of a row), the document is
// refused, as the topdata validation refuses it; so is a cell number (as
// it is or inside a list or object cell) that the cell would show as
// another value (base::JudgeNumberText), a cell text (there too) or a
// column name that holds a NUL byte (the game reads either only up to it),
// and a column name that repeats another in any letter case.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/windows1252.hpp"
#include "base/workpool.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
#include "topdata/convert/internal/table_files.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/value.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::topdata {

namespace {
namespace jsonrows {

constexpr std::string_view kNullCell = "****";
// Nesting as deep as a topdata file may hold: the document object is the
// first level, the rows list the second.
constexpr size_t kMemberDepth = yamlio::kMaxNestingDepth - 1;
constexpr size_t kRowDepth = yamlio::kMaxNestingDepth - 2;

// A JSON number that is a plain integer literal of at most 15 digits: a
// float64 holds it exactly, so its 2DA text is the literal itself.
bool shortIntegerLiteral(std::string_view lit) {
  const size_t digits = lit.size() - (lit.front() == '-' ? 1 : 0);
  if (digits == 0 || digits > 15) return false;
  for (size_t i = lit.size() - digits; i < lit.size(); ++i) {
    if (lit[i] < '0' || lit[i] > '9') return false;
  }
  return true;
}

// What the file decoding makes of a number literal it does not hold: a
// whole number whose digits a float would change is refused wherever it
// stands (`inexact`); one beyond the float range only where it stays in
// the document, not where a repeated member replaces it (`outOfRange`).
void noteUnheldNumber(std::string_view lit, bool& inexact, bool& outOfRange) {
  (std::isfinite(jsonio::NumberValue(lit)) ? inexact : outOfRange) = true;
}

using jsonio::detail::SkipSpace;

// The kind word (jsonio::KindWord's) of the value at s[i], whose syntax has
// been read.
std::string_view kindAt(std::string_view s, size_t i) {
  i = SkipSpace(s, i);
  if (i >= s.size()) return "null";
  switch (s[i]) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

// A document held as pieces of text it owns, in order: written out without
// first being copied into one buffer.
struct pieceDocument {
  std::deque<std::string> parts;         // the text; never moved once a piece points into it
  std::vector<std::string_view> pieces;  // views into parts
};

// Any value read only for its syntax and the numbers in it.
struct valueSkipper {
  bool inexact = false, outOfRange = false;  // see noteUnheldNumber
  void BeginArray() {}
  void BeginObject() {}
  void EndArray() {}
  void EndObject() {}
  void Key(std::string_view) {}
  void String(std::string_view) {}
  void Number(std::string_view lit) {
    if (!shortIntegerLiteral(lit) && !jsonNumberHeld(lit)) noteUnheldNumber(lit, inexact, outOfRange);
  }
  void Bool(bool) {}
  void Null() {}
};

// A text value (a member name, "default", "encoding"): its text.
struct textValue : valueSkipper {
  std::string text;
  void String(std::string_view s) { text.assign(s); }
};

// The value of "columns": the names, or the kind of the first item that is
// neither a text nor null (a null item is the name "").
struct columnsCollector : valueSkipper {
  size_t depth = 0;
  std::string_view badItem;
  std::vector<std::string> names;

  void item(std::string_view kind) {
    if (depth == 1 && badItem.empty()) badItem = kind;
  }
  void BeginArray() {
    item("array");
    ++depth;
  }
  void BeginObject() {
    item("object");
    ++depth;
  }
  void EndArray() { --depth; }
  void EndObject() { --depth; }
  void String(std::string_view s) {
    if (depth == 1 && badItem.empty()) names.emplace_back(s);
  }
  void Number(std::string_view lit) {
    valueSkipper::Number(lit);
    item("number");
  }
  void Bool(bool) { item("bool"); }
  void Null() {
    if (depth == 1 && badItem.empty()) names.emplace_back();
  }
};

// The columns as the row lines take them: a cell per distinct name, and per
// column its cell or -1 for the id.
struct rowColumns {
  struct nameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> names;
  std::unordered_map<std::string, int, nameHash, std::equal_to<>> slotOf;
  std::vector<int> slots;
  std::vector<size_t> firstColumn;  // per cell: the first column that shows it
  size_t cells = 0;

  explicit rowColumns(std::vector<std::string> columnNames = {}) : names(std::move(columnNames)) {
    for (size_t k = 0; k < names.size(); ++k) {
      if (names[k] == "id") {
        slots.push_back(-1);  // a column named "id" shows the row id
        continue;
      }
      auto [it, fresh] = slotOf.try_emplace(names[k], static_cast<int>(cells));
      if (fresh) {
        ++cells;
        firstColumn.push_back(k);
      }
      slots.push_back(it->second);
    }
  }
};

// Why a row list gives no table: a row that is not an object, holds a
// cell or its id twice (`repeated`), holds a number a cell would show as
// another value (`number`, base::JudgeNumberText) or a text with a NUL byte
// (`nulText`) in a cell, as it is or inside a list or object cell, or has
// no integer id; or (`decode`) what the file decoding refuses.
struct rowFault {
  enum kind { none, notObject, repeated, number, nulText, noID, decode } what = none;
  size_t row = 0;       // the row's place in the list
  std::string member;   // repeated: the member's name; number, nulText: its path in the row ("A", "A[0]")
  std::string written;  // number: the number as written; nulText: the text
  base::NumberLoss loss = base::NumberLoss::None;  // number
};

// A row member that names no column (nor the id or key): its name and the
// first row, counted in the list, that holds it.
struct unnamedMember {
  std::string name;
  size_t row = 0;
};
// How many such members json-to-2da names; one more tells that there are more.
constexpr size_t kListedUnnamed = 10;


// Builds the 2DA lines of canonical rows from the events of the row objects
// (one ReadValueAt per row), as write2DA writes them. It stops at the first
// row the table cannot take (see rowFault); a cell write2DA refuses is noted
// and written all the same (the table is then refused as a whole).
class rowLineBuilder {
 public:
  struct line {
    int64_t id;
    size_t start, end;  // in Body()
  };
  // A cell write2DA refuses: the row's line, and the cell.
  struct refusedCell {
    size_t line;
    size_t slot;
  };

  explicit rowLineBuilder(const rowColumns& columns) : columns_(columns), cells_(columns.cells) {}

  bool Stopped() const { return fault_.what != rowFault::none; }
  // Whether a number beyond the float range was read (see noteUnheldNumber).
  bool OutOfRange() const { return outOfRange_; }
  // The row it stopped at, its place counted in this builder's rows.
  const rowFault& Fault() const { return fault_; }
  // The first members that name no column, in the order met, each with the
  // first row (counted in this builder's rows) that holds it; at most
  // kListedUnnamed + 1.
  const std::vector<unnamedMember>& Unnamed() const { return unnamed_; }

  void BeginObject() { open(true); }
  void BeginArray() { open(false); }
  void EndObject() { close(true); }
  void EndArray() { close(false); }

  void Key(std::string_view key) {
    if (Stopped() || skipFrom_ != 0) return;
    if (!capture_.empty()) {
      captureKey(key);
      return;
    }
    // Rows mostly list their members in one order: the member at this
    // place in the last row is the first guess.
    const size_t at = memberAt_++;
    if (at >= expected_.size()) expected_.emplace_back();
    expectedMember& e = expected_[at];
    if (!e.looked || e.name != key) {
      e.name.assign(key);
      e.looked = true;
      auto it = columns_.slotOf.find(key);
      e.slot = key == "id" ? -1 : it == columns_.slotOf.end() ? kIgnored : it->second;
      // A member's first row is always one where the guess was wrong.
      if (e.slot == kIgnored && key != "key") noteUnnamed(key);
    }
    member_ = e.slot;
    if (member_ == -1) {
      if (id_.seen) return stop(rowFault::repeated, key);
      id_.seen = true;
      id_.kind = scalarKind::None;
    } else if (member_ >= 0) {
      size_t& row = cells_[static_cast<size_t>(member_)].row;
      if (row == rowNumber_) return stop(rowFault::repeated, key);
      row = rowNumber_;
    }
  }

  void String(std::string_view s) {
    if (Stopped()) return;
    if (!capture_.empty()) {
      captureItem();
      if (base::HasNUL(s)) return stopAtNULText(s, capturedPath());
      jsonio::AppendString(json_, s);
      return;
    }
    if (!scalarDue()) return;
    if (member_ == -1) {
      id_.kind = scalarKind::Text;
      id_.text.assign(s);
      return;
    }
    if (base::HasNUL(s)) return stopAtNULText(s, expected_[memberAt_ - 1].name);
    beginCell();
    endCell(append2DATextCell(cellText_, s));
  }

  void Number(std::string_view lit) {
    if (Stopped()) return;
    const bool shortInteger = shortIntegerLiteral(lit);
    if (!shortInteger && !jsonNumberHeld(lit)) {
      bool inexact = false;
      noteUnheldNumber(lit, inexact, outOfRange_);
      if (inexact) {
        stop(rowFault::decode);
        return;
      }
    }
    if (!capture_.empty()) {
      captureItem();
      if (!shortInteger && refusedNumber(lit, jsonio::NumberValue(lit), capturedPath())) return;
      json_ += lit;
      return;
    }
    if (!scalarDue()) return;
    if (member_ == -1) {
      id_.kind = scalarKind::Number;
      id_.text.assign(lit);
      return;
    }
    if (shortInteger) {
      beginCell();
      cellText_.append(lit == "-0" ? std::string_view("0") : lit);
      endCell(true);
      return;
    }
    const double d = jsonio::NumberValue(lit);
    if (refusedNumber(lit, d, expected_[memberAt_ - 1].name)) return;
    beginCell();
    endCell(append2DACell(cellText_, Value(d)));
  }

  void Bool(bool b) { literal(b ? "1" : "0", b ? "true" : "false"); }
  void Null() { literal(kNullCell, "null"); }

  // Makes room at once for the rows of `pieceBytes` of JSON like those
  // read so far from `readBytes` of it, so that the text does not grow by
  // doubling (which touches twice the memory).
  void Expect(size_t pieceBytes, size_t readBytes) {
    if (readBytes == 0 || lines_.empty()) return;
    const double scale = 1.1 * static_cast<double>(pieceBytes) / static_cast<double>(readBytes);
    body_.reserve(static_cast<size_t>(scale * static_cast<double>(body_.size())) + 64);
    lines_.reserve(static_cast<size_t>(scale * static_cast<double>(lines_.size())) + 1);
  }

  // The row lines in document order, one after another.
  std::string TakeBody() { return std::move(body_); }
  const std::vector<line>& Lines() const { return lines_; }
  const std::vector<refusedCell>& Refused() const { return refused_; }

 private:
  static constexpr int kIgnored = -2;
  enum class scalarKind { None, Number, Text, Other };
  struct cell {
    size_t row = SIZE_MAX;  // the row that last set it
    size_t start = 0, end = 0;
    bool refused = false;  // write2DA refuses its text
  };
  struct expectedMember {
    std::string name;
    int slot = kIgnored;
    bool looked = false;  // `slot` is that of `name` (a fresh guess is of no name, not of "")
  };
  // An open container of a cell's value: whether it is an object, whether
  // nothing has been written into it yet, and its item read last (a list's
  // count of items, an object's member name).
  struct capturing {
    bool object;
    bool empty = true;
    size_t items = 0;
    std::string key;
  };

  void stop(rowFault::kind what, std::string_view member = {}) {
    fault_ = {what, lines_.size(), std::string(member), {}, {}};
  }

  // Stops at a cell text `s` holding a NUL byte; `at` is its path in the row.
  void stopAtNULText(std::string_view s, std::string_view at) {
    stop(rowFault::nulText, at);
    fault_.written.assign(s);
  }

  // Stops at a number of a cell that the cell would show as another value
  // (the float range's own bounds are the file decoding's to refuse); `at`
  // is its path in the row.
  bool refusedNumber(std::string_view lit, double d, std::string_view at) {
    if (!std::isfinite(d)) return false;
    const base::NumberLoss loss = base::JudgeNumberText(lit, d);
    if (loss == base::NumberLoss::None) return false;
    stop(rowFault::number, at);
    fault_.written.assign(lit);
    fault_.loss = loss;
    return true;
  }

  // The path in the row of the value due inside a cell's container
  // ("KeyAbility[0]", "A.b"), once captureItem or captureKey has placed it.
  std::string capturedPath() const {
    std::string at = expected_[memberAt_ - 1].name;
    for (const capturing& c : capture_) {
      if (c.object) {
        at += '.';
        at += c.key;
      } else {
        at += base::Sprintf("[%d]", c.items - 1);
      }
    }
    return at;
  }

  void noteUnnamed(std::string_view key) {
    if (unnamed_.size() > kListedUnnamed) return;
    for (const unnamedMember& m : unnamed_) {
      if (m.name == key) return;
    }
    unnamed_.push_back({std::string(key), lines_.size()});
  }

  // The row object opens at depth 1; a container in a member no column
  // names, or in the id, is passed over; one in a cell is that cell's value,
  // written as its compact JSON text.
  void open(bool object) {
    ++depth_;
    if (Stopped() || skipFrom_ != 0) return;
    if (!capture_.empty()) {
      captureItem();
      json_ += object ? '{' : '[';
      capture_.push_back({object});
      return;
    }
    if (depth_ == 1) {
      if (!object) {
        stop(rowFault::notObject);
        return;
      }
      ++rowNumber_;
      memberAt_ = 0;
      id_.seen = false;
      id_.kind = scalarKind::None;
      cellText_.clear();
      return;
    }
    if (member_ == kIgnored || member_ == -1) {
      if (member_ == -1) id_.kind = scalarKind::Other;
      skipFrom_ = depth_;
      return;
    }
    json_.assign(1, object ? '{' : '[');
    capture_.push_back({object});
  }

  void close(bool object) {
    const size_t closing = depth_--;
    if (Stopped()) return;
    if (skipFrom_ != 0) {
      if (closing == skipFrom_) skipFrom_ = 0;
      return;
    }
    if (!capture_.empty()) {
      json_ += object ? '}' : ']';
      capture_.pop_back();
      if (capture_.empty()) finishCapturedCell();
      return;
    }
    if (closing == 1) finishRow();
  }

  // Before a value inside a cell's container: the comma after the item
  // before it (in an object the member name has written it).
  void captureItem() {
    capturing& c = capture_.back();
    if (!c.object && !c.empty) json_ += ',';
    c.empty = false;
    if (!c.object) ++c.items;
  }
  void captureKey(std::string_view key) {
    capturing& c = capture_.back();
    if (!c.empty) json_ += ',';
    c.empty = false;
    c.key.assign(key);
    jsonio::AppendString(json_, key);
    json_ += ':';
  }

  // The cell whose container just closed: its text as write2DA writes the
  // value the file decoding reads. A number beyond the float range left in
  // it refuses the document unless a repeated member replaces the cell.
  void finishCapturedCell() {
    auto value = parseJSONValue(json_);
    beginCell();
    if (!value) {
      outOfRange_ = true;
      cellText_ += kNullCell;
    }
    endCell(!value || append2DACell(cellText_, *value));
  }

  // A scalar is due to be read: an id or a cell.
  bool scalarDue() {
    if (skipFrom_ != 0) return false;
    if (depth_ == 0) {
      stop(rowFault::notObject);
      return false;
    }
    return depth_ == 1 && member_ != kIgnored;
  }

  void literal(std::string_view text, std::string_view json) {
    if (Stopped()) return;
    if (!capture_.empty()) {
      captureItem();
      json_ += json;
      return;
    }
    if (!scalarDue()) return;
    if (member_ == -1) {
      id_.kind = scalarKind::Other;  // neither number nor text
      return;
    }
    beginCell();
    cellText_.append(text);
    endCell(true);
  }

  void beginCell() { cells_[static_cast<size_t>(member_)].start = cellText_.size(); }
  void endCell(bool writable) {
    cell& c = cells_[static_cast<size_t>(member_)];
    c.end = cellText_.size();
    c.refused = !writable;
    rowRefused_ = rowRefused_ || !writable;
  }

  void finishRow() {
    int64_t id = 0;
    if (!rowID(id)) {
      stop(rowFault::noID);
      return;
    }
    line l{id, body_.size(), 0};
    char idText[24];
    const auto idEnd = std::to_chars(idText, idText + sizeof idText, id).ptr;
    body_.append(idText, idEnd);
    for (const int slot : columns_.slots) {
      body_ += '\t';
      if (slot < 0) {
        body_.append(idText, idEnd);
        continue;
      }
      const cell& c = cells_[static_cast<size_t>(slot)];
      if (c.row == rowNumber_) {
        body_.append(cellText_, c.start, c.end - c.start);
      } else {
        body_ += kNullCell;
      }
    }
    body_ += '\n';
    l.end = body_.size();
    if (rowRefused_) {
      // Only the cells the row holds in the end count.
      for (size_t slot = 0; slot < cells_.size(); ++slot) {
        if (cells_[slot].row == rowNumber_ && cells_[slot].refused) refused_.push_back({lines_.size(), slot});
      }
      rowRefused_ = false;
    }
    lines_.push_back(l);
  }

  // The row's id as the table takes it: a whole number within the int64
  // range, or a decimal text.
  bool rowID(int64_t& id) const {
    if (!id_.seen) return false;
    const std::string_view t = id_.text;
    if (id_.kind == scalarKind::Text) return base::ScanInt(t, 10, 64, id) == base::NumFault::None;
    if (id_.kind != scalarKind::Number) return false;
    const double d = jsonio::NumberValue(t);
    if (d != std::trunc(d)) return false;
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    id = static_cast<int64_t>(d);
    return true;
  }

  const rowColumns& columns_;
  rowFault fault_;
  bool outOfRange_ = false;
  size_t depth_ = 0;
  size_t skipFrom_ = 0;  // the depth of the container being passed over, or 0

  // The row being read.
  size_t rowNumber_ = 0;
  int member_ = kIgnored;  // the member whose value is due: a cell, -1 the id
  size_t memberAt_ = 0;    // its place in the row
  std::vector<expectedMember> expected_;
  struct {
    bool seen = false;
    scalarKind kind = scalarKind::None;
    std::string text;
  } id_;
  std::vector<cell> cells_;
  std::string cellText_;  // the cell texts of the row
  bool rowRefused_ = false;
  std::vector<capturing> capture_;  // the open containers of a cell's value
  std::string json_;                // that value's JSON text

  std::string body_;
  std::vector<line> lines_;
  std::vector<refusedCell> refused_;
  std::vector<unnamedMember> unnamed_;
};

// The rows of one piece of the "rows" list, read from `start` (a row's
// first byte, if the guess was right) until the row list ends, a row stops
// the reading, or the reading stands exactly at the start of a later piece.
struct rowsPiece {
  std::optional<rowLineBuilder> rows;
  bool failed = false;     // not JSON from there on (a wrong guess, or a syntax error)
  size_t next = SIZE_MAX;  // the piece it stopped at, or SIZE_MAX at the list's end
  size_t listEnd = 0;      // the closing bracket, when the list ended
};

void readRowsPiece(std::string_view s, const std::vector<size_t>& starts, size_t k, rowsPiece& piece) {
  rowLineBuilder& rows = *piece.rows;
  size_t pos = starts[k];
  size_t later = k + 1;
  bool first = true;
  while (true) {
    size_t end = 0;
    if (!jsonio::ReadValueAt(s, pos, rows, end, kRowDepth)) {
      piece.failed = true;
      return;
    }
    if (rows.Stopped()) return;
    if (first) {
      const size_t pieceEnd = k + 1 < starts.size() ? starts[k + 1] : s.size();
      rows.Expect(pieceEnd - starts[k], end - starts[k]);
      first = false;
    }
    pos = SkipSpace(s, end);
    if (pos < s.size() && s[pos] == ']') {
      piece.listEnd = pos;
      return;
    }
    if (pos >= s.size() || s[pos] != ',') {
      piece.failed = true;
      return;
    }
    pos = SkipSpace(s, pos + 1);
    while (later < starts.size() && starts[later] < pos) ++later;
    if (later < starts.size() && starts[later] == pos) {
      piece.next = later;
      return;
    }
  }
}

// Where the pieces of a row list from `first` (its first row) on may
// start: a brace that opens a line after one ending in a comma, about every
// `chunkBytes`. Only a guess: a piece counts once the one before it has
// ended exactly there.
std::vector<size_t> rowPieceStarts(std::string_view s, size_t first, size_t chunkBytes) {
  std::vector<size_t> starts{first};
  size_t at = first + std::max<size_t>(chunkBytes, 1);
  while (at < s.size()) {
    const void* nl = std::memchr(s.data() + at, '\n', s.size() - at);
    if (!nl) break;
    const size_t lf = static_cast<size_t>(static_cast<const char*>(nl) - s.data());
    const size_t brace = SkipSpace(s, lf + 1);
    size_t before = lf;
    while (before > first && (s[before - 1] == ' ' || s[before - 1] == '\t' || s[before - 1] == '\r')) --before;
    if (brace < s.size() && s[brace] == '{' && before > first && s[before - 1] == ',') {
      starts.push_back(brace);
      at = brace + std::max<size_t>(chunkBytes, 1);
    } else {
      at = lf + 1;
    }
  }
  return starts;
}

// A row list read: the pieces that hold its rows, in order, and the first
// row that stops the reading.
struct rowsRead {
  std::vector<rowsPiece> pieces;
  std::vector<size_t> chain;       // the pieces that hold the rows, in order
  std::vector<size_t> rowsBefore;  // per piece of the chain: the rows of those before it
  rowFault fault;                  // its row counted from the list's start
  size_t end = 0;                  // past the closing bracket; 0 when a row stopped the reading
  bool outOfRange = false;         // a number beyond the float range in the rows read
};

// Reads the row list whose opening bracket is at s[open], in pieces of
// about `chunkBytes` side by side.
rowsRead readRows(std::string_view s, size_t open, const rowColumns& columns, size_t chunkBytes) {
  rowsRead out;
  const size_t first = SkipSpace(s, open + 1);
  if (first < s.size() && s[first] == ']') {
    out.end = first + 1;
    return out;
  }
  const std::vector<size_t> starts = rowPieceStarts(s, first, chunkBytes);
  out.pieces.resize(starts.size());
  base::RunPool(starts.size(), base::FileWorkers(), [&](size_t k) {
    out.pieces[k].rows.emplace(columns);
    readRowsPiece(s, starts, k, out.pieces[k]);
  });
  size_t rows = 0;
  for (size_t k = 0;;) {
    const rowsPiece& piece = out.pieces[k];
    if (piece.failed) {
      out.fault = {rowFault::decode, rows};
      return out;
    }
    out.chain.push_back(k);
    out.rowsBefore.push_back(rows);
    out.outOfRange = out.outOfRange || piece.rows->OutOfRange();
    if (piece.rows->Stopped()) {
      out.fault = piece.rows->Fault();
      out.fault.row += rows;
      return out;
    }
    rows += piece.rows->Lines().size();
    if (piece.next == SIZE_MAX) {
      out.end = piece.listEnd + 1;
      return out;
    }
    k = piece.next;
  }
}

// A row line in list order: its id, its place in the list, its text.
struct placedLine {
  int64_t id;
  size_t row;
  std::string_view text;
};

// The lines of the rows read, in list order; their texts move into `doc`
// (which never moves them again) before anything points into them.
std::vector<placedLine> gatherLines(rowsRead& rows, pieceDocument& doc) {
  std::vector<placedLine> lines;
  size_t count = 0;
  for (size_t k : rows.chain) count += rows.pieces[k].rows->Lines().size();
  lines.reserve(count);
  for (size_t k : rows.chain) {
    const std::string_view body = doc.parts.emplace_back(rows.pieces[k].rows->TakeBody());
    for (const auto& l : rows.pieces[k].rows->Lines()) {
      lines.push_back({l.id, lines.size(), body.substr(l.start, l.end - l.start)});
    }
  }
  return lines;
}

// Sorts the lines by id, rows with one id in list order (mostly they come
// sorted, and each piece's lines stand in order in its text). The first
// row whose id an earlier row has: "%s: rows %d and %d share id %d".
std::optional<base::Error> sortLines(std::vector<placedLine>& lines, const std::string& path) {
  const bool ascending =
      std::adjacent_find(lines.begin(), lines.end(), [](const placedLine& a, const placedLine& b) {
        return a.id >= b.id;
      }) == lines.end();
  if (ascending) return std::nullopt;
  std::stable_sort(lines.begin(), lines.end(), [](const placedLine& a, const placedLine& b) { return a.id < b.id; });
  const placedLine* first = nullptr;
  const placedLine* second = nullptr;
  for (size_t j = 1; j < lines.size(); ++j) {
    // The second row of a run of one id, the earliest in the list of those.
    if (lines[j].id != lines[j - 1].id || (j > 1 && lines[j - 2].id == lines[j].id)) continue;
    if (!second || lines[j].row < second->row) {
      first = &lines[j - 1];
      second = &lines[j];
    }
  }
  if (!second) return std::nullopt;
  return base::Errorf("%s: rows %d and %d share id %d", path, first->row, second->row, second->id);
}

// What write2DA refuses in the column names and the default value, checked
// in its order. A name or default no 2DA file can hold is named by its
// place in the input (`columnsAt`, `defaultAt`: "IN: columns", "IN:
// default"), and `named` set; a text that Windows-1252 cannot hold is the
// output's refusal.
std::optional<base::Error> headRefusal(const std::vector<std::string>& names,
                                       const std::optional<std::string>& defaultValue, bool windows1252,
                                       std::string_view columnsAt, std::string_view defaultAt, bool& named) {
  std::string scratch;
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    if (auto refused = refused2DAColumnName(name)) {
      named = true;
      return base::Errorf("%s[%d]: %w", columnsAt, k, *refused);
    }
    if (!windows1252) continue;
    if (auto st = base::windows1252::Append(scratch, name); !st) {
      return base::Errorf("2da column %q: %w", name, st.error());
    }
  }
  if (!defaultValue) return std::nullopt;
  if (auto refused = refused2DADefault(*defaultValue)) {
    named = true;
    return base::Errorf("%s: %w", defaultAt, *refused);
  }
  std::string text;
  (void)append2DATextCell(text, *defaultValue);
  if (windows1252) {
    if (auto st = base::windows1252::Append(scratch, text); !st) {
      return base::Errorf("2da default value: %w", st.error());
    }
  }
  return std::nullopt;
}

// What write2DA refuses in the cells of the sorted lines: per row, per
// column in order, a text it cannot write (`refusedAt`: a row's first such
// column) or, in Windows-1252, a character the code page lacks.
std::optional<base::Error> cellRefusal(const std::vector<placedLine>& lines,
                                       const std::unordered_map<size_t, size_t>& refusedAt,
                                       const std::vector<std::string>& names, bool windows1252) {
  std::string scratch;
  for (const placedLine& l : lines) {
    auto it = refusedAt.find(l.row);
    const size_t refused = it == refusedAt.end() ? names.size() : it->second;
    // The cells before the refused one hold no TAB: the line's fields after
    // the id are they.
    size_t pos = l.text.find('\t');
    for (size_t k = 0; windows1252 && k < refused && pos != std::string_view::npos; ++k) {
      const size_t next = l.text.find('\t', pos + 1);
      const size_t end = next == std::string_view::npos ? l.text.size() - 1 : next;
      if (auto st = base::windows1252::Append(scratch, l.text.substr(pos + 1, end - pos - 1)); !st) {
        return base::Errorf("row %d column %s: %w", l.id, names[k], st.error());
      }
      pos = next;
    }
    if (refused < names.size()) {
      return base::Errorf("row %d column %s: 2da cell cannot hold a double quote, tab or line break", l.id,
                          names[refused]);
    }
  }
  return std::nullopt;
}

// The refused cells of the rows read: per row (its place in the list), the
// first column that shows one.
std::unordered_map<size_t, size_t> refusedCells(const rowsRead& rows, const rowColumns& columns) {
  std::unordered_map<size_t, size_t> at;
  for (size_t c = 0; c < rows.chain.size(); ++c) {
    for (const auto& cell : rows.pieces[rows.chain[c]].rows->Refused()) {
      const size_t column = columns.firstColumn[cell.slot];
      auto [it, fresh] = at.try_emplace(rows.rowsBefore[c] + cell.line, column);
      if (!fresh) it->second = std::min(it->second, column);
    }
  }
  return at;
}

// The header: the version line, the "DEFAULT:" line (empty without a
// default) and the column line.
void appendHead(std::string& out, const std::vector<std::string>& names,
                const std::optional<std::string>& defaultValue) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  if (!defaultValue) {
    append2DAHeader(out, views);
    return;
  }
  std::string columns;
  append2DAHeader(columns, views);
  out += "2DA V2.0\n";
  if (defaultValue->empty()) {
    out += "DEFAULT:";
  } else {
    out += "DEFAULT: ";
    (void)append2DATextCell(out, *defaultValue);
  }
  out += std::string_view(columns).substr(std::string_view("2DA V2.0\n").size());
}

// The pieces of `doc` in Windows-1252: each that holds a byte past ASCII is
// encoded into a part of its own. False when the code page cannot hold a
// character.
bool encodeWindows1252(pieceDocument& doc) {
  for (std::string_view& piece : doc.pieces) {
    if (std::none_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      continue;
    }
    std::string& encoded = doc.parts.emplace_back();
    if (!base::windows1252::Append(encoded, piece)) return false;
    piece = encoded;
  }
  return true;
}

// The 2DA text of a table: its pieces, or what write2DA refuses in it
// (then nothing is written).
struct tableText {
  pieceDocument doc;
  std::optional<base::Error> refusal;
  bool refusalNamed = false;  // it names its place in the input; else the output names it
};

// The first column whose name repeats an earlier one without regard to
// letter case, as the game looks columns up: the earlier's place and its
// own. Names that base::EqualFold joins share their upper-then-lower case
// form, so only names of one such bucket are compared. None when a name is
// empty: write2DA refuses that as empty, which comes first.
std::optional<std::pair<size_t, size_t>> repeatedColumn(const std::vector<std::string>& names) {
  if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); })) return std::nullopt;
  std::unordered_map<std::string, std::vector<size_t>> buckets;
  for (size_t k = 0; k < names.size(); ++k) {
    std::vector<size_t>& bucket = buckets[base::ToLower(base::ToUpper(names[k]))];
    for (const size_t j : bucket) {
      if (base::EqualFold(names[j], names[k])) return std::pair{j, k};
    }
    bucket.push_back(k);
  }
  return std::nullopt;
}

// The parts of the table the document's members give.
struct tableParts {
  std::vector<std::string> names;
  std::optional<std::string> defaultValue;
  bool windows1252 = false;
  std::string columnsAt, defaultAt;  // the members' places: "IN: columns", "IN: default"
};

// Makes the text of the table of `parts` and the sorted `lines` into
// `out`, or the refusal write2DA would give.
void assembleTable(const tableParts& parts, const std::vector<placedLine>& lines,
                   const std::unordered_map<size_t, size_t>& refusedAt, tableText& out) {
  if ((out.refusal = headRefusal(parts.names, parts.defaultValue, parts.windows1252, parts.columnsAt,
                                 parts.defaultAt, out.refusalNamed))) {
    return;
  }
  if (!refusedAt.empty() && (out.refusal = cellRefusal(lines, refusedAt, parts.names, parts.windows1252))) return;
  pieceDocument& doc = out.doc;
  appendHead(doc.parts.emplace_front(), parts.names, parts.defaultValue);
  doc.pieces.push_back(doc.parts.front());
  // Lines that follow each other in one text go out as one piece.
  for (const placedLine& l : lines) {
    std::string_view& back = doc.pieces.back();
    if (doc.pieces.size() > 1 && back.data() + back.size() == l.text.data()) {
      back = std::string_view(back.data(), back.size() + l.text.size());
    } else {
      doc.pieces.push_back(l.text);
    }
  }
  if (parts.windows1252 && !encodeWindows1252(doc)) {
    out.refusal = cellRefusal(lines, refusedAt, parts.names, true);
    if (!out.refusal) out.refusal = base::Error::New("2da text has no Windows-1252 form");
  }
}

// A member of the document that names one of the table's parts, in any
// letter case: its name as written and its value's place.
struct tablePart {
  struct member {
    std::string name;
    size_t start = 0;
  };
  std::string_view target;
  std::optional<member> found;

  const member* Found() const { return found ? &*found : nullptr; }
};

// Reads a canonical rows document in one pass over its members, the row
// list in pieces side by side (read again only when the columns come after
// it). A member that repeats one met before is refused.
class documentReader {
 public:
  documentReader(std::string_view s, const std::string& path, size_t chunkBytes)
      : s_(s), path_(path), chunkBytes_(chunkBytes) {}

  // The table's text (or what write2DA refuses in it) into Table(); the
  // error is the file decoding's, or the first the document's content has.
  base::Status Read() {
    if (base::utf8::FirstInvalid(s_) != std::string_view::npos) return refused(std::nullopt);
    const size_t i = SkipSpace(s_, 0);
    base::Status st;
    if (i >= s_.size() || s_[i] != '{') {
      st = readOther();
    } else {
      st = readMembers(i) ? finish() : refused(repeat_);
    }
    // A number beyond the float range: refused unless repeated members
    // replaced every one.
    if (st && outOfRange_) {
      if (auto err = decodingError()) return base::Fail(*err);
    }
    return st;
  }
  tableText& Table() { return table_; }
  // The warnings of the row members that name no column, once the table
  // is read: one for each of the first kListedUnnamed names, with its first
  // row and the column it names in another letter case, if any; then one
  // that there are more.
  std::vector<std::string> UnnamedWarnings() const;

 private:
  // The row members that name no column (see unnamedMember): the first
  // kListedUnnamed, and one more when there are more.
  std::vector<unnamedMember> unnamed() const;

  // The document's error: the file decoding's first (a syntax error, then
  // what the decoding refuses), else `own`.
  base::Status refused(std::optional<base::Error> own) const {
    if (auto err = decodingError()) return base::Fail(*err);
    if (own) return base::Fail(*own);
    return base::Fail(base::Errorf("%s: cannot be read", path_));
  }
  // `err` after the input's path: "rows.json: field \"rows\": expected a list, got a number".
  base::Error named(const base::Error& err) const { return base::Errorf("%s: %w", path_, err); }

  std::optional<base::Error> decodingError() const {
    if (auto st = jsonio::Check(s_); !st) return named(jsonio::WithSyntaxPlace(s_, st.error()));
    if (auto v = parseTopdataJSON(s_); !v) return named(v.error());
    return std::nullopt;
  }

  // A document that is not an object: null is the empty table.
  base::Status readOther() {
    valueSkipper skip;
    if (!jsonio::ReadEvents(s_, skip, yamlio::kMaxNestingDepth) || skip.inexact) return refused(std::nullopt);
    outOfRange_ = skip.outOfRange;
    const std::string_view kind = kindAt(s_, 0);
    if (kind != "null") return refused(named(jsonio::TypeError(kind, "topdata.canonicalRows")));
    assembleTable({}, {}, {}, table_);
    return {};
  }

  // The members of the object at s_[open]; false where the file decoding
  // refuses the text, or a member is repeated (then repeat_ tells).
  bool readMembers(size_t open) {
    size_t i = SkipSpace(s_, open + 1);
    if (i < s_.size() && s_[i] == '}') return SkipSpace(s_, i + 1) == s_.size();
    while (true) {
      std::string name;
      size_t end = 0;
      if (!readName(i, name)) return false;
      tablePart* part = partNamed(name);
      if (repeated(name, part)) return false;
      if (part == &rows_) {
        if (!readRowsMember(std::move(name), i, end)) return false;
      } else {
        if (!skipValue(i, end)) return false;
        if (part) part->found = tablePart::member{std::move(name), i};
      }
      i = SkipSpace(s_, end);
      if (i < s_.size() && s_[i] == ',') {
        i = SkipSpace(s_, i + 1);
        continue;
      }
      if (i < s_.size() && s_[i] == '}') return SkipSpace(s_, i + 1) == s_.size();
      return false;
    }
  }

  // A member name (decoded) and its colon; `i` moves to the value.
  bool readName(size_t& i, std::string& name) const {
    if (i >= s_.size() || s_[i] != '"') return false;
    size_t close = i + 1;
    while (close < s_.size() && jsonio::detail::kPlainStringByte[static_cast<unsigned char>(s_[close])]) ++close;
    if (close < s_.size() && s_[close] == '"') {
      name.assign(s_.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      textValue text;  // escapes or bytes past ASCII
      if (!jsonio::ReadValueAt(s_, i, text, i, 1)) return false;
      name = std::move(text.text);
    }
    i = SkipSpace(s_, i);
    if (i >= s_.size() || s_[i] != ':') return false;
    i = SkipSpace(s_, i + 1);
    return true;
  }

  // The part of the table a member name gives, in any letter case.
  tablePart* partNamed(std::string_view name) {
    for (tablePart* part : {&rows_, &columns_, &default_, &encoding_}) {
      if (jsonio::NameFoldEqual(name, part->target)) return part;
    }
    return nullptr;
  }

  // Whether member `name` (of `part`) repeats one met before: the same
  // name, or the same part in another letter case. The file decoding would
  // keep the last, and the table lose what the first holds.
  bool repeated(const std::string& name, const tablePart* part) {
    const std::string* earlier = nullptr;
    if (part) {
      if (part->found) earlier = &part->found->name;
    } else if (auto [it, fresh] = otherNames_.insert(name); !fresh) {
      earlier = &*it;
    }
    if (!earlier) return false;
    repeat_ = base::Errorf("%s: duplicate JSON object key %q (after %q)", path_, name, *earlier);
    return true;
  }

  bool skipValue(size_t i, size_t& end) {
    valueSkipper skip;
    if (!jsonio::ReadValueAt(s_, i, skip, end, kMemberDepth) || skip.inexact) return false;
    outOfRange_ = outOfRange_ || skip.outOfRange;
    return true;
  }

  // The "rows" member: its row list read at once, with the columns met
  // before it.
  bool readRowsMember(std::string name, size_t i, size_t& end) {
    rows_.found = tablePart::member{std::move(name), i};
    if (i < s_.size() && s_[i] == '[') {
      if (!readRowList(columnNames(columns_.Found()))) return false;
      if (read_->end != 0) {
        end = read_->end;
        return true;
      }
      // A row stopped the reading: the list's end.
    }
    return skipValue(i, end);
  }

  // Reads the row list with the columns `names`; false where the file
  // decoding refuses the text.
  bool readRowList(std::vector<std::string> names) {
    read_.reset();
    readColumns_.emplace(std::move(names));
    readWithColumns_ = columns_.found.has_value();
    read_.emplace(readRows(s_, rows_.found->start, *readColumns_, chunkBytes_));
    outOfRange_ = outOfRange_ || read_->outOfRange;
    return read_->fault.what != rowFault::decode;
  }

  // The names of a "columns" value; none for anything but a list of texts.
  std::vector<std::string> columnNames(const tablePart::member* m) const {
    if (!m || kindAt(s_, m->start) != "array") return {};
    columnsCollector collect;
    size_t end = 0;
    if (!jsonio::ReadValueAt(s_, m->start, collect, end, kMemberDepth) || !collect.badItem.empty()) return {};
    return std::move(collect.names);
  }

  // The text of the "default" or "encoding" member that counts, if any.
  base::Status textMember(const tablePart& part, std::string_view field,
                          std::optional<std::string>& out) const {
    const tablePart::member* m = part.Found();
    if (!m) return {};
    const std::string_view kind = kindAt(s_, m->start);
    if (kind == "null") return {};
    if (kind != "string") return base::Fail(jsonio::TypeError(kind, "string", field));
    textValue text;
    size_t end = 0;
    (void)jsonio::ReadValueAt(s_, m->start, text, end, kMemberDepth);
    out = std::move(text.text);
    return {};
  }

  // The columns, default and encoding that count, checked as the document
  // decoding checks them; the columns also for a name with a NUL byte, then
  // for one repeated in any letter case, before the default is looked at.
  base::Result<tableParts> readParts() const {
    tableParts parts;
    if (const auto* m = columns_.Found(); m && kindAt(s_, m->start) != "null") {
      const std::string_view kind = kindAt(s_, m->start);
      if (kind != "array") return base::Fail(named(jsonio::TypeError(kind, "[]string", "canonicalRows.columns")));
      columnsCollector collect;
      size_t end = 0;
      (void)jsonio::ReadValueAt(s_, m->start, collect, end, kMemberDepth);
      if (!collect.badItem.empty()) {
        return base::Fail(named(jsonio::TypeError(collect.badItem, "string", "canonicalRows.columns")));
      }
      parts.names = std::move(collect.names);
      parts.columnsAt = path_ + ": " + m->name;
      for (size_t k = 0; k < parts.names.size(); ++k) {
        if (!base::HasNUL(parts.names[k])) continue;
        return base::Fail(
            base::Errorf("%s: %w", path_, nulIn2DAColumnError(base::Sprintf("%s[%d]", m->name, k), parts.names[k])));
      }
      if (const auto repeat = repeatedColumn(parts.names)) {
        const auto [first, again] = *repeat;
        return base::Fail(base::Errorf(
            "%s: %s[%d]: repeated 2DA column %q (%s[%d] is %q; letter case does not tell columns apart)", path_,
            m->name, again, parts.names[again], m->name, first, parts.names[first]));
      }
    }
    if (auto st = textMember(default_, "canonicalRows.default", parts.defaultValue); !st) {
      return base::Fail(named(st.error()));
    }
    if (const auto* m = default_.Found()) parts.defaultAt = path_ + ": " + m->name;
    std::optional<std::string> encoding;
    if (auto st = textMember(encoding_, "canonicalRows.encoding", encoding); !st) return base::Fail(named(st.error()));
    if (encoding) {
      if (!base::EqualFold(*encoding, kWindows1252Encoding)) {
        return base::Fail(named(base::Errorf("unknown text encoding %q", *encoding)));
      }
      parts.windows1252 = true;
    }
    return parts;
  }

  // The table of the members read, in the order the document decoding
  // and write2DA check it.
  base::Status finish() {
    auto parts = readParts();
    if (!parts) return refused(parts.error());
    const tablePart::member* rows = rows_.Found();
    if (!rows || kindAt(s_, rows->start) == "null") {
      assembleTable(*parts, {}, {}, table_);
      return {};
    }
    if (const std::string_view kind = kindAt(s_, rows->start); kind != "array") {
      return refused(named(jsonio::TypeError(kind, "[]map[string]interface {}", "canonicalRows.rows")));
    }
    // The list was read before the columns came.
    if ((!read_ || (!readWithColumns_ && columns_.found)) && !readRowList(parts->names)) {
      return refused(std::nullopt);
    }
    std::vector<placedLine> lines = gatherLines(*read_, table_.doc);
    if (auto shared = sortLines(lines, path_)) return refused(shared);
    if (auto fault = faultError(read_->fault, rows->name)) return refused(fault);
    assembleTable(*parts, lines, refusedCells(*read_, *readColumns_), table_);
    return {};
  }

  // The message of the row that stopped the reading, if one did.
  std::optional<base::Error> faultError(const rowFault& fault, const std::string& rowsName) const {
    switch (fault.what) {
      case rowFault::notObject:
        return base::Errorf("%s: row %d must be an object", path_, fault.row);
      case rowFault::repeated:
        return base::Errorf("%s: row %d: duplicate JSON object key %q", path_, fault.row, fault.member);
      case rowFault::number:
        return base::Errorf("%s: %w", path_,
                            base::NumberLossError(base::Sprintf("%s[%d].%s", rowsName, fault.row, fault.member),
                                                  fault.written, fault.loss));
      case rowFault::nulText:
        return base::Errorf(
            "%s: %w", path_,
            nulIn2DACellError(base::Sprintf("%s[%d].%s", rowsName, fault.row, fault.member), fault.written));
      case rowFault::noID:
        return base::Errorf("%s: row %d has no integer id", path_, fault.row);
      default:
        return std::nullopt;
    }
  }

  std::string_view s_;
  const std::string& path_;
  size_t chunkBytes_;
  tablePart columns_{"columns"}, default_{kTableDefaultMember}, encoding_{kTableEncodingMember}, rows_{"rows"};
  std::unordered_set<std::string> otherNames_;  // the names of the other members met
  std::optional<base::Error> repeat_;           // a member that repeats one met before
  // The row list read last, with the columns it was read with, and whether
  // the columns member had come by then.
  std::optional<rowColumns> readColumns_;
  std::optional<rowsRead> read_;
  bool readWithColumns_ = false;
  bool outOfRange_ = false;  // a number beyond the float range was met (see noteUnheldNumber)
  tableText table_;
};

std::vector<unnamedMember> documentReader::unnamed() const {
  std::vector<unnamedMember> out;
  if (!read_) return out;
  // Each piece lists the first names it met; the first of the document are
  // among them.
  for (size_t c = 0; c < read_->chain.size(); ++c) {
    for (const unnamedMember& m : read_->pieces[read_->chain[c]].rows->Unnamed()) {
      const bool known = std::any_of(out.begin(), out.end(), [&](const unnamedMember& o) { return o.name == m.name; });
      if (!known) out.push_back({m.name, read_->rowsBefore[c] + m.row});
    }
  }
  if (out.size() > kListedUnnamed + 1) out.resize(kListedUnnamed + 1);
  return out;
}

std::vector<std::string> documentReader::UnnamedWarnings() const {
  std::vector<std::string> out;
  const std::vector<unnamedMember> names = unnamed();
  for (size_t k = 0; k < names.size() && k < kListedUnnamed; ++k) {
    const unnamedMember& m = names[k];
    std::string line = base::Sprintf("warning: %s: row %d: member %q names no column and is not written", path_,
                                     m.row, m.name);
    for (const std::string& c : readColumns_->names) {
      if (!base::EqualFold(c, m.name)) continue;
      line += base::Sprintf(" (the column is %q)", c);
      break;
    }
    out.push_back(std::move(line));
  }
  if (names.size() > kListedUnnamed) {
    out.push_back(base::Sprintf("warning: %s: more row members name no column; the first %d are listed", path_,
                                kListedUnnamed));
  }
  return out;
}

// Writes the table's pieces one after another to `path` as writeJSONFile
// writes (missing parents 0755, kConvertOutputOptions), or fails with its
// refusal named by the path once the parents are made, as write2DA's
// checks fail.
base::Status writeTableText(const std::string& path, const tableText& table) {
  if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) return st;
  auto written = base::WriteFileAtomic(path, [&](int fd, const std::string& tmp) -> base::Status {
    if (table.refusal) return base::Fail(table.refusalNamed ? *table.refusal : base::Errorf("%s: %w", path, *table.refusal));
    convertFileWriter out(fd);
    for (std::string_view piece : table.doc.pieces) out.Write(piece);
    if (const int err = out.Flush()) return base::Fail(base::Error::Sys("write", tmp, err));
    return {};
  }, kConvertOutputOptions);
  if (!written) return base::Fail(std::move(written.error().error));
  return {};
}

}  // namespace jsonrows
}  // namespace

base::Status convertJSONTo2DA(const std::string& input, const std::string& output, size_t chunkBytes,
                              std::vector<std::string>* warnings) {
  auto data = readConvertInput(input);
  if (!data) return base::Fail(data.error());
  jsonrows::documentReader reader(*data, input, chunkBytes);
  if (auto st = reader.Read(); !st) return st;
  *data = std::string();  // the table's text is apart from the input's
  if (auto st = jsonrows::writeTableText(output, reader.Table()); !st) return st;
  if (warnings) *warnings = reader.UnnamedWarnings();
  return {};
}

}  // namespace kilncraft::topdata
