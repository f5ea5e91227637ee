// Reading JSON text as a stream of events, with the grammar and the messages
// of jsonio::Parse (which builds its trees from these events):
//
//   struct Sizes {
//     size_t strings = 0;
//     void BeginObject() {}  void EndObject() {}
//     void BeginArray() {}   void EndArray() {}
//     void Key(std::string_view) {}
//     void String(std::string_view) { ++strings; }
//     void Number(std::string_view) {}
//     void Bool(bool) {}     void Null() {}
//   };
//   Sizes sizes;
//   if (auto st = jsonio::ReadEvents(text, sizes); !st) return st;
//
// Key and String receive the decoded text (escapes resolved, each invalid
// UTF-8 byte and unpaired surrogate escape as U+FFFD); it stays valid only
// until the next event. Number receives the literal as written, checked
// against the grammar. Events run as the text is read: a syntax error later
// in the text is still the result, so a handler that meets something it
// refuses keeps its own note and lets the reading finish. A handler with a
// member `base::Status Continue()` is asked before each value: its error
// ends the reading at once, as the result (a reading a cancellation stops).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "base/bytescan.hpp"

namespace kilncraft::jsonio {

// Containers nested deeper than this are refused ("exceeded max depth").
inline constexpr size_t kDefaultMaxDepth = 10000;

// The place of a syntax error, carried by the error of the reading (and of
// Parse and Check) and found through any wrapping with
// base::Error::As<SyntaxOffset>(): the offset of the byte the message names,
// or the text's length for an unexpected end.
struct SyntaxOffset {
  size_t offset = 0;
};

// "line L, column C" of byte `offset` of `text`: lines counted from 1 at
// each line feed, columns from 1 in bytes.
std::string LineColumn(std::string_view text, size_t offset);

// `err`, an error of reading `text`, with the place of its syntax error in
// front: "line 2, column 11: invalid character 'x' looking for beginning of
// value" (wrapping `err`); an error without such a place is returned as it
// is.
base::Error WithSyntaxPlace(std::string_view text, const base::Error& err);

namespace detail {

namespace bytescan = base::bytescan;

// A syntax error: "invalid character 'x' <context>".
// Each carries its place (SyntaxOffset): `at`, the offset of the byte `c`
// (for the end of input, the text's length).
base::Error SyntaxError(unsigned char c, std::string_view context, size_t at);
base::Error EndOfInput(size_t at);
base::Error LiteralError(unsigned char c, std::string_view word, unsigned char expected, size_t at);

// The bytes a string literal can hold as they are: printable ASCII other
// than '"' and '\\'.
constexpr std::array<bool, 256> makePlainStringBytes() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = true;
  t['"'] = t['\\'] = false;
  return t;
}
inline constexpr std::array<bool, 256> kPlainStringByte = makePlainStringBytes();

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes of a word a string literal cannot hold as they are: control
// bytes, '"', '\\' and 0x80 and above.
inline uint64_t stringStops(uint64_t w) {
  return bytescan::Below(w, 0x20) | bytescan::Equal(w, '"') | bytescan::Equal(w, '\\') | bytescan::High(w);
}
// The bytes of a word that are not JSON white space.
inline uint64_t nonSpace(uint64_t w) {
  return bytescan::NonZero(w ^ (bytescan::kOnes * ' ')) & bytescan::NonZero(w ^ (bytescan::kOnes * '\n')) &
         bytescan::NonZero(w ^ (bytescan::kOnes * '\t')) & bytescan::NonZero(w ^ (bytescan::kOnes * '\r'));
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first position from `i` on that is not JSON white space (s.size() at
// the end). Mostly one blank or none; runs of indentation a word at a time.
inline size_t SkipSpace(std::string_view s, size_t i) {
  if (i < s.size() && isSpace(s[i])) i = bytescan::Find(s, i + 1, nonSpace, [](char c) { return !isSpace(c); });
  return i;
}
inline int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class H>
class EventReader {
 public:
  EventReader(std::string_view s, H& h, size_t maxDepth, size_t start = 0)
      : s_(s), h_(h), maxDepth_(maxDepth), i_(start) {}

  // The whole text: one value and nothing but white space after it.
  base::Status Run() {
    if (auto st = Value(); !st) return st;
    skipSpace();
    if (i_ < s_.size()) return base::Fail(SyntaxError(static_cast<unsigned char>(s_[i_]), "after top-level value", i_));
    return {};
  }

  // One value from the current place on (white space before it skipped);
  // Pos() is then just past it.
  base::Status Value() {
    skipSpace();
    while (true) {
      if constexpr (requires { h_.Continue(); }) {
        if (auto st = h_.Continue(); !st) return st;
      }
      // One value: a scalar completely, a container opened.
      if (i_ >= s_.size()) return base::Fail(EndOfInput(s_.size()));
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        if (open_.size() >= maxDepth_) return base::Fail(base::Error::New("exceeded max depth"));
        ++i_;
        const bool object = c == '{';
        if (object) {
          h_.BeginObject();
        } else {
          h_.BeginArray();
        }
        open_.push_back(object);
        skipSpace();
        if (i_ >= s_.size()) return base::Fail(EndOfInput(s_.size()));
        if (s_[i_] == (object ? '}' : ']')) {
          ++i_;
          close();
        } else if (object) {
          if (auto st = readKey(); !st) return st;
          continue;
        } else {
          continue;  // the first element follows
        }
      } else if (auto st = readScalar(); !st) {
        return st;
      }
      // A value is complete: step over separators and closing brackets until
      // the next value is due or the text ends.
      while (true) {
        if (open_.empty()) return {};
        const bool object = open_.back();
        skipSpace();
        if (i_ >= s_.size()) return base::Fail(EndOfInput(s_.size()));
        const auto d = static_cast<unsigned char>(s_[i_]);
        if (d == ',') {
          ++i_;
          skipSpace();
          if (object) {
            if (auto st = readKey(); !st) return st;
          }
          break;
        }
        if (d != (object ? '}' : ']')) {
          return base::Fail(SyntaxError(d, object ? "after object key:value pair" : "after array element", i_));
        }
        ++i_;
        close();
      }
    }
  }

  size_t Pos() const { return i_; }

 private:
  void close() {
    const bool object = open_.back();
    open_.pop_back();
    if (object) {
      h_.EndObject();
    } else {
      h_.EndArray();
    }
  }

  void skipSpace() { i_ = SkipSpace(s_, i_); }

  // At a member name: reads it and the colon; the value follows.
  base::Status readKey() {
    if (i_ >= s_.size()) return base::Fail(EndOfInput(s_.size()));
    if (s_[i_] != '"') {
      return base::Fail(
          SyntaxError(static_cast<unsigned char>(s_[i_]), "looking for beginning of object key string", i_));
    }
    std::string_view key;
    if (auto st = readString(key); !st) return st;
    h_.Key(key);
    skipSpace();
    if (i_ >= s_.size()) return base::Fail(EndOfInput(s_.size()));
    if (s_[i_] != ':') return base::Fail(SyntaxError(static_cast<unsigned char>(s_[i_]), "after object key", i_));
    ++i_;
    skipSpace();
    return {};
  }

  base::Status readScalar() {
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      std::string_view text;
      if (auto st = readString(text); !st) return st;
      h_.String(text);
      return {};
    }
    if (c == '-' || isDigit(static_cast<char>(c))) return readNumber();
    if (c == 't') return readLiteral("true");
    if (c == 'f') return readLiteral("false");
    if (c == 'n') return readLiteral("null");
    return base::Fail(SyntaxError(c, "looking for beginning of value", i_));
  }

  base::Status readLiteral(std::string_view word) {
    for (size_t k = 1; k < word.size(); ++k) {
      if (i_ + k >= s_.size()) return base::Fail(EndOfInput(s_.size()));
      if (s_[i_ + k] != word[k]) {
        return base::Fail(LiteralError(static_cast<unsigned char>(s_[i_ + k]), word,
                                       static_cast<unsigned char>(word[k]), i_ + k));
      }
    }
    i_ += word.size();
    if (word[0] == 'n') {
      h_.Null();
    } else {
      h_.Bool(word[0] == 't');
    }
    return {};
  }

  base::Status readNumber() {
    const size_t start = i_;
    if (s_[i_] == '-') {
      ++i_;
      if (i_ >= s_.size()) return base::Fail(EndOfInput(s_.size()));
      if (!isDigit(s_[i_])) {
        return base::Fail(SyntaxError(static_cast<unsigned char>(s_[i_]), "in numeric literal", i_));
      }
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size()) return base::Fail(EndOfInput(s_.size()));
      if (!isDigit(s_[i_])) {
        return base::Fail(
            SyntaxError(static_cast<unsigned char>(s_[i_]), "after decimal point in numeric literal", i_));
      }
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return base::Fail(EndOfInput(s_.size()));
      if (!isDigit(s_[i_])) {
        return base::Fail(SyntaxError(static_cast<unsigned char>(s_[i_]), "in exponent of numeric literal", i_));
      }
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    h_.Number(s_.substr(start, i_ - start));
    return {};
  }

  // At an opening quote: reads the string literal. A literal without escapes
  // or invalid UTF-8 is handed out as a view of the text; others are decoded
  // into the scratch buffer.
  base::Status readString(std::string_view& out) {
    ++i_;  // opening quote
    size_t run = i_;      // first byte not yet copied
    bool copied = false;  // the scratch buffer holds the text so far
    const size_t n = s_.size();
    auto flush = [&](size_t end) {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(s_.data() + run, end - run);
    };
    while (true) {
      i_ = bytescan::Find(s_, i_, stringStops, [](char c) { return !kPlainStringByte[static_cast<unsigned char>(c)]; });
      if (i_ >= n) return base::Fail(EndOfInput(s_.size()));
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (copied) {
          flush(i_);
          out = scratch_;
        } else {
          out = s_.substr(run, i_ - run);
        }
        ++i_;
        return {};
      }
      if (c < 0x20) return base::Fail(SyntaxError(c, "in string literal", i_));
      if (c == '\\') {
        flush(i_);
        ++i_;
        if (i_ >= n) return base::Fail(EndOfInput(s_.size()));
        const char e = s_[i_];
        char plain = 0;
        switch (e) {
          case '"': plain = '"'; break;
          case '\\': plain = '\\'; break;
          case '/': plain = '/'; break;
          case 'b': plain = '\b'; break;
          case 'f': plain = '\f'; break;
          case 'n': plain = '\n'; break;
          case 'r': plain = '\r'; break;
          case 't': plain = '\t'; break;
          case 'u': break;
          default: return base::Fail(SyntaxError(static_cast<unsigned char>(e), "in string escape code", i_));
        }
        if (e != 'u') {
          scratch_.push_back(plain);
          ++i_;
          run = i_;
          continue;
        }
        int r = 0;
        if (auto st = readHex4(i_ + 1, r); !st) return st;
        i_ += 5;
        char32_t rune = static_cast<char32_t>(r);
        if (rune >= 0xD800 && rune < 0xE000) {
          // A high surrogate pairs with a following \u low surrogate;
          // anything else decodes as U+FFFD.
          char32_t combined = base::utf8::kRuneError;
          if (rune < 0xDC00 && i_ + 1 < n && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            int r2 = 0;
            if (auto st = readHex4(i_ + 2, r2); !st) return st;
            if (r2 >= 0xDC00 && r2 < 0xE000) {
              combined = 0x10000 + ((rune - 0xD800) << 10) + (static_cast<char32_t>(r2) - 0xDC00);
              i_ += 6;
            }
          }
          rune = combined;
        }
        base::utf8::Append(scratch_, rune);
        run = i_;
        continue;
      }
      // A byte of 0x80 and above: a valid sequence stays as it is.
      const auto d = base::utf8::Decode(s_.substr(i_));
      if (d.valid) {
        i_ += static_cast<size_t>(d.width);
        continue;
      }
      flush(i_);
      scratch_.append("\xEF\xBF\xBD");
      ++i_;
      run = i_;
    }
  }

  base::Status readHex4(size_t at, int& value) {
    value = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (at + k >= s_.size()) return base::Fail(EndOfInput(s_.size()));
      const int h = hexVal(s_[at + k]);
      if (h < 0) {
        return base::Fail(
            SyntaxError(static_cast<unsigned char>(s_[at + k]), "in \\u hexadecimal character escape", at + k));
      }
      value = value * 16 + h;
    }
    return {};
  }

  std::string_view s_;
  H& h_;
  size_t maxDepth_;
  size_t i_ = 0;
  std::vector<bool> open_;  // per open container: whether it is an object
  std::string scratch_;
};

}  // namespace detail

// Reads `text` (RFC 8259, nothing but white space after the value) and
// reports each value to `handler` as it is read; the first syntax error is
// the result.
template <class H>
base::Status ReadEvents(std::string_view text, H& handler, size_t maxDepth = kDefaultMaxDepth) {
  return detail::EventReader<H>(text, handler, maxDepth).Run();
}

// Reads the one value that starts at text[pos] (after white space) and
// reports it to `handler` as ReadEvents does; `end` is then just past it.
// What follows the value is not looked at. `maxDepth` counts the
// containers of this value only.
template <class H>
base::Status ReadValueAt(std::string_view text, size_t pos, H& handler, size_t& end,
                         size_t maxDepth = kDefaultMaxDepth) {
  detail::EventReader<H> reader(text, handler, maxDepth, pos);
  if (auto st = reader.Value(); !st) return st;
  end = reader.Pos();
  return {};
}

}  // namespace kilncraft::jsonio
