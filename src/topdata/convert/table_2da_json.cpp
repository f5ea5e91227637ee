// The file side of the convert command: the 2DA text reader, the file
// reader and the writers of the conversions' outputs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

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

base::Status writeJSONFile(const std::string& path, std::string_view json, const std::string& projectRoot) {
  if (auto st = base::MkdirAll(base::path::Dir(path), 0755, projectRoot); !st) return st;
  base::AtomicOptions options = kConvertOutputOptions;
  options.project_root = projectRoot;
  if (auto r = base::WriteFileAtomic(path, base::AtomicData(json), options); !r) {
    return base::Fail(std::move(r.error().error));
  }
  return {};
}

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

}  // namespace kilncraft::topdata
