// The wiki expression language: tokens, the evaluating parser, names, the
// value rules and the helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "kit/kit.hpp"
#include "topdata/core/data_fixture.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "rows_fixture.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;
using testing::Val;
using testing::RowContext;

// Gives the prefix that Describe puts before the colon, so the expected strings below depend on
// these exact words. There is no default label, which lets a compiler that checks enumeration
// switches point out a kind added later; a value outside the listed kinds falls through to "?".
std::string_view kindName(wikiExprValue::Kind k) {
  using K = wikiExprValue::Kind;
  switch (k) {
    case K::Absent:
      return "absent";
    case K::Bool:
      return "bool";
    case K::Int:
      return "int";
    case K::Float:
      return "float";
    case K::Text:
      return "text";
    case K::List:
      return "list";
    case K::TextList:
      return "texts";
    case K::Object:
      return "object";
    case K::HTML:
      return "html";
  }
  return "?";
}

// "kind:text" of a result, or "error:message".
std::string Describe(const base::Result<wikiExprValue>& r) {
  // This has to come first: a failed result holds no value, so r->kind() below may be reached only
  // after the error has returned.
  if (!r) return "error:" + r.error().text();
  // Booleans are spelled out here because stringifyWikiTableValue renders false as empty text, and
  // "bool:" alone would make a poor expectation.
  const bool b = r->kind() == wikiExprValue::Kind::Bool;
  return std::string(kindName(r->kind())) + ":" + (b ? (r->boolean() ? "true" : "false") : stringifyWikiTableValue(*r));
}

// The fighter class and the cleave feat, for helpers that look rows up.
struct ExprContext : RowContext {
  // The class has id 0 on purpose of the cases below: ref(0, "classes") must find the fighter, so
  // a zero id counts as a real reference and not as an empty one.
  ExprContext() {
    Add(ctx.classRows, &ctx.classIDToKey, R"({"key":"classes:fighter","id":0,"Name":"Fighter"})");
    Add(ctx.featRows, &ctx.featIDToKey, R"({"key":"feat:cleave","id":6,"LABEL":"Cleave","FEAT":"Cleave"})");
  }
};

// Flattens kind, text and error into one string so that a case table can compare them together.
// The context, the row and the page row may each be null, and the tests below rely on that.
std::string EvalTemplate(const wikiContext* ctx, std::string_view tmpl, const Value::Object* row,
                         const Value::Object* pageRow = nullptr, std::string_view pageKey = "") {
  wikiTableContext page;
  page.Row = pageRow;
  page.Key = std::string(pageKey);
  return Describe(evalWikiTableTemplate(ctx, tmpl, row, page));
}

// ---------------------------------------------------------------- tokens

TEST(WikiExprTokens, KindsTextsAndWhereTokenizingStops) {
  using K = wikiExprTokenKind;
  // The expected list includes the end token, whose text is the input left unread. String tokens
  // hold unescaped text: a backslash yields the character after it, so \n becomes the letter n and
  // not a line break. A minus sign starts a number token even without digits; the lone "-" is only
  // rejected later, when the parser reads it as a number.
  struct Case {
    std::string in;
    std::vector<wikiExprToken> want;
  } cases[] = {
      {R"(row.Label_2(x, "s\"q\\\n") <= >= < > == != && || + -12 -)",
       {{K::Ident, "row.Label_2"},
        {K::LParen, "("},
        {K::Ident, "x"},
        {K::Comma, ","},
        {K::String, "s\"q\\n"},
        {K::RParen, ")"},
        {K::Le, "<="},
        {K::Ge, ">="},
        {K::Lt, "<"},
        {K::Gt, ">"},
        {K::Eq, "=="},
        {K::Ne, "!="},
        {K::And, "&&"},
        {K::Or, "||"},
        {K::Plus, "+"},
        {K::Number, "-12"},
        {K::Number, "-"},
        {K::End, ""}}},
      {"", {{K::End, ""}}},
      // A single "=", "!", "&" or "|" begins no token: the rest is the end token's.
      {"a = b", {{K::Ident, "a"}, {K::End, "= b"}}},
      {"a | b", {{K::Ident, "a"}, {K::End, "| b"}}},
      {"1.5", {{K::Number, "1"}, {K::End, ".5"}}},
      {"_x 12abc", {{K::Ident, "_x"}, {K::Number, "12"}, {K::Ident, "abc"}, {K::End, ""}}},
      // An unterminated string: the end token runs from its quote; a final
      // backslash escapes nothing.
      {R"(a "open)", {{K::Ident, "a"}, {K::End, "\"open"}}},
      {"\"x\\", {{K::End, "\"x\\"}}},
      // Latin-1: 133 and 160 are white space; 181 and 245 letters, 169 none.
      {"\xa0" "a\x85\x0b" "b", {{K::Ident, "a"}, {K::Ident, "b"}, {K::End, ""}}},
      {"N\xc3\xb5 N\xc3\xa9", {{K::Ident, "N\xc3\xb5"}, {K::Ident, "N\xc3"}, {K::End, "\xa9"}}},
      {"\xd7x", {{K::End, "\xd7x"}}},  // 215 (multiplication sign) is no letter
  };
  for (const auto& c : cases) {
    auto got = tokenizeWikiExpr(c.in);
    // An assertion and not an expectation, because the loop below indexes c.want by the size of
    // got and would run past its end if the sizes differed.
    ASSERT_EQ(got.size(), c.want.size()) << base::Quote(c.in);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Kind, c.want[i].Kind) << base::Quote(c.in) << " token " << i;
      EXPECT_EQ(got[i].Text, c.want[i].Text) << base::Quote(c.in) << " token " << i;
    }
  }
}

// ---------------------------------------------------------------- table templates

TEST(WikiExprTemplates, GrammarValuesAndErrors) {
  // Numbers from a row arrive as floats, so HitDie describes itself as "float:8", while a number
  // written in an expression is an int. The value 2.9 shows that text drops the fraction.
  const Value::Object row = Obj(R"({"a":"A","f":2.9,"HitDie":8,"List":"1","Level":3,"Empty":"","Nul":null})");
  // "+" joins text, so 1 + 2 is "12" and a + 1 + f is "A", "1" and "2" in a row. Ordering
  // operators compare integers ("10" > "9" holds), but == compares text ("10" differs from
  // "10.0"). A comparison takes one operator, so the second ">" in 3 > 2 > 1 is an error. Input
  // that begins no token ends the expression quietly: 1 $ 2 gives 1, and only a lone $ fails,
  // because no value came before it.
  struct Case {
    // A missing name is an error except inside the presence helpers, and that tolerance ends with
    // their closing parenthesis: present(Missing) + Missing still fails on the second name. For
    // the same reason if(present(X), X, 0) does not guard X, since the second argument is
    // evaluated in strict mode.
    std::string tmpl, want;
  } cases[] = {
      {"", "text:"},
      {"   plain text ", "text:plain text"},
      {"{{ 1 + 2 }}", "text:12"},
      {"{{ -5 > -6 }}", "bool:true"},
      {"{{ 1.5 }}", "int:1"},
      {"{{ 1 $ 2 }}", "int:1"},
      {"{{ $ }}", R"(error:unexpected token "$")"},
      {"{{}}", R"(error:unexpected token "")"},
      {"{{ 3 > 2 > 1 }}", R"(error:unexpected token ">")"},
      {"{{ a == a == a }}", R"(error:unexpected token "==")"},
      {"{{ a - 1 }}", R"(error:unexpected token "-")"},
      {"Level {{x}}", "error:mixed literal/expression templates are not supported"},
      {"{{a}} and {{b}", "error:mixed literal/expression templates are not supported"},
      {"{{a}} and {{b}}", "text:A"},  // 'a}} and {{b': "}" begins no token
      {"{{ 99999999999999999999 }}", R"(error:invalid number "99999999999999999999")"},
      {"{{ - }}", R"(error:invalid number "-")"},
      {"{{ -9223372036854775808 }}", "int:-9223372036854775808"},
      {"{{ (1 }}", "error:missing closing parenthesis"},
      {"{{ ((1)) }}", "int:1"},
      {"{{ eq(1, 1 }}", "error:missing closing parenthesis for eq"},
      {"{{ eq(1 1) }}", "error:missing closing parenthesis for eq"},
      {R"({{ "open }})", R"(error:unexpected token "\"open")"},
      {R"({{ "a\"b" + "c\\d" + "\n" }})", "text:a\"bc\\dn"},
      {"{{ a + 1 + f }}", "text:A12"},
      {R"({{ "10" > "9" }})", "bool:true"},
      {R"({{ "10" == "10.0" }})", "bool:false"},
      {R"({{ "A" == "a" }})", "bool:false"},
      {R"({{ "x" != "y" }})", "bool:true"},
      {"{{ HitDie >= 8 && Level < 4 }}", "bool:true"},
      {"{{ HitDie <= 7 || Level > 3 }}", "bool:false"},
      {R"({{ "" || "0" || Empty }})", "bool:false"},
      {R"({{ 1 || 0 && 0 }})", "bool:true"},
      {R"({{ (1 || 0) && 0 }})", "bool:false"},
      {"{{ f }}", "float:2"},
      {"{{ Nul }}", "absent:"},
      // Names: special names first, then the row, then the page row.
      {"{{ HITDIE }}", "float:8"},
      {"{{ row.a }}", "text:A"},
      {"{{ true }}", "bool:true"},
      {"{{ false }}", "bool:false"},
      {"{{ SpellsPerDay9 }}", "absent:"},
      {"{{ SpellsKnown0 }}", "absent:"},
      {"{{ SpellsKnown-1 }}", R"(error:missing field "SpellsKnown")"},  // "-1" is a number token
      {"{{ SpellsPerDayX }}", R"(error:missing field "SpellsPerDayX")"},
      {"{{ SpellsPerDayByLevel }}", R"(error:missing field "SpellsPerDayByLevel")"},
      {"{{ SpellsKnown }}", R"(error:missing field "SpellsKnown")"},
      {"{{ present(Missing) }}", "bool:false"},
      {"{{ present(Empty) }}", "bool:false"},
      {"{{ any_present(Missing, a) }}", "bool:true"},
      {"{{ all_present(Missing, a) }}", "bool:false"},
      {"{{ if(present(X), X, 0) }}", R"(error:missing field "X")"},
      {"{{ present(Missing) + Missing }}", R"(error:missing field "Missing")"},
      {"{{ row.Missing }}", R"(error:missing field "Missing")"},
      {"{{ field(\"hitdie\") }}", "float:8"},
      {"{{ field(\"nope\") }}", R"(error:missing field "nope")"},
      {"{{ present(field(\"nope\")) }}", "bool:false"},
  };
  // No context is needed here: these cases use only the grammar and the row, and SpellsPerDay9 and
  // SpellsKnown0 are expected to be absent without one.
  for (const auto& c : cases) EXPECT_EQ(EvalTemplate(nullptr, c.tmpl, &row), c.want) << c.tmpl;
}

TEST(WikiExprTemplates, NamesReadTheRowThenThePageRow) {
  ExprContext ec;
  // The fields "true" and "HasSpellsKnown" share their names with special names, and their values
  // would change the outcome if the page row were asked first. SpellGainTable names a table that
  // the context does not hold until later in this test.
  const Value::Object page = Obj(R"({"Name":"Page","Only":"page","true":"field","HasSpellsKnown":"yes",)"
                                 R"("SpellCaster":"1","SpellGainTable":"cls_spgn_wiz"})");
  // The escaped key is stored as the bytes C3 B5, which the tokenizer both takes for letters, so
  // the whole name is found. In the last case the second byte is A9, which is no letter; the name
  // stops after C3 and is reported missing.
  const Value::Object row = Obj(R"({"Name":"Row","N\u00f5":"latin"})");
  struct Case {
    std::string tmpl, want;
  } cases[] = {
      {"{{ Name }}", "text:Row"},
      {"{{ Only }}", "text:page"},
      // A row field named like a special name cannot be read.
      {"{{ true }}", "bool:true"},
      {"{{ HasSpellsKnown }}", "bool:false"},
      {"{{ row.HasSpellProgression }}", "bool:true"},
      {"{{ HasSpellsPerDay }}", "bool:false"},  // no such table in the context
      {"{{ HasClassSpellbook }}", "bool:false"},
      {"{{ N\xc3\xb5 }}", "text:latin"},
      {"{{ N\xc3\xa9 }}", R"(error:missing field "N\xc3")"},
  };
  // Runs before the tables are added below; the two false answers for HasSpellsPerDay and
  // HasClassSpellbook depend on that order.
  for (const auto& c : cases) EXPECT_EQ(EvalTemplate(&ec.ctx, c.tmpl, &row, &page), c.want) << c.tmpl;

  // The special names answer from the page row through the context's tables.
  ec.ctx.classSpellGainTables["cls_spgn_wiz"] = std::make_shared<wikiTable>();
  // The same rows gave false in the loop above. Only the entry named by the page row's
  // SpellGainTable is new, and an empty table is enough to turn the answer true.
  EXPECT_EQ(EvalTemplate(&ec.ctx, "{{ HasSpellsPerDay }}", &row, &page), "bool:true");
  ec.ctx.classSpellbooks["classes:wizard"].Levels[1] = {"spells:bolt"};
  // The spellbook is stored under the page's key and not under a field of a row, so this call has
  // to pass "classes:wizard" as well.
  EXPECT_EQ(EvalTemplate(&ec.ctx, "{{ HasClassSpellbook }}", &row, &page, "classes:wizard"), "bool:true");
  // Without a context they are false.
  EXPECT_EQ(EvalTemplate(nullptr, "{{ HasSpellsPerDay }}", &row, &page), "bool:false");
  EXPECT_EQ(EvalTemplate(nullptr, "{{ HasClassSpellbook }}", &row, &page, "classes:wizard"), "bool:false");
}

// The public parser, as the data providers and visibility policy use it.
TEST(WikiExprParser, PositionLenientAndItsRestoration) {
  // The field is the text "1", so the comparison with the number 1 in the first block is true only
  // because equality works on text.
  const Value::Object row = Obj(R"({"a":"1"})");
  const wikiTableContext none;
  {
    wikiExprParser p(tokenizeWikiExpr("a == 1 rest"), &row, nullptr, none, false);
    auto v = p.parseOr();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->boolean());
    // Counts tokens, not characters: a, == and 1 have been consumed. parseOr does not complain
    // about what follows, so a caller that wants the whole input used has to look at the next
    // token itself.
    EXPECT_EQ(p.position(), 3u);
    EXPECT_EQ(p.peek().Text, "rest");
  }
  {
    // The last argument starts the parser in lenient mode, where a missing name yields an absent
    // value instead of the error that the strict cases above expect.
    wikiExprParser p(tokenizeWikiExpr("Missing"), &row, nullptr, none, true);
    auto v = p.parseComparison();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->isAbsent());
  }
  {
    // A failing argument of a presence helper still gives lenient back.
    wikiExprParser p(tokenizeWikiExpr("present(eq(1))"), &row, nullptr, none, false);
    auto v = p.parseComparison();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "eq expects 2 arguments");
    // present switches lenient on for its argument, and here the argument fails halfway. If the
    // error path left the flag set, later missing names would pass silently as absent.
    EXPECT_FALSE(p.lenient());
  }
}

// Deep nesting fails with a message instead of exhausting the stack.
TEST(WikiExprParser, NestingLimit) {
  // Runs the lambda on a 256 MiB stack (256 shifted left by 20 bits), so that a thousand accepted
  // levels of recursion have room even in builds with large stack frames, and a failure here
  // concerns the limit and not the stack of the test runner.
  testkit::RunOnStack(256u << 20, [] {
    // Each copy of open must leave exactly one parenthesis unclosed, since depth closing ones are
    // appended. For example nest("(", 2, "7") builds {{ ((7)) }}.
    auto nest = [](std::string_view open, int depth, std::string_view inner) {
      std::string s;
      for (int i = 0; i < depth; ++i) s.append(open);
      s.append(inner);
      s.append(static_cast<size_t>(depth), ')');
      return "{{ " + s + " }}";
    };
    const Value::Object row;
    // The limit is inclusive: 1000 levels still evaluate, and the next line shows that one more is
    // refused.
    EXPECT_EQ(EvalTemplate(nullptr, nest("(", 1000, "7"), &row), "int:7");
    EXPECT_EQ(EvalTemplate(nullptr, nest("(", 1001, "7"), &row), "error:expression nesting exceeds 1000 levels");
    // A helper call uses up one level just as a parenthesis does. The result is 1 at any depth,
    // because count(7) is 1 and so is the count of that 1.
    EXPECT_EQ(EvalTemplate(nullptr, nest("count(", 1000, "7"), &row), "int:1");
    EXPECT_EQ(EvalTemplate(nullptr, nest("count(", 1001, "7"), &row),
              "error:expression nesting exceeds 1000 levels");
    // Unclosed: the limit still applies before the input runs out.
    EXPECT_EQ(EvalTemplate(nullptr, "{{ " + std::string(200000, '(') + " }}", &row),
              "error:expression nesting exceeds 1000 levels");
  });
}

// ---------------------------------------------------------------- value rules

TEST(WikiExprValues, TextIntegerTruthPresenceAndCount) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Integer conversion saturates instead of wrapping: infinity and the text "99999999999999999999"
  // both become this maximum, and -1e300 becomes the minimum below.
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // Truth and presence are separate rules. False, 0.0 and the text "0" are present but not truthy,
  // whereas empty text, blank text and "****" are neither. An empty list is present and not
  // truthy, yet an empty object is both, even though its count is 0.
  struct Case {
    std::string name;
    wikiExprValue v;
    // Floats print without their fraction, so 0.5 reads "0" and is still truthy. Exactly "****"
    // prints as nothing; with blanks around it the text stays as it is, although the value counts
    // as missing.
    std::string text;
    // Floats are cut toward zero, so -2.9 gives -2, and NaN gives 0. Text has to be a whole
    // integer apart from surrounding blanks and a sign: " 12 " gives 12, but "12abc" gives 0 and
    // not 12.
    int64_t integer;
    // Text is compared without regard to case or outer blanks, so "FALSE " is false. Only "0" and
    // "false" count as false words here; "no" and "0.0" are truthy.
    bool truthy, present;
    // A list skips null and blank elements: ["a", "", null, 3] counts 2. An inner list counts even
    // when it is empty, so [["x", ""], [], "y"] counts 3 while its text is "x, y". A text list
    // counts every entry, blank ones too, and an object counts its members.
    int64_t count;
  } cases[] = {
      {"absent", wikiExprValue(), "", 0, false, false, 0},
      {"null row value", wikiExprValue::borrow(nullptr), "", 0, false, false, 0},
      {"true", wikiExprValue(true), "true", 0, true, true, 1},
      {"false", wikiExprValue(false), "", 0, false, true, 1},
      {"int", wikiExprValue(-7), "-7", -7, true, true, 1},
      {"float 2.9", wikiExprValue(2.9), "2", 2, true, true, 1},
      {"float -2.9", wikiExprValue(-2.9), "-2", -2, true, true, 1},
      {"float 0.0", wikiExprValue(0.0), "0", 0, false, true, 1},
      {"float 0.5", wikiExprValue(0.5), "0", 0, true, true, 1},
      {"NaN", wikiExprValue(nan), "0", 0, true, true, 1},
      {"+Inf", wikiExprValue(inf), std::to_string(kMax), kMax, true, true, 1},
      {"-1e300", wikiExprValue(-1e300), std::to_string(kMin), kMin, true, true, 1},
      {"empty text", wikiExprValue(""), "", 0, false, false, 0},
      {"blank text", wikiExprValue("  "), "  ", 0, false, false, 0},
      {"0", wikiExprValue("0"), "0", 0, false, true, 1},
      {"false text", wikiExprValue("false"), "false", 0, false, true, 1},
      {"FALSE ", wikiExprValue("FALSE "), "FALSE ", 0, false, true, 1},
      {"****", wikiExprValue("****"), "", 0, false, false, 0},
      {" **** ", wikiExprValue(" **** "), " **** ", 0, false, false, 0},
      {"no", wikiExprValue("no"), "no", 0, true, true, 1},
      {"0.0", wikiExprValue("0.0"), "0.0", 0, true, true, 1},
      {" 12 ", wikiExprValue(" 12 "), " 12 ", 12, true, true, 1},
      {"+5", wikiExprValue("+5"), "+5", 5, true, true, 1},
      {"12abc", wikiExprValue("12abc"), "12abc", 0, true, true, 1},
      {"huge", wikiExprValue("99999999999999999999"), "99999999999999999999", kMax, true, true, 1},
      {"-huge", wikiExprValue("-99999999999999999999"), "-99999999999999999999", kMin, true, true, 1},
      {"list", wikiExprValue(Val(R"(["a", "", null, 3])")), "a, 3", 0, true, true, 2},
      {"nested list", wikiExprValue(Val(R"([["x", ""], [], "y"])")), "x, y", 0, true, true, 3},
      {"list of 7", wikiExprValue(Val("[7]")), "7", 7, true, true, 1},
      {"empty list", wikiExprValue(Val("[]")), "", 0, false, true, 0},
      {"list of nulls", wikiExprValue(Val(R"([null, "****", "x"])")), "x", 0, true, true, 1},
      {"text list", wikiExprValue(wikiTextList{"a", "", "b"}), "a, , b", 0, true, true, 3},
      {"empty text list", wikiExprValue(wikiTextList{}), "", 0, false, true, 0},
      {"object", wikiExprValue(Val(R"({"b":1.5,"a":"x","c":[1,true]})")), "map[a:x b:1.5 c:[1 true]]", 0, true,
       true, 3},
      {"empty object", wikiExprValue(Val("{}")), "map[]", 0, true, true, 0},
      {"html", wikiExprValue(wikiTemplateHTML{"<b>1</b>"}), "<b>1</b>", 0, true, true, 1},
      {"blank html", wikiExprValue(wikiTemplateHTML{" "}), " ", 0, false, true, 1},
  };
  // Each value goes through all five rules, because the helpers mix them and a change to one rule
  // must not shift another unnoticed.
  for (const auto& c : cases) {
    EXPECT_EQ(stringifyWikiTableValue(c.v), c.text) << c.name;
    EXPECT_EQ(numericWikiTableValue(c.v), c.integer) << c.name;
    EXPECT_EQ(truthyWikiTableValue(c.v), c.truthy) << c.name;
    EXPECT_EQ(presentWikiValue(c.v), c.present) << c.name;
    EXPECT_EQ(countWikiTemplateValue(c.v), c.count) << c.name;
  }

  // A borrowed row value follows the same rules as an owned one.
  const Value row = Val(R"({"l":["a","",null,3],"s":"****","n":-2.9})");
  EXPECT_EQ(stringifyWikiTableValue(wikiExprValue::borrow(row.find("l"))), "a, 3");
  EXPECT_EQ(countWikiTemplateValue(wikiExprValue::borrow(row.find("l"))), 2);
  EXPECT_FALSE(presentWikiValue(wikiExprValue::borrow(row.find("s"))));
  EXPECT_EQ(numericWikiTableValue(wikiExprValue::borrow(row.find("n"))), -2);
}

TEST(WikiExprValues, Ordinals) {
  // The last two digits are decisive before the last one: 101 is "101st" but 111 is "111th".
  // Negative numbers take "th" throughout, so -21 is "-21th" although 21 is "21st".
  struct Case {
    int64_t n;
    std::string want;
  } cases[] = {{1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},   {11, "11th"},
               {12, "12th"},   {13, "13th"},   {21, "21st"},   {22, "22nd"}, {23, "23rd"},
               {101, "101st"}, {111, "111th"}, {112, "112th"}, {0, "0th"},   {-1, "-1th"},
               {-2, "-2th"},   {-21, "-21th"}};
  for (const auto& c : cases) EXPECT_EQ(ordinalWikiTableValue(c.n), c.want) << c.n;
}

// ---------------------------------------------------------------- helpers

TEST(WikiExprHelpers, ResultsAndErrors) {
  ExprContext ec;
  // The odd spellings are deliberate inputs: the attack table name has blanks and capitals and
  // still yields +3/4, and the adjustments mix a number with a text. Feat id 6 appears both as a
  // required feat and as a prerequisite, and both must resolve to the cleave row of the context.
  const Value::Object page = Obj(R"({"AttackBonusTable":" CLS_ATK_2 ","StrAdjust":2,"DexAdjust":"-2",)"
                                 R"("meta":{"wiki":{"reqfeats":[6]}},"MINSTR":13,"PREREQFEAT1":6})");
  // T holds the "****" marker, whose text is empty, so eq(T, "") is true. The null inside L is
  // skipped by count and join alike, which gives 2 and "a / b".
  const Value::Object row = Obj(R"({"L":["a",null,"b"],"T":"****","Zero":"0","Obj":{"x":1,"y":2}})");
  // Helper names are case-sensitive, unlike field names: Eq is unknown, while HITDIE finds HitDie.
  // default tests presence and not truth, so it keeps 0 but replaces blanks. nonzero reads its
  // argument as an integer, which drops "abc", yet returns the original text, so " 5 " keeps its
  // blanks.
  struct Case {
    // The last argument of the reference helpers names the dataset. all_hidden_refs ignores blank
    // references and needs at least one that is hidden and none that is visible: ("", 5,
    // "classes") is true, (5, 0, "classes") is false. With blank references alone the dataset name
    // is not even checked, so "items" causes no error there.
    std::string expr, want;
  } cases[] = {
      // Argument counts and names.
      {"eq(1)", "error:eq expects 2 arguments"},
      {"if(1, 2)", "error:if expects 3 arguments"},
      {"link()", "error:link expects 1 or 2 arguments"},
      {"link(1, 2, 3)", "error:link expects 1 or 2 arguments"},
      {"all_hidden_refs(\"feat\")", "error:all_hidden_refs expects at least 2 arguments"},
      {"all_present()", "error:all_present expects at least 1 argument"},
      {"class_bab(1)", "error:class_bab expects 0 arguments"},
      {"nonzero()", "error:nonzero expects 1 argument"},
      {"Eq(1, 1)", R"(error:unknown helper "Eq")"},
      {"unknown(1)", R"(error:unknown helper "unknown")"},
      // Choices and tests.
      {"eq(1, \"1\")", "bool:true"},
      {"eq(T, \"\")", "bool:true"},
      {"if(\"false\", 1, 2)", "int:2"},
      {"if(\"no\", 1, 2)", "int:1"},
      {"default(\"  \", \"x\")", "text:x"},
      {"default(0, \"x\")", "int:0"},
      {"nonzero(\"0\")", "text:"},
      {"nonzero(\"abc\")", "text:"},
      {"nonzero(\" 5 \")", "text: 5 "},
      {"count(Obj)", "int:2"},
      {"count(L)", "int:2"},
      {"count(class_proficiencies())", "int:0"},
      // Text shaping.
      {"range(1, 20)", "text:1-20"},
      {"range(1, \"\")", "text:"},
      {"ordinal(\"22\")", "text:22nd"},
      {"yes_no(1)", "text:Yes"},
      {"yes_no(Zero)", "text:No"},
      {"yes_no(\"true\")", "text:"},
      {"join(L, \" / \")", "text:a / b"},
      {"join(\"solo\", \",\")", "text:solo"},
      {"ability_name(\" wis \")", "text:Wisdom"},
      {"ability_name(\"Luck\")", "text:Luck"},
      {"indefinite_article(\"Elf\")", "text:an"},
      {"indefinite_article(\"human\")", "text:a"},
      {"text(6)", "text:6"},
      {"text(\" Fighter \")", "text:Fighter"},
      // References and links.
      {"link(\"\")", "text:"},
      {"link(\"\", \"Label\")", "text:Label"},
      {"link(\"classes:fighter\")", "text:[[Classes/Fighter]]"},
      {"link(\"classes:fighter\", \"The Fighter\")", "text:[[Classes/Fighter|The Fighter]]"},
      {"link(\"misc:thing\", \"Thing\")", "text:[[misc:thing|Thing]]"},
      {"ref(0, \"classes\")", "text:[[Classes/Fighter|Fighter]]"},
      {"ref(6, \"feat\")", "text:[[Feats/Cleave|Cleave]]"},
      {"ref(0, \"spells\")", "text:"},
      {"ref(\"classes:fighter\", \"other\")", "text:[[Classes/Fighter|classes:fighter]]"},
      {"hidden_ref(5, \"classes\")", "bool:true"},
      {"hidden_ref(0, \" classes \")", "bool:false"},
      {"hidden_ref(\"\", \"feat\")", "bool:false"},
      {"hidden_ref(\"feat:cleave\", \"classes\")", "bool:true"},
      {"hidden_ref(1, \"items\")", R"(error:unknown reference dataset "items")"},
      {"all_hidden_refs(\"\", \"\", \"items\")", "bool:false"},
      {"all_hidden_refs(\"\", 5, \"classes\")", "bool:true"},
      {"all_hidden_refs(5, 0, \"classes\")", "bool:false"},
      {"all_hidden_refs(1, \"items\")", R"(error:unknown reference dataset "items")"},
      // The page row's facts.
      {"class_bab()", "text:+3/4"},
      {"class_saves()", "text:"},
      {"ability_adjustments()", "text:+2 Strength, -2 Dexterity"},
      {"required_feats()", "text:[[Feats/Cleave|Cleave]]"},
      {"feat_prerequisites()", "text:Str 13, [[Feats/Cleave|Cleave]]"},
      {"alignments(Missing)", "text:Any"},
      {"alignments(\"LG, CE\")", "text:Lawful Good, Chaotic Evil"},
      {"alignments(7)", "error:unknown alignment value 0x07"},
  };
  for (const auto& c : cases) {
    // The row answers the names in an expression, while helpers such as class_bab() take their
    // facts from the page row, so both have to be passed.
    EXPECT_EQ(EvalTemplate(&ec.ctx, "{{ " + c.expr + " }}", &row, &page), c.want) << c.expr;
  }
}

// Without a data context (a visibility condition being validated) the
// helpers that need one give empty results, never an error.
TEST(WikiExprHelpers, WithoutDataContext) {
  // The page row does name an attack table and a required feat, so the empty results below come
  // from the absent context and not from absent data.
  const Value::Object page = Obj(R"({"AttackBonusTable":"cls_atk_1","meta":{"wiki":{"reqfeats":[6]}}})");
  // link still returns a link because the key alone is enough, but it shows the raw key instead of
  // the page path "Classes/Fighter". Dataset names are checked even here, so "items" is refused.
  struct Case {
    std::string expr, want;
  } cases[] = {
      {"ref(0, \"classes\")", "text:"},
      {"text(6)", "text:"},
      {"alignments(\"LG\")", "text:"},
      {"class_bab()", "text:"},
      {"class_saves()", "text:"},
      {"class_proficiencies()", "texts:"},
      {"class_selectable_feats()", "texts:"},
      {"required_feats()", "text:"},
      {"feat_prerequisites()", "text:"},
      {"link(\"classes:fighter\")", "text:[[classes:fighter]]"},
      {"link(\"classes:fighter\", \"F\")", "text:[[classes:fighter|F]]"},
      {"hidden_ref(0, \"classes\")", "bool:false"},
      {"hidden_ref(0, \"items\")", R"(error:unknown reference dataset "items")"},
      {"all_hidden_refs(0, \"classes\")", "bool:false"},
  };
  for (const auto& c : cases) {
    // The row is null as well, which works because none of these expressions reads a name.
    EXPECT_EQ(EvalTemplate(nullptr, "{{ " + c.expr + " }}", nullptr, &page), c.want) << c.expr;
  }
}

// Every argument is evaluated, also where the result does not need it.
TEST(WikiExprHelpers, EveryArgumentIsEvaluated) {
  const Value::Object row;
  // The condition selects 2, yet the unused third argument still makes the whole expression fail.
  EXPECT_EQ(EvalTemplate(nullptr, "{{ if(1, 2, Missing) }}", &row), R"(error:missing field "Missing")");
  // Neither || nor && stops early, so a left side that already settles the answer does not protect
  // the right side from a missing name or, as in the next line, a wrong argument count.
  EXPECT_EQ(EvalTemplate(nullptr, "{{ 1 || Missing }}", &row), R"(error:missing field "Missing")");
  EXPECT_EQ(EvalTemplate(nullptr, "{{ 0 && eq(1) }}", &row), "error:eq expects 2 arguments");
}

}  // namespace
}  // namespace kilncraft::topdata
