/*
 * Formats values as JSON text at the end of a string the caller owns. The free Append functions
 * each write one bare value, while Writer adds the layout around them: beforeValue puts in the
 * comma and line break, and open and close keep has_elems_ in step with the containers. RawValue
 * sends the tokens of a finished text through the same steps. The caller must pair Begin with End
 * and call Key before each member's value, since nothing here checks that order.
 */
#include "jsonio/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/strconv.hpp"
#include "base/utf8.hpp"
#include "jsonio/parse.hpp"

namespace kilncraft::jsonio {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that go out as they are: printable, not '"', '\\', '<', '>', '&'.
struct SafeTable {
  bool safe[128];
  constexpr SafeTable() : safe() {
    for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
    safe[static_cast<int>('"')] = false;
    safe[static_cast<int>('\\')] = false;
    safe[static_cast<int>('<')] = false;
    safe[static_cast<int>('>')] = false;
    safe[static_cast<int>('&')] = false;
  }
};
constexpr SafeTable kSafe;

void appendEscapedByte(std::string& out, unsigned char b) {
  switch (b) {
    case '\\': out.append("\\\\"); return;
    case '"': out.append("\\\""); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      char buf[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      out.append(buf, 6);
      return;
    }
  }
}

// The shortest 'f' layout at `bits`, or with `eform` the 'e' layout
// cleaned up: a negative one-digit exponent loses its
// leading zero ("1e-07" -> "1e-7").
void appendJSONFloat(std::string& out, double v, bool eform, int bits) {
  base::AppendFloat(out, v, eform ? 'e' : 'f', -1, bits);
  const size_t n = out.size();
  // The test looks at the end of the number just appended: in "1e-07" the 7 moves over the 0 and
  // the last character goes. "1e-10" has a 1 in that place and stays.
  if (eform && n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
    out[n - 2] = out[n - 1];
    out.pop_back();
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (kSafe.safe[b]) {
        ++i;
        continue;
      }
      // Safe bytes are only stepped over; the run since start is copied in one append once
      // something must be replaced.
      out.append(s.data() + start, i - start);
      appendEscapedByte(out, b);
      ++i;
      start = i;
      continue;
    }
    const auto d = base::utf8::Decode(s.substr(i));
    if (!d.valid) {
      out.append(s.data() + start, i - start);
      out.append("\\ufffd");
      ++i;
      start = i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s.data() + start, i - start);
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += static_cast<size_t>(d.width);
      start = i;
      continue;
    }
    i += static_cast<size_t>(d.width);
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

bool AppendFloat64(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  const double a = std::fabs(v);
  // Zero is kept out of the small-number test, else it would take the exponent form. 1e-6 itself
  // is still plain, 1e21 no longer is.
  appendJSONFloat(out, v, a != 0 && (a < 1e-6 || a >= 1e21), 64);
  return true;
}

bool AppendFloat32(std::string& out, float v) {
  if (!std::isfinite(v)) return false;
  const float a = std::fabs(v);
  // The limits are floats too: 1e-6f is slightly below the double 1e-6, so a double limit would
  // push it into exponent form.
  appendJSONFloat(out, v, a != 0 && (a < 1e-6f || a >= 1e21f), 32);
  return true;
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  // The longest values take 20 characters, as -9223372036854775808 does, so to_chars cannot run
  // out of room and its error code needs no test.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

base::Error UnsupportedValue(double v) {
  // NaN is tested first because v > 0 is false for it and would name it -Inf.
  const char* text = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  return base::Error::New(std::string("json: unsupported value: ") + text);
}

Writer::Writer(std::string& out, int indent) : out_(out), indent_(indent < 0 ? 0 : indent) {}

void Writer::SetError(const base::Error& e) {
  if (status_) status_ = std::unexpected(e);
}

void Writer::newline(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

// Runs before each key, value and opening bracket. A value after Key gets nothing in front, as the
// key already took the comma; a top-level value gets nothing either. With indent 2, the second Int
// in an outermost array is preceded by a comma, a line break and two spaces.
void Writer::beforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_elems_.empty()) return;
  if (has_elems_.back()) {
    out_.push_back(',');
  } else {
    has_elems_.back() = true;
  }
  if (indent_ > 0) newline(has_elems_.size());
}

void Writer::open(char c) {
  // The parent must be handled before the push: beforeValue marks the top entry and indents by the
  // stack's size.
  beforeValue();
  out_.push_back(c);
  has_elems_.push_back(false);
}

void Writer::close(char c) {
  bool had = false;
  if (!has_elems_.empty()) {
    had = has_elems_.back();
    has_elems_.pop_back();
  }
  // The entry is already popped, so the bracket lines up with the line that opened it; an empty
  // container stays {} or [].
  if (had && indent_ > 0) newline(has_elems_.size());
  out_.push_back(c);
}

void Writer::BeginObject() { open('{'); }
void Writer::EndObject() { close('}'); }
void Writer::BeginArray() { open('['); }
void Writer::EndArray() { close(']'); }

void Writer::Key(std::string_view key) {
  beforeValue();
  AppendString(out_, key);
  out_.push_back(':');
  if (indent_ > 0) out_.push_back(' ');
  // Set after beforeValue, which would otherwise use up the flag on the key itself.
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendString(out_, s);
}

void Writer::Int(int64_t v) {
  beforeValue();
  AppendInt(out_, v);
}

void Writer::Uint(uint64_t v) {
  beforeValue();
  AppendUint(out_, v);
}

base::Status Writer::Float64(double v) {
  // Refused before beforeValue, so a bad number leaves no stray comma.
  if (!std::isfinite(v)) {
    auto e = UnsupportedValue(v);
    SetError(e);
    return base::Fail(e);
  }
  beforeValue();
  AppendFloat64(out_, v);
  return {};
}

base::Status Writer::Float32(float v) {
  if (!std::isfinite(v)) {
    auto e = UnsupportedValue(v);
    SetError(e);
    return base::Fail(e);
  }
  beforeValue();
  AppendFloat32(out_, v);
  return {};
}

void Writer::Bool(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
}

void Writer::Null() {
  beforeValue();
  out_.append("null");
}

void Writer::rawString(std::string_view lit) {
  // `lit` is a valid string literal with its quotes; only the HTML-unsafe
  // characters and the line separators need escaping.
  size_t start = 0;
  for (size_t i = 0; i < lit.size(); ++i) {
    const char c = lit[i];
    const char* rep = nullptr;
    size_t skip = 1;
    if (c == '<') {
      rep = "\\u003c";
    } else if (c == '>') {
      rep = "\\u003e";
    } else if (c == '&') {
      rep = "\\u0026";
    } else if (c == '\xE2' && i + 2 < lit.size() && lit[i + 1] == '\x80' &&
               (lit[i + 2] == '\xA8' || lit[i + 2] == '\xA9')) {
      rep = lit[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      skip = 3;
    } else if (c == '\\') {
      ++i;  // keep the escaped character as it is
      continue;
    }
    if (rep == nullptr) continue;
    out_.append(lit.data() + start, i - start);
    out_.append(rep);
    i += skip - 1;
    start = i + 1;
  }
  out_.append(lit.data() + start, lit.size() - start);
}

void Writer::rawKey(std::string_view lit) {
  beforeValue();
  rawString(lit);
  out_.push_back(':');
  if (indent_ > 0) out_.push_back(' ');
  after_key_ = true;
}

base::Status Writer::RawValue(std::string_view json) {
  // Checked before anything is written, so a bad text leaves out_ untouched; the token loop below
  // relies on valid input and tests nothing again.
  if (auto st = Check(json); !st) {
    SetError(st.error());
    return st;
  }
  // Tokens of a checked text; whitespace between them is dropped.
  std::vector<bool> expect_key;  // per open container: object waiting for a key
  size_t i = 0;
  const size_t n = json.size();
  while (i < n) {
    const char c = json[i];
    switch (c) {
      // Commas and colons are dropped because beforeValue and rawKey write their own.
      case ' ': case '\t': case '\n': case '\r': case ',': case ':':
        ++i;
        continue;
      case '{':
        BeginObject();
        expect_key.push_back(true);
        ++i;
        continue;
      case '[':
        BeginArray();
        expect_key.push_back(false);
        ++i;
        continue;
      case '}':
        EndObject();
        expect_key.pop_back();
        ++i;
        continue;
      case ']':
        EndArray();
        expect_key.pop_back();
        ++i;
        continue;
      case '"': {
        size_t j = i + 1;
        while (j < n && json[j] != '"') j += json[j] == '\\' ? 2 : 1;
        const std::string_view lit = json.substr(i, j + 1 - i);
        // In an object, strings alternate key, value: a string is a key
        // when the last token was '{' or ','.
        bool isKey = false;
        if (!expect_key.empty()) {
          size_t k = i;
          while (k > 0 && (json[k - 1] == ' ' || json[k - 1] == '\t' || json[k - 1] == '\n' || json[k - 1] == '\r')) --k;
          const char prev = k > 0 ? json[k - 1] : '\0';
          // In {"a":"b","c":1}, "a" follows a brace and "c" a comma, so both are keys; "b" follows
          // a colon. In an array back() is false, so a comma makes no key.
          isKey = expect_key.back() && (prev == '{' || prev == ',');
        }
        if (isKey) {
          rawKey(lit);
        } else {
          beforeValue();
          rawString(lit);
        }
        i = j + 1;
        continue;
      }
      default: {
        size_t j = i;
        while (j < n && json[j] != ',' && json[j] != '}' && json[j] != ']' && json[j] != ' ' &&
               json[j] != '\t' && json[j] != '\n' && json[j] != '\r') {
          ++j;
        }
        beforeValue();
        // Numbers, true, false and null are copied as spelled: 1.0 stays 1.0 and 1E5 keeps its
        // form.
        out_.append(json.substr(i, j - i));
        i = j;
        continue;
      }
    }
  }
  return {};
}

}  // namespace kilncraft::jsonio
