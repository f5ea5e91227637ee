// The conversions of a parsed 2DA table into topdata JSON: row keys,
// canonical rows, module entries and override rows.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/hugepages.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "jsonio/writer.hpp"
#include "topdata/convert/internal/conversions.hpp"
#include "topdata/convert/internal/table_files.hpp"

namespace kilncraft::topdata {

namespace {

bool isKeySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// normalizeConvertedKeyText appended to `out`.
void appendNormalizedKeyText(std::string& out, std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  std::string lowered;
  if (!ascii) {
    lowered = base::ToLower(text);
    text = lowered;
  }
  const std::string_view s = trimConvertSpace(text);
  const size_t mark = out.size();
  for (size_t i = 0; i < s.size();) {
    if (isKeySpace(s[i])) {
      while (i < s.size() && isKeySpace(s[i])) ++i;
      out += '_';
      continue;
    }
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (isKeyChar(c)) out += c;
    ++i;
  }
  // Outer "_" removed.
  size_t end = out.size();
  while (end > mark && out[end - 1] == '_') --end;
  size_t start = mark;
  while (start < end && out[start] == '_') ++start;
  out.erase(end);
  out.erase(mark, start - mark);
}

// The column of each name (the last one of a repeated name, as a row keyed
// by name keeps it), or -1.
std::vector<int> fieldColumns(const std::vector<std::string>& columns, const std::vector<std::string>& fields) {
  std::vector<int> out;
  out.reserve(fields.size());
  for (const auto& f : fields) {
    int at = -1;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c] == f) at = static_cast<int>(c);
    }
    out.push_back(at);
  }
  return out;
}

const std::vector<std::string>& effectiveKeyFields(const std::vector<std::string>& keyFields) {
  static const std::vector<std::string> kDefault = {"LABEL", "Label", "Name"};
  return keyFields.empty() ? kDefault : keyFields;
}

// The 2DA text of a parsed cell: as smartConvertScalar reads the token, as
// format2DAValue writes that value.
void append2DATokenText(std::string& out, std::string_view token) {
  int64_t v = 0;
  if (canonical2DAInteger(token, v)) {
    out += token;  // a canonical decimal is its own text
  } else {
    (void)append2DATextCell(out, token);
  }
}

// A key name (a key after the namespace prefix) and its hash.
struct keyName {
  std::string_view text;
  size_t hash = 0;

  static keyName Of(std::string_view text) { return {text, std::hash<std::string_view>{}(text)}; }
};

// The key names of rows, best first, with buffers reused from row to row.
// `cellText(column, out)` appends the 2DA text of a column's cell.
class keyCandidates {
 public:
  keyCandidates(const std::vector<std::string>& columns, const std::vector<std::string>& keyFields)
      : columns_(fieldColumns(columns, effectiveKeyFields(keyFields))), explicit_(!keyFields.empty()) {}

  template <class CellText>
  void Find(const CellText& cellText) {
    count_ = 0;
    if (explicit_) {
      for (int c : columns_) {
        if (!usable(cellText, c)) return;
      }
    }
    joined_.clear();
    for (int c : columns_) {
      if (!usable(cellText, c)) continue;
      const size_t mark = joined_.size();
      if (mark != 0) joined_ += '_';
      const size_t partStart = joined_.size();
      appendNormalizedKeyText(joined_, trimmed_);
      if (joined_.size() == partStart) {
        joined_.resize(mark);  // an empty part is passed over
        continue;
      }
      bool known = false;
      for (size_t i = 0; i < count_ && !known; ++i) known = found_[i] == joined_;
      if (known) continue;
      if (count_ == found_.size()) found_.emplace_back();
      found_[count_++].assign(joined_);
    }
  }

  size_t size() const { return count_; }
  const std::string& operator[](size_t i) const { return found_[i]; }
  // The names found, as views valid until the next Find.
  std::span<const keyName> Names() {
    names_.clear();
    for (size_t i = 0; i < count_; ++i) names_.push_back(keyName::Of(found_[i]));
    return names_;
  }

 private:
  // Whether column `c` is there with a trimmed 2DA text that is neither
  // empty nor "****" (left in trimmed_).
  template <class CellText>
  bool usable(const CellText& cellText, int c) {
    if (c < 0) return false;
    text_.clear();
    if (!cellText(static_cast<size_t>(c), text_)) return false;
    trimmed_ = trimConvertSpace(text_);
    return !trimmed_.empty() && trimmed_ != "****";
  }

  std::vector<int> columns_;
  bool explicit_;
  std::string text_;
  std::string_view trimmed_;
  std::string joined_;
  std::vector<std::string> found_;
  std::vector<keyName> names_;
  size_t count_ = 0;
};

// Gives rows their keys in row order, keeping every key given so far with
// the id of the row that holds it: names in an open-addressing table, their
// text in blocks that never move.
class keyAssigner {
 public:
  keyAssigner(std::string_view ns, std::string_view collision, size_t rows)
      : prefix_(std::string(base::TrimSpace(ns)) + ":"), suffix_(collision == "suffix") {
    size_t capacity = 64;
    while (capacity < 2 * rows) capacity *= 2;
    // The table of a big file is megabytes, zeroed here before any row is
    // converted: in huge pages that is a few page faults, not thousands.
    slots_.reserve(capacity);
    base::AdviseHugePages(slots_.data(), capacity * sizeof(slot));
    slots_.resize(capacity);
  }

  const std::string& Prefix() const { return prefix_; }

  // Asks for the slot of a name to be brought into the cache.
  void Prefetch(size_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  // The name of a row with these candidate names, best first ("" for none;
  // the view stays valid as long as the assigner).
  base::Result<std::string_view> Assign(std::span<const keyName> candidates, int64_t id) {
    if (candidates.empty()) return std::string_view();
    for (const keyName& name : candidates) {
      auto [s, fresh] = insert(name, id);
      if (fresh) return s->Name();
    }
    const keyName& first = candidates[0];
    if (!suffix_) {
      return base::Fail(base::Errorf("duplicate generated key %q for row %v (already used by row %d)",
                                     prefix_ + std::string(first.text), id, insert(first, id).first->id));
    }
    // The suffixed name can be a candidate an earlier row took ("foo_3").
    std::string suffixed(first.text);
    suffixed += '_';
    char digits[24];
    suffixed.append(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
    auto [s, fresh] = insert(keyName::Of(suffixed), id);
    if (!fresh) {
      return base::Fail(base::Errorf("duplicate generated key %q for row %v (already used by row %d)",
                                     prefix_ + suffixed, id, s->id));
    }
    return s->Name();
  }

 private:
  struct slot {
    const char* text = nullptr;  // none: free (a name is never empty)
    uint32_t size = 0;
    uint32_t tag = 0;  // the low half of the hash
    int64_t id = 0;

    std::string_view Name() const { return std::string_view(text, size); }
  };

  // The slot of `name`, and whether it was free and now holds it for `id`.
  std::pair<slot*, bool> insert(const keyName& name, int64_t id) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const auto tag = static_cast<uint32_t>(name.hash);
    const size_t mask = slots_.size() - 1;
    for (size_t at = name.hash & mask;; at = (at + 1) & mask) {
      slot& s = slots_[at];
      if (!s.text) {
        const std::string_view stored = store(name.text);
        s = {stored.data(), static_cast<uint32_t>(stored.size()), tag, id};
        ++used_;
        return {&s, true};
      }
      if (s.tag == tag && s.Name() == name.text) return {&s, false};
    }
  }

  void grow() {
    std::vector<slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const slot& s : old) {
      if (!s.text) continue;
      size_t at = std::hash<std::string_view>{}(s.Name()) & mask;
      while (slots_[at].text) at = (at + 1) & mask;
      slots_[at] = s;
    }
  }

  std::string_view store(std::string_view name) {
    constexpr size_t kBlock = 64 * 1024;
    if (blocks_.empty() || blockUsed_ + name.size() > blockSize_) {
      blockSize_ = std::max(kBlock, name.size());
      blocks_.push_back(std::make_unique<char[]>(blockSize_));
      blockUsed_ = 0;
    }
    char* at = blocks_.back().get() + blockUsed_;
    std::memcpy(at, name.data(), name.size());
    blockUsed_ += name.size();
    return std::string_view(at, name.size());
  }

  std::string prefix_;
  bool suffix_;
  std::vector<slot> slots_;
  size_t used_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockSize_ = 0, blockUsed_ = 0;
};

// The cell text function of a parsed row.
auto rowCellText(const convertRow& row) {
  return [&row](size_t column, std::string& out) {
    if (column >= row.cells.size()) return false;
    (void)append2DACell(out, row.cells[column]);
    return true;
  };
}

// The members of a converted row object in byte order of their names: the
// id, the key and each distinct column name (the last column of a repeated
// name), each with its JSON name and colon written out.
struct member {
  std::string_view name;
  enum { ID, Key, Cell } kind;
  size_t column = 0;
  std::string literal;  // "\n      \"name\": "
};

std::vector<member> rowMembers(const std::vector<std::string>& columns, bool withID, bool withKey) {
  struct place {
    std::string_view name;
    decltype(member::kind) kind;
    size_t column;
  };
  std::vector<place> all;
  if (withID) all.push_back({"id", member::ID, 0});
  if (withKey) all.push_back({"key", member::Key, 0});
  for (size_t c = 0; c < columns.size(); ++c) all.push_back({columns[c], member::Cell, c});
  // Stable, then the last of equal names kept.
  std::stable_sort(all.begin(), all.end(), [](const place& a, const place& b) { return a.name < b.name; });
  std::vector<member> out;
  out.reserve(all.size());
  for (const place& p : all) {
    if (!out.empty() && out.back().name == p.name) {
      out.back().kind = p.kind;
      out.back().column = p.column;
      continue;
    }
    member& m = out.emplace_back();
    m.name = p.name;
    m.kind = p.kind;
    m.column = p.column;
    m.literal = "\n      ";
    jsonio::AppendString(m.literal, m.name);
    m.literal += ": ";
  }
  return out;
}

// The documents are laid out as jsonio::Writer lays them out with an indent
// of two: a row object stands at the second level, its members at the
// third. The text is built here directly, row by row.
constexpr std::string_view kElementIndent = "\n    ";

// Where appendRowObject put the key member: [start, end) with its comma,
// its value (the quoted key) from `value` on; start == end without a key.
struct keySpan {
  size_t start = 0, value = 0, end = 0;
};

// Appends one row object; null cells are left out when `skipNull`.
// `cellJSON(column, out)` appends a cell's JSON value, `nullCell(column)`
// tells a null cell.
template <class CellJSON, class NullCell>
void appendRowObject(std::string& out, const std::vector<member>& members, int64_t id, std::string_view key,
                     bool skipNull, const CellJSON& cellJSON, const NullCell& nullCell, keySpan* span = nullptr) {
  out += '{';
  bool any = false;
  for (const member& m : members) {
    switch (m.kind) {
      case member::ID:
        if (any) out += ',';
        out += m.literal;
        jsonio::AppendInt(out, id);
        break;
      case member::Key:
        if (span) span->start = span->value = span->end = out.size();
        if (key.empty()) continue;
        if (any) out += ',';
        out += m.literal;
        if (span) span->value = out.size();
        jsonio::AppendString(out, key);
        if (span) span->end = out.size();
        break;
      case member::Cell:
        if (skipNull && nullCell(m.column)) continue;
        if (any) out += ',';
        out += m.literal;
        cellJSON(m.column, out);
        break;
    }
    any = true;
  }
  if (any) out += kElementIndent;
  out += '}';
}

// A null cell of a parsed row: its 2DA text is "****".
bool nullValue(const Value& v) {
  if (v.isInt()) return false;
  if (v.isString()) return v.str().empty() || v.str() == "****";
  return format2DAValue(v) == "****";
}

void appendCellJSON(std::string& out, const Value& v) {
  if (v.isInt()) {
    jsonio::AppendInt(out, v.integer());
  } else if (v.isString()) {
    jsonio::AppendString(out, v.str());
  } else {
    // Parsed cells are integers or texts; anything else is written as its
    // 2DA text.
    jsonio::AppendString(out, format2DAValue(v));
  }
}

void appendParsedRow(std::string& out, const std::vector<member>& members, const convertRow& row, bool skipNull) {
  appendRowObject(
      out, members, row.id, row.key, skipNull,
      [&row](size_t c, std::string& o) { appendCellJSON(o, row.cells[c]); },
      [&row](size_t c) { return nullValue(row.cells[c]); });
}

// The opening of a document whose one member is `name`, and its closing.
void openDocument(std::string& out, std::string_view name, char bracket) {
  out += "{\n  ";
  jsonio::AppendString(out, name);
  out += ": ";
  out += bracket;
}

void closeDocument(std::string& out, char bracket, bool any) {
  if (any) out += "\n  ";
  out += bracket;
  out += "\n}\n";
}

// The members of canonical rows before its rows (the columns, the default
// value, the encoding of a Windows-1252 table) and the opening of its rows
// list.
void openCanonicalRows(std::string& out, const std::vector<std::string>& columns,
                       const std::optional<std::string>& defaultValue, bool windows1252) {
  openDocument(out, "columns", '[');
  for (size_t i = 0; i < columns.size(); ++i) {
    out += i ? ",\n    " : "\n    ";
    jsonio::AppendString(out, columns[i]);
  }
  if (!columns.empty()) out += "\n  ";
  out += "],\n  ";
  const auto member = [&out](std::string_view name, std::string_view text) {
    jsonio::AppendString(out, name);
    out += ": ";
    jsonio::AppendString(out, text);
    out += ",\n  ";
  };
  if (defaultValue) member(kTableDefaultMember, *defaultValue);
  if (windows1252) member(kTableEncodingMember, kWindows1252Encoding);
  out += "\"rows\": [";
}

// A rough size of a document's text, so that its buffer grows once.
size_t estimateSize(size_t rows, size_t columns) { return 64 + rows * (columns + 2) * 32; }

}  // namespace

std::string normalizeConvertedKeyText(std::string_view text) {
  std::string out;
  appendNormalizedKeyText(out, text);
  return out;
}

std::vector<std::string> convertedRowKeyCandidates(const convertTable& table, const convertRow& row,
                                                   const std::vector<std::string>& keyFields) {
  keyCandidates found(table.columns, keyFields);
  found.Find(rowCellText(row));
  std::vector<std::string> out;
  for (size_t i = 0; i < found.size(); ++i) out.push_back(found[i]);
  return out;
}

base::Status assignConvertedRowKeys(convertTable& table, std::string_view ns,
                                    const std::vector<std::string>& keyFields, std::string_view collision) {
  for (auto& row : table.rows) row.key.clear();
  if (base::IsBlank(ns)) return {};
  keyCandidates found(table.columns, keyFields);
  keyAssigner keys(ns, collision, table.rows.size());
  for (auto& row : table.rows) {
    found.Find(rowCellText(row));
    auto name = keys.Assign(found.Names(), row.id);
    if (!name) return base::Fail(name.error());
    if (!name->empty()) row.key = keys.Prefix() + std::string(*name);
  }
  return {};
}

base::Result<convertedDocument> convert2DAToJSON(convertTable table, const convertOptions& options) {
  if (auto st = assignConvertedRowKeys(table, options.Namespace, options.KeyFields, options.Collision); !st) {
    return base::Fail(st.error());
  }
  const std::vector<member> members = rowMembers(table.columns, true, true);
  convertedDocument doc;
  doc.count = table.rows.size();
  doc.json.reserve(estimateSize(table.rows.size(), table.columns.size()));
  openCanonicalRows(doc.json, table.columns, table.defaultValue, table.windows1252);
  for (size_t i = 0; i < table.rows.size(); ++i) {
    doc.json += i ? "," : "";
    doc.json += kElementIndent;
    appendParsedRow(doc.json, members, table.rows[i], false);
  }
  closeDocument(doc.json, ']', !table.rows.empty());
  return doc;
}

namespace {

// `text` cut after line feeds into pieces of about `chunkBytes`.
std::vector<std::string_view> splitAtLines(std::string_view text, size_t chunkBytes) {
  std::vector<std::string_view> out;
  chunkBytes = std::max<size_t>(chunkBytes, 1);
  while (text.size() > chunkBytes) {
    const size_t lf = text.find('\n', chunkBytes - 1);
    if (lf == std::string_view::npos) break;
    out.push_back(text.substr(0, lf + 1));
    text.remove_prefix(lf + 1);
  }
  if (!text.empty()) out.push_back(text);
  return out;
}

// The rows of one piece of a 2DA file as canonical row objects, each after
// ",\n    ", with the key its first candidate name gives.
struct jsonRowsPiece {
  struct row {
    int64_t id;
    size_t start, end;        // its text in json
    keySpan key;
    size_t firstName, names;  // its candidate names in names
  };
  std::string json;
  std::vector<row> rows;
  std::string nameText;
  struct name {
    size_t start, size, hash;  // in nameText
  };
  std::vector<name> names;
  std::optional<base::Error> error;  // the row error that ended the piece
  size_t windows1252Cells = 0;       // cells read as Windows-1252
  std::vector<int64_t> unclosedQuoteRows;

  // Empty again, its buffers kept for the next piece.
  void Clear() {
    json.clear();
    rows.clear();
    nameText.clear();
    names.clear();
    error.reset();
    windows1252Cells = 0;
    unclosedQuoteRows.clear();
  }
};

void convertRowsPiece(const twoDARowReader& reader, std::string_view text, const std::vector<member>& members,
                      const convertOptions& options, const std::string& prefix, jsonRowsPiece& piece) {
  const bool keyed = !base::IsBlank(options.Namespace);
  keyCandidates found(reader.Columns(), options.KeyFields);
  twoDATokens tokens;
  // Token 0 is the row id; a cell past the row's last token is "****".
  auto cellText = [&tokens](size_t c, std::string& out) {
    if (c + 1 < tokens.size()) {
      append2DATokenText(out, tokens[c + 1]);
    } else {
      out += "****";
    }
    return true;
  };
  auto cellJSON = [&tokens](size_t c, std::string& out) {
    int64_t v = 0;
    if (c + 1 >= tokens.size()) {
      out += "\"****\"";
    } else if (canonical2DAInteger(tokens[c + 1], v)) {
      out += tokens[c + 1];  // a canonical integer's token is its JSON text
    } else {
      jsonio::AppendString(out, tokens[c + 1]);
    }
  };
  std::string key;
  piece.Clear();
  // Room to spare: the buffer then holds the later pieces too (they differ
  // by a part of a line) without growing again.
  if (piece.json.capacity() < text.size() * 4) piece.json.reserve(text.size() * 5);
  size_t pos = 0;
  std::string_view line;
  while (nextKept2DALine(text, pos, line)) {
    jsonRowsPiece::row row{};
    auto read = reader.ReadRow(line, tokens, row.id);
    if (!read) {
      piece.error = read.error();
      return;
    }
    if (!*read) continue;
    piece.windows1252Cells += tokens.windows1252;
    if (tokens.unclosedQuote) piece.unclosedQuoteRows.push_back(row.id);
    key.clear();
    if (keyed) {
      found.Find(cellText);
      row.firstName = piece.names.size();
      row.names = found.size();
      for (const keyName& name : found.Names()) {
        piece.names.push_back({piece.nameText.size(), name.text.size(), name.hash});
        piece.nameText += name.text;
      }
      if (found.size() != 0) key = prefix + found[0];
    }
    row.start = piece.json.size();
    piece.json += ',';
    piece.json += kElementIndent;
    appendRowObject(piece.json, members, row.id, key, false, cellJSON, [](size_t) { return false; }, &row.key);
    row.end = piece.json.size();
    piece.rows.push_back(row);
  }
}

}  // namespace

namespace {

// Takes the converted pieces in row order: their duplicate ids, their keys
// (patching a row whose key is not its first candidate's), then their text,
// given to the sink. Text that follows on in one buffer goes to the sink in
// one piece.
class readyPieceTaker {
 public:
  std::optional<base::Error> rowError, keyError;
  size_t rows = 0;

  readyPieceTaker(const twoDARowReader& reader, const convertOptions& options, bool keyed,
                  const std::function<void(std::string_view)>& sink, twoDAReadNotes& notes)
      : reader_(reader),
        keys_(options.Namespace, options.Collision, keyed ? reader.LinesLeft() : 0),
        keyed_(keyed),
        sink_(sink),
        notes_(notes) {}

  void Take(jsonRowsPiece& p) {
    // The table slot of a row's first name a few rows ahead.
    constexpr size_t kAhead = 8;
    auto prefetch = [&](size_t r) {
      if (r < p.rows.size() && p.rows[r].names != 0) keys_.Prefetch(p.names[p.rows[r].firstName].hash);
    };
    for (size_t r = 0; r < std::min(kAhead, p.rows.size()); ++r) prefetch(r);
    for (size_t r = 0; r < p.rows.size(); ++r) {
      const jsonRowsPiece::row& row = p.rows[r];
      if (keyed_) prefetch(r + kAhead);
      if (!ids_.Insert(row.id)) {
        rowError = base::Errorf("%s: duplicate 2DA row id %d", reader_.Path(), row.id);
        break;
      }
      if (rows != 0 && row.id < lastID_ && !notes_.descending) {
        notes_.descending = twoDAReadNotes::descendingRow{row.id, rows, lastID_};
      }
      lastID_ = row.id;
      const size_t start = row.start + (rows++ == 0 ? 1 : 0);  // the first row has no comma before it
      if (keyError) continue;
      if (keyed_ && giveKeyed(p, row, start)) continue;
      give(std::string_view(p.json).substr(start, row.end - start));
    }
    flush();
    notes_.windows1252Cells += p.windows1252Cells;
    notes_.unclosedQuoteRows.insert(notes_.unclosedQuoteRows.end(), p.unclosedQuoteRows.begin(),
                                    p.unclosedQuoteRows.end());
    if (p.error && !rowError) rowError = *p.error;
  }

 private:
  // Assigns the row's key; true when the row was given with its key member
  // made anew (another name than the first candidate's) or the key failed.
  bool giveKeyed(const jsonRowsPiece& p, const jsonRowsPiece::row& row, size_t start) {
    const std::string_view json = p.json;
    const std::string_view nameText = p.nameText;
    names_.clear();
    for (size_t i = row.firstName; i < row.firstName + row.names; ++i) {
      names_.push_back({nameText.substr(p.names[i].start, p.names[i].size), p.names[i].hash});
    }
    auto name = keys_.Assign(names_, row.id);
    if (!name) {
      keyError = name.error();
      return true;
    }
    if (names_.empty() || *name == names_[0].text) return false;
    give(json.substr(start, row.key.start - start));
    flush();
    patched_.assign(json, row.key.start, row.key.value - row.key.start);
    jsonio::AppendString(patched_, keys_.Prefix() + std::string(*name));
    sink_(patched_);
    give(json.substr(row.key.end, row.end - row.key.end));
    return true;
  }

  void flush() {
    if (!pending_.empty()) sink_(pending_);
    pending_ = {};
  }
  void give(std::string_view text) {
    if (!pending_.empty() && pending_.data() + pending_.size() == text.data()) {
      pending_ = std::string_view(pending_.data(), pending_.size() + text.size());
      return;
    }
    flush();
    pending_ = text;
  }

  const twoDARowReader& reader_;
  rowIDSet ids_;
  int64_t lastID_ = 0;  // of the row taken last
  keyAssigner keys_;
  const bool keyed_;
  const std::function<void(std::string_view)>& sink_;
  twoDAReadNotes& notes_;
  std::vector<keyName> names_;
  std::string patched_;
  std::string_view pending_;
};

// Converts the pieces of row lines side by side; whichever worker finishes
// the next piece due takes the pieces that are ready, in row order. A piece
// starts only a few ahead of the one due, so that the taken pieces' buffers
// serve again rather than new memory being touched; after a row error the
// rest are not converted.
void convertPiecesInOrder(const twoDARowReader& reader, const std::vector<std::string_view>& texts,
                          const std::vector<member>& members, const convertOptions& options,
                          const std::string& prefix, readyPieceTaker& taker) {
  std::vector<jsonRowsPiece> pieces(texts.size());
  std::mutex mu;
  std::vector<jsonRowsPiece> spare;  // taken pieces: their buffers serve again
  std::vector<char> done(pieces.size(), 0);
  size_t due = 0;        // the next piece to take
  bool taking = false;   // a worker is taking pieces
  std::atomic<bool> stop{false};
  const int workers = base::FileWorkers();
  const size_t ahead = static_cast<size_t>(workers) + 2;
  std::condition_variable taken;
  base::RunPool(pieces.size(), workers, [&](size_t k) {
    std::unique_lock lock(mu);
    taken.wait(lock, [&] { return k < due + ahead; });
    if (!spare.empty()) {
      pieces[k] = std::move(spare.back());
      spare.pop_back();
    }
    lock.unlock();
    if (!stop.load(std::memory_order_relaxed)) {
      convertRowsPiece(reader, texts[k], members, options, prefix, pieces[k]);
    }
    lock.lock();
    done[k] = 1;
    if (taking) return;
    taking = true;
    while (due < pieces.size() && done[due]) {
      jsonRowsPiece& p = pieces[due];
      lock.unlock();
      if (!taker.rowError) taker.Take(p);
      if (taker.rowError) stop.store(true, std::memory_order_relaxed);
      lock.lock();
      spare.push_back(std::move(p));
      ++due;
      taken.notify_all();
    }
    taking = false;
  });
}

// Gives the canonical rows text of an opened reader's rows to `sink`, in
// order, while the pieces are still being converted. The text given before
// a failure is to be thrown away. The number of rows, or the first error a
// reader a row at a time would meet (a key collision only once every row
// has been read). What the reading found, the column line's among it, goes
// to `notes`.
base::Result<size_t> streamRowsJSON(const twoDARowReader& reader, const convertOptions& options, size_t chunkBytes,
                                    const std::function<void(std::string_view)>& sink, twoDAReadNotes& notes) {
  const std::vector<std::string>& columns = reader.Columns();
  const std::vector<member> members = rowMembers(columns, true, true);
  const bool keyed = !base::IsBlank(options.Namespace);
  const std::string prefix = std::string(base::TrimSpace(options.Namespace)) + ":";
  const std::vector<std::string_view> texts = splitAtLines(reader.Rows(), chunkBytes);

  std::string head;
  openCanonicalRows(head, columns, reader.Default(), reader.Windows1252());
  sink(head);

  notes = reader.Notes;
  readyPieceTaker taker(reader, options, keyed, sink, notes);
  convertPiecesInOrder(reader, texts, members, options, prefix, taker);
  if (taker.rowError) return base::Fail(*taker.rowError);
  if (taker.keyError) return base::Fail(*taker.keyError);
  std::string tail;
  closeDocument(tail, ']', taker.rows != 0);
  sink(tail);
  return taker.rows;
}

// Whether the directory that would hold `path` is there.
bool parentExists(const std::string& path) {
  auto info = base::Stat(base::path::Dir(path));
  return info && info->is_dir();
}

}  // namespace

base::Result<convertedDocument> convert2DAFileToJSON(const std::string& path, const convertOptions& options,
                                                     size_t chunkBytes) {
  twoDARowReader reader;
  if (auto st = reader.Open(path); !st) return base::Fail(st.error());
  convertedDocument doc;
  doc.json.reserve(reader.Rows().size() * 4);
  auto rows = streamRowsJSON(
      reader, options, chunkBytes, [&](std::string_view text) { doc.json += text; }, doc.notes);
  if (!rows) return base::Fail(rows.error());
  doc.count = *rows;
  return doc;
}

base::Status convert2DAFileToJSONFile(const std::string& input, const std::string& output,
                                      const convertOptions& options, size_t chunkBytes, twoDAReadNotes* notes) {
  twoDAReadNotes none;
  if (notes == nullptr) notes = &none;
  twoDARowReader reader;
  if (auto st = reader.Open(input); !st) return base::Fail(st.error());
  // The text goes into the temporary file as it is converted. That file
  // needs its directory first: a conversion that fails must leave none
  // behind, so a missing one is made only after a whole conversion.
  if (parentExists(output)) {
    bool ran = false;
    auto written = base::WriteFileAtomic(output, [&](int fd, const std::string& tmp) -> base::Status {
      ran = true;
      convertFileWriter out(fd);
      auto rows = streamRowsJSON(
          reader, options, chunkBytes, [&](std::string_view text) { out.Write(text); }, *notes);
      if (!rows) return base::Fail(rows.error());
      if (const int err = out.Flush()) return base::Fail(base::Error::Sys("write", tmp, err));
      return {};
    }, kConvertOutputOptions);
    if (written) return {};
    if (ran) return base::Fail(std::move(written.error().error));
    // The temporary file could not be made: a conversion error comes first.
  }
  std::string json;
  json.reserve(reader.Rows().size() * 4);
  auto rows = streamRowsJSON(
      reader, options, chunkBytes, [&](std::string_view text) { json += text; }, *notes);
  if (!rows) return base::Fail(rows.error());
  return writeJSONFile(output, json);
}

base::Result<convertedDocument> convert2DAToModule(convertTable table, const convertOptions& options) {
  if (auto st = assignConvertedRowKeys(table, options.Namespace, options.KeyFields, options.Collision); !st) {
    return base::Fail(st.error());
  }
  std::vector<std::string> unkeyed;
  std::vector<const convertRow*> keyed;
  keyed.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    if (row.key.empty()) {
      unkeyed.push_back(base::Sprintf("%d", row.id));
    } else {
      keyed.push_back(&row);
    }
  }
  if (!unkeyed.empty()) {
    return base::Fail(base::Errorf(
        "unable to generate keys for row ids %s; declare --key-field or configure key_fields in "
        "topdata/templates/config.yaml",
        base::JoinStrings(unkeyed, ", ")));
  }
  // Keys are distinct: the assignment refuses a key that is taken.
  std::sort(keyed.begin(), keyed.end(), [](const convertRow* a, const convertRow* b) { return a->key < b->key; });
  const std::vector<member> members = rowMembers(table.columns, false, false);
  convertedDocument doc;
  doc.count = keyed.size();
  doc.json.reserve(estimateSize(table.rows.size(), table.columns.size()));
  openDocument(doc.json, "entries", '{');
  for (size_t i = 0; i < keyed.size(); ++i) {
    doc.json += i ? "," : "";
    doc.json += kElementIndent;
    jsonio::AppendString(doc.json, keyed[i]->key);
    doc.json += ": ";
    appendParsedRow(doc.json, members, *keyed[i], true);
  }
  closeDocument(doc.json, '}', !keyed.empty());
  return doc;
}

convertedDocument toOverridesRows(const convertTable& table) {
  const std::vector<member> members = rowMembers(table.columns, true, false);
  convertedDocument doc;
  doc.count = table.rows.size();
  doc.json.reserve(estimateSize(table.rows.size(), table.columns.size()));
  openDocument(doc.json, "overrides", '[');
  for (size_t i = 0; i < table.rows.size(); ++i) {
    doc.json += i ? "," : "";
    doc.json += kElementIndent;
    appendParsedRow(doc.json, members, table.rows[i], true);
  }
  closeDocument(doc.json, ']', !table.rows.empty());
  return doc;
}

}  // namespace kilncraft::topdata
