// The wiki expression language: the small expressions of configured table
// cells and conditions, class progression projections, data-provider
// templates, page-template expressions and visibility conditions.
//
//   wikiTableContext page{.PageID = "classes:fighter", .Key = "classes:fighter", .Row = &row};
//   auto v = evalWikiTableTemplate(&ctx, "{{ if(present(HitDie), HitDie, \"-\") }}", &levelRow, page);
//   std::string cell = stringifyWikiTableValue(*v);
//
// Grammar, lowest precedence first; the parser evaluates while it parses,
// every operand and helper argument, left to right (no short-circuit):
//   or         and ("||" and)*                 boolean: either side truthy
//   and        relational ("&&" relational)*   boolean: both sides truthy
//   relational concat (op concat)?             "==" "!=" on texts, "<" "<=" ">" ">=" on integers
//   concat     primary ("+" primary)*          text: the sides' texts joined
//   primary    string | number | "(" or ")" | name "(" args ")" | name
// Comparisons do not chain and there is no arithmetic: '1 + 2' is "12".
//
// Names resolve (resolveField) to the special names HasSpellProgression,
// HasSpellsPerDay, HasSpellsKnown, HasClassSpellbook, true and false, then
// to a field of the row, then of the page row. A missing name is the error
// "missing field %q" unless lenient is set (inside the arguments of
// present, any_present, all_present and alignments) or the name is a
// per-level spell column (SpellsPerDay3, SpellsKnown0), which is absent.
//
// Values keep their kinds apart (wikiExprValue); the value rules
// (stringifyWikiTableValue and the four beside it) are how every wiki page
// part turns a value into text, an integer, a truth value, a presence or a
// count. Rows keep JSON numbers as floating-point values; literals and
// counts are integers. Values read from rows borrow the row's value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/preserve.hpp"

namespace kilncraft::topdata {

struct wikiContext;
struct wikiTemplatePage;

// ---------------------------------------------------------------- values

// Text that already is HTML: the page writes it unchanged.
struct wikiTemplateHTML {
  std::string Text;
  friend bool operator==(const wikiTemplateHTML&, const wikiTemplateHTML&) = default;
};

// A list of texts (helpers make them): joined with empty texts kept, and
// every element counts.
using wikiTextList = std::vector<std::string>;

// One value of the expression language.
class wikiExprValue {
 public:
  enum class Kind : uint8_t { Absent, Bool, Int, Float, Text, List, TextList, Object, HTML };

  wikiExprValue() = default;  // absent
  wikiExprValue(bool b) : v_(b) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  wikiExprValue(T i) : v_(static_cast<int64_t>(i)) {}
  wikiExprValue(double f) : v_(f) {}
  wikiExprValue(std::string s) : v_(std::move(s)) {}
  wikiExprValue(std::string_view s) : v_(std::string(s)) {}
  wikiExprValue(const char* s) : v_(std::string(s)) {}
  wikiExprValue(wikiTextList l) : v_(std::move(l)) {}
  wikiExprValue(wikiTemplateHTML h) : v_(std::move(h)) {}
  // An owned row value (null is absent).
  explicit wikiExprValue(Value v);
  // A row value borrowed for as long as the row lives; null is absent.
  static wikiExprValue borrow(const Value* v);
  // A pointer is no boolean here: borrow() a row value.
  wikiExprValue(const Value*) = delete;

  Kind kind() const;
  bool isAbsent() const { return kind() == Kind::Absent; }

  // The held value; the kind must match (check it first). text() serves
  // Text, html() HTML.
  bool boolean() const;
  int64_t integer() const;
  double number() const;
  const std::string& text() const;
  const Value::List& list() const;
  const wikiTextList& texts() const;
  const Value::Object& object() const;
  const std::string& html() const;

  // The row value this is (borrowed or owned), or null for the kinds rows
  // do not hold as such (text lists, HTML, values made by the language).
  const Value* rowValue() const;
  // This value as a row value: rowValue() when there is one, else the
  // value written into `scratch` (a text list becomes a list of texts, HTML
  // its text) and `scratch` returned.
  const Value& asValue(Value& scratch) const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, wikiTextList, wikiTemplateHTML, const Value*, Value>
      v_;
};

// The value rules.
//   text     absent "", false "", true "true", integers in decimal, floats
//            their integer part, texts as they are ("****" gives ""), lists
//            the texts of their elements with empty ones dropped joined by
//            ", " (text lists keep empty ones), objects "map[k:v ...]" with
//            keys in byte order, HTML its own text
//   integer  integers as they are, floats truncated toward zero, anything
//            else its text trimmed read as a decimal integer (the nearest
//            64-bit bound beyond the range, 0 when it is none)
//   truth    booleans as they are, numbers not 0 (NaN is true), texts unless
//            trimmed and lower-cased they are "", "0", "false" or "****",
//            anything else its text not blank
//   presence false for absent and for texts blank or "****"
//   count    absent 0, texts 1 when present, lists their present elements,
//            text lists their elements, objects their entries, others 1
// Floats reach integers only through the guarded conversion: NaN 0, the
// infinities and values beyond the range the nearest 64-bit bound.
std::string stringifyWikiTableValue(const wikiExprValue& v);
void appendWikiTableValueText(std::string& out, const wikiExprValue& v);
int64_t numericWikiTableValue(const wikiExprValue& v);
bool truthyWikiTableValue(const wikiExprValue& v);
bool presentWikiValue(const wikiExprValue& v);
int64_t countWikiTemplateValue(const wikiExprValue& v);

// The same rules for a row value (null is absent).
std::string stringifyWikiTableValue(const Value& v);
bool truthyWikiTableValue(const Value& v);
bool presentWikiValue(const Value& v);

// 1st 2nd 3rd 4th 11th 12th 13th 21st 101st 111th 0th; every negative
// integer takes "th".
std::string ordinalWikiTableValue(int64_t n);

// A float cut toward zero: NaN 0, beyond the 64-bit range the nearest bound.
int64_t wikiFloatToInt(double f);

// ---------------------------------------------------------------- tokens

enum class wikiExprTokenKind : int {
  End = 0,
  Ident = 1,
  String = 2,
  Number = 3,
  LParen = 4,
  RParen = 5,
  Comma = 6,
  Plus = 7,
  Eq = 8,
  Ne = 9,
  Gt = 10,
  Ge = 11,
  Lt = 12,
  Le = 13,
  And = 14,
  Or = 15,
};

struct wikiExprToken {
  wikiExprTokenKind Kind = wikiExprTokenKind::End;
  // The name, the string's content without its escapes, the number as
  // written, the operator; for the end token the empty text at the end of
  // the input, else the rest of the input from where tokenizing stopped.
  std::string Text;
  friend bool operator==(const wikiExprToken&, const wikiExprToken&) = default;
};

// The tokens of `text`, always ending with one end token; never fails. Bytes
// are judged as Latin-1: white space is 9-13, 32, 133 and 160; letters the
// ASCII letters and 170, 181, 186, 192-214, 216-246 and 248-255. A number
// is "-" or a digit and the digits after it (no decimal point); a name
// begins with a letter or "_" and continues over letters, digits, "_" and
// "."; a string runs to the next unescaped double quote (a backslash takes
// the next byte literally). A byte that begins no token, or an unterminated
// string, ends the list there.
std::vector<wikiExprToken> tokenizeWikiExpr(std::string_view text);

// ---------------------------------------------------------------- parser

// What an expression is evaluated with besides its row: the page being
// rendered (its own row is the page row), the configured table, and the
// file that declared the expression (for messages). All empty where the
// caller has no page. The manual sections are borrowed.
struct wikiTableContext {
  std::string PageID;
  std::string Category;
  std::string Key;
  std::string Title;
  std::string Status;
  const Value::Object* Row = nullptr;
  std::span<const wikiManualSection> ManualSections;
  std::string TableName;
  std::string TablesPath;
};

// The context of a page being rendered: its id, category, key, title,
// status, row and manual sections (borrowed); no table name or file.
wikiTableContext wikiTableContextForPage(const wikiTemplatePage& page);

// Deeper parentheses and helper calls than this fail with "expression
// nesting exceeds 1000 levels".
inline constexpr int kWikiExprMaxDepth = 1000;

// The state of one evaluation. Build it from tokens, parse one expression
// with parseComparison (or parseOr), then look at peek(): anything but the
// end token is left over.
//
//   wikiExprParser p(tokenizeWikiExpr(cond), &row, &ctx, tableCtx, /*lenient=*/true);
//   auto v = p.parseOr();
//   if (v && p.peek().Kind != wikiExprTokenKind::End) { /* "unexpected token %q" */ }
//
// The row, context and table context are borrowed; `context` may be null
// (a visibility condition being validated).
class wikiExprParser {
 public:
  wikiExprParser(std::vector<wikiExprToken> tokens, const Value::Object* row, const wikiContext* context,
                 const wikiTableContext& tableContext, bool lenient);

  base::Result<wikiExprValue> parseComparison();
  base::Result<wikiExprValue> parseOr();
  base::Result<wikiExprValue> parseAnd();
  base::Result<wikiExprValue> parseRelational();
  base::Result<wikiExprValue> parseConcat();
  base::Result<wikiExprValue> parsePrimary();

  // The current token (the end token with empty text past the end); take()
  // also moves past it.
  const wikiExprToken& peek() const;
  const wikiExprToken& take();
  size_t position() const { return position_; }

  // The value of a name (see the header comment).
  base::Result<wikiExprValue> resolveField(std::string_view name);
  // A named helper over its evaluated arguments.
  base::Result<wikiExprValue> callHelper(std::string_view name, std::vector<wikiExprValue>& args);
  // Whether a reference to a row of `dataset` is hidden: false for a value
  // that is not present or without a context; true for a reference that
  // leads nowhere or that the visibility policy refuses. Error: "unknown
  // reference dataset %q" for a dataset outside the six.
  base::Result<bool> hiddenWikiReference(const wikiExprValue& value, std::string_view dataset);

  bool lenient() const { return lenient_; }
  const Value::Object* row() const { return row_; }
  const wikiContext* context() const { return context_; }
  const wikiTableContext& tableContext() const { return *table_; }
  // The page row, or an empty row.
  const Value::Object& pageRow() const;

 private:
  base::Result<wikiExprValue> parseCall(std::string name);

  std::vector<wikiExprToken> tokens_;
  size_t position_ = 0;
  const Value::Object* row_;
  const wikiContext* context_;
  const wikiTableContext* table_;
  bool lenient_;
  int depth_ = 0;
};

// True for "present", "any_present", "all_present" and "alignments": while
// their arguments are evaluated a missing name is absent.
bool wikiExprHelperAllowsMissingArgs(std::string_view name);

// A name that begins with "SpellsPerDay" or "SpellsKnown" followed by a
// decimal integer (an optional sign allowed).
bool isClassSpellProgressionFieldName(std::string_view name);

// One expression over `row` (lenient off unless asked), which must use
// every token. Errors: the language's, "unexpected token %q" for a token
// left over.
base::Result<wikiExprValue> evalWikiTableExpression(std::string_view expr, const Value::Object* row,
                                                    const wikiContext* context, const wikiTableContext& tableContext,
                                                    bool lenient = false);

// A table template: the trimmed text, as text, when it holds no "{{"; the
// expression between "{{" and "}}" when it begins and ends with them.
// Error: "mixed literal/expression templates are not supported" otherwise;
// those of evalWikiTableExpression.
base::Result<wikiExprValue> evalWikiTableTemplate(const wikiContext* context, std::string_view tmpl,
                                                  const Value::Object* row, const wikiTableContext& tableContext,
                                                  bool lenient = false);

// "No" for exactly "0", "Yes" for exactly "1", else "".
std::string yesNoValue(std::string_view text);

}  // namespace kilncraft::topdata
