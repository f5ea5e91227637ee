// The wiki expression language: values and their rules, the tokenizer, the
// evaluating parser and its ways in. The helpers are in
// template_expr_helpers.cpp.
#include "topdata/wiki/internal/template_expr.hpp"

#include <charconv>
#include <limits>

#include "base/format.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/wiki/internal/class_rows.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_page.hpp"

namespace kilncraft::topdata {

namespace {

// Evaluates small expressions and "{{...}}" templates over data rows straight from their tokens,
// without building a syntax tree. evalWikiTableTemplate strips the braces, evalWikiTableExpression
// tokenizes the rest, and a recursive-descent parser computes each value while it consumes tokens,
// handing calls on to callHelper. Values either own their data or point into a row, and matching
// rules for text, number, truth and presence serve both forms. The parser's position, nesting
// depth and lenient flag are the state its methods share. Rows and contexts are held by pointer,
// so they must outlive the parser, and the rows must outlive results borrowed from them.
const std::string kEmptyText;
// Needs static lifetime because pageRow() hands out a reference to it when the table context has
// no row.
const Value::Object kEmptyRow;

// The variant's alternatives, in order.
enum Alt : size_t { kAbsent, kBool, kInt, kFloat, kText, kTexts, kHTML, kBorrowed, kOwned };

wikiExprValue::Kind kindOfValue(const Value& v) {
  using K = wikiExprValue::Kind;
  switch (v.kind()) {
    case Value::Kind::Null:
      return K::Absent;
    case Value::Kind::Bool:
      return K::Bool;
    case Value::Kind::Int:
      return K::Int;
    case Value::Kind::Float:
      return K::Float;
    case Value::Kind::String:
      return K::Text;
    case Value::Kind::List:
      return K::List;
    case Value::Kind::Object:
      return K::Object;
  }
  return K::Absent;
}

// ASCII case-insensitive equality with a lower-case `lower`. Exact for the
// words tested here: no other character lower-cases to these letters.
bool equalsLowerASCII(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Trimmed first, so " FALSE " is false as well. Only these exact forms are false: "00" and "no"
// are true.
bool truthyText(std::string_view s) {
  s = base::TrimSpace(s);
  return !(s.empty() || s == "0" || s == "****" || equalsLowerASCII(s, "false"));
}

// Looser than truthyText: "0" and "false" are present although they are not true.
bool presentText(std::string_view s) {
  s = base::TrimSpace(s);
  return !s.empty() && s != "****";
}

// "From its text": trimmed, a signed decimal integer, the nearest bound
// beyond the range, 0 for anything else.
int64_t integerOfText(std::string_view s) {
  int64_t n = 0;
  const base::NumFault f = base::ScanInt(base::TrimSpace(s), 10, 64, n);
  // A Range fault still uses n, which then holds the nearest bound; after any other fault n is
  // discarded.
  return f == base::NumFault::None || f == base::NumFault::Range ? n : 0;
}

// Nothing is appended for null, for false or for the null cell, so all three have the same text as
// an empty string and compare equal to it.
void appendValueText(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return;
    case Value::Kind::Bool:
      if (v.boolean()) out.append("true");
      return;
    case Value::Kind::Int:
      base::AppendInt(out, v.integer());
      return;
    case Value::Kind::Float:
      base::AppendInt(out, wikiFloatToInt(v.number()));
      return;
    case Value::Kind::String:
      if (v.str() != kNullCell) out.append(v.str());
      return;
    case Value::Kind::List: {
      bool first = true;
      // Each element is rendered on its own first, so one with no text leaves no separator behind:
      // ["a", null, "b"] gives "a, b". A nested list goes through the same code.
      std::string part;
      for (const Value& e : v.list()) {
        part.clear();
        appendValueText(part, e);
        if (part.empty()) continue;
        if (!first) out.append(", ");
        out.append(part);
        first = false;
      }
      return;
    }
    case Value::Kind::Object:
      out.append(goValueText(v));
      return;
  }
}

bool textNotBlank(const Value& v) { return !base::IsBlank(stringifyWikiTableValue(v)); }

}  // namespace

// ---------------------------------------------------------------- values

wikiExprValue::wikiExprValue(Value v) {
  // Scalars move into their own alternatives; only lists and objects stay whole as an owned Value.
  // A null leaves the variant at its first alternative, absent.
  switch (v.kind()) {
    case Value::Kind::Null:
      break;
    case Value::Kind::Bool:
      v_ = v.boolean();
      break;
    case Value::Kind::Int:
      v_ = v.integer();
      break;
    case Value::Kind::Float:
      v_ = v.number();
      break;
    case Value::Kind::String:
      // v is this constructor's own copy, so its string can be moved out rather than copied.
      v_ = std::move(v.str());
      break;
    default:
      v_ = std::move(v);
  }
}

// Stores the pointer and copies nothing, so the Value must outlive the result. Null pointers and
// null Values both become absent, which is why kind() can dereference a borrowed pointer without a
// test.
wikiExprValue wikiExprValue::borrow(const Value* v) {
  wikiExprValue out;
  if (v != nullptr && !v->isNull()) out.v_ = v;
  return out;
}

// Reports what the value is, not how it is held: a borrowed string and an owned text are both
// Text. Code that switches on the kind therefore needs the accessors below, which cope with either
// form.
wikiExprValue::Kind wikiExprValue::kind() const {
  switch (v_.index()) {
    case kAbsent:
      return Kind::Absent;
    case kBool:
      return Kind::Bool;
    case kInt:
      return Kind::Int;
    case kFloat:
      return Kind::Float;
    case kText:
      return Kind::Text;
    case kTexts:
      return Kind::TextList;
    case kHTML:
      return Kind::HTML;
    case kBorrowed:
      return kindOfValue(*std::get<kBorrowed>(v_));
    default:
      return kindOfValue(std::get<kOwned>(v_));
  }
}

// Gives the underlying Value for the borrowed and owned forms and nullptr for the unpacked ones.
// The accessors and the value rules ask this first to choose their path.
const Value* wikiExprValue::rowValue() const {
  if (v_.index() == kBorrowed) return std::get<kBorrowed>(v_);
  if (v_.index() == kOwned) return &std::get<kOwned>(v_);
  return nullptr;
}

// Check kind() before calling this or the accessors below. For an unpacked value of another kind
// std::get throws std::bad_variant_access.
bool wikiExprValue::boolean() const {
  const Value* rv = rowValue();
  return rv ? rv->boolean() : std::get<kBool>(v_);
}
int64_t wikiExprValue::integer() const {
  const Value* rv = rowValue();
  return rv ? rv->integer() : std::get<kInt>(v_);
}
double wikiExprValue::number() const {
  const Value* rv = rowValue();
  return rv ? rv->number() : std::get<kFloat>(v_);
}
const std::string& wikiExprValue::text() const {
  const Value* rv = rowValue();
  return rv ? rv->str() : std::get<kText>(v_);
}
// Valid only for kind List, which arises only from a borrowed or owned Value, so rowValue() is not
// null then. A TextList is a different kind and is read through texts().
const Value::List& wikiExprValue::list() const { return rowValue()->list(); }
const wikiTextList& wikiExprValue::texts() const { return std::get<kTexts>(v_); }
const Value::Object& wikiExprValue::object() const { return rowValue()->object(); }
const std::string& wikiExprValue::html() const { return std::get<kHTML>(v_).Text; }

// The result refers either to the Value already held or to scratch, so both this object and
// scratch must stay alive while it is used. scratch is written only for the unpacked forms.
const Value& wikiExprValue::asValue(Value& scratch) const {
  if (const Value* rv = rowValue()) return *rv;
  switch (v_.index()) {
    case kBool:
      scratch = std::get<kBool>(v_);
      break;
    case kInt:
      scratch = std::get<kInt>(v_);
      break;
    case kFloat:
      scratch = std::get<kFloat>(v_);
      break;
    case kText:
      scratch = std::get<kText>(v_);
      break;
    case kTexts: {
      Value::List l;
      for (const std::string& s : std::get<kTexts>(v_)) l.emplace_back(s);
      scratch = std::move(l);
      break;
    }
    case kHTML:
      scratch = std::get<kHTML>(v_).Text;
      break;
    default:
      // Clears whatever an earlier use left in scratch, so that an absent value reads as null.
      scratch = Value();
  }
  return scratch;
}

int64_t wikiFloatToInt(double f) {
  // Has to come first: NaN is not greater than 0, so the last line would turn it into the smallest
  // integer.
  if (f != f) return 0;  // NaN
  if (auto n = base::TruncateFloatToInt64(f)) return *n;
  // Reached when the conversion gives no integer; the sign then picks the bound, so 1e30 becomes
  // the largest int64_t.
  return f > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Values backed by a row Value share appendValueText; the switch below applies matching rules to
// the unpacked forms. Equality, concatenation and many helpers work on this text, so a change here
// reaches them all.
void appendWikiTableValueText(std::string& out, const wikiExprValue& v) {
  if (const Value* rv = v.rowValue()) {
    appendValueText(out, *rv);
    return;
  }
  switch (v.kind()) {
    case wikiExprValue::Kind::Bool:
      if (v.boolean()) out.append("true");
      return;
    case wikiExprValue::Kind::Int:
      base::AppendInt(out, v.integer());
      return;
    case wikiExprValue::Kind::Float:
      base::AppendInt(out, wikiFloatToInt(v.number()));
      return;
    case wikiExprValue::Kind::Text:
      if (v.text() != kNullCell) out.append(v.text());
      return;
    case wikiExprValue::Kind::TextList: {
      const wikiTextList& l = v.texts();
      for (size_t i = 0; i < l.size(); ++i) {
        // Unlike a List, a TextList keeps its empty elements: "a", "", "b" gives "a, , b".
        if (i) out.append(", ");
        out.append(l[i]);
      }
      return;
    }
    case wikiExprValue::Kind::HTML:
      out.append(v.html());
      return;
    default:
      return;
  }
}

std::string stringifyWikiTableValue(const wikiExprValue& v) {
  std::string out;
  appendWikiTableValueText(out, v);
  return out;
}

std::string stringifyWikiTableValue(const Value& v) {
  std::string out;
  appendValueText(out, v);
  return out;
}

// The number used by the ordering operators, "nonzero" and "ordinal". Nothing fails here: text
// that is no integer counts as 0.
int64_t numericWikiTableValue(const wikiExprValue& v) {
  switch (v.kind()) {
    case wikiExprValue::Kind::Int:
      return v.integer();
    case wikiExprValue::Kind::Float:
      return wikiFloatToInt(v.number());
    case wikiExprValue::Kind::Text:
      return integerOfText(v.text() == kNullCell ? std::string_view() : std::string_view(v.text()));
    default:
      // Other kinds go through their text, so a list holding just 5 counts as 5, while true has
      // the text "true" and counts as 0.
      return integerOfText(stringifyWikiTableValue(v));
  }
}

bool truthyWikiTableValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return false;
    case Value::Kind::Bool:
      return v.boolean();
    case Value::Kind::Int:
      return v.integer() != 0;
    case Value::Kind::Float:
      return v.number() != 0;  // NaN is true
    case Value::Kind::String:
      return truthyText(v.str());
    default:
      // Lists and objects are judged by their text, so a list whose elements are all null or false
      // is false even though it has elements.
      return textNotBlank(v);
  }
}

bool truthyWikiTableValue(const wikiExprValue& v) {
  // Row values take the overload above; the cases below must keep the same rules, or a field would
  // test differently once copied out of its row.
  if (const Value* rv = v.rowValue()) return truthyWikiTableValue(*rv);
  switch (v.kind()) {
    case wikiExprValue::Kind::Absent:
      return false;
    case wikiExprValue::Kind::Bool:
      return v.boolean();
    case wikiExprValue::Kind::Int:
      return v.integer() != 0;
    case wikiExprValue::Kind::Float:
      return v.number() != 0;
    case wikiExprValue::Kind::Text:
      return truthyText(v.text());
    default:
      return !base::IsBlank(stringifyWikiTableValue(v));
  }
}

// Presence asks whether there is a value, not whether it is true: false, 0 and an empty list are
// all present. Only null and text that is blank or "****" are not.
bool presentWikiValue(const Value& v) {
  if (v.isNull()) return false;
  if (v.isString()) return presentText(v.str());
  return true;
}

bool presentWikiValue(const wikiExprValue& v) {
  if (const Value* rv = v.rowValue()) return presentWikiValue(*rv);
  if (v.kind() == wikiExprValue::Kind::Absent) return false;
  if (v.kind() == wikiExprValue::Kind::Text) return presentText(v.text());
  return true;
}

// Lists count only their present elements, so [1, null, ""] counts 1, whereas text lists and
// objects count every entry. Any other value counts 1, even false or 0.
int64_t countWikiTemplateValue(const wikiExprValue& v) {
  switch (v.kind()) {
    case wikiExprValue::Kind::Absent:
      return 0;
    case wikiExprValue::Kind::Text:
      return presentText(v.text()) ? 1 : 0;
    case wikiExprValue::Kind::List: {
      int64_t n = 0;
      for (const Value& e : v.list()) n += presentWikiValue(e) ? 1 : 0;
      return n;
    }
    case wikiExprValue::Kind::TextList:
      return static_cast<int64_t>(v.texts().size());
    case wikiExprValue::Kind::Object:
      return static_cast<int64_t>(v.object().size());
    default:
      return 1;
  }
}

std::string ordinalWikiTableValue(int64_t n) {
  std::string out = std::to_string(n);
  const int64_t hundred = n % 100;
  // 11 to 13 are tested before the last digit, otherwise 112 would end in "nd". 21 passes this
  // test and becomes "21st".
  if (hundred >= 11 && hundred <= 13) return out + "th";
  switch (n % 10) {
    case 1:
      return out + "st";
    case 2:
      return out + "nd";
    case 3:
      return out + "rd";
    default:
      return out + "th";
  }
}

// Compares the exact text, without trimming. A boolean true has the text "true" and so gives the
// empty text, not "Yes".
std::string yesNoValue(std::string_view text) {
  if (text == "0") return "No";
  if (text == "1") return "Yes";
  return "";
}

// ---------------------------------------------------------------- tokens

namespace {

// These tests class single bytes as Latin-1 characters; UTF-8 sequences are not decoded. The
// parameter is unsigned so that bytes above 127 do not compare as negative.
bool isLatin1Space(unsigned char c) { return (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160; }

bool isLatin1Letter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // The gaps at 215 and 247 leave out the multiplication and division signs, which sit among the
  // letters in Latin-1.
  return c == 170 || c == 181 || c == 186 || (c >= 192 && c <= 214) || (c >= 216 && c <= 246) || c >= 248;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Does not fail. It stops at the first byte it cannot use and closes the list with an End token
// holding the unread rest, which is empty when everything was read.
std::vector<wikiExprToken> tokenizeWikiExpr(std::string_view text) {
  using K = wikiExprTokenKind;
  std::vector<wikiExprToken> out;
  const size_t n = text.size();
  size_t i = 0;
  auto add = [&](K kind, std::string_view t) { out.push_back(wikiExprToken{kind, std::string(t)}); };
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isLatin1Space(c)) {
      ++i;
      continue;
    }
    // At the last byte this is a NUL, which matches none of the second characters tested below.
    const char next = i + 1 < n ? text[i + 1] : '\0';
    // Within this switch "continue" goes on to the next token, while "break" only leaves the
    // switch for the tests below it.
    switch (c) {
      case '(':
        add(K::LParen, "(");
        ++i;
        continue;
      case ')':
        add(K::RParen, ")");
        ++i;
        continue;
      case ',':
        add(K::Comma, ",");
        ++i;
        continue;
      case '+':
        add(K::Plus, "+");
        ++i;
        continue;
      case '<':
      case '>': {
        // The longer operator is tried first, otherwise "<=" would split into "<" and a stray "=".
        const bool eq = next == '=';
        if (c == '<') {
          add(eq ? K::Le : K::Lt, eq ? "<=" : "<");
        } else {
          add(eq ? K::Ge : K::Gt, eq ? ">=" : ">");
        }
        i += eq ? 2 : 1;
        continue;
      }
      default:
        break;
    }
    if ((c == '=' && next == '=') || (c == '!' && next == '=') || (c == '&' && next == '&') ||
        (c == '|' && next == '|')) {
      const K kind = c == '=' ? K::Eq : c == '!' ? K::Ne : c == '&' ? K::And : K::Or;
      add(kind, text.substr(i, 2));
      i += 2;
      continue;
    }
    // A minus sign starts a number; there is no subtraction. "5-3" becomes the numbers 5 and -3,
    // and a lone "-" becomes a number token that parsePrimary rejects.
    if (isDigit(c) || c == '-') {
      size_t j = i + 1;
      while (j < n && isDigit(static_cast<unsigned char>(text[j]))) ++j;
      add(K::Number, text.substr(i, j - i));
      i = j;
      continue;
    }
    if (isLatin1Letter(c) || c == '_') {
      size_t j = i + 1;
      while (j < n) {
        const auto d = static_cast<unsigned char>(text[j]);
        // The dot belongs to names, so "row.Name" is one token and resolveField can strip the
        // prefix.
        if (!isLatin1Letter(d) && !isDigit(d) && d != '_' && d != '.') break;
        ++j;
      }
      add(K::Ident, text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '"') {
      std::string s;
      size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        const char d = text[j];
        // The character after a backslash is taken as it is: \" gives a quote and \n gives the
        // letter n, not a line break.
        if (d == '\\' && j + 1 < n) {
          s.push_back(text[j + 1]);
          j += 2;
          continue;
        }
        if (d == '"') {
          closed = true;
          break;
        }
        s.push_back(d);
        ++j;
      }
      if (!closed) break;  // the end token carries the rest from the quote
      out.push_back(wikiExprToken{K::String, std::move(s)});
      i = j + 1;
      continue;
    }
    break;  // a byte that begins no token
  }
  // Here i is either the end of the text or the byte where reading stopped. If a value is expected
  // at this point, parsePrimary quotes this rest in its error.
  add(K::End, text.substr(i));
  return out;
}

// ---------------------------------------------------------------- parser

bool wikiExprHelperAllowsMissingArgs(std::string_view name) {
  // Fields that do not exist become absent values inside these calls instead of errors. "default"
  // is not among them, so in strict mode default(Missing, "x") normally still fails.
  return name == "present" || name == "any_present" || name == "all_present" || name == "alignments";
}

// Needs a number straight after the prefix: "SpellsPerDay3" matches, "SpellsPerDayX" does not.
// resolveField treats matching names as absent rather than missing when no row has them.
bool isClassSpellProgressionFieldName(std::string_view name) {
  std::optional<std::string_view> rest = base::CutPrefix(name, "SpellsPerDay");
  if (!rest) rest = base::CutPrefix(name, "SpellsKnown");
  if (!rest) return false;
  int64_t n = 0;
  return base::ScanInt(*rest, 10, 64, n) == base::NumFault::None;
}

// Takes over the tokens but keeps only pointers to the row, the context and the table context. The
// row and the context may be null; the table context must exist.
wikiExprParser::wikiExprParser(std::vector<wikiExprToken> tokens, const Value::Object* row, const wikiContext* context,
                               const wikiTableContext& tableContext, bool lenient)
    : tokens_(std::move(tokens)), row_(row), context_(context), table_(&tableContext), lenient_(lenient) {}

const wikiExprToken& wikiExprParser::peek() const {
  static const wikiExprToken kEnd;
  // Past the end a static token is returned, so the reference stays valid and callers need no
  // bounds check of their own.
  return position_ < tokens_.size() ? tokens_[position_] : kEnd;
}

// The reference points into tokens_, which does not change during parsing, so it stays good after
// the position moves on.
const wikiExprToken& wikiExprParser::take() {
  const wikiExprToken& t = peek();
  if (position_ < tokens_.size()) ++position_;
  return t;
}

// The row of the whole page, as opposed to row_, the row the expression is evaluated for.
const Value::Object& wikiExprParser::pageRow() const { return table_->Row ? *table_->Row : kEmptyRow; }

namespace {

// Counts one level of parentheses or helper calls for as long as it lives.
class depthGuard {
 public:
  // Holds a reference to the parser's counter, so parentheses and calls add up: f((x)) reaches
  // depth 2. The destructor lowers it on error returns too.
  explicit depthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~depthGuard() { --depth_; }
  depthGuard(const depthGuard&) = delete;
  depthGuard& operator=(const depthGuard&) = delete;
  // Ask after construction, when this level is already counted; a depth equal to the limit still
  // passes. The bound keeps deep nesting from exhausting the call stack.
  bool exceeded() const { return depth_ > kWikiExprMaxDepth; }

 private:
  int& depth_;
};

base::Error nestingError() { return base::Error::New("expression nesting exceeds 1000 levels"); }

base::Error unexpectedToken(const wikiExprToken& t) {
  return base::Error::New(base::Sprintf("unexpected token %q", t.Text));
}

}  // namespace

// Starts at the loosest operator. Binding tightens from "||" through "&&", the comparisons and "+"
// to single values, each level calling the next.
base::Result<wikiExprValue> wikiExprParser::parseComparison() { return parseOr(); }

base::Result<wikiExprValue> wikiExprParser::parseOr() {
  auto left = parseAnd();
  if (!left) return left;
  while (peek().Kind == wikiExprTokenKind::Or) {
    take();
    // The right side is evaluated even when the left already decides, because evaluating is the
    // only way to consume its tokens. An error there fails the whole expression.
    auto right = parseAnd();
    if (!right) return right;
    const bool either = truthyWikiTableValue(*left) || truthyWikiTableValue(*right);
    *left = wikiExprValue(either);
  }
  return left;
}

base::Result<wikiExprValue> wikiExprParser::parseAnd() {
  auto left = parseRelational();
  if (!left) return left;
  while (peek().Kind == wikiExprTokenKind::And) {
    take();
    auto right = parseRelational();
    if (!right) return right;
    // As with "||", the result is a plain boolean. Without an operator the loop does not run and
    // the operand is returned with its own kind.
    const bool both = truthyWikiTableValue(*left) && truthyWikiTableValue(*right);
    *left = wikiExprValue(both);
  }
  return left;
}

base::Result<wikiExprValue> wikiExprParser::parseRelational() {
  using K = wikiExprTokenKind;
  auto left = parseConcat();
  if (!left) return left;
  const K op = peek().Kind;
  // At most one comparison per level: in "1 < 2 < 3" the second "<" is left over and ends in an
  // error. (1 < 2) == true is the way to compare a result.
  if (op != K::Eq && op != K::Ne && op != K::Gt && op != K::Ge && op != K::Lt && op != K::Le) return left;
  take();
  auto right = parseConcat();
  if (!right) return right;
  bool result = false;
  if (op == K::Eq || op == K::Ne) {
    // Equality compares texts: 1 == "1" holds, "01" == 1 does not, and an absent value equals "".
    const bool same = stringifyWikiTableValue(*left) == stringifyWikiTableValue(*right);
    result = op == K::Eq ? same : !same;
  } else {
    // Ordering compares integers instead, so "10" > "9" holds, and text that is no number takes
    // part as 0.
    const int64_t a = numericWikiTableValue(*left);
    const int64_t b = numericWikiTableValue(*right);
    result = op == K::Gt ? a > b : op == K::Ge ? a >= b : op == K::Lt ? a < b : a <= b;
  }
  return wikiExprValue(result);
}

base::Result<wikiExprValue> wikiExprParser::parseConcat() {
  auto left = parsePrimary();
  if (!left) return left;
  // Without a "+" the value passes through untouched. Turning it into text here would lose the
  // kind that truth, presence and count depend on.
  if (peek().Kind != wikiExprTokenKind::Plus) return left;
  // "+" always joins text and never adds: 1 + 2 gives "12".
  std::string joined = stringifyWikiTableValue(*left);
  while (peek().Kind == wikiExprTokenKind::Plus) {
    take();
    auto right = parsePrimary();
    if (!right) return right;
    appendWikiTableValueText(joined, *right);
  }
  return wikiExprValue(std::move(joined));
}

base::Result<wikiExprValue> wikiExprParser::parsePrimary() {
  using K = wikiExprTokenKind;
  const wikiExprToken& t = peek();
  switch (t.Kind) {
    case K::String:
      return wikiExprValue(take().Text);
    case K::Number: {
      int64_t n = 0;
      // Stricter than integerOfText: a literal beyond 64 bits is an error here, not clamped to the
      // nearest bound.
      if (base::ScanInt(t.Text, 10, 64, n) != base::NumFault::None) {
        return base::Fail(base::Sprintf("invalid number %q", t.Text));
      }
      take();
      return wikiExprValue(n);
    }
    case K::LParen: {
      take();
      // The guard lives until this case returns, so it covers the whole nested parseOr.
      depthGuard guard(depth_);
      if (guard.exceeded()) return base::Fail(nestingError());
      auto v = parseOr();
      if (!v) return v;
      if (peek().Kind != K::RParen) return base::Fail("missing closing parenthesis");
      take();
      return v;
    }
    case K::Ident: {
      std::string name = take().Text;
      // Only the parenthesis makes a name a call; "count" without one is looked up as a field.
      if (peek().Kind == K::LParen) {
        take();
        return parseCall(std::move(name));
      }
      return resolveField(name);
    }
    default:
      // The End token lands here as well, so an empty expression fails with an unexpected empty
      // token.
      return base::Fail(unexpectedToken(t));
  }
}

// The name and the opening parenthesis are already consumed. Arguments are evaluated before the
// helper is looked up, so an error in an argument is reported ahead of an unknown helper name.
base::Result<wikiExprValue> wikiExprParser::parseCall(std::string name) {
  using K = wikiExprTokenKind;
  depthGuard guard(depth_);
  if (guard.exceeded()) return base::Fail(nestingError());
  std::vector<wikiExprValue> args;
  if (peek().Kind != K::RParen) {
    // Lenient for the presence helpers' arguments; the earlier setting comes
    // back however they end.
    struct lenientScope {
      bool& flag;
      bool saved;
      ~lenientScope() { flag = saved; }
    } scope{lenient_, lenient_};
    // Only ever switches leniency on. A helper nested inside present(...) therefore stays lenient,
    // whatever its own name is.
    if (wikiExprHelperAllowsMissingArgs(name)) lenient_ = true;
    for (;;) {
      auto arg = parseOr();
      if (!arg) return arg;
      args.push_back(std::move(*arg));
      if (peek().Kind != K::Comma) break;
      take();
    }
  }
  if (peek().Kind != K::RParen) return base::Fail(base::Sprintf("missing closing parenthesis for %s", name));
  take();
  return callHelper(name, args);
}

// The order is the rule: built-in names win over row fields, the current row wins over the page
// row, and only then is a name absent or an error.
base::Result<wikiExprValue> wikiExprParser::resolveField(std::string_view name) {
  if (auto rest = base::CutPrefix(name, "row.")) name = *rest;
  const Value::Object& page = pageRow();
  if (name == "HasSpellProgression") return wikiExprValue(hasSpellProgression(page));
  if (name == "HasSpellsPerDay") {
    return wikiExprValue(context_ != nullptr &&
                         hasClassSpellProgressionTable(page, context_->classSpellGainTables, "SpellGainTable"));
  }
  if (name == "HasSpellsKnown") {
    return wikiExprValue(context_ != nullptr &&
                         hasClassSpellProgressionTable(page, context_->classSpellKnownTables, "SpellKnownTable"));
  }
  if (name == "HasClassSpellbook") return wikiExprValue(hasClassSpellbook(context_, table_->Key, page));
  if (name == "true") return wikiExprValue(true);
  if (name == "false") return wikiExprValue(false);
  if (row_ != nullptr) {
    // A field that exists but holds null ends the search as an absent value; the page row is not
    // consulted for it.
    if (const Value* v = lookupField(*row_, name)) return wikiExprValue::borrow(v);
  }
  if (const Value* v = lookupField(page, name)) return wikiExprValue::borrow(v);
  if (lenient_ || isClassSpellProgressionFieldName(name)) return wikiExprValue();
  return base::Fail(base::Sprintf("missing field %q", name));
}

// ---------------------------------------------------------------- ways in

wikiTableContext wikiTableContextForPage(const wikiTemplatePage& page) {
  wikiTableContext table;
  table.PageID = page.PageID;
  table.Category = page.Category;
  table.Key = page.Key;
  table.Title = page.Title;
  table.Status = page.Status;
  table.Row = page.Row;
  table.ManualSections = page.ManualSections;
  return table;
}

base::Result<wikiExprValue> evalWikiTableExpression(std::string_view expr, const Value::Object* row,
                                                    const wikiContext* context, const wikiTableContext& tableContext,
                                                    bool lenient) {
  // The parser is local, but the result may still point into a row, so the rows must outlive the
  // returned value.
  wikiExprParser p(tokenizeWikiExpr(expr), row, context, tableContext, lenient);
  auto v = p.parseComparison();
  if (!v) return v;
  // Catches tokens left after a complete expression, as in "1 2".
  if (p.peek().Kind != wikiExprTokenKind::End) return base::Fail(unexpectedToken(p.peek()));
  return v;
}

base::Result<wikiExprValue> evalWikiTableTemplate(const wikiContext* context, std::string_view tmpl,
                                                  const Value::Object* row, const wikiTableContext& tableContext,
                                                  bool lenient) {
  const std::string_view t = base::TrimSpace(tmpl);
  // The whole trimmed template must be one expression. "{{}}" passes this test with an empty
  // expression, which then fails in parsePrimary.
  if (t.starts_with("{{") && t.ends_with("}}") && t.size() >= 4) {
    return evalWikiTableExpression(base::TrimSpace(t.substr(2, t.size() - 4)), row, context, tableContext, lenient);
  }
  // Text around an expression, as in "Level {{X}}", is refused; the way to write it is "+" inside
  // the braces. Without "{{" the trimmed text is the value itself.
  if (t.find("{{") != std::string_view::npos) {
    return base::Fail("mixed literal/expression templates are not supported");
  }
  return wikiExprValue(t);
}

}  // namespace kilncraft::topdata
