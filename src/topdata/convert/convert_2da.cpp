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

// The tokens of one line, kept in one reused buffer: token i is
// text[ends[i-1], ends[i]). Nothing is allocated per line once the buffers
// have grown.
struct lineTokens {
  std::string text;
  std::vector<size_t> ends;

  size_t size() const { return ends.size(); }
  std::string_view operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(start, ends[i] - start);
  }
};

// Splits `line` into `out`. Blanks and tabs end a token outside quotes; a
// double quote toggles quoting and is dropped; a token is kept only when it
// is not empty. With `quotedCells`, once the first token (the row id) is
// out, a double quote starts a token too, so "" is an empty cell that keeps
// its place.
void tokenize(std::string_view line, bool quotedCells, lineTokens& out) {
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

// True for a decimal integer a JSON number holds exactly: "0", or an
// optional "-", a digit other than 0 and further digits, at most 2^53.
bool canonicalDecimal(std::string_view s, int64_t& out) {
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

}  // namespace

std::vector<std::string> split2DALine(std::string_view line) {
  lineTokens tokens;
  tokenize(line, false, tokens);
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) out.emplace_back(tokens[i]);
  return out;
}

Value smartConvertScalar(std::string_view token) {
  int64_t v = 0;
  if (canonicalDecimal(token, v)) return Value(v);
  return Value(token);
}

base::Result<convertTable> parse2DAFile(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return base::Fail(base::Errorf("read %s: %w", path, data.error()));
  const std::vector<std::string_view> lines = keptLines(*data);
  if (lines.size() < 2 || !lines[0].starts_with("2DA")) {
    return base::Fail(base::Errorf("%s: invalid 2DA file", path));
  }

  convertTable table;
  lineTokens tokens;
  tokenize(lines[1], false, tokens);
  if (tokens.size() == 0) return base::Fail(base::Errorf("%s: missing 2DA columns", path));
  table.columns.reserve(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view name = tokens[i];
    // A row keeps its id and key beside its cells: a column of either name
    // would overwrite them.
    if (name == "id" || name == "key") {
      return base::Fail(base::Errorf("%s: 2DA column %q is reserved for the row id or key", path, name));
    }
    table.columns.emplace_back(name);
  }
  const size_t width = table.columns.size();

  table.rows.reserve(lines.size() - 2);
  std::unordered_set<int64_t> seen;
  seen.reserve(lines.size() - 2);
  for (size_t l = 2; l < lines.size(); ++l) {
    tokenize(lines[l], true, tokens);
    if (tokens.size() == 0) continue;
    int64_t id = 0;
    if (base::ScanInt(tokens[0], 10, 64, id) != base::NumFault::None) {
      return base::Fail(base::Errorf("%s: invalid 2DA row id %q", path, tokens[0]));
    }
    const size_t values = tokens.size() - 1;
    if (values > width) {
      return base::Fail(
          base::Errorf("%s: row %d has %d values but only %d columns are declared", path, id, values, width));
    }
    if (!seen.insert(id).second) return base::Fail(base::Errorf("%s: duplicate 2DA row id %d", path, id));
    convertRow& row = table.rows.emplace_back();
    row.id = id;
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

}  // namespace kilncraft::topdata
