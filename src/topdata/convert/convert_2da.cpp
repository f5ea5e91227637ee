// The file side of the convert command: the 2DA text reader, the canonical
// rows reader and the two writers.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"
#include "topdata/convert/convert.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kNullCell = "****";

// The bytes the tokeniser stops at: separators, the quote, and the start of
// a multi-byte (or invalid) UTF-8 sequence.
constexpr std::array<bool, 256> makeSpecialBytes() {
  std::array<bool, 256> t{};
  t[' '] = t['\t'] = t['"'] = true;
  for (int b = 0x80; b < 256; ++b) t[b] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = makeSpecialBytes();

// Splits `line` into `out`. Blanks and tabs end a token outside quotes; a
// double quote toggles quoting and is dropped; a token is kept only when it
// is not empty. With `quotedCells`, once the first token (the row id) is
// out, a double quote starts a token too, so "" is an empty cell that keeps
// its place.
void tokenize(std::string_view line, bool quotedCells, twoDATokens& out) {
  out.text.clear();
  out.ends.clear();
  bool quoted = false;
  bool started = false;  // a quote opened the current token
  size_t tokenStart = 0;
  auto finish = [&] {
    if (out.text.size() > tokenStart || started) out.ends.push_back(out.text.size());
    tokenStart = out.text.size();
    started = false;
  };
  size_t i = 0;
  while (i < line.size()) {
    size_t run = i;
    while (run < line.size() && !kSpecial[static_cast<unsigned char>(line[run])]) ++run;
    out.text.append(line.data() + i, run - i);
    i = run;
    if (i >= line.size()) break;
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      if (quotedCells && !out.ends.empty()) started = true;
      ++i;
    } else if (c == ' ' || c == '\t') {
      if (quoted) {
        out.text.push_back(c);
      } else {
        finish();
      }
      ++i;
    } else {
      const auto d = base::utf8::Decode(line.substr(i));
      if (d.valid) {
        out.text.append(line.data() + i, static_cast<size_t>(d.width));
      } else {
        base::utf8::Append(out.text, base::utf8::kRuneError);
      }
      i += static_cast<size_t>(d.width);
    }
  }
  finish();
}

// The kept lines of a 2DA text: split at LF, trimmed, empty ones dropped.
// Views into `data`.
std::vector<std::string_view> keptLines(std::string_view data) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos <= data.size()) {
    const void* nl = pos < data.size() ? std::memchr(data.data() + pos, '\n', data.size() - pos) : nullptr;
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data.data()) : data.size();
    std::string_view line = base::TrimSpace(data.substr(pos, end - pos));
    if (!line.empty()) lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

}  // namespace

bool canonical2DAInteger(std::string_view s, int64_t& out) {
  const bool negative = !s.empty() && s.front() == '-';
  std::string_view digits = negative ? s.substr(1) : s;
  if (digits.empty() || digits.size() > 16) return false;
  if (digits.front() == '0') {
    if (digits.size() != 1 || negative) return false;
    out = 0;
    return true;
  }
  uint64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  if (v > kExactLimit) return false;
  out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

std::vector<std::string> split2DALine(std::string_view line) {
  twoDATokens tokens;
  tokenize(line, false, tokens);
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) out.emplace_back(tokens[i]);
  return out;
}

Value smartConvertScalar(std::string_view token) {
  int64_t v = 0;
  if (canonical2DAInteger(token, v)) return Value(v);
  return Value(token);
}

base::Status twoDARowReader::Open(const std::string& path) {
  path_ = path;
  auto data = base::ReadFile(path);
  if (!data) return base::Fail(base::Errorf("read %s: %w", path, data.error()));
  data_ = std::move(*data);
  lines_ = keptLines(data_);
  if (lines_.size() < 2 || !lines_[0].starts_with("2DA")) {
    return base::Fail(base::Errorf("%s: invalid 2DA file", path));
  }
  tokenize(lines_[1], false, Tokens);
  if (Tokens.size() == 0) return base::Fail(base::Errorf("%s: missing 2DA columns", path));
  columns_.reserve(Tokens.size());
  for (size_t i = 0; i < Tokens.size(); ++i) {
    const std::string_view name = Tokens[i];
    // A row keeps its id and key beside its cells: a column of either name
    // would overwrite them.
    if (name == "id" || name == "key") {
      return base::Fail(base::Errorf("%s: 2DA column %q is reserved for the row id or key", path, name));
    }
    columns_.emplace_back(name);
  }
  next_ = 2;
  seen_.reserve(lines_.size() - 2);
  return {};
}

base::Result<bool> twoDARowReader::Next() {
  while (next_ < lines_.size()) {
    tokenize(lines_[next_++], true, Tokens);
    if (Tokens.size() == 0) continue;
    if (base::ScanInt(Tokens[0], 10, 64, Id) != base::NumFault::None) {
      return base::Fail(base::Errorf("%s: invalid 2DA row id %q", path_, Tokens[0]));
    }
    const size_t values = Tokens.size() - 1;
    if (values > columns_.size()) {
      return base::Fail(base::Errorf("%s: row %d has %d values but only %d columns are declared", path_, Id, values,
                                     columns_.size()));
    }
    if (!seen_.insert(Id).second) return base::Fail(base::Errorf("%s: duplicate 2DA row id %d", path_, Id));
    return true;
  }
  return false;
}

base::Result<convertTable> parse2DAFile(const std::string& path) {
  twoDARowReader reader;
  if (auto st = reader.Open(path); !st) return base::Fail(st.error());
  convertTable table;
  table.columns = reader.Columns();
  const size_t width = table.columns.size();
  table.rows.reserve(reader.LinesLeft());
  while (true) {
    auto more = reader.Next();
    if (!more) return base::Fail(more.error());
    if (!*more) break;
    const twoDATokens& tokens = reader.Tokens;
    convertRow& row = table.rows.emplace_back();
    row.id = reader.Id;
    row.cells.reserve(width);
    for (size_t i = 1; i < tokens.size(); ++i) row.cells.push_back(smartConvertScalar(tokens[i]));
    while (row.cells.size() < width) row.cells.emplace_back(kNullCell);
  }
  return table;
}

namespace {

// The integer id of a canonical row: an integer, a whole number within the
// int64 range, or a decimal text.
std::optional<int64_t> canonicalRowID(const Value& id) {
  if (id.isFloat() && id.number() != std::trunc(id.number())) return std::nullopt;
  if (!id.isInt() && !id.isFloat() && !id.isString()) return std::nullopt;
  auto v = asInt(id);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

base::Result<table2DA> readCanonicalJSON(const std::string& path) {
  nlohmann::json doc;
  {
    auto data = base::ReadFile(path);
    if (!data) return base::Fail(data.error());
    auto parsed = jsonio::Parse(*data);
    if (!parsed) return base::Fail(parsed.error());
    doc = std::move(*parsed);
  }
  table2DA table{Value::List{}, Value::List{}};
  if (doc.is_null()) return table;
  if (!doc.is_object()) return base::Fail(jsonio::TypeError(jsonio::KindWord(doc), "topdata.canonicalRows"));

  // The distinct column names in byte order: a row keeps these members and
  // its id, all write2DA reads.
  std::vector<std::string> names;
  if (const auto* columns = jsonio::Member(doc, "columns"); columns && !columns->is_null()) {
    if (!columns->is_array()) {
      return base::Fail(jsonio::TypeError(jsonio::KindWord(*columns), "[]string", "canonicalRows.columns"));
    }
    for (const auto& c : *columns) {
      std::string name;
      if (auto st = jsonio::GetString(c, name, "canonicalRows.columns"); !st) return base::Fail(st.error());
      names.push_back(name);
      table.columns.list().emplace_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // A column named "id" is the checked id itself.
  std::erase(names, "id");

  // Member only finds the name; the rows are emptied as they are read.
  auto* rows = const_cast<nlohmann::json*>(jsonio::Member(std::as_const(doc), "rows"));
  if (!rows || rows->is_null()) return table;
  if (!rows->is_array()) {
    return base::Fail(
        jsonio::TypeError(jsonio::KindWord(*rows), "[]map[string]interface {}", "canonicalRows.rows"));
  }

  // Every row is checked before anything is written: an id the table cannot
  // take, or one shared by two rows, would write a table the game reads
  // differently.
  auto& out = table.rows.list();
  out.reserve(rows->size());
  std::unordered_map<int64_t, size_t> firstAt;
  firstAt.reserve(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) {
    nlohmann::json& row = (*rows)[i];
    if (!row.is_object()) return base::Fail(base::Errorf("%s: row %d must be an object", path, i));
    std::optional<int64_t> id;
    if (auto it = row.find("id"); it != row.end()) {
      auto v = valueFromJSON(*it);
      if (v) id = canonicalRowID(*v);
    }
    if (!id) return base::Fail(base::Errorf("%s: row %d has no integer id", path, i));
    auto [at, fresh] = firstAt.try_emplace(*id, i);
    if (!fresh) return base::Fail(base::Errorf("%s: rows %d and %d share id %d", path, at->second, i, *id));
    // The row's members and the column names are both in byte order: one
    // pass over the two picks the cells.
    Value::Object cells;
    auto name = names.begin();
    for (auto it = row.begin(); it != row.end() && name != names.end(); ++it) {
      while (name != names.end() && *name < it.key()) ++name;
      if (name == names.end() || *name != it.key()) continue;
      auto v = valueFromJSON(it.value());
      if (!v) return base::Fail(v.error());
      cells.emplace_hint(cells.end(), it.key(), std::move(*v));
    }
    cells.emplace("id", *id);
    out.emplace_back(std::move(cells));
    row = nullptr;  // the parsed row is not needed any more
  }
  return table;
}

namespace {

// Creates the parent directories of `path` (0755).
base::Status makeParents(const std::string& path) { return base::MkdirAll(base::path::Dir(path), 0755); }

}  // namespace

base::Status writeJSONFile(const std::string& path, std::string_view json) {
  if (auto st = makeParents(path); !st) return st;
  return base::WriteFileAtomic(path, json, 0644);
}

base::Status write2DAFile(table2DA table, const std::string& path) {
  if (table.rows.isList()) {
    // Each row's id as an integer (0 when it has none), then the rows in
    // ascending id order; rows with equal ids keep their order.
    auto& rows = table.rows.list();
    std::vector<std::pair<int64_t, size_t>> order;
    order.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      int64_t key = 0;
      if (Value* id = rows[i].find("id")) {
        if (auto n = asInt(*id)) {
          *id = Value(*n);
          key = *n;
        }
      }
      order.emplace_back(key, i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Value::List sorted;
    sorted.reserve(rows.size());
    for (const auto& [key, i] : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
  }
  if (auto st = makeParents(path); !st) return st;
  // write2DA checks every row and cell before it writes, then writes the
  // temporary file in one go; it is renamed over the target only then.
  auto written = base::WriteFileAtomic(path, [&](int, const std::string& tmp) {
    return write2DA(table, tmp, /*dense=*/false, /*denseMax=*/-1);
  });
  if (!written) return base::Fail(std::move(written.error().error));
  return {};
}

namespace {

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

// Reads a canonical rows document as it is parsed and builds the 2DA text
// of its rows on the way, without a tree. It takes the common shape only:
// "columns" (texts) before "rows" (objects with an id and scalar cells),
// each member once. Anything else, and every row readCanonicalJSON or
// write2DA would refuse, sets `unusual`; the caller then goes the way of
// the tree, which gives the exact result or message.
class canonicalRowsReader {
 public:
  bool unusual = false;

  void BeginObject() { open(true); }
  void BeginArray() { open(false); }
  void EndObject() { close(); }
  void EndArray() { close(); }

  void Key(std::string_view key) {
    if (unusual || skipFrom_ != 0) return;
    if (depth_ == 1) {
      // Top-level names match without regard to case; a second member that
      // matches leaves the choice to the tree reader.
      if (jsonio::NameFoldEqual(key, "columns")) {
        top_ = topMember::Columns;
        if (columnsSeen_++) unusual = true;
      } else if (jsonio::NameFoldEqual(key, "rows")) {
        top_ = topMember::Rows;
        if (rowsSeen_++) unusual = true;
      } else {
        top_ = topMember::Other;
      }
    } else if (depth_ == 3) {
      // Rows mostly list their members in one order: the member at this
      // place in the last row is the first guess.
      const size_t at = memberAt_++;
      if (at >= expected_.size()) expected_.emplace_back();
      expectedMember& e = expected_[at];
      if (e.name != key) {
        e.name.assign(key);
        auto it = slotOf_.find(key);
        e.slot = key == "id" ? -1 : it == slotOf_.end() ? kIgnored : it->second;
      }
      member_ = e.slot;
      if (member_ == -1) {
        if (id_.seen) unusual = true;
        id_.seen = true;
      } else if (member_ >= 0) {
        cell& c = cells_[static_cast<size_t>(member_)];
        if (c.row == rowNumber_) unusual = true;  // a repeated member: the last one wins
        c.row = rowNumber_;
      }
    }
  }

  void String(std::string_view s) {
    if (!scalarDue()) return;
    if (depth_ == 2) {
      columns_.emplace_back(s);
      return;
    }
    if (member_ == -1) {
      id_.kind = scalarKind::Text;
      id_.text.assign(s);
      return;
    }
    beginCell();
    if (!append2DATextCell(cellText_, s)) unusual = true;
    endCell();
  }

  void Number(std::string_view lit) {
    if (!scalarDue()) return;
    if (depth_ == 2) {
      unusual = true;  // a column name that is not a text
      return;
    }
    if (member_ == -1) {
      id_.kind = scalarKind::Number;
      id_.text.assign(lit);
      return;
    }
    beginCell();
    if (shortIntegerLiteral(lit)) {
      cellText_.append(lit == "-0" ? std::string_view("0") : lit);
    } else {
      double d = 0;
      auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
      if (r.ec != std::errc() || r.ptr != lit.data() + lit.size() || !append2DACell(cellText_, Value(d))) {
        unusual = true;
      }
    }
    endCell();
  }

  void Bool(bool b) { literal(b ? "1" : "0"); }
  void Null() { literal("****"); }

  // The 2DA text: the header, then the rows sorted by id.
  base::Result<std::string> Finish() {
    if (unusual || !columnsDone_) return base::Fail("unusual document");
    std::string out;
    std::vector<std::string_view> names(columns_.begin(), columns_.end());
    append2DAHeader(out, names);
    std::sort(lines_.begin(), lines_.end(), [](const line& a, const line& b) { return a.id < b.id; });
    for (size_t i = 1; i < lines_.size(); ++i) {
      if (lines_[i].id == lines_[i - 1].id) return base::Fail("shared id");
    }
    out.reserve(out.size() + body_.size());
    for (const line& l : lines_) out.append(body_, l.start, l.end - l.start);
    return out;
  }

 private:
  static constexpr int kIgnored = -2;
  enum class topMember { None, Columns, Rows, Other };
  enum class scalarKind { None, Number, Text };
  struct cell {
    size_t row = SIZE_MAX;  // the row that last set it
    size_t start = 0, end = 0;
  };
  struct line {
    int64_t id;
    size_t start, end;
  };
  struct expectedMember {
    std::string name;
    int slot = kIgnored;
  };
  struct nameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // Containers: the document, the columns list, the rows list and each row
  // are read; a container in another member is passed over, one anywhere
  // else is unusual.
  void open(bool object) {
    ++depth_;
    if (unusual || skipFrom_ != 0) return;
    switch (depth_) {
      case 1:
        if (!object) unusual = true;
        return;
      case 2:
        if (top_ == topMember::Other) {
          skipFrom_ = depth_;
        } else if (object || (top_ == topMember::Rows && !columnsDone_)) {
          unusual = true;
        }
        return;
      case 3:
        if (top_ != topMember::Rows || !object) {
          unusual = true;
          return;
        }
        ++rowNumber_;
        memberAt_ = 0;
        id_.seen = false;
        id_.kind = scalarKind::None;
        cellText_.clear();
        return;
      default:
        if (member_ != kIgnored) {
          unusual = true;
        } else {
          skipFrom_ = depth_;
        }
    }
  }

  void close() {
    const size_t closing = depth_--;
    if (unusual) return;
    if (skipFrom_ != 0) {
      if (closing == skipFrom_) skipFrom_ = 0;
      return;
    }
    if (closing == 3) {
      finishRow();
    } else if (closing == 2 && top_ == topMember::Columns) {
      finishColumns();
    }
  }

  // A scalar is due to be read: a column name, an id or a cell.
  bool scalarDue() {
    if (unusual || skipFrom_ != 0) return false;
    switch (depth_) {
      case 1:
        // "columns" or "rows" as a scalar (null included): the tree reader
        // decides.
        if (top_ != topMember::Other) unusual = true;
        return false;
      case 2:
        if (top_ == topMember::Rows) unusual = true;  // a row that is not an object
        return top_ == topMember::Columns;
      case 3:
        return member_ != kIgnored;
      default:
        return false;
    }
  }

  void literal(std::string_view text) {
    if (!scalarDue()) return;
    if (depth_ == 2 || member_ == -1) {
      unusual = true;  // a column name or an id that is neither number nor text
      return;
    }
    beginCell();
    cellText_.append(text);
    endCell();
  }

  void beginCell() { cells_[static_cast<size_t>(member_)].start = cellText_.size(); }
  void endCell() { cells_[static_cast<size_t>(member_)].end = cellText_.size(); }

  void finishColumns() {
    columnsDone_ = true;
    // A column named "id" shows the row id; the others share one cell per
    // distinct name.
    for (const auto& name : columns_) {
      if (!valid2DAColumnName(name)) {
        unusual = true;
        return;
      }
      if (name == "id") {
        columnSlot_.push_back(-1);
        continue;
      }
      auto [it, fresh] = slotOf_.try_emplace(name, static_cast<int>(cells_.size()));
      if (fresh) cells_.emplace_back();
      columnSlot_.push_back(it->second);
    }
  }

  void finishRow() {
    int64_t id = 0;
    if (!rowID(id)) {
      unusual = true;
      return;
    }
    line l{id, body_.size(), 0};
    char idText[24];
    const auto idEnd = std::to_chars(idText, idText + sizeof idText, id).ptr;
    body_.append(idText, idEnd);
    for (const int slot : columnSlot_) {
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
    lines_.push_back(l);
  }

  // The row's id as readCanonicalJSON takes it: a whole number within the
  // int64 range, or a decimal text.
  bool rowID(int64_t& id) const {
    if (!id_.seen) return false;
    const std::string_view t = id_.text;
    if (id_.kind == scalarKind::Text) return base::ScanInt(t, 10, 64, id) == base::NumFault::None;
    if (id_.kind != scalarKind::Number) return false;
    double d = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (r.ec != std::errc() || d != std::trunc(d)) return false;
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    id = static_cast<int64_t>(d);
    return true;
  }

  size_t depth_ = 0;
  size_t skipFrom_ = 0;  // the depth of the container being passed over, or 0
  topMember top_ = topMember::None;
  int columnsSeen_ = 0, rowsSeen_ = 0;
  bool columnsDone_ = false;
  std::vector<std::string> columns_;
  std::unordered_map<std::string, int, nameHash, std::equal_to<>> slotOf_;
  std::vector<int> columnSlot_;  // per column: its cell, or -1 for the id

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

  std::string body_;  // the row lines in document order
  std::vector<line> lines_;
};

}  // namespace

base::Status convertJSONTo2DA(const std::string& input, const std::string& output) {
  {
    auto data = base::ReadFile(input);
    if (!data) return base::Fail(data.error());
    canonicalRowsReader reader;
    if (jsonio::ReadEvents(*data, reader)) {
      auto text = reader.Finish();
      if (text) {
        data->clear();
        data->shrink_to_fit();
        if (auto st = makeParents(output); !st) return st;
        return base::WriteFileAtomic(output, *text, 0644);
      }
    }
  }
  // Anything out of the common: the tree gives the exact table or message.
  auto table = readCanonicalJSON(input);
  if (!table) return base::Fail(table.error());
  return write2DAFile(std::move(*table), output);
}

}  // namespace kilncraft::topdata
