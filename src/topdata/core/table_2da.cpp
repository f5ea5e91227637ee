#include "topdata/core/table_2da.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "base/bytescan.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/windows1252.hpp"
#include "base/workpool.hpp"
#include "topdata/core/internal/table_limits.hpp"
#include "topdata/core/rows.hpp"

namespace kilncraft::topdata {

namespace bytescan = base::bytescan;

namespace {

// What a byte means inside a cell text: a separator forces the quoted form,
// a byte no reader can take back inside a cell makes it unwritable, and a
// NUL ends the text where the game reads it. Told apart by one table, so
// a cell costs no more to check for a NUL.
enum ByteClass : uint8_t { kPlain = 0, kSeparator = 1, kUnwritable = 2, kNUL = 4 };
constexpr uint8_t kRefused = kUnwritable | kNUL;

constexpr std::array<uint8_t, 256> makeByteClasses() {
  std::array<uint8_t, 256> t{};
  t[0] = kNUL;
  t[' '] = kSeparator;
  t['\t'] = kSeparator | kUnwritable;
  t['\r'] = kSeparator | kUnwritable;
  t['\n'] = kSeparator | kUnwritable;
  t['"'] = kUnwritable;
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = makeByteClasses();

// The classes of every byte of `s`, or-ed together.
uint8_t classify(std::string_view s) {
  uint8_t c = 0;
  for (unsigned char b : s) c |= kByteClass[b];
  return c;
}

void appendFloatCell(std::string& out, double v) {
  // A whole number that fits int64 is written as that integer (so -0 is 0).
  if (v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    base::AppendInt(out, static_cast<int64_t>(v));
    return;
  }
  base::AppendFloat(out, v, 'f', -1);
}

// A text as a cell: as it is, "****" when empty, between double quotes when
// it holds a separator. Returns the byte classes seen.
uint8_t appendTextCell(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += kNullCell;
    return kPlain;
  }
  uint8_t c = classify(s);
  if ((c & kSeparator) && s != kNullCell) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += s;
  }
  return c;
}

// Whether a text inside the list or object `v`, or a member name there,
// holds a NUL byte.
bool holdsNULText(const Value& v) {
  if (v.isString()) return base::HasNUL(v.str());
  if (v.isList()) return std::any_of(v.list().begin(), v.list().end(), holdsNULText);
  if (!v.isObject()) return false;
  for (const auto& [name, e] : v.object()) {
    if (base::HasNUL(name) || holdsNULText(e)) return true;
  }
  return false;
}

// Appends the cell text of `v`; returns the byte classes of the text the
// cell was made from (the text, or the compact JSON text; a list or object
// holding a text with a NUL byte shows only the NUL, which the game would
// read whatever the JSON text escapes).
uint8_t appendCell(std::string& out, const Value* v) {
  if (!v) {
    out += kNullCell;
    return kPlain;
  }
  switch (v->kind()) {
    case Value::Kind::Null:
      out += kNullCell;
      return kPlain;
    case Value::Kind::Bool:
      out += v->boolean() ? '1' : '0';
      return kPlain;
    case Value::Kind::Int:
      base::AppendInt(out, v->integer());
      return kPlain;
    case Value::Kind::Float:
      appendFloatCell(out, v->number());
      return kPlain;
    case Value::Kind::String:
      return appendTextCell(out, v->str());
    case Value::Kind::List:
    case Value::Kind::Object: {
      std::string json;
      if (!appendCompactJSON(json, *v)) {
        // No JSON form (a NaN or infinity inside): the plain default text.
        json = goValueText(*v);
        out += json;
        return classify(json);
      }
      const uint8_t c = appendTextCell(out, json);
      return holdsNULText(*v) ? static_cast<uint8_t>(kNUL) : c;
    }
  }
  return kPlain;
}

}  // namespace

std::optional<base::Error> refused2DAColumnName(std::string_view name) {
  const uint8_t c = classify(name);
  if (name.empty() || (c & ~kNUL) != kPlain) {
    return base::Errorf("2da column %q cannot be empty or hold blanks, quotes, tabs or line breaks", name);
  }
  if (c & kNUL) return base::Errorf("2da column %q cannot hold a NUL byte", name);
  return std::nullopt;
}

std::optional<base::Error> refused2DADefault(std::string_view text) {
  const uint8_t c = classify(text);
  if (c & kUnwritable) return base::Error::New("2da default value cannot hold a double quote, tab or line break");
  if (c & kNUL) return base::Error::New("2da default value cannot hold a NUL byte");
  return std::nullopt;
}

std::string format2DAValue(const Value& v) {
  std::string out;
  appendCell(out, &v);
  return out;
}

void append2DAHeader(std::string& out, std::span<const std::string_view> columns) {
  out += "2DA V2.0\n\n";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += '\t';
    out += columns[i];
  }
  out += '\n';
}

base::Error nulIn2DACellError(std::string_view at, std::string_view text) {
  return base::Errorf("%s: the text %q holds a NUL byte, where the game ends a 2DA cell", at, text);
}

base::Error nulIn2DAColumnError(std::string_view at, std::string_view name) {
  return base::Errorf("%s: the column name %q holds a NUL byte, where the game ends a 2DA column name", at, name);
}

bool append2DACell(std::string& out, const Value& v) { return !(appendCell(out, &v) & kRefused); }

bool append2DATextCell(std::string& out, std::string_view text) { return !(appendTextCell(out, text) & kRefused); }

namespace {

// The byte classes that can refuse the cell `v` (null: a missing member).
// Only texts, and lists and objects through their JSON text, can be
// refused; `scratch` holds that JSON text.
uint8_t cellClasses(const Value* v, std::string& scratch) {
  if (v == nullptr) return kPlain;
  switch (v->kind()) {
    case Value::Kind::String:
      return classify(v->str());
    case Value::Kind::List:
    case Value::Kind::Object:
      scratch.clear();
      return appendCell(scratch, v);
    default:
      return kPlain;
  }
}

// How a table's text goes into its file: the value of its "DEFAULT:" line
// (none: the line stays empty) and whether its texts are written in
// Windows-1252.
struct tableForm {
  const std::optional<std::string>* defaultValue = nullptr;
  bool windows1252 = false;
  int dir = -1;  // the folder held open that the file is created in (its name the path's last element)

  bool hasDefault() const { return defaultValue != nullptr && defaultValue->has_value(); }
};

bool holdsHighByte(std::string_view s) {
  return bytescan::Find(s, 0, bytescan::High, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) <
         s.size();
}

// Whether Windows-1252 holds every character of the UTF-8 text `s`.
base::Status checkWindows1252(std::string_view s) {
  if (!holdsHighByte(s)) return {};
  std::string scratch;
  return base::windows1252::Append(scratch, s);
}

// `text` as the file holds it: as it is, or encoded in Windows-1252 (which
// the checks made sure holds it).
base::Status appendInForm(std::string& out, std::string_view text, bool windows1252) {
  if (!windows1252 || !holdsHighByte(text)) {
    out += text;
    return {};
  }
  return base::windows1252::Append(out, text);
}

// The header line and the line after it: empty, or the "DEFAULT:" line.
void appendTableHead(std::string& out, const tableForm& form) {
  out += "2DA V2.0\n";
  if (form.hasDefault() && !(*form.defaultValue)->empty()) {
    out += "DEFAULT: ";
    (void)append2DATextCell(out, **form.defaultValue);
  } else if (form.hasDefault()) {
    out += "DEFAULT:";
  }
  out += '\n';
}

// The checks of the columns, the default value and the dense maximum, made
// before any row.
base::Status checkTableShape(std::span<const std::string_view> columns, bool dense, int64_t denseMax,
                             const tableForm& form = {}) {
  for (auto c : columns) {
    if (auto refused = refused2DAColumnName(c)) return base::Fail(std::move(*refused));
    if (!form.windows1252) continue;
    if (auto st = checkWindows1252(c); !st) return base::Fail(base::Errorf("2da column %q: %w", c, st.error()));
  }
  if (form.hasDefault()) {
    if (auto refused = refused2DADefault(**form.defaultValue)) return base::Fail(std::move(*refused));
    if (form.windows1252) {
      std::string text;
      (void)append2DATextCell(text, **form.defaultValue);
      if (auto st = checkWindows1252(text); !st) return base::Fail(base::Errorf("2da default value: %w", st.error()));
    }
  }
  if (dense && denseMax > kMaxDense2DARowID) {
    return base::Fail(base::Errorf("2da row id %d exceeds %d", denseMax, kMaxDense2DARowID));
  }
  return {};
}

// The checks of a dense row's id.
base::Status checkDenseID(int64_t id) {
  // A stray huge id must not fill gigabytes, and a negative one would
  // start the filling far below 0 for the next row.
  if (id > kMaxDense2DARowID) return base::Fail(base::Errorf("2da row id %d exceeds %d", id, kMaxDense2DARowID));
  if (id < 0) return base::Fail(base::Errorf("2da row id %d is negative", id));
  return {};
}

// The refusal of a cell whose text shows the byte classes `c` (kRefused).
base::Status refusedCell(int64_t id, std::string_view column, uint8_t c) {
  if (c & kUnwritable) {
    return base::Fail(
        base::Errorf("row %d column %s: 2da cell cannot hold a double quote, tab or line break", id, column));
  }
  return base::Fail(base::Errorf("row %d column %s: 2da cell cannot hold a NUL byte", id, column));
}

// Whether Windows-1252 holds the cell text of `v`.
base::Status checkWindows1252Cell(const Value* v, int64_t id, std::string_view column, std::string& scratch) {
  scratch.clear();
  appendCell(scratch, v);
  if (auto st = checkWindows1252(scratch); !st) {
    return base::Fail(base::Errorf("row %d column %s: %w", id, column, st.error()));
  }
  return {};
}

// The first cell of a row line that was refused: its column (-1: none)
// and its byte classes.
struct refusedAt {
  ptrdiff_t column = -1;
  uint8_t classes = kPlain;
};

// Appends a row line: the id and, per column, TAB and the cell text of
// `cellAt(k)`. Returns the first cell refused.
template <class CellAt>
refusedAt appendRowLine(std::string& out, int64_t id, size_t columns, CellAt&& cellAt) {
  refusedAt refused;
  base::AppendInt(out, id);
  for (size_t k = 0; k < columns; ++k) {
    out += '\t';
    const uint8_t c = appendCell(out, cellAt(k));
    if ((c & kRefused) && refused.column < 0) refused = {static_cast<ptrdiff_t>(k), c};
  }
  out += '\n';
  return refused;
}

// Writes the null rows `next` ... `last` (none when last < next) through
// `file`; `next` ends past the last one written.
base::Status appendNullRows(base::FileAppender& file, size_t columns, int64_t& next, int64_t last) {
  if (next > last) return {};
  std::string nullCells;  // the cells of a null row after its id
  for (size_t k = 0; k < columns; ++k) {
    nullCells += '\t';
    nullCells += kNullCell;
  }
  std::string& out = file.buffer();
  for (; next <= last; ++next) {
    base::AppendInt(out, next);
    out += nullCells;
    out += '\n';
    if (auto st = file.FlushIfFull(); !st) return st;
  }
  return {};
}

// Creates the parent directories and the file of a table that passed
// every check, with its header line written.
base::Result<base::FileAppender> createTableFile(const std::string& path, std::span<const std::string_view> columns,
                                                 const tableForm& form) {
  if (form.dir < 0) {
    if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) {
      return base::Fail(base::Errorf("create 2da output parent: %w", st.error()));
    }
  }
  auto file = form.dir < 0 ? base::FileAppender::Create(path, 0644)
                           : base::FileAppender::CreateIn(form.dir, base::path::Base(path), path, 0644);
  if (!file) return base::Fail(file.error());
  std::string head;
  appendTableHead(head, form);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) head += '\t';
    head += columns[i];
  }
  head += '\n';
  if (auto st = appendInForm(file->buffer(), head, form.windows1252); !st) return base::Fail(st.error());
  return file;
}

// The rows of a table go through the worker pool in blocks of this many.
constexpr size_t kTableBlock = 1024;

// The end of block `b` of `rowCount` rows.
size_t tableBlockEnd(size_t b, size_t rowCount) { return std::min(rowCount, (b + 1) * kTableBlock); }

// The first pass of writeTable: every check a row or cell can fail, the
// rows' ids into `ids`. Its failure is that of the first block that fails,
// as if checked in order.
template <class CellsOf, class PlainID>
base::Status checkTableRows(std::span<const std::string_view> columns, size_t rowCount, CellsOf& cellsOf,
                            PlainID& plainID, bool dense, const tableForm& form, std::vector<int64_t>& ids) {
  const size_t blocks = (rowCount + kTableBlock - 1) / kTableBlock;
  std::vector<base::Status> checked(blocks);
  std::atomic<size_t> firstFailed{blocks};
  const auto checkBlock = [&](size_t b) -> base::Status {
    std::vector<const Value*> cells(columns.size() + 1);
    std::string scratch;
    for (size_t r = b * kTableBlock; r < tableBlockEnd(b, rowCount); ++r) {
      const Value* idValue = form.windows1252 ? nullptr : plainID(r, scratch);
      const bool checkCells = idValue == nullptr;
      if (checkCells) {
        cellsOf(r, cells);
        idValue = cells[columns.size()];
      }
      if (!idValue || !idValue->isInt()) return base::Fail(base::Errorf("2da row %d has no integer id", r));
      const int64_t id = ids[r] = idValue->integer();
      if (dense) {
        if (auto st = checkDenseID(id); !st) return st;
      }
      for (size_t k = 0; checkCells && k < columns.size(); ++k) {
        if (const uint8_t c = cellClasses(cells[k], scratch); c & kRefused) return refusedCell(id, columns[k], c);
        if (!form.windows1252) continue;
        if (auto st = checkWindows1252Cell(cells[k], id, columns[k], scratch); !st) return st;
      }
    }
    return {};
  };
  base::RunPool(blocks, base::FileWorkers(), [&](size_t b) {
    if (b > firstFailed.load(std::memory_order_relaxed)) return;  // a block before it failed
    checked[b] = checkBlock(b);
    if (checked[b]) return;
    for (size_t seen = firstFailed.load(std::memory_order_relaxed);
         b < seen && !firstFailed.compare_exchange_weak(seen, b, std::memory_order_relaxed);) {
    }
  });
  for (const base::Status& st : checked) {
    if (!st) return st;
  }
  return {};
}

// A block's row lines, and the null rows that go before its rows (dense).
struct blockText {
  std::string lines;
  std::string encoded;  // the lines in Windows-1252, made here first
  struct gap {
    size_t at;         // before this offset of lines
    int64_t from, to;  // the null rows' ids, both included
  };
  std::vector<gap> gaps;
};

// Turns a block's lines into Windows-1252 (checked before: the code page
// holds every cell). The gaps' offsets are kept by the encoding of the text
// between them.
void encodeBlockText(blockText& t) {
  t.encoded.clear();
  size_t from = 0;
  for (auto& gap : t.gaps) {
    (void)base::windows1252::Append(t.encoded, std::string_view(t.lines).substr(from, gap.at - from));
    from = gap.at;
    gap.at = t.encoded.size();
  }
  (void)base::windows1252::Append(t.encoded, std::string_view(t.lines).substr(from));
  t.lines.swap(t.encoded);
}

// Writes a block's lines with the null rows of its gaps between them.
base::Status appendBlockText(base::FileAppender& file, size_t columns, const blockText& t) {
  size_t from = 0;
  for (const auto& gap : t.gaps) {
    if (auto st = file.Append(std::string_view(t.lines).substr(from, gap.at - from)); !st) return st;
    from = gap.at;
    int64_t next = gap.from;
    if (auto st = appendNullRows(file, columns, next, gap.to); !st) return st;
  }
  return file.Append(std::string_view(t.lines).substr(from));
}

// The second pass of writeTable: the rows' text, made a few blocks at a
// time on the worker pool, each in a buffer of its own that serves again,
// and written in order.
template <class CellsOf>
base::Status appendTableRows(base::FileAppender& file, std::span<const std::string_view> columns, size_t rowCount,
                             CellsOf& cellsOf, const std::vector<int64_t>& ids, bool dense, const tableForm& form) {
  const size_t blocks = (rowCount + kTableBlock - 1) / kTableBlock;
  const int workers = base::FileWorkers();
  std::vector<blockText> texts(std::min(blocks, static_cast<size_t>(std::max(workers, 1))));
  for (size_t first = 0; first < blocks; first += texts.size()) {
    const size_t count = std::min(texts.size(), blocks - first);
    base::RunPool(count, workers, [&](size_t i) {
      blockText& t = texts[i];
      t.lines.clear();
      t.gaps.clear();
      std::vector<const Value*> cells(columns.size() + 1);
      const size_t b = first + i;
      for (size_t r = b * kTableBlock; r < tableBlockEnd(b, rowCount); ++r) {
        const int64_t next = r == 0 ? 0 : ids[r - 1] + 1;
        if (dense && next < ids[r]) t.gaps.push_back({t.lines.size(), next, ids[r] - 1});
        cellsOf(r, cells);
        appendRowLine(t.lines, ids[r], columns.size(), [&](size_t k) { return cells[k]; });
      }
      if (form.windows1252 && holdsHighByte(t.lines)) encodeBlockText(t);
    });
    for (size_t i = 0; i < count; ++i) {
      if (auto st = appendBlockText(file, columns.size(), texts[i]); !st) return st;
    }
  }
  return {};
}

// The text of a table and its file; `cellsOf(r, cells)` points cells[0,
// columns) at row r's cells and cells[columns] at its id (null: none).
// `plainID(r, scratch)` may answer for the first pass without the cells:
// row r's integer id when no value of the row could be refused, else null
// (the cells are then checked one by one). Both are called from several
// threads at once.
//
// A first pass makes every check a row or cell can fail, so that a refused
// table leaves no file behind; the second makes the text and streams it to
// the file. Both go through the rows in blocks on the worker pool, so the
// memory stays a few MiB whatever the table's size.
template <class CellsOf, class PlainID>
base::Status writeTable(std::span<const std::string_view> columns, size_t rowCount, CellsOf&& cellsOf,
                        PlainID&& plainID, const std::string& path, bool dense, int64_t denseMax,
                        const tableForm& form) {
  if (auto st = checkTableShape(columns, dense, denseMax, form); !st) return st;
  std::vector<int64_t> ids(rowCount);
  if (auto st = checkTableRows(columns, rowCount, cellsOf, plainID, dense, form, ids); !st) return st;
  auto file = createTableFile(path, columns, form);
  if (!file) return base::Fail(file.error());
  if (auto st = appendTableRows(*file, columns, rowCount, cellsOf, ids, dense, form); !st) return st;
  if (dense) {
    int64_t next = rowCount == 0 ? 0 : ids.back() + 1;
    if (auto st = appendNullRows(*file, columns.size(), next, denseMax); !st) return st;
  }
  return file->Close();
}

}  // namespace

base::Status write2DA(const table2DA& table, const std::string& path, bool dense, int64_t denseMax, int dir) {
  if (!table.columns.isList()) return base::Fail("2da columns must be []string");
  std::vector<std::string_view> columns;
  columns.reserve(table.columns.list().size());
  for (const auto& c : table.columns.list()) {
    if (!c.isString()) return base::Fail("2da columns must be []string");
    columns.push_back(c.str());
  }
  if (!table.rows.isList()) return base::Fail("2da rows must be []map[string]any");
  const auto& rows = table.rows.list();
  for (const auto& r : rows) {
    if (!r.isObject()) return base::Fail("2da rows must be []map[string]any");
  }
  // The columns and the id member in byte order of their names: a row's
  // members are in that order too, so one merge pass over the row finds its
  // id and every cell. Slot columns.size() is the id.
  struct slot {
    std::string_view name;
    size_t index;
    bool repeated = false;  // the same name as the slot before
  };
  std::vector<slot> byName;
  byName.reserve(columns.size() + 1);
  for (size_t i = 0; i < columns.size(); ++i) byName.push_back({columns[i], i});
  byName.push_back({"id", columns.size()});
  std::stable_sort(byName.begin(), byName.end(), [](const slot& a, const slot& b) { return a.name < b.name; });
  for (size_t i = 1; i < byName.size(); ++i) byName[i].repeated = byName[i].name == byName[i - 1].name;
  const auto cellsOf = [&](size_t r, std::vector<const Value*>& cells) {
    const auto& members = rows[r].object();
    auto it = members.begin();
    const Value* found = nullptr;
    for (const slot& s : byName) {
      if (!s.repeated) {
        int order = -1;
        while (it != members.end() && (order = std::string_view(it->first).compare(s.name)) < 0) ++it;
        found = nullptr;
        if (order == 0) found = &(it++)->second;
      }
      cells[s.index] = found;
    }
  };
  // A row none of whose members could be refused passes whatever its columns.
  const auto plainID = [&](size_t r, std::string& scratch) -> const Value* {
    const Value* id = nullptr;
    for (const auto& [name, v] : rows[r].object()) {
      if (name == "id") id = &v;
      if (cellClasses(&v, scratch) & kRefused) return nullptr;
    }
    return id != nullptr && id->isInt() ? id : nullptr;
  };
  return writeTable(columns, rows.size(), cellsOf, plainID, path, dense, denseMax,
                    tableForm{&table.defaultValue, table.windows1252, dir});
}

pending2DA::pending2DA(std::vector<std::string> columns, bool dense, bool windows1252)
    : columns_(std::move(columns)), dense_(dense), windows1252_(windows1252) {}

void pending2DA::addRow(const cellRow2DA& row) {
  const size_t r = rows_++;
  if (failed_) return;
  if (!row.id.isInt()) {
    failed_ = base::Errorf("2da row %d has no integer id", r);
    return;
  }
  const int64_t id = row.id.integer();
  if (dense_) {
    if (auto st = checkDenseID(id); !st) {
      failed_ = st.error();
      return;
    }
    if (next_ < id) inserts_.push_back({text_.size(), next_, id - 1});
  }
  const size_t at = text_.size();
  const refusedAt refused = appendRowLine(text_, id, columns_.size(), [&](size_t k) -> const Value* {
    return k < row.cells.size() ? &row.cells[k] : nullptr;
  });
  if (refused.column >= 0) {
    failed_ = refusedCell(id, columns_[static_cast<size_t>(refused.column)], refused.classes).error();
    text_.resize(at);
    return;
  }
  if (windows1252_ && holdsHighByte(std::string_view(text_).substr(at))) {
    // The text is encoded as it is written; here only the cell the code
    // page cannot hold is looked for.
    std::string scratch;
    for (size_t k = 0; k < columns_.size() && k < row.cells.size(); ++k) {
      if (auto st = checkWindows1252Cell(&row.cells[k], id, columns_[k], scratch); !st) {
        failed_ = st.error();
        text_.resize(at);
        return;
      }
    }
  }
  if (dense_) next_ = id + 1;
}

size_t pending2DA::addRowLater(const cellRow2DA& row, std::span<const size_t> columns) {
  const size_t handle = laterAt_.size();
  laterAt_.push_back(SIZE_MAX);
  const bool wasFailed = failed_.has_value();
  const size_t at = text_.size();
  addRow(row);  // the checks, in row order
  if (wasFailed || failed_) return handle;
  // The line again, apart, noting where each cell to fill in begins and
  // ends (at the TAB or line break after it).
  text_.resize(at);
  laterLine line;
  size_t next = 0;
  bool open = false;
  appendRowLine(line.text, row.id.integer(), columns_.size(), [&](size_t k) -> const Value* {
    if (open) line.cells.back().second = static_cast<uint32_t>(line.text.size() - 1 - line.cells.back().first);
    open = next < columns.size() && columns[next] == k;
    if (open) {
      line.cells.emplace_back(static_cast<uint32_t>(line.text.size()), 0);
      ++next;
    }
    return k < row.cells.size() ? &row.cells[k] : nullptr;
  });
  if (open) line.cells.back().second = static_cast<uint32_t>(line.text.size() - 1 - line.cells.back().first);
  laterAt_[handle] = later_.size();
  inserts_.push_back({at, 0, -1, later_.size()});
  later_.push_back(std::move(line));
  return handle;
}

void pending2DA::fillRow(size_t handle, std::span<const int64_t> values) {
  if (handle >= laterAt_.size() || laterAt_[handle] == SIZE_MAX) return;
  laterLine& line = later_[laterAt_[handle]];
  std::string text;
  text.reserve(line.text.size() + 16 * values.size());
  size_t from = 0;
  for (size_t i = 0; i < line.cells.size() && i < values.size(); ++i) {
    const auto [at, length] = line.cells[i];
    text.append(line.text, from, at - from);
    base::AppendInt(text, values[i]);
    from = at + length;
  }
  text.append(line.text, from);
  line.text = std::move(text);
  line.cells.clear();
}

base::Status pending2DA::write(const std::string& path, int64_t denseMax, int dir) const {
  const std::vector<std::string_view> columns(columns_.begin(), columns_.end());
  const tableForm form{nullptr, windows1252_, dir};
  if (auto st = checkTableShape(columns, dense_, denseMax, form); !st) return st;
  if (failed_) return base::Fail(*failed_);
  auto file = createTableFile(path, columns, form);
  if (!file) return base::Fail(file.error());
  std::string encoded;
  const auto put = [&](std::string_view text) {
    if (!windows1252_ || !holdsHighByte(text)) return file->Append(text);
    encoded.clear();
    (void)base::windows1252::Append(encoded, text);  // addRow made sure it holds
    return file->Append(encoded);
  };
  size_t from = 0;
  const auto textUpTo = [&](size_t to) -> base::Status {
    auto st = put(std::string_view(text_).substr(from, to - from));
    from = to;
    return st;
  };
  for (const insert& in : inserts_) {
    if (auto st = textUpTo(in.at); !st) return st;
    if (in.later != SIZE_MAX) {
      if (auto st = put(later_[in.later].text); !st) return st;
      continue;
    }
    int64_t next = in.from;
    if (auto st = appendNullRows(*file, columns.size(), next, in.to); !st) return st;
  }
  if (auto st = textUpTo(text_.size()); !st) return st;
  if (dense_) {
    int64_t next = next_;
    if (auto st = appendNullRows(*file, columns.size(), next, denseMax); !st) return st;
  }
  return file->Close();
}

namespace {

// Where the extension of `name` begins, or npos.
size_t extensionStart(std::string_view name) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return dot;
  size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos && sep > dot) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string outputStem(std::string_view name) {
  size_t dot = extensionStart(name);
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

}  // namespace kilncraft::topdata
