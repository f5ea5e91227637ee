// The file side of the convert command: the 2DA text reader, the canonical
// rows reader and the two writers, and json-to-2da without a tree.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/hugepages.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/windows1252.hpp"
#include "base/workpool.hpp"
#include "base/bytescan.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"
#include "topdata/convert/convert.hpp"
#include "topdata/convert/internal/table_files.hpp"

namespace kilncraft::topdata {

namespace bytescan = base::bytescan;

namespace {

constexpr std::string_view k2DANullCell = "****";

// split2DALine's rule, a byte at a time. Blanks and tabs end a token
// outside quotes; a double quote toggles quoting and is dropped; a token is
// kept only when it is not empty. With `rowLine`, once the first token (the
// row id) is out, a double quote starts a token too. With `windows1252`
// every token is read in that code page; otherwise a token whose bytes are
// not UTF-8 is.
std::vector<std::string> splitByRule(std::string_view line, bool rowLine, bool windows1252Table) {
  std::vector<std::string> out;
  std::string token;
  bool quoted = false;
  bool started = false;  // a quote opened the current token
  bool windows1252 = false;  // the token holds bytes that are not UTF-8
  auto finish = [&] {
    if (windows1252 || windows1252Table) token = base::windows1252::ToUTF8(token);
    if (!token.empty() || started) out.push_back(std::move(token));
    token.clear();
    started = false;
    windows1252 = false;
  };
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      if (rowLine && !out.empty()) started = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      finish();
      ++i;
    } else if (static_cast<unsigned char>(c) < 0x80 || windows1252Table) {
      token += c;
      ++i;
    } else {
      const auto d = base::utf8::Decode(line.substr(i));
      token.append(line.data() + i, static_cast<size_t>(d.width));
      windows1252 = windows1252 || !d.valid;
      i += static_cast<size_t>(d.width);
    }
  }
  finish();
  return out;
}

// The bytes the tokeniser stops at: separators, the quote, and the start of
// a multi-byte (or invalid) UTF-8 sequence.
uint64_t tokenStops(uint64_t w) {
  return bytescan::Equal(w, ' ') | bytescan::Equal(w, '\t') | bytescan::Equal(w, '"') | bytescan::High(w);
}
bool isTokenStop(char c) { return c == ' ' || c == '\t' || c == '"' || static_cast<unsigned char>(c) >= 0x80; }
uint64_t nonBlanks(uint64_t w) {
  return bytescan::NonZero(w ^ (bytescan::kOnes * ' ')) & bytescan::NonZero(w ^ (bytescan::kOnes * '\t'));
}
bool isNonBlank(char c) { return c != ' ' && c != '\t'; }

}  // namespace

void tokenize2DALine(std::string_view line, bool rowLine, twoDATokens& out, bool windows1252Table) {
  out.items.clear();
  out.scratch.clear();
  out.windows1252 = 0;
  // Each byte of the line lands in scratch at most once, as at most three
  // bytes (a Windows-1252 character): reserved up front, so views into it
  // stay valid.
  if (out.scratch.capacity() < 3 * line.size()) out.scratch.reserve(3 * line.size());
  const char* p = line.data();
  const size_t n = line.size();
  // The current token: line[viewAt, viewAt+viewLen) while its bytes stand
  // side by side in the line, else scratch from copiedAt on.
  size_t viewAt = 0, viewLen = 0, copiedAt = 0;
  bool copied = false;
  bool quoted = false;
  bool started = false;      // a quote opened the current token
  bool windows1252 = false;  // the token (copied) holds bytes that are not UTF-8
  std::string decoded;
  auto copy = [&] {
    copiedAt = out.scratch.size();
    out.scratch.append(p + viewAt, viewLen);
    copied = true;
  };
  auto take = [&](size_t at, size_t len) {
    if (copied) {
      out.scratch.append(p + at, len);
    } else if (viewLen == 0) {
      viewAt = at;
      viewLen = len;
    } else if (viewAt + viewLen == at) {
      viewLen += len;
    } else {
      copy();
      out.scratch.append(p + at, len);
    }
  };
  auto finish = [&] {
    if (windows1252) {
      // The whole token is read in the game's code page.
      decoded.clear();
      const std::string_view raw = std::string_view(out.scratch).substr(copiedAt);
      base::windows1252::AppendUTF8(decoded, raw);
      if (!windows1252Table || base::utf8::FirstInvalid(raw) != std::string_view::npos) ++out.windows1252;
      out.scratch.resize(copiedAt);
      out.scratch += decoded;
    }
    const size_t len = copied ? out.scratch.size() - copiedAt : viewLen;
    if (len != 0 || started) out.items.emplace_back(copied ? out.scratch.data() + copiedAt : p + viewAt, len);
    viewLen = 0;
    copied = false;
    started = false;
    windows1252 = false;
  };
  size_t i = 0;
  while (i < n) {
    const size_t run = bytescan::Find(line, i, tokenStops, isTokenStop);
    if (run > i) take(i, run - i);
    i = run;
    if (i >= n) break;
    const char c = p[i];
    if (c == '"') {
      quoted = !quoted;
      if (rowLine && !out.items.empty()) started = true;
      ++i;
    } else if (c == ' ' || c == '\t') {
      if (quoted) {
        take(i, 1);
        ++i;
      } else {
        // The blanks after the first end nothing more.
        finish();
        i = bytescan::Find(line, i + 1, nonBlanks, isNonBlank);
      }
    } else if (windows1252Table) {
      // Every byte of the table is a character of the code page.
      if (!copied) copy();
      windows1252 = true;
      take(i, 1);
      ++i;
    } else {
      const auto d = base::utf8::Decode(line.substr(i));
      if (!d.valid && !copied) copy();
      windows1252 = windows1252 || !d.valid;
      take(i, static_cast<size_t>(d.width));
      i += static_cast<size_t>(d.width);
    }
  }
  finish();
  out.unclosedQuote = quoted;
}

namespace {

bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trimConvertSpace(std::string_view s) {
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  // Only a multi-byte rune at an end can be white space still.
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
    return base::TrimSpace(s);
  }
  return s;
}

bool nextKept2DALine(std::string_view text, size_t& pos, std::string_view& line) {
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    line = trimConvertSpace(text.substr(pos, end - pos));
    pos = end + 1;
    if (!line.empty()) return true;
  }
  return false;
}

base::Result<std::string> readConvertInput(const std::string& path) {
  base::FileInfo info;
  auto fd = base::OpenRegularFile(path, &info);
  if (!fd) return base::Fail(fd.error());
  constexpr size_t kPart = size_t{4} << 20;
  const size_t size = static_cast<size_t>(std::max<int64_t>(info.size, 0));
  if (size < 2 * kPart) return base::ReadRest(fd->get(), path, info.size);
  // A big file in parts read side by side: the copying and the page faults
  // of the new buffer are shared out; the buffer is not zeroed first, and
  // is backed by huge pages where the kernel can.
  std::string out;
  int err = 0;
  bool whole = true;
  out.resize_and_overwrite(size, [&](char* buf, size_t n) {
    base::AdviseHugePages(buf, n);
    const size_t parts = (n + kPart - 1) / kPart;
    std::vector<int> errs(parts, 0);
    std::vector<char> shortRead(parts, 0);
    base::RunPool(parts, base::FileWorkers(), [&](size_t k) {
      size_t at = k * kPart;
      const size_t end = std::min(n, at + kPart);
      while (at < end) {
        const ssize_t got = ::pread(fd->get(), buf + at, end - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          errs[k] = errno;
          return;
        }
        if (got == 0) {
          shortRead[k] = 1;
          return;
        }
        at += static_cast<size_t>(got);
      }
    });
    for (size_t k = 0; k < parts && !err; ++k) err = errs[k];
    for (size_t k = 0; k < parts; ++k) whole = whole && !shortRead[k];
    return n;
  });
  if (err) return base::Fail(base::Error::Sys("read", path, err));
  // A file that changed size while it was read is read again, plainly.
  if (!whole || ::lseek(fd->get(), static_cast<off_t>(size), SEEK_SET) < 0) return base::ReadFile(path);
  auto rest = base::ReadRest(fd->get(), path);
  if (!rest) return base::Fail(rest.error());
  out += *rest;
  return out;
}

bool rowIDSet::Insert(int64_t id) {
  if (ascending_) {
    if (ordered_.empty() || id > ordered_.back()) {
      ordered_.push_back(id);
      return true;
    }
    ascending_ = false;
    set_.reserve(ordered_.size() * 2);
    set_.insert(ordered_.begin(), ordered_.end());
    ordered_ = {};
  }
  return set_.insert(id).second;
}

bool canonical2DAInteger(std::string_view s, int64_t& out) {
  const bool negative = !s.empty() && s.front() == '-';
  std::string_view digits = negative ? s.substr(1) : s;
  if (digits.empty() || digits.size() > 16) return false;
  if (digits.front() == '0') {
    if (digits.size() != 1 || negative) return false;
    out = 0;
    return true;
  }
  // At most 16 digits: no overflow of 64 bits.
  uint64_t v = 0;
  for (char c : digits) {
    const auto d = static_cast<unsigned>(c - '0');
    if (d > 9) return false;
    v = v * 10 + d;
  }
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  if (v > kExactLimit) return false;
  out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

std::vector<std::string> split2DALine(std::string_view line, bool rowLine, bool windows1252) {
  return splitByRule(line, rowLine, windows1252);
}

Value smartConvertScalar(std::string_view token) {
  int64_t v = 0;
  if (canonical2DAInteger(token, v)) return Value(v);
  return Value(token);
}

namespace {

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// A "DEFAULT:" line (the name in any letter case), and its value text.
bool defaultLine(std::string_view line, std::string_view& value) {
  constexpr std::string_view kName = "DEFAULT:";
  if (line.size() < kName.size() || !base::EqualFold(line.substr(0, kName.size()), kName)) return false;
  value = line.substr(kName.size());
  return true;
}

}  // namespace

base::Status twoDARowReader::Open(const std::string& path) {
  path_ = path;
  auto data = readConvertInput(path);
  if (!data) return base::Fail(base::Errorf("read %s: %w", path, data.error()));
  data_ = std::move(*data);
  // A byte-order mark some editors put first is not part of the header.
  size_t pos = std::string_view(data_).starts_with(kUTF8ByteOrderMark) ? kUTF8ByteOrderMark.size() : 0;
  std::string_view first, columnLine;
  if (!nextKept2DALine(data_, pos, first) || !first.starts_with("2DA")) {
    return base::Fail(base::Errorf("%s: invalid 2DA file", path));
  }
  // The table's text is read in one code page: the game's when any of it
  // is not UTF-8, so that every cell goes back in the bytes it came in.
  windows1252_ = base::utf8::FirstInvalid(std::string_view(data_).substr(std::min(pos, data_.size()))) !=
                 std::string_view::npos;
  if (!nextKept2DALine(data_, pos, columnLine)) return base::Fail(base::Errorf("%s: invalid 2DA file", path));
  if (std::string_view value; defaultLine(columnLine, value)) {
    tokenize2DALine(value, false, Tokens, windows1252_);
    if (Tokens.size() > 1) return base::Fail(base::Errorf("%s: DEFAULT line holds %d values", path, Tokens.size()));
    default_ = Tokens.size() == 1 ? std::string(Tokens[0]) : std::string();
    Notes.windows1252Cells += Tokens.windows1252;
    if (!nextKept2DALine(data_, pos, columnLine)) return base::Fail(base::Errorf("%s: missing 2DA columns", path));
  }
  rows_ = std::string_view(data_).substr(std::min(pos, data_.size()));
  if (auto st = readColumns(columnLine); !st) return st;
  next_ = 0;
  return {};
}

base::Status twoDARowReader::readColumns(std::string_view line) {
  tokenize2DALine(line, false, Tokens, windows1252_);
  Notes.windows1252Cells += Tokens.windows1252;
  Notes.unclosedQuoteColumns = Tokens.unclosedQuote;
  if (Tokens.size() == 0) return base::Fail(base::Errorf("%s: missing 2DA columns", path_));
  columns_.reserve(Tokens.size());
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < Tokens.size(); ++i) {
    const std::string_view name = Tokens[i];
    // A row keeps its id and key beside its cells: a column of either name
    // would overwrite them.
    if (name == "id" || name == "key") {
      return base::Fail(base::Errorf("%s: 2DA column %q is reserved for the row id or key", path_, name));
    }
    // A row holds one cell per name: a repeated name would lose a column.
    if (!seen.insert(name).second) return base::Fail(base::Errorf("%s: repeated 2DA column %q", path_, name));
    columns_.emplace_back(name);
  }
  return {};
}

size_t twoDARowReader::LinesLeft() const {
  const std::string_view rest = rows_.substr(std::min(next_, rows_.size()));
  size_t lines = 1;
  for (const char* p = rest.data(); (p = static_cast<const char*>(std::memchr(p, '\n', rest.data() + rest.size() - p)));
       ++p) {
    ++lines;
  }
  return lines;
}

base::Result<bool> twoDARowReader::ReadRow(std::string_view line, twoDATokens& tokens, int64_t& id) const {
  tokenize2DALine(line, true, tokens, windows1252_);
  if (tokens.size() == 0) return false;
  if (base::ScanInt(tokens[0], 10, 64, id) != base::NumFault::None) {
    return base::Fail(base::Errorf("%s: invalid 2DA row id %q", path_, tokens[0]));
  }
  const size_t values = tokens.size() - 1;
  if (values > columns_.size()) {
    return base::Fail(base::Errorf("%s: row %d has %d values but only %d columns are declared", path_, id, values,
                                   columns_.size()));
  }
  return true;
}

base::Result<bool> twoDARowReader::Next() {
  std::string_view line;
  while (nextKept2DALine(rows_, next_, line)) {
    auto row = ReadRow(line, Tokens, Id);
    if (!row) return base::Fail(row.error());
    if (!*row) continue;
    if (!seen_.Insert(Id)) return base::Fail(base::Errorf("%s: duplicate 2DA row id %d", path_, Id));
    Notes.windows1252Cells += Tokens.windows1252;
    if (Tokens.unclosedQuote) Notes.unclosedQuoteRows.push_back(Id);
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
    while (row.cells.size() < width) row.cells.emplace_back(k2DANullCell);
  }
  table.defaultValue = reader.Default();
  table.windows1252 = reader.Windows1252();
  table.notes = std::move(reader.Notes);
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

namespace {

// The text members of canonical rows: the table's "DEFAULT:" value and its
// text encoding (matched without regard to case, as the others are).
base::Status readTableText(const nlohmann::json& doc, table2DA& table) {
  if (const auto* value = jsonio::Member(doc, kTableDefaultMember); value && !value->is_null()) {
    std::string text;
    if (auto st = jsonio::GetString(*value, text, "canonicalRows.default"); !st) return st;
    table.defaultValue = std::move(text);
  }
  if (const auto* encoding = jsonio::Member(doc, kTableEncodingMember); encoding && !encoding->is_null()) {
    std::string name;
    if (auto st = jsonio::GetString(*encoding, name, "canonicalRows.encoding"); !st) return st;
    if (!base::EqualFold(name, kWindows1252Encoding)) {
      return base::Fail(base::Errorf("unknown text encoding %q", name));
    }
    table.windows1252 = true;
  }
  return {};
}

}  // namespace

base::Result<table2DA> readCanonicalJSON(const std::string& path) {
  nlohmann::json doc;
  {
    auto data = base::ReadFile(path);
    if (!data) return base::Fail(data.error());
    auto parsed = jsonio::Parse(*data);
    if (!parsed) return base::Fail(parsed.error());
    // Texts that are not UTF-8, and numbers a float cannot hold, would be
    // written changed: they are refused, named.
    if (auto checked = parseTopdataJSON(*data); !checked) {
      return base::Fail(base::Errorf("%s: %w", path, checked.error()));
    }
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
  if (auto st = readTableText(doc, table); !st) return base::Fail(st.error());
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
  // temporary file in one go; it is renamed over the target only then. Its
  // errors name the table by the path asked for.
  auto written = base::WriteFileAtomic(path, [&](int, const std::string& tmp) -> base::Status {
    if (auto st = write2DA(table, tmp, /*dense=*/false, /*denseMax=*/-1); !st) {
      return base::Fail(base::Errorf("%s: %w", path, st.error()));
    }
    return {};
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

// A document held as pieces of text it owns, in order: written out without
// first being copied into one buffer.
struct pieceDocument {
  std::deque<std::string> parts;         // the text; never moved once a piece points into it
  std::vector<std::string_view> pieces;  // views into parts
};

// The columns of canonical rows as the row lines take them: a cell per
// distinct name, and per column its cell or -1 for the id.
struct rowColumns {
  struct nameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> names;
  std::unordered_map<std::string, int, nameHash, std::equal_to<>> slotOf;
  std::vector<int> slots;
  size_t cells = 0;

  // False for a name write2DA refuses.
  bool Build() {
    for (const auto& name : names) {
      if (!valid2DAColumnName(name)) return false;
      if (name == "id") {
        slots.push_back(-1);  // a column named "id" shows the row id
        continue;
      }
      auto [it, fresh] = slotOf.try_emplace(name, static_cast<int>(cells));
      if (fresh) ++cells;
      slots.push_back(it->second);
    }
    return true;
  }
};

// Builds the 2DA lines of canonical rows from the events of the row objects
// (one ReadValueAt per row). It takes rows of scalar cells with an id of
// their own; anything readCanonicalJSON or write2DA would take differently
// sets `unusual`, and the caller then goes the way of the tree, which gives
// the exact result or message.
class rowLineBuilder {
 public:
  struct line {
    int64_t id;
    size_t start, end;  // in Body()
  };

  bool unusual = false;

  explicit rowLineBuilder(const rowColumns& columns) : columns_(columns), cells_(columns.cells) {}

  void BeginObject() { open(true); }
  void BeginArray() { open(false); }
  void EndObject() { close(); }
  void EndArray() { close(); }

  void Key(std::string_view key) {
    if (unusual || skipFrom_ != 0 || depth_ != 1) return;
    // Rows mostly list their members in one order: the member at this
    // place in the last row is the first guess.
    const size_t at = memberAt_++;
    if (at >= expected_.size()) expected_.emplace_back();
    expectedMember& e = expected_[at];
    if (e.name != key) {
      e.name.assign(key);
      auto it = columns_.slotOf.find(key);
      e.slot = key == "id" ? -1 : it == columns_.slotOf.end() ? kIgnored : it->second;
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

  void String(std::string_view s) {
    if (!scalarDue()) return;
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
    if (member_ == -1) {
      id_.kind = scalarKind::Number;
      id_.text.assign(lit);
      unusual = unusual || !jsonNumberHeld(lit);
      return;
    }
    beginCell();
    if (shortIntegerLiteral(lit)) {
      cellText_.append(lit == "-0" ? std::string_view("0") : lit);
    } else if (!jsonNumberHeld(lit)) {
      unusual = true;  // the tree reader names it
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

 private:
  static constexpr int kIgnored = -2;
  enum class scalarKind { None, Number, Text };
  struct cell {
    size_t row = SIZE_MAX;  // the row that last set it
    size_t start = 0, end = 0;
  };
  struct expectedMember {
    std::string name;
    int slot = kIgnored;
  };

  // The row object opens at depth 1; a container in a member no column
  // names is passed over, one in a cell or the id is unusual.
  void open(bool object) {
    ++depth_;
    if (unusual || skipFrom_ != 0) return;
    if (depth_ == 1) {
      if (!object) {
        unusual = true;
        return;
      }
      ++rowNumber_;
      memberAt_ = 0;
      id_.seen = false;
      id_.kind = scalarKind::None;
      cellText_.clear();
      return;
    }
    if (member_ != kIgnored) {
      unusual = true;
    } else {
      skipFrom_ = depth_;
    }
  }

  void close() {
    const size_t closing = depth_--;
    if (unusual) return;
    if (skipFrom_ != 0) {
      if (closing == skipFrom_) skipFrom_ = 0;
      return;
    }
    if (closing == 1) finishRow();
  }

  // A scalar is due to be read: an id or a cell.
  bool scalarDue() {
    if (unusual || skipFrom_ != 0) return false;
    if (depth_ == 0) {
      unusual = true;  // a row that is not an object
      return false;
    }
    return depth_ == 1 && member_ != kIgnored;
  }

  void literal(std::string_view text) {
    if (!scalarDue()) return;
    if (member_ == -1) {
      unusual = true;  // an id that is neither number nor text
      return;
    }
    beginCell();
    cellText_.append(text);
    endCell();
  }

  void beginCell() { cells_[static_cast<size_t>(member_)].start = cellText_.size(); }
  void endCell() { cells_[static_cast<size_t>(member_)].end = cellText_.size(); }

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
        body_ += k2DANullCell;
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

  const rowColumns& columns_;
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

  std::string body_;
  std::vector<line> lines_;
};

// The "columns" value: a list of texts, anything else unusual.
struct columnsCollector {
  bool unusual = false;
  size_t depth = 0;
  std::vector<std::string> names;

  void BeginArray() { unusual = unusual || depth++ != 0; }
  void BeginObject() {
    ++depth;
    unusual = true;
  }
  void EndArray() { --depth; }
  void EndObject() { --depth; }
  void Key(std::string_view) {}
  void String(std::string_view s) {
    if (depth == 1) {
      names.emplace_back(s);
    } else {
      unusual = true;
    }
  }
  void Number(std::string_view) { unusual = true; }
  void Bool(bool) { unusual = true; }
  void Null() { unusual = true; }
};

// Any other member's value: read (its syntax checked) and passed over; a
// number a float cannot hold is unusual.
struct valueSkipper {
  bool unusual = false;
  void BeginArray() {}
  void BeginObject() {}
  void EndArray() {}
  void EndObject() {}
  void Key(std::string_view) {}
  void String(std::string_view) {}
  void Number(std::string_view lit) { unusual = unusual || !jsonNumberHeld(lit); }
  void Bool(bool) {}
  void Null() {}
};

// The value of the "default" or "encoding" member: a text or null; anything
// else is unusual (the tree reader names it).
struct textMember {
  bool unusual = false;
  std::optional<std::string> text;
  void BeginArray() { unusual = true; }
  void BeginObject() { unusual = true; }
  void EndArray() {}
  void EndObject() {}
  void Key(std::string_view) {}
  void String(std::string_view s) { text.emplace(s); }
  void Number(std::string_view) { unusual = true; }
  void Bool(bool) { unusual = true; }
  void Null() {}
};

// How the table's text goes into its file, from the "default" and
// "encoding" members, as write2DA writes it.
struct rowsForm {
  bool defaultSeen = false, encodingSeen = false;
  std::optional<std::string> defaultValue;
  bool windows1252 = false;

  // Reads the member `name` ("default" or "encoding") at `i`; false for a
  // value the tree reader takes otherwise or refuses.
  bool Read(std::string_view s, size_t i, size_t& end, bool isDefault) {
    constexpr size_t kMemberDepth = jsonio::kDefaultMaxDepth - 1;
    bool& seen = isDefault ? defaultSeen : encodingSeen;
    if (seen) return false;  // a second member that matches: the tree reader's choice
    seen = true;
    textMember member;
    if (!jsonio::ReadValueAt(s, i, member, end, kMemberDepth) || member.unusual) return false;
    if (!member.text) return true;
    if (isDefault) {
      std::string cell;
      if (!append2DATextCell(cell, *member.text)) return false;
      defaultValue = std::move(member.text);
      return true;
    }
    windows1252 = base::EqualFold(*member.text, kWindows1252Encoding);
    return windows1252;
  }

  // The header: the version line, the "DEFAULT:" line (empty without a
  // default) and the column line.
  void Head(std::string& out, std::span<const std::string_view> names) const {
    if (!defaultValue) {
      append2DAHeader(out, names);
      return;
    }
    std::string columns;
    append2DAHeader(columns, names);
    out += "2DA V2.0\n";
    if (defaultValue->empty()) {
      out += "DEFAULT:";
    } else {
      out += "DEFAULT: ";
      (void)append2DATextCell(out, *defaultValue);
    }
    out += std::string_view(columns).substr(std::string_view("2DA V2.0\n").size());
  }
};

// The pieces of `doc` in Windows-1252: each that holds a byte past ASCII is
// encoded into a part of its own. False when the code page cannot hold a
// character (the tree reader names it).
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

size_t skipJSONSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The rows of one piece of the "rows" list, read from `start` (a row's
// opening brace, if the guess was right) until the row list ends or the
// reading stands exactly at the start of a later piece.
struct rowsPiece {
  std::optional<rowLineBuilder> rows;
  bool failed = false;
  size_t next = SIZE_MAX;  // the piece it stopped at, or SIZE_MAX at the list's end
  size_t listEnd = 0;      // the closing bracket, when the list ended
};

void readRowsPiece(std::string_view s, const std::vector<size_t>& starts, size_t k, rowsPiece& piece) {
  // The document object and the rows list hold each row: two levels fewer.
  constexpr size_t kRowDepth = jsonio::kDefaultMaxDepth - 2;
  rowLineBuilder& rows = *piece.rows;
  size_t pos = starts[k];
  size_t later = k + 1;
  bool first = true;
  while (true) {
    size_t end = 0;
    if (pos >= s.size() || s[pos] != '{' || !jsonio::ReadValueAt(s, pos, rows, end, kRowDepth) || rows.unusual) {
      piece.failed = true;
      return;
    }
    if (first) {
      const size_t pieceEnd = k + 1 < starts.size() ? starts[k + 1] : s.size();
      rows.Expect(pieceEnd - starts[k], end - starts[k]);
      first = false;
    }
    pos = skipJSONSpace(s, end);
    if (pos < s.size() && s[pos] == ']') {
      piece.listEnd = pos;
      return;
    }
    if (pos >= s.size() || s[pos] != ',') {
      piece.failed = true;
      return;
    }
    pos = skipJSONSpace(s, pos + 1);
    while (later < starts.size() && starts[later] < pos) ++later;
    if (later < starts.size() && starts[later] == pos) {
      piece.next = later;
      return;
    }
  }
}

// Where the pieces of a row list from `first` (a row's opening brace) on
// may start: a brace that opens a line after one ending in a comma, about
// every `chunkBytes`. Only a guess: a piece counts once the one before it
// has ended exactly there.
std::vector<size_t> rowPieceStarts(std::string_view s, size_t first, size_t chunkBytes) {
  std::vector<size_t> starts{first};
  size_t at = first + std::max<size_t>(chunkBytes, 1);
  while (at < s.size()) {
    const void* nl = std::memchr(s.data() + at, '\n', s.size() - at);
    if (!nl) break;
    const size_t lf = static_cast<size_t>(static_cast<const char*>(nl) - s.data());
    const size_t brace = skipJSONSpace(s, lf + 1);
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

std::optional<pieceDocument> assembleRows(const rowColumns& columns, const rowsForm& form,
                                          std::vector<rowsPiece>& pieces, const std::vector<size_t>& chain);

// The 2DA text of a canonical rows document of the common shape, in
// pieces: "columns" (texts) before "rows" (objects of scalar cells with an
// id of their own), each once, top-level names in plain ASCII; "default"
// and "encoding" texts write2DA takes, or null; other members anything.
// Nothing for any other document (nor a syntax error): the tree
// reader then gives the exact table or message.
std::optional<pieceDocument> rowsTo2DA(std::string_view s, size_t chunkBytes) {
  constexpr size_t kMemberDepth = jsonio::kDefaultMaxDepth - 1;
  size_t i = skipJSONSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = skipJSONSpace(s, i + 1);
  std::optional<rowColumns> columns;
  rowsForm form;
  std::vector<rowsPiece> pieces;
  std::vector<size_t> chain;  // the pieces that hold the rows, in order
  bool rowsSeen = false;
  while (true) {
    // A member name of plain ASCII.
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    size_t close = i + 1;
    while (close < s.size() && s[close] != '"' && jsonio::detail::kPlainStringByte[static_cast<unsigned char>(s[close])]) {
      ++close;
    }
    if (close >= s.size() || s[close] != '"') return std::nullopt;
    const std::string_view name = s.substr(i + 1, close - i - 1);
    i = skipJSONSpace(s, close + 1);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skipJSONSpace(s, i + 1);
    // Top-level names match without regard to case; a second member that
    // matches leaves the choice to the tree reader.
    size_t end = 0;
    if (jsonio::NameFoldEqual(name, "columns")) {
      if (columns) return std::nullopt;
      columnsCollector collect;
      if (!jsonio::ReadValueAt(s, i, collect, end, kMemberDepth) || collect.unusual) return std::nullopt;
      columns.emplace();
      columns->names = std::move(collect.names);
      if (!columns->Build()) return std::nullopt;
    } else if (jsonio::NameFoldEqual(name, kTableDefaultMember) || jsonio::NameFoldEqual(name, kTableEncodingMember)) {
      if (!form.Read(s, i, end, jsonio::NameFoldEqual(name, kTableDefaultMember))) return std::nullopt;
    } else if (jsonio::NameFoldEqual(name, "rows")) {
      if (rowsSeen || !columns || i >= s.size() || s[i] != '[') return std::nullopt;
      rowsSeen = true;
      const size_t first = skipJSONSpace(s, i + 1);
      if (first < s.size() && s[first] == ']') {
        end = first + 1;
      } else {
        const std::vector<size_t> starts = rowPieceStarts(s, first, chunkBytes);
        pieces.resize(starts.size());
        base::RunPool(starts.size(), base::FileWorkers(), [&](size_t k) {
          pieces[k].rows.emplace(*columns);
          readRowsPiece(s, starts, k, pieces[k]);
        });
        for (size_t k = 0;;) {
          if (pieces[k].failed) return std::nullopt;
          chain.push_back(k);
          if (pieces[k].next == SIZE_MAX) {
            end = pieces[k].listEnd + 1;
            break;
          }
          k = pieces[k].next;
        }
      }
    } else {
      valueSkipper skip;
      if (!jsonio::ReadValueAt(s, i, skip, end, kMemberDepth) || skip.unusual) return std::nullopt;
    }
    i = skipJSONSpace(s, end);
    if (i < s.size() && s[i] == ',') {
      i = skipJSONSpace(s, i + 1);
      continue;
    }
    if (i < s.size() && s[i] == '}') break;
    return std::nullopt;
  }
  if (skipJSONSpace(s, i + 1) != s.size() || !columns) return std::nullopt;
  return assembleRows(*columns, form, pieces, chain);
}

// The document of the rows read: the header, then the row lines sorted by
// id (mostly they come so, and each piece's lines stand in order in its
// text). Nothing when two rows share an id: the tree reader names them.
std::optional<pieceDocument> assembleRows(const rowColumns& columns, const rowsForm& form,
                                          std::vector<rowsPiece>& pieces, const std::vector<size_t>& chain) {
  pieceDocument doc;
  std::string& header = doc.parts.emplace_back();
  std::vector<std::string_view> names(columns.names.begin(), columns.names.end());
  form.Head(header, names);
  doc.pieces.push_back(header);
  // The pieces' texts move into the document (which never moves them
  // again) before anything points into them.
  std::vector<std::string_view> bodies;
  for (size_t k : chain) bodies.push_back(doc.parts.emplace_back(pieces[k].rows->TakeBody()));
  // The rows sorted by id: mostly they come so, and each piece's lines
  // stand in order in its text.
  struct placed {
    int64_t id;
    std::string_view text;
  };
  std::vector<placed> lines;
  size_t count = 0;
  for (size_t k : chain) count += pieces[k].rows->Lines().size();
  lines.reserve(count);
  bool ascending = true;
  for (size_t c = 0; c < chain.size(); ++c) {
    for (const auto& l : pieces[chain[c]].rows->Lines()) {
      if (!lines.empty() && l.id <= lines.back().id) ascending = false;
      lines.push_back({l.id, bodies[c].substr(l.start, l.end - l.start)});
    }
  }
  if (!ascending) {
    std::stable_sort(lines.begin(), lines.end(), [](const placed& a, const placed& b) { return a.id < b.id; });
    for (size_t j = 1; j < lines.size(); ++j) {
      if (lines[j].id == lines[j - 1].id) return std::nullopt;  // the tree reader names the rows
    }
  }
  // Lines that follow each other in one text go out as one piece.
  for (const placed& l : lines) {
    std::string_view& back = doc.pieces.back();
    if (doc.pieces.size() > 1 && back.data() + back.size() == l.text.data()) {
      back = std::string_view(back.data(), back.size() + l.text.size());
    } else {
      doc.pieces.push_back(l.text);
    }
  }
  if (form.windows1252 && !encodeWindows1252(doc)) return std::nullopt;
  return doc;
}

}  // namespace

namespace {

constexpr size_t kWriteCall = size_t{1} << 20;     // one huge call runs much slower in the kernel
constexpr size_t kWriteOutStep = size_t{8} << 20;  // how often the write-out to disk is started

}  // namespace

void convertFileWriter::Write(std::string_view text) {
  if (err_ != 0) return;
  if (buf_.size() + text.size() <= kWriteCall) {
    if (buf_.capacity() < kWriteCall) buf_.reserve(kWriteCall);
    buf_.append(text);
    return;
  }
  if (auto st = Flush(); st != 0) return;
  if (text.size() < kWriteCall / 2) {
    buf_.append(text);
  } else {
    put(text);
  }
}

int convertFileWriter::Flush() {
  if (err_ == 0 && !buf_.empty()) put(buf_);
  buf_.clear();
  return err_;
}

void convertFileWriter::put(std::string_view text) {
  while (!text.empty() && err_ == 0) {
    const ssize_t n = ::write(fd_, text.data(), std::min(text.size(), kWriteCall));
    if (n < 0) {
      if (errno != EINTR) err_ = errno;
      continue;
    }
    text.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<size_t>(n);
  }
  if (err_ == 0 && written_ - started_ >= kWriteOutStep) {
    // Only a hint: a file system without it still syncs at the end.
    (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                            SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
}

namespace {

// Writes `pieces` one after another to `path` as writeJSONFile writes.
base::Status writePieces(const std::string& path, const std::vector<std::string_view>& pieces) {
  if (auto st = makeParents(path); !st) return st;
  auto written = base::WriteFileAtomic(path, [&](int fd, const std::string& tmp) -> base::Status {
    convertFileWriter out(fd);
    for (std::string_view piece : pieces) out.Write(piece);
    if (const int err = out.Flush()) return base::Fail(base::Error::Sys("write", tmp, err));
    return {};
  });
  if (!written) return base::Fail(std::move(written.error().error));
  return {};
}

}  // namespace

base::Status convertJSONTo2DA(const std::string& input, const std::string& output, size_t chunkBytes) {
  {
    auto data = readConvertInput(input);
    if (!data) return base::Fail(data.error());
    // Texts that are not UTF-8 would be read with U+FFFD: the tree reader
    // names the first such byte.
    if (base::utf8::FirstInvalid(*data) != std::string_view::npos) *data = std::string();
    if (auto doc = data->empty() ? std::nullopt : rowsTo2DA(*data, chunkBytes)) {
      *data = std::string();
      return writePieces(output, doc->pieces);
    }
  }
  // Anything out of the common: the tree gives the exact table or message.
  auto table = readCanonicalJSON(input);
  if (!table) return base::Fail(table.error());
  return write2DAFile(std::move(*table), output);
}

}  // namespace kilncraft::topdata
