// The conversions of a parsed 2DA table into topdata JSON: row keys,
// canonical rows, module entries and override rows.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/format.hpp"
#include "base/text.hpp"
#include "jsonio/writer.hpp"
#include "topdata/convert/convert.hpp"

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
  const std::string_view s = base::TrimSpace(text);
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

 private:
  // Whether column `c` is there with a trimmed 2DA text that is neither
  // empty nor "****" (left in trimmed_).
  template <class CellText>
  bool usable(const CellText& cellText, int c) {
    if (c < 0) return false;
    text_.clear();
    if (!cellText(static_cast<size_t>(c), text_)) return false;
    trimmed_ = base::TrimSpace(text_);
    return !trimmed_.empty() && trimmed_ != "****";
  }

  std::vector<int> columns_;
  bool explicit_;
  std::string text_;
  std::string_view trimmed_;
  std::string joined_;
  std::vector<std::string> found_;
  size_t count_ = 0;
};

// Gives rows their keys in row order, keeping every key given so far with
// the id of the row that holds it.
class keyAssigner {
 public:
  keyAssigner(std::string_view ns, std::string_view collision, size_t rows)
      : prefix_(std::string(base::TrimSpace(ns)) + ":"), suffix_(collision == "suffix") {
    given_.reserve(rows);
  }

  // The key of a row with these candidates ("" for none).
  base::Result<std::string_view> Assign(const keyCandidates& candidates, int64_t id) {
    if (candidates.size() == 0) return std::string_view();
    for (size_t i = 0; i < candidates.size(); ++i) {
      key_.assign(prefix_);
      key_ += candidates[i];
      auto [it, fresh] = given_.try_emplace(key_, id);
      if (fresh) return std::string_view(it->first);
    }
    const std::string base = prefix_ + candidates[0];
    if (!suffix_) {
      return base::Fail(base::Errorf("duplicate generated key %q for row %v (already used by row %d)", base, id,
                                     given_.at(base)));
    }
    // The suffixed key can be a candidate an earlier row took ("foo_3").
    auto [it, fresh] = given_.try_emplace(base::Sprintf("%s_%v", base, id), id);
    if (!fresh) {
      return base::Fail(base::Errorf("duplicate generated key %q for row %v (already used by row %d)", it->first,
                                     id, it->second));
    }
    return std::string_view(it->first);
  }

 private:
  std::string prefix_;
  bool suffix_;
  std::string key_;
  std::unordered_map<std::string, int64_t> given_;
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

// Appends one row object; null cells are left out when `skipNull`.
// `cellJSON(column, out)` appends a cell's JSON value, `nullCell(column)`
// tells a null cell.
template <class CellJSON, class NullCell>
void appendRowObject(std::string& out, const std::vector<member>& members, int64_t id, std::string_view key,
                     bool skipNull, const CellJSON& cellJSON, const NullCell& nullCell) {
  out += '{';
  bool any = false;
  for (const member& m : members) {
    switch (m.kind) {
      case member::ID:
        out += any ? "," : "";
        out += m.literal;
        jsonio::AppendInt(out, id);
        break;
      case member::Key:
        if (key.empty()) continue;
        out += any ? "," : "";
        out += m.literal;
        jsonio::AppendString(out, key);
        break;
      case member::Cell:
        if (skipNull && nullCell(m.column)) continue;
        out += any ? "," : "";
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

// The columns member of canonical rows and the opening of its rows list.
void openCanonicalRows(std::string& out, const std::vector<std::string>& columns) {
  openDocument(out, "columns", '[');
  for (size_t i = 0; i < columns.size(); ++i) {
    out += i ? ",\n    " : "\n    ";
    jsonio::AppendString(out, columns[i]);
  }
  if (!columns.empty()) out += "\n  ";
  out += "],\n  \"rows\": [";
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
  if (base::TrimSpace(ns).empty()) return {};
  keyCandidates found(table.columns, keyFields);
  keyAssigner keys(ns, collision, table.rows.size());
  for (auto& row : table.rows) {
    found.Find(rowCellText(row));
    auto key = keys.Assign(found, row.id);
    if (!key) return base::Fail(key.error());
    row.key = *key;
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
  openCanonicalRows(doc.json, table.columns);
  for (size_t i = 0; i < table.rows.size(); ++i) {
    doc.json += i ? "," : "";
    doc.json += kElementIndent;
    appendParsedRow(doc.json, members, table.rows[i], false);
  }
  closeDocument(doc.json, ']', !table.rows.empty());
  return doc;
}

base::Result<convertedDocument> convert2DAFileToJSON(const std::string& path, const convertOptions& options) {
  twoDARowReader reader;
  if (auto st = reader.Open(path); !st) return base::Fail(st.error());
  const std::vector<std::string>& columns = reader.Columns();
  const std::vector<member> members = rowMembers(columns, true, true);
  const bool keyed = !base::TrimSpace(options.Namespace).empty();
  keyCandidates found(columns, options.KeyFields);
  keyAssigner keys(options.Namespace, options.Collision, keyed ? reader.LinesLeft() : 0);
  const twoDATokens& tokens = reader.Tokens;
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
      jsonio::AppendInt(out, v);
    } else {
      jsonio::AppendString(out, tokens[c + 1]);
    }
  };

  convertedDocument doc;
  doc.json.reserve(estimateSize(reader.LinesLeft(), columns.size()));
  openCanonicalRows(doc.json, columns);
  // A key collision fails the conversion only once every row has been read,
  // as the whole table is read before keys are given.
  std::optional<base::Error> keyError;
  while (true) {
    auto more = reader.Next();
    if (!more) return base::Fail(more.error());
    if (!*more) break;
    if (keyError) continue;
    std::string_view key;
    if (keyed) {
      found.Find(cellText);
      auto k = keys.Assign(found, reader.Id);
      if (!k) {
        keyError = k.error();
        continue;
      }
      key = *k;
    }
    doc.json += doc.count ? "," : "";
    doc.json += kElementIndent;
    appendRowObject(doc.json, members, reader.Id, key, false, cellJSON, [](size_t) { return false; });
    ++doc.count;
  }
  if (keyError) return base::Fail(*keyError);
  closeDocument(doc.json, ']', doc.count != 0);
  return doc;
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
