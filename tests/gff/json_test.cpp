#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "gff/binary.hpp"
#include "gff/docgen.hpp"
#include "gff/json.hpp"
#include "base/utf8.hpp"

namespace kilncraft::gff {
namespace {

using testing::DocGen;

std::string Compact(const Document& d) {
  auto j = MarshalJSON(d);
  EXPECT_TRUE(j.has_value()) << (j ? "" : j.error().text());
  return j ? *j : std::string();
}

// The JSON text of one value, as the "value" of a root field.
std::string ValueText(Value v) {
  Document d;
  d.Root.Fields.push_back(NewField("F", std::move(v)));
  const std::string all = Compact(d);
  const std::string head = R"({"file_type":"","file_version":"","root":{"struct_type":0,"fields":[{"label":"F","type":")";
  const size_t start = all.find(R"("value":)");
  EXPECT_EQ(all.rfind(head, 0), 0u) << all;
  return all.substr(start + 8, all.size() - start - 8 - 4);
}

// A document whose root holds one field of `type` with the JSON `value`.
std::string OneField(const std::string& type, const std::string& value, const std::string& label = "F") {
  return R"({"file_type":"UTC ","file_version":"V3.2","root":{"struct_type":0,"fields":[{"label":")" + label +
         R"(","type":")" + type + R"(","value":)" + value + "}]}}";
}

TEST(GffJson, EmptyDocument) {
  EXPECT_EQ(Compact(Document{}), R"({"file_type":"","file_version":"","root":{"struct_type":0,"fields":[]}})");
  Document d;
  d.FileType = "IFO ";
  d.FileVersion = "V3.2";
  d.Root.Type = 0xFFFFFFFF;
  auto indented = MarshalJSON(d, 2);
  ASSERT_TRUE(indented.has_value());
  EXPECT_EQ(*indented, "{\n  \"file_type\": \"IFO \",\n  \"file_version\": \"V3.2\",\n  \"root\": {\n"
                       "    \"struct_type\": 4294967295,\n    \"fields\": []\n  }\n}");
}

TEST(GffJson, ValuesByKind) {
  LocString ls;
  ls.StringRef = 0xFFFFFFFF;
  ls.Entries = {{0, "Goblin"}, {2, "<b>"}};
  LocString noEntries;
  LocString nullEntries;
  nullEntries.EntriesNull = true;
  Struct inner;
  inner.Type = 8;
  inner.Fields.push_back(NewField("Mod_Hak", StringValue{"top"}));
  struct Case {
    Value v;
    std::string want;
  };
  const Case cases[] = {
      {ByteValue{255}, "255"},
      {CharValue{-1}, "-1"},
      {WordValue{65535}, "65535"},
      {ShortValue{-32768}, "-32768"},
      {DWordValue{4294967295u}, "4294967295"},
      {IntValue{-2147483647 - 1}, "-2147483648"},
      {DWord64Value{18446744073709551615ull}, "18446744073709551615"},
      {Int64Value{std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {FloatValue{0.1f}, "0.1"},
      {DoubleValue{0.1}, "0.1"},
      {FloatValue{1e21f}, "1e+21"},
      {FloatValue{1e20f}, "100000000000000000000"},
      {FloatValue{1e-7f}, "1e-7"},
      {FloatValue{-0.0f}, "-0"},
      {DoubleValue{123456789.125}, "123456789.125"},
      {StringValue{"a<b>&c\n\"\\\xe2\x80\xa8"}, R"("a\u003cb\u003e\u0026c\n\"\\\u2028")"},
      {StringValue{"bad\xff"}, "\"bad\xc3\xbf\",\"encoding\":\"windows-1252\""},
      {ResRefValue{"bad\xff"}, R"("bad\ufffd")"},
      {ResRefValue{"nw_Goblin"}, R"("nw_Goblin")"},
      {VoidValue{""}, R"("")"},
      {VoidValue{std::string("\x00\xff\x10", 3)}, R"("AP8Q")"},
      {VoidValue{"a"}, R"("YQ==")"},
      {ls, R"({"string_ref":4294967295,"entries":[{"id":0,"value":"Goblin"},{"id":2,"value":"\u003cb\u003e"}]})"},
      {noEntries, R"({"string_ref":0,"entries":[]})"},
      {nullEntries, R"({"string_ref":0,"entries":null})"},
      {inner, R"({"struct_type":8,"fields":[{"label":"Mod_Hak","type":"CExoString","value":"top"}]})"},
      {ListValue{}, "[]"},
      {ListValue{{Struct{}, inner}},
       R"([{"struct_type":0,"fields":[]},{"struct_type":8,"fields":[{"label":"Mod_Hak","type":"CExoString","value":"top"}]}])"},
      {Orientation{0, 0, 0.5f, 1}, R"({"x":0,"y":0,"z":0.5,"w":1})"},
      {Vector{1.5f, -2, 3e-7f}, R"({"x":1.5,"y":-2,"z":3e-7})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueText(c.v), c.want) << c.want;
}

TEST(GffJson, TypeNameComesFromTheField) {
  Document d;
  Field f = NewField("F", IntValue{3});
  f.Type = FieldType::DWord;
  d.Root.Fields.push_back(f);
  f.Type = static_cast<FieldType>(40);
  d.Root.Fields.push_back(f);
  EXPECT_EQ(Compact(d), R"({"file_type":"","file_version":"","root":{"struct_type":0,"fields":[)"
                        R"x({"label":"F","type":"DWord","value":3},{"label":"F","type":"FieldType(40)","value":3}]}})x");
}

TEST(GffJson, MarshalErrorsCarryOnePrefixPerField) {
  struct Case {
    Value v;
    std::string want;
  };
  Struct nanInside;
  nanInside.Fields.push_back(NewField("Pos", Vector{0, std::numeric_limits<float>::quiet_NaN(), 0}));
  ListValue list;
  list.value = {Struct{}, nanInside};
  const Case cases[] = {
      {FloatValue{std::numeric_limits<float>::infinity()}, R"(marshal field "F": json: unsupported value: +Inf)"},
      {DoubleValue{-std::numeric_limits<double>::infinity()}, R"(marshal field "F": json: unsupported value: -Inf)"},
      {Orientation{0, 0, 0, std::numeric_limits<float>::quiet_NaN()}, R"(marshal field "F": json: unsupported value: NaN)"},
      {std::monostate{}, R"(marshal field "F": unsupported value type <nil>)"},
      {list, R"(marshal field "F": marshal field "Pos": json: unsupported value: NaN)"},
  };
  for (const auto& c : cases) {
    Document d;
    d.Root.Fields.push_back(NewField("F", c.v));
    auto j = MarshalJSON(d);
    ASSERT_FALSE(j.has_value()) << c.want;
    EXPECT_EQ(j.error().text(), c.want);
  }
}

TEST(GffJson, ReadsValues) {
  struct Case {
    std::string type, json;
    Value want;
  };
  const Case cases[] = {
      {"Byte", "255", ByteValue{255}},
      {"Char", "-128", CharValue{-128}},
      {"Char", "-0", CharValue{0}},
      {"DWord64", "18446744073709551615", DWord64Value{18446744073709551615ull}},
      {"Int64", "-9223372036854775808", Int64Value{std::numeric_limits<int64_t>::min()}},
      {"Float", "0.1", FloatValue{0.1f}},
      {"Float", "3", FloatValue{3}},
      {"Float", "16777217", FloatValue{16777216}},
      {"Double", "1e-7", DoubleValue{1e-7}},
      {"Double", "-0", DoubleValue{-0.0}},
      {"CExoString", R"("\u003c\u00e9")", StringValue{"<\xc3\xa9"}},
      {"Void", R"("AP8Q")", VoidValue{std::string("\x00\xff\x10", 3)}},
      {"Void", "\"YQ==\"", VoidValue{"a"}},
      {"Void", "\"\"", VoidValue{""}},
      {"Vector", R"({"X":1,"y":2})", Vector{1, 2, 0}},
      {"CExoLocString", R"({"STRING_REF":5,"Entries":[{"ID":1,"Value":"a"},null]})",
       LocString{5, {{1, "a"}, {0, ""}}, false}},
      {"CExoLocString", R"({"string_ref":5})", LocString{5, {}, true}},
      {"CExoLocString", R"({"string_ref":5,"entries":[]})", LocString{5, {}, false}},
      // null gives the kind's zero value.
      {"Int", "null", IntValue{0}},
      {"CExoString", "null", StringValue{""}},
      {"Void", "null", VoidValue{""}},
      {"List", "null", ListValue{}},
      {"Struct", "null", Struct{}},
      {"Orientation", "null", Orientation{}},
      {"CExoLocString", "null", LocString{0, {}, true}},
  };
  for (const auto& c : cases) {
    auto d = DocumentFromJSON(OneField(c.type, c.json));
    ASSERT_TRUE(d.has_value()) << c.type << " " << c.json << ": " << d.error().text();
    ASSERT_EQ(d->Root.Fields.size(), 1u);
    EXPECT_EQ(d->Root.Fields[0].Value, c.want) << c.type << " " << c.json;
    EXPECT_EQ(d->Root.Fields[0].Type, fieldType(c.want));
  }
}

TEST(GffJson, ReadErrors) {
  struct Case {
    std::string json, want;
  };
  const std::string nested =
      R"({"root":{"fields":[{"label":"Outer","type":"Struct","value":{"fields":[)"
      R"({"label":"Items","type":"List","value":[{"fields":[{"label":"Inner","type":"Int","value":"1"}]}]}]}}]}})";
  const Case cases[] = {
      {OneField("Byte", "256"), R"(field "F": number 256 out of range for an unsigned 8-bit integer)"},
      {OneField("Byte", "-1"), R"(field "F": number -1 out of range for an unsigned 8-bit integer)"},
      {OneField("Int", "1.0"), R"(field "F": number 1.0 is not a 32-bit integer)"},
      {OneField("Int", "1e2"), R"(field "F": number 100.0 is not a 32-bit integer)"},
      {OneField("Int", R"("1")"), R"(field "F": expected a 32-bit integer, got a string)"},
      {OneField("DWord64", "18446744073709551616"),
       R"(field "F": number 1.8446744073709552e+19 is not an unsigned 64-bit integer)"},
      {OneField("Float", "1e39"), R"(field "F": number out of range for a 32-bit float)"},
      {OneField("CExoString", "5"), R"(field "F": expected text, got a number)"},
      {OneField("int", "5"), R"(field "F": unknown field type "int")"},
      {OneField("FieldType(18)", "5"), R"x(field "F": unknown field type "FieldType(18)")x"},
      {OneField("Void", R"("YQ=")"), R"(field "F": decode base64 void: illegal base64 data at input byte 3)"},
      {OneField("Void", R"("Y!==")"), R"(field "F": decode base64 void: illegal base64 data at input byte 1)"},
      {OneField("List", "{}"), R"(field "F": expected a list, got an object)"},
      {R"({"root":{"fields":[{"label":"F","type":"Int"}]}})", R"(field "F": unexpected end of JSON input)"},
      {nested, R"(field "Outer": field "Items": field "Inner": expected a 32-bit integer, got a string)"},
      // Type errors name the innermost record type and the whole member path.
      {R"({"root":{"struct_type":-1}})",
       "field \"root.struct_type\": number -1 out of range for an unsigned 32-bit integer"},
      {R"({"root":{"fields":{}}})",
       "field \"root.fields\": expected a list, got an object"},
      {R"({"root":{"fields":[7]}})",
       "field \"root.fields\": expected an object, got a number"},
      {R"({"root":{"fields":[{"label":7}]}})",
       "field \"root.fields.label\": expected text, got a number"},
      {R"({"root":{"fields":[{"type":true}]}})",
       "field \"root.fields.type\": expected text, got true or false"},
      {R"({"root":5})", "field \"root\": expected an object, got a number"},
      {OneField("Struct", R"({"struct_type":"x"})"),
       R"(field "F": field "struct_type": expected an unsigned 32-bit integer, got a string)"},
      {OneField("List", R"([{"fields":[{"label":1}]}])"),
       R"(field "F": field "fields.label": expected text, got a number)"},
      {OneField("CExoLocString", R"({"entries":[{"id":"1"}]})"),
       R"(field "F": field "entries.id": expected an unsigned 32-bit integer, got a string)"},
      {"[]", "expected an object, got a list"},
      {R"({"root":)", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    Document target;
    target.FileType = "KEEP";
    auto st = UnmarshalJSON(c.json, &target);
    ASSERT_FALSE(st.has_value()) << c.json;
    EXPECT_EQ(st.error().text(), c.want) << c.json;
    EXPECT_EQ(target.FileType, "KEEP");  // a failed read changes nothing
  }
}

TEST(GffJson, KeysInAnyCaseAndUnknownKeys) {
  const std::string text =
      R"({"FILE_TYPE":"UTC ","File_Version":"V3.2","comment":"ignored","Root":{"Struct_Type":3,"FIELDS":[)"
      R"({"LABEL":"A","TYPE":"Int","VALUE":7,"note":1}]}})";
  auto d = DocumentFromJSON(text);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->FileType, "UTC ");
  EXPECT_EQ(d->FileVersion, "V3.2");
  EXPECT_EQ(d->Root.Type, 3u);
  ASSERT_EQ(d->Root.Fields.size(), 1u);
  EXPECT_EQ(d->Root.Fields[0], NewField("A", IntValue{7}));
  // Missing keys leave zero values.
  auto empty = DocumentFromJSON("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, Document{});
}

TEST(GffJson, StructForm) {
  Struct s;
  s.Type = 8;
  s.Fields.push_back(NewField("Mod_Hak", StringValue{"a&b"}));
  auto text = MarshalJSON(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"struct_type":8,"fields":[{"label":"Mod_Hak","type":"CExoString","value":"a\u0026b"}]})");
  Struct back;
  ASSERT_TRUE(UnmarshalJSON(*text, &back).has_value());
  EXPECT_EQ(back, s);
  auto bad = UnmarshalJSON(R"({"fields":[{"label":"X","type":"Byte","value":300}]})", &back);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(back, s);
}

TEST(GffJson, NestingIsBounded) {
  std::string deep = R"({"root":)";
  const int levels = kMaxNestingDepth + 1;
  for (int i = 0; i < levels; ++i) deep += R"({"fields":[{"label":"S","type":"Struct","value":)";
  deep += "{}";
  for (int i = 0; i < levels; ++i) deep += "}]}";
  deep += "}";
  auto d = DocumentFromJSON(deep);
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().text().find("struct nested deeper than 256 levels"), std::string::npos);
}

TEST(GffJson, FloatsReadBackAtTheirWidth) {
  // Reading this text through a double lands on a midpoint between two
  // floats; it must still give the float whose shortest text it is.
  for (uint32_t bits : {0x15AE43FDu, 0x95AE43FDu, 0x3DCCCCCDu, 0x00000001u, 0x7F7FFFFFu}) {
    const float f = std::bit_cast<float>(bits);
    Document d;
    d.Root.Fields.push_back(NewField("F", FloatValue{f}));
    d.Root.Fields.push_back(NewField("V", Vector{0, f, 0}));
    auto back = DocumentFromJSON(Compact(d));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::bit_cast<uint32_t>(std::get<FloatValue>(back->Root.Fields[0].Value).value), bits)
        << Compact(d);
    EXPECT_EQ(std::bit_cast<uint32_t>(std::get<Vector>(back->Root.Fields[1].Value).Y), bits) << Compact(d);
  }
}

TEST(GffJson, BinaryJsonBinaryRoundTrip) {
  for (uint64_t seed = 1; seed <= 80; ++seed) {
    Document d = DocGen(seed).Make();
    auto bin = Encode(d);
    ASSERT_TRUE(bin.has_value());
    auto read = Read(*bin);
    ASSERT_TRUE(read.has_value());
    const std::string compact = Compact(*read);
    auto back = DocumentFromJSON(compact);
    ASSERT_TRUE(back.has_value()) << seed << ": " << back.error().text();
    EXPECT_EQ(*back, d) << seed;
    auto bin2 = Encode(*back);
    ASSERT_TRUE(bin2.has_value());
    EXPECT_EQ(*bin2, *bin) << seed;
    // The indented form reads back to the same document too.
    auto indented = MarshalJSON(*back, 2);
    ASSERT_TRUE(indented.has_value());
    auto again = DocumentFromJSON(*indented);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Compact(*again), compact) << seed;
  }
}

// Labels (and resrefs) are not texts of the game's code page: their bad
// bytes still become U+FFFD.
TEST(GffJson, InvalidUtf8LabelBecomesReplacementCharacters) {
  Document d;
  d.Root.Fields.push_back(NewField("L\xff", ResRefValue{"a\xc3(b"}));
  auto back = DocumentFromJSON(Compact(d));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Root.Fields[0].Label, "L\xef\xbf\xbd");
  EXPECT_EQ(std::get<ResRefValue>(back->Root.Fields[0].Value).value, "a\xef\xbf\xbd(b");
}

// Text that is not UTF-8 is Windows-1252: written readable, marked in its
// own object, and read back to the same bytes; UTF-8 text is unmarked.
TEST(GffJson, Windows1252TextKeepsItsBytes) {
  const std::string colour("<c\xff\0\0>Red Sword</c>", 19);
  struct Case {
    Value value;
    std::string json;  // the field's "value" and what follows it
  } cases[] = {
      {StringValue{"caf\xe9"}, "\"caf\xc3\xa9\",\"encoding\":\"windows-1252\""},
      {StringValue{"caf\xc3\xa9"}, "\"caf\xc3\xa9\""},
      {StringValue{"Good\x85 bye \x81\x9d"}, "\"Good\xe2\x80\xa6 bye \xc2\x81\xc2\x9d\",\"encoding\":\"windows-1252\""},
      {StringValue{"\xc3"}, "\"\xc3\x83\",\"encoding\":\"windows-1252\""},
      {LocString{7, {{0, colour}, {2, "plain"}, {4, "\xe9t\xe9"}}},
       R"({"string_ref":7,"entries":[{"id":0,"value":"\u003cc)" "\xc3\xbf" R"(\u0000\u0000\u003eRed Sword\u003c/c\u003e",)"
       R"("encoding":"windows-1252"},{"id":2,"value":"plain"},{"id":4,"value":")" "\xc3\xa9t\xc3\xa9"
       R"(","encoding":"windows-1252"}]})"},
  };
  for (auto& c : cases) {
    Document d;
    d.Root.Fields.push_back(NewField("F", c.value));
    const std::string json = Compact(d);
    EXPECT_NE(json.find(R"("value":)" + c.json + "}]"), std::string::npos) << json << "\nwant " << c.json;
    auto back = DocumentFromJSON(json);
    ASSERT_TRUE(back.has_value()) << json << ": " << back.error().text();
    EXPECT_EQ(*back, d) << json;
  }
}

// Arbitrary bytes in every text of generated documents survive the JSON form.
TEST(GffJson, RawTextBytesRoundTrip) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    testing::GenOptions opt;
    opt.json_safe = false;
    Document d = DocGen(seed, opt).Make();
    // Labels and resrefs are no text of the code page: kept UTF-8 here, as
    // are the floats that have no JSON form.
    auto clean = [](auto& self, Struct& s) -> void {
      for (Field& f : s.Fields) {
        f.Label = base::utf8::ToValid(f.Label);
        if (auto* r = std::get_if<ResRefValue>(&f.Value)) r->value = base::utf8::ToValid(r->value);
        if (auto* v = std::get_if<FloatValue>(&f.Value); v && !std::isfinite(v->value)) v->value = 1;
        if (auto* v = std::get_if<DoubleValue>(&f.Value); v && !std::isfinite(v->value)) v->value = 1;
        if (auto* v = std::get_if<Vector>(&f.Value)) *v = Vector{};
        if (auto* v = std::get_if<Orientation>(&f.Value)) *v = Orientation{};
        if (auto* v = std::get_if<Struct>(&f.Value)) self(self, *v);
        if (auto* v = std::get_if<ListValue>(&f.Value)) {
          for (Struct& e : v->value) self(self, e);
        }
      }
    };
    clean(clean, d.Root);
    const std::string json = Compact(d);
    auto back = DocumentFromJSON(json);
    ASSERT_TRUE(back.has_value()) << seed << ": " << back.error().text();
    EXPECT_EQ(*back, d) << seed;
    auto indented = MarshalJSON(*back, 2);
    ASSERT_TRUE(indented.has_value());
    auto again = DocumentFromJSON(*indented);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Compact(*again), json) << seed;
  }
}

// An author edits marked text as plain UTF-8; what the code page cannot
// hold, or a mark on the wrong kind, fails naming the field.
TEST(GffJson, Windows1252TextFromAuthors) {
  struct Case {
    std::string type, value, want;  // want: the bytes, or the error
    bool ok;
  } cases[] = {
      {"CExoString", R"("na\u00efve \u20ac5","encoding":"windows-1252")", "na\xefve \x80" "5", true},
      {"CExoString", R"("plain","Encoding":"Windows-1252")", "plain", true},
      {"CExoString", R"("x","encoding":null)", "x", true},
      {"CExoString", R"("snow \u2603","encoding":"windows-1252")",
       R"(field "F": character U+2603 has no Windows-1252 byte)", false},
      {"CExoString", R"("x","encoding":"latin-1")", R"(field "F": unknown text encoding "latin-1")", false},
      {"CExoString", R"("x","encoding":1)",
       R"(field "F": field "encoding": expected text, got a number)", false},
      {"ResRef", R"("x","encoding":"windows-1252")",
       R"(field "F": "encoding" belongs to CExoString fields and CExoLocString entries, not ResRef)", false},
      {"CExoLocString",
       R"({"string_ref":1,"entries":[{"id":0,"value":"ok"},{"id":2,"value":"\ud83d\ude00","encoding":"windows-1252"}]})",
       R"(field "F": entry 1 (id 2): character U+1F600 has no Windows-1252 byte)", false},
      // A second mark that differs in case alone is refused, not read past.
      {"CExoString", R"("caf\u00e9","encoding":null,"Encoding":"windows-1252")",
       R"(field "F": a second "encoding" member: "Encoding" and "encoding")", false},
      {"CExoLocString", R"({"entries":[{"id":0,"value":"x","ENCODING":"windows-1252","encoding":"windows-1252"}]})",
       R"(field "F": entry 0 (id 0): a second "encoding" member: "ENCODING" and "encoding")", false},
  };
  for (const auto& c : cases) {
    auto doc = DocumentFromJSON(OneField(c.type, c.value));
    if (!c.ok) {
      ASSERT_FALSE(doc.has_value()) << c.value;
      EXPECT_EQ(doc.error().text(), c.want);
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << c.value << ": " << doc.error().text();
    EXPECT_EQ(std::get<StringValue>(doc->Root.Fields[0].Value).value, c.want) << c.value;
  }
}

}  // namespace
}  // namespace kilncraft::gff
