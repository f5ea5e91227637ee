// The conversions of a parsed 2DA table into topdata JSON: row keys,
// canonical rows, module entries and override rows.
#include <algorithm>
#include <unordered_map>

#include "base/format.hpp"
#include "base/text.hpp"
#include "jsonio/writer.hpp"
#include "topdata/convert/convert.hpp"

namespace kilncraft::topdata {

namespace {

bool isKeySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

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

// The trimmed 2DA text of a cell, or "" when it is null or blank.
std::string usableCellText(const convertRow& row, int column) {
  if (column < 0 || static_cast<size_t>(column) >= row.cells.size()) return {};
  std::string text = format2DAValue(row.cells[static_cast<size_t>(column)]);
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty() || trimmed == "****") return {};
  return std::string(trimmed);
}

std::vector<std::string> candidatesOf(const convertRow& row, const std::vector<int>& columns, bool explicitFields) {
  std::vector<std::string> out;
  if (explicitFields) {
    for (int c : columns) {
      if (usableCellText(row, c).empty()) return out;
    }
  }
  std::string joined;
  for (int c : columns) {
    const std::string text = usableCellText(row, c);
    if (text.empty()) continue;
    const std::string part = normalizeConvertedKeyText(text);
    if (part.empty()) continue;
    if (!joined.empty()) joined += '_';
    joined += part;
    if (std::find(out.begin(), out.end(), joined) == out.end()) out.push_back(joined);
  }
  return out;
}

const std::vector<std::string>& effectiveKeyFields(const std::vector<std::string>& keyFields) {
  static const std::vector<std::string> kDefault = {"LABEL", "Label", "Name"};
  return keyFields.empty() ? kDefault : keyFields;
}

// The members of a converted row object in byte order of their names: the
// id, the key and each distinct column name (the last column of a repeated
// name).
struct member {
  std::string_view name;
  enum { ID, Key, Cell } kind;
  size_t column = 0;
};

std::vector<member> rowMembers(const std::vector<std::string>& columns, bool withID, bool withKey) {
  std::vector<member> out;
  if (withID) out.push_back({"id", member::ID});
  if (withKey) out.push_back({"key", member::Key});
  for (size_t c = 0; c < columns.size(); ++c) out.push_back({columns[c], member::Cell, c});
  // Stable, then the last of equal names kept.
  std::stable_sort(out.begin(), out.end(), [](const member& a, const member& b) { return a.name < b.name; });
  std::vector<member> unique;
  unique.reserve(out.size());
  for (const member& m : out) {
    if (!unique.empty() && unique.back().name == m.name) {
      unique.back() = m;
    } else {
      unique.push_back(m);
    }
  }
  return unique;
}

// A null cell: its 2DA text is "****".
bool nullCell(const Value& v) {
  if (v.isInt()) return false;
  if (v.isString()) return v.str().empty() || v.str() == "****";
  return format2DAValue(v) == "****";
}

void writeCell(jsonio::Writer& w, const Value& v) {
  if (v.isInt()) {
    w.Int(v.integer());
  } else if (v.isString()) {
    w.String(v.str());
  } else {
    // Parsed cells are integers or texts; anything else is written as its
    // 2DA text.
    w.String(format2DAValue(v));
  }
}

// Writes one row object; null cells are left out when `skipNull`.
void writeRow(jsonio::Writer& w, const convertRow& row, const std::vector<member>& members, bool skipNull) {
  w.BeginObject();
  for (const member& m : members) {
    switch (m.kind) {
      case member::ID:
        w.Key("id");
        w.Int(row.id);
        break;
      case member::Key:
        if (!row.key.empty()) {
          w.Key("key");
          w.String(row.key);
        }
        break;
      case member::Cell: {
        const Value& v = row.cells[m.column];
        if (skipNull && nullCell(v)) break;
        w.Key(m.name);
        writeCell(w, v);
        break;
      }
    }
  }
  w.EndObject();
}

// A rough size of a document's text, so that its buffer grows once.
size_t estimateSize(const convertTable& table) {
  return 64 + table.rows.size() * (table.columns.size() + 2) * 32;
}

}  // namespace

std::string normalizeConvertedKeyText(std::string_view text) {
  const std::string lower = base::ToLower(text);
  const std::string_view s = base::TrimSpace(lower);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (isKeySpace(s[i])) {
      while (i < s.size() && isKeySpace(s[i])) ++i;
      out += '_';
      continue;
    }
    if (isKeyChar(s[i])) out += s[i];
    ++i;
  }
  return std::string(base::Trim(out, "_"));
}

std::vector<std::string> convertedRowKeyCandidates(const convertTable& table, const convertRow& row,
                                                   const std::vector<std::string>& keyFields) {
  return candidatesOf(row, fieldColumns(table.columns, effectiveKeyFields(keyFields)), !keyFields.empty());
}

base::Status assignConvertedRowKeys(convertTable& table, std::string_view ns,
                                    const std::vector<std::string>& keyFields, std::string_view collision) {
  for (auto& row : table.rows) row.key.clear();
  const std::string_view space = base::TrimSpace(ns);
  if (space.empty()) return {};
  const std::vector<int> columns = fieldColumns(table.columns, effectiveKeyFields(keyFields));
  const bool explicitFields = !keyFields.empty();
  const std::string prefix = std::string(space) + ":";

  // Every key given so far, with the id of the row that holds it.
  std::unordered_map<std::string, int64_t> given;
  given.reserve(table.rows.size());
  for (auto& row : table.rows) {
    const std::vector<std::string> candidates = candidatesOf(row, columns, explicitFields);
    if (candidates.empty()) continue;
    bool placed = false;
    for (const auto& c : candidates) {
      auto [it, fresh] = given.try_emplace(prefix + c, row.id);
      if (fresh) {
        row.key = it->first;
        placed = true;
        break;
      }
    }
    if (placed) continue;
    const std::string base = prefix + candidates.front();
    if (collision != "suffix") {
      return base::Fail(base::Errorf("duplicate generated key %q for row %v (already used by row %d)", base, row.id,
                                     given.at(base)));
    }
    // The suffixed key can be a candidate an earlier row took ("foo_3").
    auto [it, fresh] = given.try_emplace(base::Sprintf("%s_%v", base, row.id), row.id);
    if (!fresh) {
      return base::Fail(base::Errorf("duplicate generated key %q for row %v (already used by row %d)", it->first,
                                     row.id, it->second));
    }
    row.key = it->first;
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
  doc.json.reserve(estimateSize(table));
  jsonio::Writer w(doc.json, 2);
  w.BeginObject();
  w.Key("columns");
  w.BeginArray();
  for (const auto& c : table.columns) w.String(c);
  w.EndArray();
  w.Key("rows");
  w.BeginArray();
  for (const auto& row : table.rows) writeRow(w, row, members, false);
  w.EndArray();
  w.EndObject();
  doc.json += '\n';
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
  doc.json.reserve(estimateSize(table));
  jsonio::Writer w(doc.json, 2);
  w.BeginObject();
  w.Key("entries");
  w.BeginObject();
  for (const convertRow* row : keyed) {
    w.Key(row->key);
    writeRow(w, *row, members, true);
  }
  w.EndObject();
  w.EndObject();
  doc.json += '\n';
  return doc;
}

convertedDocument toOverridesRows(const convertTable& table) {
  const std::vector<member> members = rowMembers(table.columns, true, false);
  convertedDocument doc;
  doc.count = table.rows.size();
  doc.json.reserve(estimateSize(table));
  jsonio::Writer w(doc.json, 2);
  w.BeginObject();
  w.Key("overrides");
  w.BeginArray();
  for (const auto& row : table.rows) writeRow(w, row, members, true);
  w.EndArray();
  w.EndObject();
  doc.json += '\n';
  return doc;
}

}  // namespace kilncraft::topdata
