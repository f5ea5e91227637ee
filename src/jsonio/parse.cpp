#include "jsonio/parse.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/utf8.hpp"

namespace kilncraft::jsonio {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// encoding/json's quoteChar: the byte as a rune in single quotes.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string r;
  base::utf8::Append(r, c);
  std::string q = base::Quote(r);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

base::Error syntaxError(unsigned char c, std::string_view context) {
  return base::Error::New("invalid character " + quoteChar(c) + " " + std::string(context));
}

base::Error endOfInput() { return base::Error::New("unexpected end of JSON input"); }

// Where the scanner stands inside a container.
enum class Pos { ArrayValue, ObjectKey, ObjectValue };

// Whether `d` lies exactly halfway between two adjacent float32 values, or
// between the largest one and the overflow threshold: the odd multiples of
// half the float32 spacing at its magnitude.
bool float32Midpoint(double d) {
  const double a = std::fabs(d);
  if (!(a > 0 && a < 0x1p128)) return false;
  int exp;
  (void)std::frexp(a, &exp);
  const int ulp = std::max(exp - 24, -149);  // float32 spacing 2^ulp
  const double halves = std::ldexp(a, 1 - ulp);
  return halves == std::floor(halves) && std::fmod(halves, 2) == 1;
}

// A recursive-descent reader over an explicit stack. With Build false it only
// checks the syntax; with Build true it also produces values of type J.
template <class J, bool Build>
class Reader {
 public:
  explicit Reader(std::string_view s, const ParseOptions& options = {}) : s_(s), options_(options) {}

  base::Result<J> Run() {
    J result;
    skipSpace();
    while (true) {
      // Read one value (scalars completely, containers opened).
      if (i_ >= s_.size()) return base::Fail(endOfInput());
      const char c = s_[i_];
      J value;
      bool complete = true;
      if (c == '{' || c == '[') {
        if (frames_.size() >= options_.max_depth) return base::Fail(base::Error::New("exceeded max depth"));
        ++i_;
        Frame f;
        f.object = c == '{';
        if constexpr (Build) f.value = f.object ? J::object() : J::array();
        frames_.push_back(std::move(f));
        skipSpace();
        if (i_ >= s_.size()) return base::Fail(endOfInput());
        const char close = frames_.back().object ? '}' : ']';
        if (s_[i_] == close) {
          ++i_;
          if constexpr (Build) value = std::move(frames_.back().value);
          frames_.pop_back();
        } else if (frames_.back().object) {
          if (auto st = readKey(); !st) return base::Fail(st.error());
          continue;
        } else {
          continue;  // the first element follows
        }
      } else {
        auto st = readScalar(value);
        if (!st) return base::Fail(st.error());
      }
      // A value is complete: store it and step over separators until the
      // next value is due or the text ends.
      while (complete) {
        if (frames_.empty()) {
          if constexpr (Build) result = std::move(value);
          skipSpace();
          if (i_ < s_.size()) {
            return base::Fail(syntaxError(static_cast<unsigned char>(s_[i_]), "after top-level value"));
          }
          return result;
        }
        Frame& top = frames_.back();
        if constexpr (Build) {
          if (top.object) {
            store(top, std::move(value));
          } else {
            top.value.push_back(std::move(value));
          }
        }
        skipSpace();
        if (i_ >= s_.size()) return base::Fail(endOfInput());
        const auto d = static_cast<unsigned char>(s_[i_]);
        if (d == ',') {
          ++i_;
          skipSpace();
          if (top.object) {
            if (auto st = readKey(); !st) return base::Fail(st.error());
          }
          complete = false;
        } else if (d == (top.object ? '}' : ']')) {
          ++i_;
          if constexpr (Build) value = std::move(top.value);
          frames_.pop_back();
        } else {
          return base::Fail(syntaxError(d, top.object ? "after object key:value pair" : "after array element"));
        }
      }
    }
  }

 private:
  struct Frame {
    bool object = false;
    J value;
    std::string key;
    // Member names seen so far (document-order objects only): a repeated
    // name is looked up, a new one appended without a search, so that a
    // huge object is not read in quadratic time.
    std::unordered_set<std::string> names;
  };

  // Stores the member `top.key`; for a repeated name the last value wins.
  static void store(Frame& top, J&& value) {
    auto& members = top.value.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
      if (top.names.insert(top.key).second) {
        members.emplace_back(std::move(top.key), std::move(value));
        return;
      }
    }
    members[top.key] = std::move(value);
  }

  void skipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }

  // At a member name: reads it and the colon; the value follows.
  base::Status readKey() {
    if (i_ >= s_.size()) return base::Fail(endOfInput());
    if (s_[i_] != '"') {
      return base::Fail(syntaxError(static_cast<unsigned char>(s_[i_]), "looking for beginning of object key string"));
    }
    std::string key;
    if (auto st = readString(key); !st) return st;
    if constexpr (Build) frames_.back().key = std::move(key);
    skipSpace();
    if (i_ >= s_.size()) return base::Fail(endOfInput());
    if (s_[i_] != ':') return base::Fail(syntaxError(static_cast<unsigned char>(s_[i_]), "after object key"));
    ++i_;
    skipSpace();
    return {};
  }

  base::Status readScalar(J& out) {
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      std::string text;
      if (auto st = readString(text); !st) return st;
      if constexpr (Build) out = std::move(text);
      return {};
    }
    if (c == '-' || isDigit(static_cast<char>(c))) return readNumber(out);
    if (c == 't') return readLiteral("true", out);
    if (c == 'f') return readLiteral("false", out);
    if (c == 'n') return readLiteral("null", out);
    return base::Fail(syntaxError(c, "looking for beginning of value"));
  }

  base::Status readLiteral(std::string_view word, J& out) {
    for (size_t k = 1; k < word.size(); ++k) {
      if (i_ + k >= s_.size()) return base::Fail(endOfInput());
      if (s_[i_ + k] != word[k]) {
        return base::Fail(syntaxError(static_cast<unsigned char>(s_[i_ + k]),
                                      "in literal " + std::string(word) + " (expecting " +
                                          quoteChar(static_cast<unsigned char>(word[k])) + ")"));
      }
    }
    i_ += word.size();
    if constexpr (Build) {
      if (word == "true") out = true;
      else if (word == "false") out = false;
      else out = nullptr;
    }
    return {};
  }

  base::Status readNumber(J& out) {
    const size_t start = i_;
    bool isFloat = false;
    if (s_[i_] == '-') {
      ++i_;
      if (i_ >= s_.size()) return base::Fail(endOfInput());
      if (!isDigit(s_[i_])) return base::Fail(syntaxError(static_cast<unsigned char>(s_[i_]), "in numeric literal"));
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      isFloat = true;
      ++i_;
      if (i_ >= s_.size()) return base::Fail(endOfInput());
      if (!isDigit(s_[i_])) {
        return base::Fail(syntaxError(static_cast<unsigned char>(s_[i_]), "after decimal point in numeric literal"));
      }
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      isFloat = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return base::Fail(endOfInput());
      if (!isDigit(s_[i_])) {
        return base::Fail(syntaxError(static_cast<unsigned char>(s_[i_]), "in exponent of numeric literal"));
      }
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if constexpr (Build) {
      const std::string_view lit = s_.substr(start, i_ - start);
      if (!isFloat && lit != "-0") {
        int64_t v = 0;
        auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
        if (r.ec == std::errc() && r.ptr == lit.data() + lit.size()) {
          out = v;
          return {};
        }
        if (lit[0] != '-') {
          uint64_t u = 0;
          auto ru = std::from_chars(lit.data(), lit.data() + lit.size(), u);
          if (ru.ec == std::errc() && ru.ptr == lit.data() + lit.size()) {
            out = u;
            return {};
          }
        }
      }
      // strtod rounds correctly, gives infinities on overflow and zero or
      // subnormals on underflow.
      char small[64];
      std::string big;
      const char* z;
      if (lit.size() < sizeof small) {
        lit.copy(small, lit.size());
        small[lit.size()] = '\0';
        z = small;
      } else {
        big.assign(lit);
        z = big.c_str();
      }
      const double d = std::strtod(z, nullptr);
      if (options_.exact_float32 && float32Midpoint(d)) {
        out = J::binary(std::vector<uint8_t>(lit.begin(), lit.end()), kFloatTextSubtype);
      } else {
        out = d;
      }
    }
    return {};
  }

  // At an opening quote: reads the string literal, decoding escapes.
  base::Status readString(std::string& out) {
    ++i_;  // opening quote
    size_t runStart = i_;
    auto flush = [&](size_t end) {
      if constexpr (Build) out.append(s_.data() + runStart, end - runStart);
    };
    while (true) {
      if (i_ >= s_.size()) return base::Fail(endOfInput());
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        flush(i_);
        ++i_;
        return {};
      }
      if (c < 0x20) return base::Fail(syntaxError(c, "in string literal"));
      if (c == '\\') {
        flush(i_);
        ++i_;
        if (i_ >= s_.size()) return base::Fail(endOfInput());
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
          default: return base::Fail(syntaxError(static_cast<unsigned char>(e), "in string escape code"));
        }
        if (e != 'u') {
          if constexpr (Build) out.push_back(plain);
          ++i_;
          runStart = i_;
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
          if (rune < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            int r2 = 0;
            if (auto st = readHex4(i_ + 2, r2); !st) return st;
            if (r2 >= 0xDC00 && r2 < 0xE000) {
              combined = 0x10000 + ((rune - 0xD800) << 10) + (static_cast<char32_t>(r2) - 0xDC00);
              i_ += 6;
            }
          }
          rune = combined;
        }
        if constexpr (Build) base::utf8::Append(out, rune);
        runStart = i_;
        continue;
      }
      if (c < 0x80) {
        ++i_;
        continue;
      }
      const auto d = base::utf8::Decode(s_.substr(i_));
      if (!d.valid) {
        flush(i_);
        if constexpr (Build) out.append("\xEF\xBF\xBD");
        ++i_;
        runStart = i_;
        continue;
      }
      i_ += static_cast<size_t>(d.width);
    }
  }

  base::Status readHex4(size_t at, int& value) {
    value = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (at + k >= s_.size()) return base::Fail(endOfInput());
      const int h = hexVal(s_[at + k]);
      if (h < 0) {
        return base::Fail(syntaxError(static_cast<unsigned char>(s_[at + k]), "in \\u hexadecimal character escape"));
      }
      value = value * 16 + h;
    }
    return {};
  }

  std::string_view s_;
  ParseOptions options_;
  size_t i_ = 0;
  std::vector<Frame> frames_;
};

}  // namespace

base::Result<nlohmann::json> Parse(std::string_view text, const ParseOptions& options) {
  try {
    return Reader<nlohmann::json, true>(text, options).Run();
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(std::string("json: ") + e.what()));
  }
}

base::Result<nlohmann::ordered_json> ParseOrdered(std::string_view text, const ParseOptions& options) {
  try {
    return Reader<nlohmann::ordered_json, true>(text, options).Run();
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(std::string("json: ") + e.what()));
  }
}

base::Status Check(std::string_view text) {
  auto r = Reader<nlohmann::json, false>(text).Run();
  if (!r) return base::Fail(r.error());
  return {};
}

}  // namespace kilncraft::jsonio
