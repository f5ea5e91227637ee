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
#include "jsonio/events.hpp"

namespace kilncraft::jsonio {

namespace {

// A byte for syntax messages: the byte as a character in single quotes.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string r;
  base::utf8::Append(r, c);
  std::string q = base::Quote(r);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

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

// Builds values of type J from the events of the reader.
template <class J>
class TreeBuilder {
 public:
  explicit TreeBuilder(const ParseOptions& options) : options_(options) {}

  void BeginObject() { frames_.push_back(Frame{J::object(), {}, {}}); }
  void BeginArray() { frames_.push_back(Frame{J::array(), {}, {}}); }
  void EndObject() { closeFrame(); }
  void EndArray() { closeFrame(); }
  void Key(std::string_view key) { frames_.back().key.assign(key); }
  void String(std::string_view s) { add(J(std::string(s))); }
  void Bool(bool b) { add(J(b)); }
  void Null() { add(J(nullptr)); }

  void Number(std::string_view lit) {
    const bool isFloat = lit.find_first_of(".eE") != std::string_view::npos;
    if (!isFloat && lit != "-0") {
      int64_t v = 0;
      auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
      if (r.ec == std::errc() && r.ptr == lit.data() + lit.size()) {
        add(J(v));
        return;
      }
      if (lit[0] != '-') {
        uint64_t u = 0;
        auto ru = std::from_chars(lit.data(), lit.data() + lit.size(), u);
        if (ru.ec == std::errc() && ru.ptr == lit.data() + lit.size()) {
          add(J(u));
          return;
        }
      }
    }
    const double d = NumberValue(lit);
    if (options_.exact_float32 && float32Midpoint(d)) {
      add(J::binary(std::vector<uint8_t>(lit.begin(), lit.end()), kFloatTextSubtype));
    } else {
      add(J(d));
    }
  }

  J Take() { return std::move(result_); }

 private:
  struct Frame {
    J value;
    std::string key;
    // Member names seen so far (document-order objects only): a repeated
    // name is looked up, a new one appended without a search, so that a
    // huge object is not read in quadratic time.
    std::unordered_set<std::string> names;
  };

  void closeFrame() {
    J v = std::move(frames_.back().value);
    frames_.pop_back();
    add(std::move(v));
  }

  void add(J&& value) {
    if (frames_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& top = frames_.back();
    if (top.value.is_array()) {
      top.value.push_back(std::move(value));
      return;
    }
    // A member; for a repeated name the last value wins.
    auto& members = top.value.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
      if (top.names.insert(top.key).second) {
        members.emplace_back(std::move(top.key), std::move(value));
        return;
      }
    }
    members[top.key] = std::move(value);
  }

  ParseOptions options_;
  std::vector<Frame> frames_;
  J result_;
};

// The events of a syntax check: nothing is kept.
struct NoEvents {
  void BeginObject() {}
  void EndObject() {}
  void BeginArray() {}
  void EndArray() {}
  void Key(std::string_view) {}
  void String(std::string_view) {}
  void Number(std::string_view) {}
  void Bool(bool) {}
  void Null() {}
};

template <class J>
base::Result<J> parseTree(std::string_view text, const ParseOptions& options) {
  TreeBuilder<J> builder(options);
  if (auto st = ReadEvents(text, builder, options.max_depth); !st) return base::Fail(st.error());
  return builder.Take();
}

}  // namespace

namespace detail {

base::Error SyntaxError(unsigned char c, std::string_view context, size_t at) {
  return base::Error::WithDetail("invalid character " + quoteChar(c) + " " + std::string(context), SyntaxOffset{at});
}

base::Error EndOfInput(size_t at) {
  return base::Error::WithDetail("unexpected end of JSON input", SyntaxOffset{at});
}

base::Error LiteralError(unsigned char c, std::string_view word, unsigned char expected, size_t at) {
  return SyntaxError(c, "in literal " + std::string(word) + " (expecting " + quoteChar(expected) + ")", at);
}

}  // namespace detail

std::string LineColumn(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const size_t line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const size_t lineStart = before.rfind('\n');
  const size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  return base::Sprintf("line %d, column %d", line, column);
}

base::Error WithSyntaxPlace(std::string_view text, const base::Error& err) {
  const SyntaxOffset* at = err.As<SyntaxOffset>();
  if (at == nullptr) return err;
  return base::Errorf("%s: %w", LineColumn(text, at->offset), err);
}

base::Result<nlohmann::json> Parse(std::string_view text, const ParseOptions& options) {
  try {
    return parseTree<nlohmann::json>(text, options);
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(std::string("json: ") + e.what()));
  }
}

base::Result<nlohmann::ordered_json> ParseOrdered(std::string_view text, const ParseOptions& options) {
  try {
    return parseTree<nlohmann::ordered_json>(text, options);
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(std::string("json: ") + e.what()));
  }
}

base::Status Check(std::string_view text) {
  NoEvents none;
  return ReadEvents(text, none);
}

double NumberValue(std::string_view literal) {
  double d = 0;
  const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (r.ec == std::errc() && r.ptr == literal.data() + literal.size()) return d;
  // Out of range: strtod rounds correctly too, and gives the infinity, or
  // the zero or subnormal of an underflow.
  char small[64];
  std::string big;
  const char* z;
  if (literal.size() < sizeof small) {
    literal.copy(small, literal.size());
    small[literal.size()] = '\0';
    z = small;
  } else {
    big.assign(literal);
    z = big.c_str();
  }
  return std::strtod(z, nullptr);
}

}  // namespace kilncraft::jsonio
