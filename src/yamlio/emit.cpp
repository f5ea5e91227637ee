/*
 * Writes a JSON value as YAML block text. Emitter::Node walks the value recursively: objects and
 * arrays set the indentation and write the indicators, while strings go through stringScalar,
 * which picks a style, and scalar replaces that style where analyze finds it unfit for the text.
 * The write functions share column_, indent_, whitespace_ and indention_, which decide when a
 * space or a line break is due, so code that appends to `out` must keep them up to date. emit runs
 * one Emitter per value and turns exceptions into errors. Sorted output takes its key order from
 * KeyLess.
 */
#include "yamlio/emit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/base64.hpp"
#include "base/format.hpp"
#include "base/utf8.hpp"
#include "yamlio/resolve.hpp"

namespace kilncraft::yamlio {

namespace {

constexpr int kIndent = 4;

// Character classes on UTF-8 bytes, as the emitter tests them.
size_t width(unsigned char b) {
  if ((b & 0x80) == 0x00) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  // A byte that starts no UTF-8 sequence counts as one, so loops that step by the width still move
  // forward.
  return 1;
}
// Past the end this gives 0, so the tests below can look ahead without bounds checks. The end
// therefore looks like a NUL byte, which isBlankz accepts.
unsigned char at(std::string_view s, size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }
bool isSpace(std::string_view s, size_t i) { return at(s, i) == ' '; }
bool isBlank(std::string_view s, size_t i) { return at(s, i) == ' ' || at(s, i) == '\t'; }
bool isBreak(std::string_view s, size_t i) {
  const unsigned char b = at(s, i);
  return b == '\r' || b == '\n' || (b == 0xC2 && at(s, i + 1) == 0x85) ||
         (b == 0xE2 && at(s, i + 1) == 0x80 && (at(s, i + 2) == 0xA8 || at(s, i + 2) == 0xA9));
}
bool isBlankz(std::string_view s, size_t i) { return isBlank(s, i) || isBreak(s, i) || at(s, i) == 0; }
bool isBom(std::string_view s, size_t i) { return at(s, i) == 0xEF && at(s, i + 1) == 0xBB && at(s, i + 2) == 0xBF; }
// Tab and lead bytes from F0 up fall outside these ranges, so characters above U+FFFF count as
// unprintable and end up escaped: U+1F600 is written as \U0001F600 in double quotes. Surrogates,
// the byte order mark, U+FFFE and U+FFFF are left out too.
bool isPrintable(std::string_view s, size_t i) {
  const unsigned char b = at(s, i), b1 = at(s, i + 1), b2 = at(s, i + 2);
  return b == 0x0A || (b >= 0x20 && b <= 0x7E) || (b == 0xC2 && b1 >= 0xA0) || (b > 0xC2 && b < 0xED) ||
         (b == 0xED && b1 < 0xA0) || b == 0xEE ||
         (b == 0xEF && !(b1 == 0xBB && b2 == 0xBF) && !(b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)));
}

// The permissions start granted and analyze takes them away; multiline is a plain fact about the
// text.
struct Analysis {
  bool multiline = false;
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

Analysis analyze(std::string_view v) {
  Analysis a;
  if (v.empty()) {
    a.block_allowed = false;
    return a;
  }
  bool block_indicators = false, line_breaks = false, special = false, tabs = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false, previous_space = false, previous_break = false;
  if (v.size() >= 3 && (v.substr(0, 3) == "---" || v.substr(0, 3) == "...")) block_indicators = true;
  bool preceded_by_whitespace = true;
  for (size_t i = 0, w = 0; i < v.size(); i += w) {
    w = width(at(v, i));
    // The end of the text counts as whitespace, because a ":" there would read as a key's: "a:"
    // needs quotes while "a:b" does not.
    const bool followed_by_whitespace = i + w >= v.size() || isBlank(v, i + w);
    const char c = v[i];
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!': case '|':
        case '>': case '\'': case '"': case '%': case '@': case '`':
          block_indicators = true;
          break;
        case '?': case ':':
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '-':
          if (followed_by_whitespace) block_indicators = true;
          break;
        default:
          break;
      }
    } else {
      if (c == ':' && followed_by_whitespace) block_indicators = true;
      // A "#" opens a comment just after whitespace: "a #b" must be quoted, "a#b" may stay plain.
      if (c == '#' && preceded_by_whitespace) block_indicators = true;
    }
    if (c == '\t') {
      tabs = true;
    } else if (!isPrintable(v, i)) {
      special = true;
    }
    if (isSpace(v, i)) {
      if (i == 0) leading_space = true;
      if (i + w == v.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (isBreak(v, i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == v.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    // Set last, as the "#" test above needs the state left by the character before.
    preceded_by_whitespace = isBlankz(v, i);
  }
  a.multiline = line_breaks;
  if (leading_space || leading_break || trailing_space || trailing_break) a.block_plain_allowed = false;
  // A trailing space rules out the literal style. A leading one does not, since writeLiteral adds
  // an indentation digit for it.
  if (trailing_space) a.block_allowed = false;
  // A space after a break leaves the literal style open, a space before one does not: "a\n b" can
  // be a block, "a \nb" ends up in double quotes.
  if (break_space) {
    a.block_plain_allowed = false;
    a.single_quoted_allowed = false;
  }
  // Tabs close the plain and single styles but not the literal one: "a\tb" goes to double quotes,
  // while the same text with an inner line feed can stay a block.
  if (space_break || tabs || special) {
    a.block_plain_allowed = false;
    a.single_quoted_allowed = false;
  }
  if (space_break || special) a.block_allowed = false;
  if (line_breaks) a.block_plain_allowed = false;
  if (block_indicators) a.block_plain_allowed = false;
  return a;
}

enum class ScalarStyle { Plain, Single, Double, Literal };
// The state the emitter pushed before emitting a node; only "inside a
// sequence item" changes how indentation grows.
enum class Parent { Document, SeqItem, MapValue, SimpleKey, ComplexKey };

// Base64 text of !!binary values: lines of 70 characters, each ended by a
// line feed, once the text is 70 characters or longer.
std::string binaryText(std::string_view bytes) {
  const std::string b64 = base::EncodeBase64(bytes);
  const size_t lines = b64.size() / 70 + 1;
  // 72 characters make two lines, of 70 and 2. The line feeds also make stringScalar choose the
  // literal style and simpleKey refuse the key.
  if (lines <= 1) return b64;
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 70) {
    out.append(b64, i, 70);
    out.push_back('\n');
  }
  return out;
}

bool hasOtherBreak(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n' && isBreak(s, i)) return true;
  }
  return false;
}

class Emitter {
 public:
  std::string out;

  template <class J>
  base::Status Node(const J& v, Parent parent, bool simple_key) {
    switch (v.type()) {
      case nlohmann::json::value_t::object:
        // An empty object or array written as a block would leave no text, which reads back as
        // null; hence the flow form.
        if (v.empty()) return emptyFlow("{", "}", parent);
        return mapping(v, parent);
      case nlohmann::json::value_t::array:
        if (v.empty()) return emptyFlow("[", "]", parent);
        return sequence(v, parent);
      case nlohmann::json::value_t::string:
        return stringScalar(v.template get_ref<const std::string&>(), parent, simple_key);
      case nlohmann::json::value_t::boolean:
        return scalar(v.template get<bool>() ? "true" : "false", ScalarStyle::Plain, {}, parent, simple_key);
      case nlohmann::json::value_t::number_integer:
        return scalar(std::to_string(v.template get<int64_t>()), ScalarStyle::Plain, {}, parent, simple_key);
      case nlohmann::json::value_t::number_unsigned:
        return scalar(std::to_string(v.template get<uint64_t>()), ScalarStyle::Plain, {}, parent, simple_key);
      case nlohmann::json::value_t::number_float: {
        const double d = v.template get<double>();
        std::string s;
        // YAML spells these values with a leading dot; without it they would read back as text.
        if (std::isnan(d)) {
          s = ".nan";
        } else if (std::isinf(d)) {
          s = d > 0 ? ".inf" : "-.inf";
        } else {
          s = base::FormatFloat(d, 'g', -1, 64);
        }
        return scalar(s, ScalarStyle::Plain, {}, parent, simple_key);
      }
      case nlohmann::json::value_t::null:
        return scalar("null", ScalarStyle::Plain, {}, parent, simple_key);
      default:
        return base::Fail("yaml: cannot marshal a binary value");
    }
  }

  // Ends the last line with a line feed. After a literal that has already ended its line it adds
  // none, as column_ is then 0 and both flags are set.
  void DocumentEnd() { writeIndent(); }

  bool sort_keys = false;

 private:
  void put(char c) {
    out.push_back(c);
    ++column_;
  }
  void putBreak() {
    out.push_back('\n');
    column_ = 0;
    indention_ = true;
  }
  // Copies one character (a UTF-8 sequence) and counts one column.
  void writeChar(std::string_view s, size_t& i) {
    const size_t w = std::min(width(at(s, i)), s.size() - i);
    out.append(s.data() + i, w);
    ++column_;
    i += w;
  }
  void writeAll(std::string_view s) {
    for (size_t i = 0; i < s.size();) writeChar(s, i);
  }
  void writeIndent() {
    const int ind = indent_ < 0 ? 0 : indent_;
    // Stays on the line while that holds nothing but indentation and block indicators short of the
    // target column. In [[1, 2]] the inner "-" finds column_ 1 and ind 2, so the first line is "-
    // - 1"; the 1 clears indention_, and the next item starts a new line.
    if (!indention_ || column_ > ind || (column_ == ind && !whitespace_)) putBreak();
    while (column_ < ind) put(' ');
    whitespace_ = true;
  }
  void writeIndicator(std::string_view ind, bool need_whitespace, bool is_whitespace, bool is_indention) {
    if (need_whitespace && !whitespace_) put(' ');
    writeAll(ind);
    whitespace_ = is_whitespace;
    // An indicator can clear indention_ but not set it again; that takes a line break.
    indention_ = indention_ && is_indention;
  }
  // Returns the old indentation, which the caller must put back once the node is written.
  int increaseIndent(bool flow, Parent parent) {
    const int old = indent_;
    // At the root a block starts in column 0, while scalars get 4 so that the lines of a literal
    // are indented.
    if (indent_ < 0) {
      indent_ = flow ? kIndent : 0;
    } else if (parent == Parent::SeqItem) {
      indent_ += 2;  // the first indent inside an item skips the "- "
    } else {
      // Moves up to the next multiple of 4: 0 and 2 give 4, 4 and 6 give 8.
      indent_ = kIndent * ((indent_ + kIndent) / kIndent);
    }
    return old;
  }

  base::Status emptyFlow(std::string_view open, std::string_view close, Parent parent) {
    const int old = increaseIndent(true, parent);
    writeIndicator(open, true, true, false);
    indent_ = old;
    writeIndicator(close, false, false, false);
    return {};
  }

  template <class J>
  base::Status sequence(const J& v, Parent parent) {
    const int old = increaseIndent(false, parent);
    for (const auto& item : v) {
      writeIndent();
      writeIndicator("-", true, false, true);
      // An early return leaves indent_ changed; emit then gives up the Emitter and its output.
      if (auto st = Node(item, Parent::SeqItem, false); !st) return st;
    }
    indent_ = old;
    return {};
  }

  template <class J>
  base::Status mapping(const J& v, Parent parent) {
    const int old = increaseIndent(false, parent);
    std::vector<std::pair<const std::string*, const J*>> items;
    items.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
    if (sort_keys) {
      std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return KeyLess(*a.first, *b.first); });
    }
    for (const auto& [key, value] : items) {
      writeIndent();
      if (simpleKey(*key)) {
        if (auto st = stringScalar(*key, Parent::SimpleKey, true); !st) return st;
        writeIndicator(":", false, false, false);
      } else {
        // The explicit form puts "? key" first and ": value" on a new line. The key is not passed
        // as a simple key, so it may be a literal block.
        writeIndicator("?", true, false, true);
        if (auto st = stringScalar(*key, Parent::ComplexKey, false); !st) return st;
        writeIndent();
        writeIndicator(":", true, false, true);
      }
      if (auto st = Node(*value, Parent::MapValue, false); !st) return st;
    }
    indent_ = old;
    return {};
  }

  // A key fits on one line before its ":" when it is one line of at most
  // 128 bytes (with its tag).
  static bool simpleKey(const std::string& key) {
    // 8 is the length of "!!binary". As wrapping brings in line feeds, a binary key takes the "?"
    // form from 70 base64 characters on, well before the total reaches 128.
    if (!base::utf8::Valid(key)) return 8 + binaryText(key).size() <= 128 && binaryText(key).find('\n') == std::string::npos;
    return !analyze(key).multiline && key.size() <= 128;
  }

  base::Status stringScalar(const std::string& s, Parent parent, bool simple_key) {
    // YAML text cannot hold bytes that are not valid UTF-8, so they go out as base64 under a
    // !!binary tag.
    if (!base::utf8::Valid(s)) {
      const std::string b64 = binaryText(s);
      return scalar(b64, b64.find('\n') != std::string::npos ? ScalarStyle::Literal : ScalarStyle::Plain, "binary",
                    parent, simple_key);
    }
    const std::string rtag = ResolvePlainTag(s);
    // A plain "<<" key reads back as a merge key, not as the text.
    const bool mergeKey = s == "<<" && (parent == Parent::SimpleKey || parent == Parent::ComplexKey);
    // Plain style is for texts that read back as strings: "true" would resolve to !!bool and so
    // needs quotes.
    const bool canUsePlain = rtag == "!!str" && !IsBase60Float(s) && !IsOldBool(s) && !mergeKey;
    ScalarStyle style;
    if (hasOtherBreak(s)) {
      style = ScalarStyle::Double;  // such breaks would not read back from other styles
    } else if (s.find('\n') != std::string::npos) {
      style = ScalarStyle::Literal;
    } else if (canUsePlain) {
      style = ScalarStyle::Plain;
    } else {
      style = ScalarStyle::Double;
    }
    return scalar(s, style, {}, parent, simple_key);
  }

  base::Status scalar(std::string_view value, ScalarStyle style, std::string_view tag, Parent parent,
                      bool simple_key) {
    const Analysis a = analyze(value);
    if (simple_key && a.multiline) style = ScalarStyle::Double;
    // The order of these tests matters: plain may fall to single, and single, even when just
    // chosen, to double. Literal goes straight to double, whose escapes can carry what the block
    // could not.
    if (style == ScalarStyle::Plain) {
      if (!a.block_plain_allowed) style = ScalarStyle::Single;
      if (value.empty() && simple_key) style = ScalarStyle::Single;
    }
    if (style == ScalarStyle::Single && !a.single_quoted_allowed) style = ScalarStyle::Double;
    if (style == ScalarStyle::Literal && (!a.block_allowed || simple_key)) style = ScalarStyle::Double;
    if (!tag.empty()) {
      if (!whitespace_) put(' ');
      writeAll("!!");
      writeAll(tag);
      // Clearing whitespace_ makes the value that follows put a space after the tag.
      whitespace_ = false;
      indention_ = false;
    }
    const int old = increaseIndent(true, parent);
    switch (style) {
      case ScalarStyle::Plain: writePlain(value); break;
      case ScalarStyle::Single: writeSingle(value); break;
      case ScalarStyle::Double: writeDouble(value); break;
      // The offset is how far the block lies inside its parent, for the indentation digit: 4 for a
      // value in a mapping at column 0, 2 for an item of a sequence there.
      case ScalarStyle::Literal: writeLiteral(value, indent_ - (old < 0 ? 0 : old)); break;
    }
    indent_ = old;
    return {};
  }

  void writePlain(std::string_view v) {
    if (!v.empty() && !whitespace_) put(' ');
    writeAll(v);
    if (!v.empty()) whitespace_ = false;
    indention_ = false;
  }

  void writeSingle(std::string_view v) {
    writeIndicator("'", true, false, false);
    for (size_t i = 0; i < v.size();) {
      // A quote is escaped by doubling it: it's becomes 'it''s'.
      if (v[i] == '\'') put('\'');
      writeChar(v, i);
    }
    writeIndicator("'", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  void writeDouble(std::string_view v) {
    static const char kHexUpper[] = "0123456789ABCDEF";
    writeIndicator("\"", true, false, false);
    for (size_t i = 0; i < v.size();) {
      if (!isPrintable(v, i) || isBom(v, i) || isBreak(v, i) || v[i] == '"' || v[i] == '\\') {
        // Escapes name code points, not bytes, so the whole character is decoded. Invalid UTF-8
        // does not get here, as stringScalar has turned it into base64.
        const auto d = base::utf8::Decode(v.substr(i));
        i += static_cast<size_t>(d.width);
        const char32_t r = d.rune;
        put('\\');
        switch (r) {
          case 0x00: put('0'); break;
          case 0x07: put('a'); break;
          case 0x08: put('b'); break;
          case 0x09: put('t'); break;
          case 0x0A: put('n'); break;
          case 0x0B: put('v'); break;
          case 0x0C: put('f'); break;
          case 0x0D: put('r'); break;
          case 0x1B: put('e'); break;
          case 0x22: put('"'); break;
          case 0x5C: put('\\'); break;
          case 0x85: put('N'); break;
          case 0xA0: put('_'); break;
          case 0x2028: put('L'); break;
          case 0x2029: put('P'); break;
          default: {
            int digits;
            if (r <= 0xFF) {
              put('x');
              digits = 2;
            } else if (r <= 0xFFFF) {
              put('u');
              digits = 4;
            } else {
              put('U');
              digits = 8;
            }
            // Writes the highest hex digit first: U+007F has two digits and gives \x7F.
            for (int k = (digits - 1) * 4; k >= 0; k -= 4) put(kHexUpper[(r >> k) & 0xF]);
          }
        }
        continue;
      }
      writeChar(v, i);
    }
    writeIndicator("\"", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  void writeLiteral(std::string_view v, int offset) {
    writeIndicator("|", true, false, false);
    // Also before a leading tab: without the indicator the reader takes
    // it for indentation and refuses the block.
    if (isSpace(v, 0) || isBreak(v, 0) || at(v, 0) == '\t') {
      // YAML takes a single digit from 1 to 9 here, hence the clamp. A value in a mapping at
      // column 0 gets "|4".
      const char hint[2] = {static_cast<char>('0' + std::clamp(offset, 1, 9)), '\0'};
      writeIndicator(hint, false, false, false);
    }
    // Chomping: "-" without a final line break, "+" with more than one.
    char chomp = '-';
    if (!v.empty()) {
      // The loop below steps back over continuation bytes to the start of the last character, as a
      // break may be two or three bytes long.
      size_t i = v.size() - 1;
      while (i > 0 && (static_cast<unsigned char>(v[i]) & 0xC0) == 0x80) --i;
      if (!isBreak(v, i)) {
        chomp = '-';
      } else if (i == 0) {
        // A lone line break needs "+", since default chomping would drop it from a block without
        // content.
        chomp = '+';
      } else {
        --i;
        while (i > 0 && (static_cast<unsigned char>(v[i]) & 0xC0) == 0x80) --i;
        // 0 stands for no sign, the default that keeps one final break: "a\n" gives "|", "a\n\n"
        // gives "|+".
        chomp = isBreak(v, i) ? '+' : 0;
      }
    }
    if (chomp != 0) writeIndicator(std::string_view(&chomp, 1), false, false, false);
    putBreak();
    // The indicators cleared this flag. It must be set at the start of a line, or a later
    // writeIndent to column 0 would add another break.
    whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < v.size();) {
      if (v[i] == '\n') {
        putBreak();
        ++i;
        breaks = true;
      } else {
        // Indentation waits for the first character of a line, so empty lines get no trailing
        // spaces.
        if (breaks) writeIndent();
        writeChar(v, i);
        indention_ = false;
        breaks = false;
      }
    }
  }

  // Characters written since the last line break, not bytes.
  int column_ = 0;
  // -1 until the root collection sets its own; writeIndent treats that as 0.
  int indent_ = -1;
  // True when a space would be redundant: at the start of a line, after indentation or after an
  // indicator that needs none.
  bool whitespace_ = true;
  // True while the line holds nothing but indentation and block indicators, so that a nested block
  // may still start on it.
  bool indention_ = true;
};

template <class J>
base::Result<std::string> emit(const J& value, bool sort_keys) {
  // The JSON library and the standard library report failures by throwing; the caller gets an
  // error Result instead, and the text written so far is dropped.
  try {
    Emitter e;
    e.sort_keys = sort_keys;
    if (auto st = e.Node(value, Parent::Document, false); !st) return base::Fail(st.error());
    e.DocumentEnd();
    return std::move(e.out);
  } catch (const std::exception& ex) {
    return base::Fail(base::Error::New(std::string("yaml: ") + ex.what()));
  }
}

bool isLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  const auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
         c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO;
}

bool isDigitRune(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

// Reads runes one at a time: a comparison decodes no further than where the
// keys first differ (and the digits that follow there).
struct RuneReader {
  std::string_view s;
  size_t at = 0;
  bool done() const { return at >= s.size(); }
  // Call this only while done() is false, as it reads s[at] unchecked.
  char32_t peek(int& width) const {
    if (static_cast<unsigned char>(s[at]) < 0x80) {
      width = 1;
      return static_cast<char32_t>(s[at]);
    }
    const auto d = base::utf8::Decode(s.substr(at));
    width = d.width;
    return d.rune;
  }
  // The number the digits from here spell (wrapping on long digit runs,
  // as 64-bit arithmetic does), and how many digits there are.
  uint64_t number(uint64_t n, size_t& count) {
    // Counting on from `n` lets KeyLess carry over a digit from the part both keys share.
    int width = 0;
    for (; !done(); at += static_cast<size_t>(width), ++count) {
      const char32_t r = peek(width);
      if (!isDigitRune(r)) break;
      n = n * 10 + static_cast<uint64_t>(r) - '0';
    }
    return n;
  }
};

}  // namespace

// Orders keys with digit runs compared as numbers, so a2 comes before a10. The shared start is
// skipped, and the first place where the keys differ decides.
bool KeyLess(std::string_view a, std::string_view b) {
  RuneReader ar{a}, br{b};
  bool digits = false;   // the last rune both share is a digit
  bool nonzero = false;  // and the digits both share up to here include one other than '0'
  while (!ar.done() && !br.done()) {
    int wa = 0, wb = 0;
    const char32_t ra = ar.peek(wa), rb = br.peek(wb);
    if (ra == rb) {
      digits = isDigitRune(ra);
      nonzero = digits && (nonzero || ra != '0');
      ar.at += static_cast<size_t>(wa);
      br.at += static_cast<size_t>(wb);
      continue;
    }
    const bool al = isLetter(ra), bl = isLetter(rb);
    if (al && bl) return ra < rb;
    // A letter sorts after other runes, except right after a shared digit, where it ends the
    // number and so comes first: a_ before ab, but a1b before a10.
    if (al || bl) return digits ? al : bl;
    // A zero here may belong to a number that began in the shared part. For a100 and a12, which
    // share a1, counting from 1 gives 100 and 12; from 0 it would give 0 and 2 and reverse the
    // order.
    const uint64_t start = (ra == '0' || rb == '0') && nonzero ? 1 : 0;
    size_t ad = 0, bd = 0;
    const uint64_t an = ar.number(start, ad), bn = br.number(start, bd);
    if (an != bn) return static_cast<int64_t>(an) < static_cast<int64_t>(bn);
    // Equal numbers differ in their leading zeros: a1 comes before a01. Two runes that are not
    // digits both count 0 and fall through to rune order.
    if (ad != bd) return ad < bd;
    return ra < rb;
  }
  // A key that is the start of the other comes first. Equal keys give false, as std::stable_sort
  // requires.
  return ar.done() && !br.done();
}

// ordered_json keeps insertion order, and that order is written.
base::Result<std::string> Emit(const nlohmann::ordered_json& value) { return emit(value, false); }

// json holds its keys in byte order, so mapping sorts them anew by KeyLess.
base::Result<std::string> Emit(const nlohmann::json& value) { return emit(value, true); }

}  // namespace kilncraft::yamlio
