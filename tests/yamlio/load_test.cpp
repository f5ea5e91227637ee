/*
 * Loads YAML text into a node tree and pins what comes out of it, down to the exact wording of the
 * errors. Load gives a result holding either an error or a document, whose root node then goes to
 * Resolve, the free Decode functions, a Decoder, UnknownFields or ToJSON. The free functions
 * return their own error, while a Decoder gathers errors across nested calls until Finish or
 * Report turns them into text. Node positions count from 1 and reappear in the decoders' messages,
 * so moving a line in an input changes the expected text as well.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonio/encode.hpp"
#include "yamlio/convert.hpp"
#include "yamlio/decode.hpp"
#include "yamlio/node.hpp"
#include "yamlio/resolve.hpp"

namespace kilncraft::yamlio {
namespace {

TEST(YamlLoad, NodesCarryLinesColumnsStylesAndTags) {
  auto doc = Load(
      "# comment\n"
      "module:\n"
      "  name: \"My mod\"\n"
      "  count: 5\n"
      "list:\n"
      "  - a\n"
      "  - 'b'\n"
      "  - |\n"
      "    text\n"
      "flow: {x: 1.5, y: [true, ~]}\n");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->documents, 1);
  const Node& root = *doc->root;
  ASSERT_TRUE(root.IsMapping());
  EXPECT_EQ(root.line, 2);
  EXPECT_EQ(root.column, 1);
  ASSERT_EQ(root.pairs(), 3u);
  EXPECT_EQ(root.key(0).value, "module");
  const Node& module = root.val(0);
  EXPECT_EQ(module.line, 3);
  EXPECT_EQ(module.column, 3);
  EXPECT_EQ(module.val(0).value, "My mod");
  EXPECT_EQ(module.val(0).style, Style::DoubleQuoted);
  EXPECT_EQ(module.val(0).tag, "!!str");
  // The column is that of the opening quote: name: fills columns 3 to 7, a space takes 8, and the
  // quote is at 9.
  EXPECT_EQ(module.val(0).column, 9);
  EXPECT_EQ(module.val(1).tag, "!!int");
  EXPECT_EQ(module.val(1).line, 4);
  const Node& list = root.val(1);
  ASSERT_TRUE(list.IsSequence());
  EXPECT_EQ(list.content[0]->tag, "!!str");
  EXPECT_EQ(list.content[1]->style, Style::SingleQuoted);
  EXPECT_EQ(list.content[2]->style, Style::Literal);
  EXPECT_EQ(list.content[2]->value, "text\n");
  EXPECT_EQ(list.content[2]->line, 8);
  const Node& flow = root.val(2);
  EXPECT_EQ(flow.style, Style::Flow);
  EXPECT_EQ(flow.val(0).tag, "!!float");
  EXPECT_EQ(flow.val(1).content[1]->tag, "!!null");
  // Flow items have columns of their own: the opening bracket is at column 19 of the line, so true
  // starts at 20.
  EXPECT_EQ(flow.val(1).content[0]->column, 20);
}

// Input with no document in it loads successfully with a count of 0; the caller has to ask empty()
// before treating the root as content.
TEST(YamlLoad, EmptyInputAndDocumentCounts) {
  for (const char* empty : {"", "\n", "# only a comment\n", "  \n\n"}) {
    auto doc = Load(empty);
    ASSERT_TRUE(doc) << empty;
    EXPECT_TRUE(doc->empty()) << empty;
    EXPECT_EQ(doc->documents, 0);
  }
  // Load does not return this error itself. DecodeDocument gives the same text when its input is
  // empty.
  EXPECT_EQ(EndOfInput().text(), "EOF");

  auto explicitNull = Load("---\n");
  ASSERT_TRUE(explicitNull);
  // The --- marker opens a document even when nothing follows, which yields a null root and a
  // count of 1 instead of an empty result.
  EXPECT_FALSE(explicitNull->empty());
  EXPECT_TRUE(explicitNull->root->IsNull());
  EXPECT_EQ(explicitNull->documents, 1);

  auto one = Load("---\na: 1\n...\n");
  ASSERT_TRUE(one);
  // The closing ... ends the document without starting another one.
  EXPECT_EQ(one->documents, 1);

  auto two = Load("a: 1\n---\nb: 2\n");
  ASSERT_TRUE(two);
  // The count covers both documents, but the root belongs to the first, so a caller wanting a
  // single document must check the count.
  EXPECT_EQ(two->documents, 2);
  EXPECT_EQ(two->root->key(0).value, "a");

  // Content after the first document that does not parse is "more" too.
  auto junk = Load("a: 1\n---\n]\n");
  // The stray bracket does not fail the load, because the first document is already complete; it
  // shows up only in the count.
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->documents, 2);
}

TEST(YamlLoad, SyntaxErrorsReadLikeYamlV3) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The message names the libyaml mark's line: 0-based for parser errors,
  // 1-based for scanner errors, and no line at all when the mark is on the
  // first line.
  const Case cases[] = {
      {"a: b: c\n", "yaml: mapping values are not allowed in this context"},
      {"x: 1\na: b: c\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"a: 1\n b: 2\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"key: [1, 2\n", "yaml: line 1: did not find expected ',' or ']'"},
      {"a:\n  - x\n  y: 1\n", "yaml: line 1: did not find expected '-' indicator"},
      {"a: \"unterminated\n", "yaml: line 2: found unexpected end of stream"},
      {"\ta: 1\n", "yaml: found character that cannot start any token"},
      {"a: 1\n\tb: 2\n", "yaml: line 2: found a tab character that violates indentation"},
      {"a: *nope\n", "yaml: unknown anchor 'nope' referenced"},
      {"a: &x [1, *x]\n", "yaml: anchor 'x' value contains itself"},
      {"a: !!int abc\n", "yaml: cannot decode !!str `abc` as a !!int"},
      {"a: !!bool yes\n", "yaml: cannot decode !!str `yes` as a !!bool"},
      {"a: !!binary aGk\n", "yaml: !!binary value contains invalid base64 data"},
      {"a: !!binary aG=k\n", "yaml: !!binary value contains invalid base64 data"},
      {"a:\n  <<: 5\n", "yaml: map merge requires map or sequence of maps as the value"},
  };
  for (const auto& c : cases) {
    auto doc = Load(c.in);
    ASSERT_FALSE(doc) << c.in;
    EXPECT_EQ(doc.error().text(), c.want) << c.in;
  }
}

TEST(YamlLoad, DuplicateKeysAreErrorsNamingKeyAndLines) {
  auto doc = Load(
      "a: 1\n"
      "b:\n"
      "  x: 1\n"
      "  x: 2\n"
      "a: 3\n"
      "\"a\": 4\n");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(),
            "yaml: decode errors:\n"
            "  line 5: mapping key \"a\" already defined at line 1\n"
            "  line 6: mapping key \"a\" already defined at line 1\n"
            "  line 6: mapping key \"a\" already defined at line 5");

  // Repeats inside a mapping that repeats keys itself are not looked at;
  // those in its siblings and in clean mappings are.
  doc = Load(
      "a:\n"
      "  b: 1\n"
      "  b: 2\n"
      "  c:\n"
      "    d: 1\n"
      "    d: 2\n"
      "e:\n"
      "  f: 1\n"
      "  f: 2\n"
      "g:\n"
      "  - h: 1\n"
      "    h: 2\n");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(),
            "yaml: decode errors:\n"
            "  line 3: mapping key \"b\" already defined at line 2\n"
            "  line 9: mapping key \"f\" already defined at line 8\n"
            "  line 12: mapping key \"h\" already defined at line 11");
}

TEST(YamlLoad, ManyRepeatsOfOneKeyStayBounded) {
  // 20,000 copies would give some 200 million report lines.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "a: 1\n";
  auto doc = Load(text);
  ASSERT_FALSE(doc);
  const std::string& msg = doc.error().text();
  // Breaks stand between lines and none ends the text, as in the reports above, so 1000 breaks
  // mean the heading and 1000 lines below it.
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 1000);
  EXPECT_TRUE(msg.starts_with("yaml: decode errors:\n  line 2: mapping key \"a\" already defined at line 1\n"));
}

// The anchor a holds 10 items and each of the eight anchors from b to i holds ten aliases of the
// one before, so i stands for 10^9 items in a text of only nine lines.
TEST(YamlLoad, ExcessiveAliasingIsRefused) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'i'; ++c) {
    // Starting from a std::string makes each + append text; a string literal plus a char would
    // move a pointer instead.
    bomb += std::string(1, c) + ": &" + c + " [";
    // The first alias has no comma before it, so the line for b begins b: &b [*a, *a and goes on
    // to ten entries.
    for (int k = 0; k < 10; ++k) bomb += std::string(k ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = c;
  }
  auto doc = Load(bomb);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "yaml: document contains excessive aliasing");

  // A few aliases are fine.
  auto ok = Load("base: &b {x: 1}\none: *b\ntwo: *b\n");
  ASSERT_TRUE(ok);
  // The alias reads as the mapping it refers to, so val(0) reaches x without the caller following
  // anything.
  EXPECT_EQ(ok->root->val(1).val(0).value, "1");
}

TEST(YamlLoad, NestingDeeperThan128IsRefusedWithItsLine) {
  // Puts the nested value on the second line, after a shallow mapping, so the error has a line to
  // name. A depth of 2 with square brackets gives x: [[1]].
  auto nest = [](int depth, const char* open, const char* close) {
    std::string text = "x: ";
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return "module: {name: Y}\n" + text + "\n";
  };
  struct Case {
    std::string text;
    std::string error;  // empty: loads
  };
  // Only mappings and sequences count towards the limit, not the scalar inside them. The root
  // mapping is level 1, so 127 brackets reach 128 and load, and the 128th bracket is level 129 and
  // is refused.
  const std::string tooDeep = "yaml: line 2: exceeded max depth of 128";
  std::string block;  // a block mapping 128 deep
  for (int i = 0; i < 128; ++i) block += std::string(2 * i, ' ') + "a:\n";
  std::string blockDeeper = block + std::string(256, ' ') + "- 1\n";
  const Case cases[] = {
      {nest(127, "[", "]"), ""},  // the root mapping is the 128th
      {nest(128, "[", "]"), tooDeep},
      {nest(127, "{a: ", "}"), ""},
      {nest(128, "{a: ", "}"), tooDeep},
      {nest(9999, "[", "]"), tooDeep},
      {nest(9990, "{a: ", "}"), tooDeep},
      {block, ""},
      {blockDeeper, "yaml: line 129: exceeded max depth of 128"},
  };
  for (const auto& c : cases) {
    auto doc = Load(c.text);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not asked of a
      // document that loaded.
      EXPECT_TRUE(doc) << doc.error().text();
    } else {
      // Some of these texts run to thousands of characters, so a failure prints just the start.
      ASSERT_FALSE(doc) << c.text.substr(0, 40);
      EXPECT_EQ(doc.error().text(), c.error);
    }
  }
}

TEST(YamlLoad, AliasesCountTowardsTheDepth) {
  // Each alias stands for the whole anchored value: a chain of anchors
  // nests as deep as its length, however shallow the text.
  auto chain = [](int links) {
    std::string text = "a0: &a0 [x]\n";
    for (int i = 1; i < links; ++i) {
      // For i = 1 this gives a1: &a1 [*a0]. The value of a0 is one level deep and every link wraps
      // one more list around the previous, so the value of link i is i + 1 levels deep.
      text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
    }
    return text;
  };
  EXPECT_TRUE(Load(chain(127)));  // inside the root mapping: 128 deep
  auto deep = Load(chain(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "yaml: line 128: exceeded max depth of 128");
  auto hostile = Load(chain(20000));
  ASSERT_FALSE(hostile);
  // The answer is the same for 20,000 links as for 128, since the first link past the limit
  // decides the error.
  EXPECT_EQ(hostile.error().text(), "yaml: line 128: exceeded max depth of 128");

  // A deep value used shallowly is fine; one level further down is not.
  std::string seq127 = std::string(127, '[') + std::string(127, ']');
  // The outer sequence adds one level to the 127 of the value, both at the anchor and at the
  // alias, so each place reaches exactly 128.
  EXPECT_TRUE(Load("- &d " + seq127 + "\n- *d\n"));
  // The extra brackets around the alias make it 1 + 1 + 127 = 129 levels, and the error names the
  // alias's line, not the anchor's.
  auto nested = Load("- &d " + seq127 + "\n- [*d]\n");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text(), "yaml: line 2: exceeded max depth of 128");
}

// Plain text is matched by spelling, and near misses fall through to another kind. 08 is no octal
// number because of the 8 but still reads as a float, 1e400 is beyond a double and stays text, and
// 2001-02-30 stays text because there is no such day. Only the lower, capitalised and upper case
// forms of null and true are taken, so nULL and tRUE are text.
TEST(YamlResolve, CoreScalarTable) {
  struct Case {
    const char* text;
    ScalarKind kind;
  };
  const Case cases[] = {
      {"", ScalarKind::Null},        {"~", ScalarKind::Null},          {"null", ScalarKind::Null},
      {"Null", ScalarKind::Null},    {"NULL", ScalarKind::Null},       {"nULL", ScalarKind::String},
      {"true", ScalarKind::Bool},    {"True", ScalarKind::Bool},       {"TRUE", ScalarKind::Bool},
      {"false", ScalarKind::Bool},   {"FALSE", ScalarKind::Bool},      {"tRUE", ScalarKind::String},
      {"yes", ScalarKind::String},   {"on", ScalarKind::String},       {"off", ScalarKind::String},
      {"5", ScalarKind::Int},        {"-5", ScalarKind::Int},          {"+5", ScalarKind::Int},
      {"0x1F", ScalarKind::Int},     {"0o17", ScalarKind::Int},        {"0b101", ScalarKind::Int},
      {"017", ScalarKind::Int},      {"1_000", ScalarKind::Int},       {"5.0", ScalarKind::Float},
      {".5", ScalarKind::Float},     {"1e3", ScalarKind::Float},       {"-2.5E-3", ScalarKind::Float},
      {".inf", ScalarKind::Float},   {"-.Inf", ScalarKind::Float},     {".nan", ScalarKind::Float},
      {"08", ScalarKind::Float},     {"1e400", ScalarKind::String},    {"1.2.3", ScalarKind::String},
      {"2001-12-14", ScalarKind::Timestamp},
      {"2001-12-14T21:59:43.10Z", ScalarKind::Timestamp},
      {"2001-12-14 21:59:43.10", ScalarKind::Timestamp},
      {"2001-02-30", ScalarKind::String},
      {"0x", ScalarKind::String},    {"abc", ScalarKind::String},      {"-", ScalarKind::String},
      {"<<", ScalarKind::String},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePlain(c.text).kind, c.kind) << c.text;

  EXPECT_EQ(ResolvePlain("0x1F").int_value, 31);
  EXPECT_EQ(ResolvePlain("0o17").int_value, 15);
  // A leading zero alone means octal: 1 * 8 + 7 = 15, the same as 0o17.
  EXPECT_EQ(ResolvePlain("017").int_value, 15);
  // The sign comes before the base prefix and applies to the whole number.
  EXPECT_EQ(ResolvePlain("-0b101").int_value, -5);
  EXPECT_EQ(ResolvePlain("1_000").int_value, 1000);
  // The lowest value has to be accepted even though its digits without the sign exceed INT64_MAX.
  EXPECT_EQ(ResolvePlain("-9223372036854775808").int_value, INT64_MIN);
  auto big = ResolvePlain("18446744073709551615");
  // Integers above INT64_MAX are held in uint_value, so a reader of an Int must look at
  // is_unsigned before choosing the field.
  EXPECT_TRUE(big.is_unsigned);
  EXPECT_EQ(big.uint_value, UINT64_MAX);
  // One more than UINT64_MAX fits neither integer field, so the number falls back to a float.
  EXPECT_EQ(ResolvePlain("18446744073709551616").kind, ScalarKind::Float);
  EXPECT_EQ(ResolvePlain(".5").float_value, 0.5);
  EXPECT_EQ(ResolvePlain("1e3").float_value, 1000.0);
  EXPECT_TRUE(ResolvePlain("True").bool_value);

  // Quoted scalars are always text.
  auto doc = Load("[\"5\", '1.5', \"true\", \"\", !!str 7, !!float 3]");
  ASSERT_TRUE(doc);
  // The loop stops before index 5. Index 4 is a plain 7 that is text only because of its !!str
  // tag.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Resolve(*doc->root->content[i]).kind, ScalarKind::String) << i;
  // An explicit tag also works the other way: 3 would resolve to an integer without it.
  EXPECT_EQ(Resolve(*doc->root->content[5]).kind, ScalarKind::Float);
  EXPECT_EQ(Resolve(*doc->root->content[5]).float_value, 3.0);
}

// Returns a reference into the loaded tree and does not check the result. Assert that the load
// succeeded first, and keep the result in a named variable for as long as the node is used.
const Node& rootOf(const base::Result<Document>& d) { return *d->root; }

TEST(YamlDecode, TypedDecodersRefuseWithLines) {
  auto doc = Load(
      "a: 1.5\n"      // 1
      "b: abc\n"      // 2
      "c: 42\n"       // 3
      "d: 1.0\n"      // 4
      "e: yes\n"      // 5
      "f: true\n"     // 6
      "g: [1]\n"      // 7
      "h: ~\n"        // 8
      "i: a rather long text\n"  // 9
      "j: 9223372036854775808\n"  // 10
      "k: 3000000000\n"  // 11
      "l: 2001-01-01\n");  // 12
  ASSERT_TRUE(doc) << doc.error().text();
  const Node& r = rootOf(doc);
  // The written return type keeps this a reference; a deduced one would copy the node.
  auto val = [&](const char* k) -> const Node& {
    for (size_t i = 0; i < r.pairs(); ++i) {
      if (r.key(i).value == k) return r.val(i);
    }
    // A mistyped key ends the test with an exception, since there is no node to return a reference
    // to.
    throw std::runtime_error("no key");
  };

  // The 7 is a marker: it must survive every refusal below, which shows that a failed decode
  // leaves the target alone.
  int64_t n = 7;
  struct Refusal {
    const char* key;
    const char* want;
  };
  // Texts of ten characters, such as 2001-01-01, are quoted whole, while the longer ones here are
  // cut to seven characters and three dots. A sequence has no text to quote. 1.0 is refused
  // although it is a whole number, and j is refused although it is an integer, being INT64_MAX +
  // 1.
  const Refusal refusals[] = {
      {"a", "line 1: expected a 64-bit integer, got !!float `1.5`"},
      {"b", "line 2: expected a 64-bit integer, got !!str `abc`"},
      {"d", "line 4: expected a 64-bit integer, got !!float `1.0`"},
      {"f", "line 6: expected a 64-bit integer, got !!bool `true`"},
      {"g", "line 7: expected a 64-bit integer, got !!seq"},
      {"i", "line 9: expected a 64-bit integer, got !!str `a rathe...`"},
      {"j", "line 10: expected a 64-bit integer, got !!int `9223372...`"},
      // Messages name core-schema types: a timestamp is text there.
      {"l", "line 12: expected a 64-bit integer, got !!str `2001-01-01`"},
  };
  for (const auto& x : refusals) {
    auto st = DecodeInt64(val(x.key), n);
    ASSERT_FALSE(st) << x.key;
    EXPECT_EQ(st.error().text(), x.want);
    EXPECT_EQ(n, 7);
  }
  ASSERT_TRUE(DecodeInt64(val("c"), n));
  EXPECT_EQ(n, 42);
  ASSERT_TRUE(DecodeInt64(val("h"), n));  // null leaves the value
  EXPECT_EQ(n, 42);
  // The extra type name does not appear in the message, which is the same as without it.
  auto st = DecodeInt64(val("a"), n, "int");
  EXPECT_EQ(st.error().text(), "line 1: expected a 64-bit integer, got !!float `1.5`");

  Decoder d;
  int32_t small = 0;
  // A Decoder returns only true or false and keeps the message in errors(). 3000000000 would fit
  // 64 bits but is above INT32_MAX, 2147483647.
  EXPECT_FALSE(d.Int32(val("k"), small));
  EXPECT_EQ(d.errors().back(), "line 11: expected a 32-bit integer, got !!int `3000000000`");
  uint64_t u = 0;
  // The value that DecodeInt64 refused above is within the unsigned range.
  EXPECT_TRUE(d.Uint(val("j"), u));
  EXPECT_EQ(u, 9223372036854775808u);

  bool flag = false;
  st = DecodeBool(val("e"), flag);  // YAML 1.1's words are text
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "line 5: expected true or false, got !!str `yes`");
  ASSERT_TRUE(DecodeBool(val("f"), flag));
  EXPECT_TRUE(flag);
  st = DecodeBool(val("c"), flag);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "line 3: expected true or false, got !!int `42`");

  std::string s = "keep";
  ASSERT_TRUE(DecodeString(val("h"), s));
  EXPECT_EQ(s, "keep");
  for (const char* k : {"a", "c", "f", "l"}) {
    ASSERT_TRUE(DecodeString(val(k), s));
    // Text targets take the scalar as it was written, so 1.5 stays "1.5" and the date is not
    // reformatted.
    EXPECT_EQ(s, val(k).value);  // any scalar's text
  }
  st = DecodeString(val("g"), s);
  EXPECT_EQ(st.error().text(), "line 7: expected text, got !!seq");

  double f = 0;
  // An integer widens to a float, but the reverse is refused, as 1.0 showed for DecodeInt64.
  ASSERT_TRUE(DecodeFloat64(val("c"), f));
  EXPECT_EQ(f, 42.0);
  ASSERT_TRUE(DecodeFloat64(val("a"), f));
  EXPECT_EQ(f, 1.5);
  st = DecodeFloat64(val("b"), f);
  EXPECT_EQ(st.error().text(), "line 2: expected a 64-bit float, got !!str `abc`");
}

TEST(YamlDecode, BooleansTakeTheCoreSpellingsOnly) {
  struct Case {
    const char* text;
    bool ok;
    bool want;
  };
  const Case cases[] = {
      {"true", true, true},     {"FALSE", true, false},    {"True", true, true},      {"yes", false, false},
      {"Y", false, false},      {"On", false, false},      {"'YES'", false, false},   {"\"off\"", false, false},
      {"no", false, false},     {"n", false, false},       {"OFF", false, false},     {"1", false, false},
      {"'true'", false, false}, {"enabled", false, false}, {"!!bool true", true, true},
  };
  for (const auto& c : cases) {
    auto doc = Load(std::string("v: ") + c.text + "\n");
    ASSERT_TRUE(doc) << c.text;
    // Starts at the opposite of the expected value, so a decoder that reported success without
    // writing would be caught.
    bool b = !c.want;
    auto st = DecodeBool(rootOf(doc).val(0), b);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << c.text;
    // Refused spellings only need the failure; want has no meaning for them.
    if (c.ok) {
      EXPECT_EQ(b, c.want) << c.text;
    }
  }
  // The words stay text in generic values too.
  auto doc = Load("v: yes\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*ToJSON(rootOf(doc)))["v"], "yes");
}

TEST(YamlDecode, StrictRecordsCollectErrorsInDocumentOrder) {
  auto doc = Load(
      "paths:\n"
      "  build: out\n"
      "  biuld: typo\n"
      "haks:\n"
      "  - name: core\n"
      "    priority: 1.5\n"
      "    extra: x\n"
      "  - name: more\n"
      "    include: [a, ~, b]\n"
      "    optional: ~\n"
      "other: 1\n"
      "~: ignored\n");
  ASSERT_TRUE(doc);
  struct Hak {
    std::string name;
    int64_t priority = 0;
    std::vector<std::string> include;
    // Starts as true so that the null in the second item has something to clear.
    std::optional<bool> optional = true;
  };
  std::string build;
  std::vector<Hak> haks;
  Decoder d;
  // The callback returns whether it knows the key. On false, a strict decoder records an unknown
  // key at that line and carries on with the next one. The type name passed here is not part of
  // these messages.
  d.Record(rootOf(doc), "config.Config", [&](std::string_view key, const Node& v) {
    if (key == "paths") {
      d.Record(v, "config.PathConfig", [&](std::string_view k, const Node& pv) {
        // The comma drops the decode result and answers true, since the decoder has already
        // recorded any mismatch. Returning the result instead would report a known key with a bad
        // value as unknown as well.
        if (k == "build") return d.String(pv, build), true;
        return false;
      });
      return true;
    }
    if (key == "haks") {
      d.Sequence(v, "[]config.HAKConfig", [&](const Node& item) {
        // A new record for each item keeps the fields of one item from leaking into the next.
        Hak h;
        d.Record(item, "config.HAKConfig", [&](std::string_view k, const Node& hv) {
          if (k == "name") return d.String(hv, h.name), true;
          if (k == "priority") return d.Int(hv, h.priority, "int"), true;
          if (k == "include") return d.StringList(hv, h.include), true;
          if (k == "optional") return d.OptionalBool(hv, h.optional), true;
          return false;
        });
        // The item is kept even when one of its fields failed, which is why the first one, with
        // its bad priority, still counts towards the size of 2.
        haks.push_back(h);
      });
      return true;
    }
    return false;
  });
  EXPECT_EQ(build, "out");
  ASSERT_EQ(haks.size(), 2u);
  EXPECT_EQ(haks[1].include, (std::vector<std::string>{"a", "", "b"}));  // a null item is kept as ""
  EXPECT_FALSE(haks[1].optional.has_value());
  auto st = d.Finish();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "yaml: decode errors:\n"
            "  line 3: unknown key biuld\n"
            "  line 6: expected a 64-bit integer, got !!float `1.5`\n"
            "  line 7: unknown key extra\n"
            "  line 11: unknown key other\n"
            "  line 12: expected text, got !!null `~`");

  // Lenient records ignore unknown keys; everything else is checked alike.
  Decoder lenient(Mode::Lenient);
  lenient.Record(rootOf(doc), "config.Config", [&](std::string_view key, const Node& v) {
    if (key != "paths") return false;
    // Returning false for every key, biuld included, adds nothing in lenient mode.
    lenient.Record(v, "config.PathConfig", [](std::string_view, const Node&) { return false; });
    return true;
  });
  EXPECT_EQ(lenient.Finish().error().text(),
            "yaml: decode errors:\n  line 12: expected text, got !!null `~`");

  // A scalar where a record belongs.
  auto bad = Load("paths: nowhere\n");
  // Errors pile up in a decoder, so each independent check needs a new one.
  Decoder d2;
  d2.Record(rootOf(bad), "config.Config", [&](std::string_view, const Node& v) {
    d2.Record(v, "config.PathConfig", [](std::string_view, const Node&) { return true; });
    return true;
  });
  EXPECT_EQ(d2.Finish().error().text(),
            "yaml: decode errors:\n  line 1: expected a mapping, got !!str `nowhere`");

  // Only the keys of the given mapping are compared, so biuld, one level down, is not listed. The
  // lines come back without the heading and indent that Finish adds.
  const auto unknown = UnknownFields(rootOf(doc), {"paths", "haks"}, "config.Config");
  EXPECT_EQ(unknown, (std::vector<std::string>{"line 11: unknown key other",
                                               "line 12: expected text, got !!null `~`"}));
}

TEST(YamlDecode, UnknownFieldsAreListedUpTo100ThenCounted) {
  auto decode = [](int unknown) {
    std::string text;
    for (int i = 0; i < unknown; ++i) text += "k" + std::to_string(i) + ": 1\n";
    // This lands on line unknown + 1, and its list cannot be read as text, which gives one
    // mismatch after all the unknown keys.
    text += "known: [1]\n";  // a mismatch after them is still listed
    auto doc = Load(text);
    Decoder d;
    std::string known;
    d.Record(*doc->root, "T", [&](std::string_view key, const Node& v) {
      if (key != "known") return false;
      d.String(v, known);
      return true;
    });
    return d.Finish().error().text();
  };
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };

  std::string hundred = decode(100);
  // The heading, 100 unknown keys and one mismatch make 102 lines, joined by 101 breaks.
  EXPECT_EQ(lines(hundred), 101);
  EXPECT_TRUE(hundred.ends_with("line 100: unknown key k99\n"
                                "  line 101: expected text, got !!seq"))
      << hundred.substr(hundred.size() - 200);

  std::string more = decode(250);
  // Only one line more than for 100 keys: the summary, which counts the 250 - 100 = 150 left out
  // and comes after the mismatch.
  EXPECT_EQ(lines(more), 102);
  EXPECT_TRUE(more.starts_with("yaml: decode errors:\n  line 1: unknown key k0\n"));
  EXPECT_TRUE(more.ends_with("  line 100: unknown key k99\n"
                             "  line 251: expected text, got !!seq\n"
                             "  ... and 150 more unknown fields"))
      << more.substr(more.size() - 200);

  // UnknownFields reports the same way.
  std::string many = "{";
  // The comma left after the last entry is allowed in a flow mapping.
  for (int i = 0; i < 101; ++i) many += "k" + std::to_string(i) + ": 1, ";
  auto wide = Load(many + "}");
  const auto unknown = UnknownFields(*wide->root, {}, "T");
  // With no known names all 101 keys are unknown: 100 are listed and the last line counts the
  // remaining one.
  ASSERT_EQ(unknown.size(), 101u);
  EXPECT_EQ(unknown.back(), "... and 1 more unknown fields");
}

TEST(YamlDecode, MismatchesAreListedUpTo100ThenCounted) {
  auto decode = [](int bad) {
    std::string text = "items: [";
    for (int i = 0; i < bad; ++i) text += "[x], ";
    text += "ok]\nextra: 1\n";  // an unknown key after them is still listed
    auto doc = Load(text);
    Decoder d;
    std::vector<std::string> items;
    d.Record(*doc->root, "T", [&](std::string_view key, const Node& v) {
      if (key != "items") return false;
      // Each item is decoded straight into a new empty string, which stays in the list even when
      // the item is refused.
      d.Sequence(v, "[]string", [&](const Node& item) { d.String(item, items.emplace_back()); });
      return true;
    });
    EXPECT_FALSE(d.ok());
    // Report gives the lines as a list without the heading, so the sizes below count only entries.
    return d.Report();
  };
  auto hundred = decode(100);
  ASSERT_EQ(hundred.size(), 101u);
  EXPECT_EQ(hundred[99], "line 1: expected text, got !!seq");
  EXPECT_EQ(hundred[100], "line 2: unknown key extra");
  auto more = decode(5000);
  // 100 mismatches, the unknown key and the summary make 102. Each kind has its own limit, so 5000
  // mismatches do not push out the unknown key.
  ASSERT_EQ(more.size(), 102u);
  EXPECT_EQ(more[100], "line 2: unknown key extra");
  EXPECT_EQ(more[101], "... and 4900 more type mismatches");
}

TEST(YamlConvert, HugeMappingsWithoutQuadraticCost) {
  // 100,000 keys: a search per key would take minutes here.
  constexpr int kKeys = 100000;
  std::string text;
  // The keys run downwards from k99999, so the check on the first key below also proves that the
  // order of the text is kept and not sorted.
  for (int i = kKeys - 1; i >= 0; --i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  auto doc = Load(text);
  ASSERT_TRUE(doc) << doc.error().text();
  auto j = ToJSON(rootOf(doc));
  ASSERT_TRUE(j);
  ASSERT_EQ(j->size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(j->begin().key(), "k" + std::to_string(kKeys - 1));
  EXPECT_EQ((*j)["k0"], 0);
}

TEST(YamlDecode, MergeKeysExpandWhereTheyStandAndExplicitKeysWin) {
  auto doc = Load(
      "base: &base\n"
      "  a: 1\n"
      "  b: 2\n"
      "more: &more\n"
      "  b: 20\n"
      "  c: 30\n"
      "item:\n"
      "  x: 0\n"
      "  <<: [*base, *more]\n"
      "  a: 100\n"
      "  d: 4\n"
      "nested:\n"
      "  <<: {<<: *base, e: 5}\n");
  ASSERT_TRUE(doc) << doc.error().text();
  auto j = ToJSON(rootOf(doc));
  ASSERT_TRUE(j);
  // The merge expands after x. The base mapping comes first in the list, so its b of 2 beats the
  // 20 from more, which adds only c. The key a is written out in item, so the merged one is
  // dropped and 100 appears at its own place, after c.
  EXPECT_EQ(jsonio::Encode((*j)["item"]).value(), R"({"x":0,"b":2,"c":30,"a":100,"d":4})");
  const auto unknown = UnknownFields(rootOf(doc).val(2), {"a", "b", "d", "x"}, "T");
  EXPECT_EQ(unknown, (std::vector<std::string>{"line 6: unknown key c"}));
  // A merged mapping's own merge key is not expanded again.
  EXPECT_EQ(jsonio::Encode((*j)["nested"]).value(), R"({"\u003c\u003c":{"a":1,"b":2},"e":5})");
}

TEST(YamlDecode, StringMapAndMappingKeys) {
  auto doc = Load("rows: {x: 1, y: ~, 3: z, ~: n}\nbad: [1]\nkeys: {[a]: 1}\n");
  ASSERT_TRUE(doc);
  Decoder d;
  std::map<std::string, std::string> m;
  EXPECT_TRUE(d.StringMap(rootOf(doc).val(0), m));
  EXPECT_TRUE(d.ok());
  // Unlike in a record, a null key is accepted here and becomes the empty text, as does a null
  // value. The number 3 is kept as written.
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"", "n"}, {"3", "z"}, {"x", "1"}, {"y", ""}}));
  EXPECT_FALSE(d.StringMap(rootOf(doc).val(1), m));
  EXPECT_EQ(d.errors().back(), "line 2: expected a mapping, got !!seq");
  // The call returns true although the key [a] was recorded as an error, so callers must check
  // ok() or errors() too.
  EXPECT_TRUE(d.StringMap(rootOf(doc).val(2), m));
  EXPECT_EQ(d.errors().back(), "line 3: expected text, got !!seq");
}

TEST(YamlConvert, GenericValuesKeepOrderAndCoreTypes) {
  auto doc = Load(
      "z: 1\n"
      "a: [1.5, true, ~, \"5\", 0x10, .inf, 2001-01-01, 18446744073709551615]\n"
      "m: {k: v}\n"
      "bin: !!binary aGVsbG8=\n"
      "wrapped: !!binary |\n  aGVs\n  bG8=\n");
  ASSERT_TRUE(doc);
  auto j = ToJSON(rootOf(doc));
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_EQ(j->begin().key(), "z");
  const auto& a = (*j)["a"];
  EXPECT_TRUE(a[0].is_number_float());
  EXPECT_TRUE(a[1].is_boolean());
  EXPECT_TRUE(a[2].is_null());
  EXPECT_EQ(a[3], "5");
  EXPECT_EQ(a[4], 16);
  EXPECT_TRUE(std::isinf(a[5].get<double>()));
  // A date becomes a JSON string holding its original text, as JSON has no date type.
  EXPECT_EQ(a[6], "2001-01-01");
  EXPECT_TRUE(a[7].is_number_unsigned());
  EXPECT_EQ((*j)["bin"], "hello");
  // The line breaks inside the literal block are skipped when the base64 text is decoded.
  EXPECT_EQ((*j)["wrapped"], "hello");

  // A sequence or mapping used as a key reads as the empty text.
  auto complex = Load("? [a]\n: 1\n");
  ASSERT_TRUE(complex);
  EXPECT_EQ(jsonio::Encode(*ToJSON(rootOf(complex))).value(), R"({"":1})");
}

}  // namespace
}  // namespace kilncraft::yamlio
