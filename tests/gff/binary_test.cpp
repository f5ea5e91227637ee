/*
 * Pins down the GFF binary format from both sides: what Encode writes, byte for byte, and what
 * Read accepts, refuses and returns. Writer tests build a Document, encode it and look up words in
 * the result, finding each table through the header. Reader tests mostly build files by hand with
 * RawGff, whose Bytes can take a callback that alters the twelve header words, so a file can hold
 * counts, offsets and references that the writer would not produce. Round-trip tests join the two,
 * with documents generated from seeds. Error texts are mostly compared whole, so their wording is
 * part of the contract.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "gff/binary.hpp"
#include "gff/docgen.hpp"
#include "gff/raw.hpp"

namespace kilncraft::gff {
namespace {

using testing::DocGen;
using testing::GenOptions;
using testing::GetU32;
using testing::RawGff;

// Failure is reported with EXPECT because the ASSERT macros return from the function and cannot be
// used in one that returns a value. After a failed encode the caller goes on with an empty string.
std::string Encoded(const Document& d) {
  auto b = Encode(d);
  EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().text());
  return b ? *b : std::string();
}

// The first 8 bytes are the file type and version tags, so header word n starts at 8 + 4n: word 0
// at byte 8, word 11 at byte 52. Tables can therefore start at byte 56.
uint32_t HeaderWord(const std::string& file, int word) { return GetU32(file, 8 + 4 * word); }

// Each field holds the same Int, so two structs made from the same labels are equal and a test can
// look at numbering and label sharing alone.
Struct IntStruct(std::vector<std::string> labels) {
  Struct s;
  for (auto& l : labels) s.Fields.push_back(NewField(l, IntValue{1}));
  return s;
}

// NewField takes the field type from the kind of value it is given, so the two cannot disagree.
// The numbers matter too, since they are what the file stores: 10 for CExoString, 15 for List.
// Name lookup is case-sensitive, and the text made up for an unknown type, such as FieldType(18),
// is not accepted back as a name.
TEST(GffTypes, NamesAndNewField) {
  EXPECT_EQ(String(FieldType::Vector), "Vector");
  EXPECT_EQ(String(static_cast<FieldType>(17)), "Vector");
  EXPECT_EQ(String(static_cast<FieldType>(18)), "FieldType(18)");
  EXPECT_EQ(String(FieldType::CExoLocString), "CExoLocString");
  EXPECT_EQ(NewField("a", StringValue{"x"}).Type, FieldType::CExoString);
  EXPECT_EQ(static_cast<uint32_t>(NewField("a", StringValue{"x"}).Type), 10u);
  EXPECT_EQ(static_cast<uint32_t>(NewField("a", ListValue{}).Type), 15u);
  EXPECT_EQ(NewField("a", Vector{}).Type, FieldType::Vector);
  FieldType t;
  EXPECT_TRUE(FieldTypeForName("DWord64", &t));
  EXPECT_EQ(t, FieldType::DWord64);
  EXPECT_FALSE(FieldTypeForName("dword64", &t));
  EXPECT_FALSE(FieldTypeForName("FieldType(18)", &t));
}

// The 56-byte header and one 12-byte root struct make 68 bytes. The other five tables are empty
// and still get an offset, the end of the file, rather than 0.
TEST(GffWrite, EmptyDocumentIs68Bytes) {
  Document d;
  d.Root.Type = 0xFFFFFFFF;
  const std::string b = Encoded(d);
  ASSERT_EQ(b.size(), 68u);
  EXPECT_EQ(b.substr(0, 8), "    V3.2");
  const uint32_t want[12] = {56, 1, 68, 0, 68, 0, 68, 0, 68, 0, 68, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(HeaderWord(b, i), want[i]) << i;
  // A struct record is three words: type, data, field count. With no fields the last two are 0.
  EXPECT_EQ(GetU32(b, 56), 0xFFFFFFFFu);
  EXPECT_EQ(GetU32(b, 60), 0u);
  EXPECT_EQ(GetU32(b, 64), 0u);
}

// Shows that a field's record is numbered after whatever its value contains. B claims label 1
// before its list is encoded, but its record comes after the four records of the list's structs,
// so it is field 5. The same order applies to the field indices: the root's run is written last.
TEST(GffWrite, WorkedExampleNumbering) {
  Document d;
  d.FileType = "UTC ";
  d.FileVersion = "V3.2";
  d.Root.Type = 7;
  ListValue list;
  list.value = {IntStruct({"C", "D"}), IntStruct({"C", "D"})};
  d.Root.Fields = {NewField("A", IntValue{1}), NewField("B", list), NewField("E", IntValue{1})};
  const std::string b = Encoded(d);

  EXPECT_EQ(HeaderWord(b, testing::kStructCount), 3u);
  EXPECT_EQ(HeaderWord(b, testing::kFieldCount), 7u);
  EXPECT_EQ(HeaderWord(b, testing::kLabelCount), 5u);
  EXPECT_EQ(HeaderWord(b, testing::kFieldDataCount), 0u);
  // Labels in order of first use, C and D once.
  const uint32_t labelOffset = HeaderWord(b, testing::kLabelOffset);
  std::string labels;
  // Label slots are 16 bytes wide and these labels are one letter each, so the first byte of a
  // slot identifies it.
  for (int i = 0; i < 5; ++i) labels += b[labelOffset + 16 * i];
  EXPECT_EQ(labels, "ABCDE");
  // Field records: A 0, C 1, D 2, C 3, D 4, B 5, E 6 (label indices show it).
  const uint32_t fieldOffset = HeaderWord(b, testing::kFieldOffset);
  const uint32_t wantLabels[7] = {0, 2, 3, 2, 3, 1, 4};
  // A field record is 12 bytes: type, label index, data. The + 4 picks out the label index.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(GetU32(b, fieldOffset + 12 * i + 4), wantLabels[i]) << i;
  EXPECT_EQ(GetU32(b, fieldOffset + 12 * 5), 15u);  // B is the List
  // For a List the data word is a byte offset into the list indices, and this is the first list
  // there.
  EXPECT_EQ(GetU32(b, fieldOffset + 12 * 5 + 8), 0u);
  // Field indices: 1 2 | 3 4 | 0 5 6, and the structs point into them.
  const uint32_t fiOffset = HeaderWord(b, testing::kFieldIndicesOffset);
  ASSERT_EQ(HeaderWord(b, testing::kFieldIndicesCount), 28u);
  const uint32_t wantFI[7] = {1, 2, 3, 4, 0, 5, 6};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(GetU32(b, fiOffset + 4 * i), wantFI[i]) << i;
  // With two or more fields, a struct's data word is a byte offset into the field indices, not an
  // index. The root's run starts after four indices of 4 bytes, hence 16; the list's structs start
  // at 0 and 8.
  const uint32_t wantStructOffsets[3] = {16, 0, 8};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetU32(b, 56 + 12 * i + 4), wantStructOffsets[i]) << i;
    EXPECT_EQ(GetU32(b, 56 + 12 * i + 8), i == 0 ? 3u : 2u) << i;
  }
  EXPECT_EQ(GetU32(b, 56), 7u);
  // List indices: 2, 1, 2.
  const uint32_t liOffset = HeaderWord(b, testing::kListIndicesOffset);
  ASSERT_EQ(HeaderWord(b, testing::kListIndicesCount), 12u);
  // A list is stored as its element count followed by that many struct indices, here structs 1 and
  // 2.
  EXPECT_EQ(GetU32(b, liOffset), 2u);
  EXPECT_EQ(GetU32(b, liOffset + 4), 1u);
  EXPECT_EQ(GetU32(b, liOffset + 8), 2u);
  // The list indices are the last section, with nothing after them.
  EXPECT_EQ(b.size(), liOffset + 12u);

  auto back = Read(b);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // Equality covers the tags as well, which works because both were given as exactly four bytes.
  EXPECT_EQ(*back, d);
}

// Each tag takes exactly four bytes: "ut" gains two spaces and "UTCXY" loses its Y. An empty type
// becomes four spaces, while an empty version becomes V3.2.
TEST(GffWrite, TagsArePaddedAndCut) {
  struct Case { std::string type, version, want; };
  const Case cases[] = {
      {"", "", "    V3.2"},
      {"UTCXY", "V3.2", "UTCXV3.2"},
      {"ut", "V3", "ut  V3  "},
      {"IFO ", "V9.99", "IFO V9.9"},
  };
  for (const auto& c : cases) {
    Document d;
    d.FileType = c.type;
    d.FileVersion = c.version;
    EXPECT_EQ(Encoded(d).substr(0, 8), c.want) << c.type;
  }
}

TEST(GffWrite, LimitsAndErrors) {
  // Wraps one field in a root struct and encodes it. The full result is returned, not just a flag,
  // so callers can check either the bytes or the error text.
  auto encodeField = [](Field f) {
    Document d;
    d.Root.Fields.push_back(std::move(f));
    return Encode(d);
  };
  // The label limit is inclusive: 16 bytes pass, 17 fail.
  EXPECT_TRUE(encodeField(NewField(std::string(16, 'L'), IntValue{1})).has_value());
  auto label = encodeField(NewField(std::string(17, 'L'), IntValue{1}));
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(label.error().text(), "label \"LLLLLLLLLLLLLLLLL\" exceeds 16 bytes");

  // A ResRef names a resource: 16 bytes at most, counted as bytes, so a
  // 16-letter name with a two-byte letter is one too many. Empty and
  // capitals are names the game takes.
  struct ResRefCase {
    std::string value, want;  // want: the error, "" when written
  };
  // The third value is 8 letters and four two-byte letters, exactly 16 bytes, and is written. The
  // fifth is 15 + 2 = 17 bytes, though only 16 letters. Past 255 bytes the error changes and no
  // longer quotes the value; 255 is also the most that the one-byte length in front of a stored
  // ResRef can express.
  const ResRefCase resrefs[] = {
      {"", ""},
      {"NW_IT_MPOTION001", ""},
      {std::string(8, 'r') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", ""},
      {"abcdefghijklmnopq", "encode field \"R\": resref \"abcdefghijklmnopq\" exceeds 16 bytes"},
      {std::string(15, 'r') + "\xc3\xa9", "encode field \"R\": resref \"rrrrrrrrrrrrrrr\xc3\xa9\" exceeds 16 bytes"},
      {std::string(255, 'r'), "encode field \"R\": resref \"" + std::string(255, 'r') + "\" exceeds 16 bytes"},
      {std::string(256, 'r'), "encode field \"R\": resref exceeds 255 bytes"},
  };
  for (const auto& c : resrefs) {
    auto b = encodeField(NewField("R", ResRefValue{c.value}));
    if (c.want.empty()) {
      ASSERT_TRUE(b.has_value()) << c.value << ": " << b.error().text();
      // The ResRef is the document's sole field, so its data starts right at the field data
      // offset: one length byte, then the text without a terminator. The cast keeps the length
      // from being read as a signed char.
      const uint32_t fdo = HeaderWord(*b, testing::kFieldDataOffset);
      EXPECT_EQ(static_cast<uint8_t>((*b)[fdo]), c.value.size());
      EXPECT_EQ(b->substr(fdo + 1, c.value.size()), c.value);
    } else {
      ASSERT_FALSE(b.has_value()) << c.value;
      EXPECT_EQ(b.error().text(), c.want);
    }
  }

  // A field without a label names nothing the game can find; it is named
  // by its place in its struct.
  Document unlabelled;
  unlabelled.Root.Fields = {NewField("A", IntValue{1}), NewField("", IntValue{2})};
  auto noLabel = Encode(unlabelled);
  ASSERT_FALSE(noLabel.has_value());
  EXPECT_EQ(noLabel.error().text(), "field 1 has an empty label");

  // This field gets a label but no value, so the label check passes and the failure comes from the
  // value, which the message shows as <nil>.
  Field empty;
  empty.Label = "N";
  auto nil = encodeField(empty);
  ASSERT_FALSE(nil.has_value());
  EXPECT_EQ(nil.error().text(), "encode field \"N\": unsupported value type <nil>");

  // A failure deep inside carries one prefix per enclosing field, outermost
  // first; the bad label itself is not wrapped by its own field.
  Struct inner;
  inner.Fields.push_back(NewField(std::string(17, 'x'), IntValue{1}));
  ListValue list;
  // The empty first element shows that the error path names enclosing fields but gives no list
  // position.
  list.value = {Struct{}, inner};
  Struct mid;
  mid.Fields.push_back(NewField("List", list));
  auto deep = encodeField(NewField("Outer", mid));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(),
            "encode field \"Outer\": encode field \"List\": label \"xxxxxxxxxxxxxxxxx\" exceeds 16 bytes");
  inner.Fields = {NewField("InventoryRes", ResRefValue{"nw_it_mpotion0001"})};
  // The list holds copies of its structs, so changing inner has no effect on it until the elements
  // are assigned again.
  list.value = {Struct{}, inner};
  auto deepRef = encodeField(NewField("ItemList", list));
  ASSERT_FALSE(deepRef.has_value());
  EXPECT_EQ(deepRef.error().text(),
            "encode field \"ItemList\": encode field \"InventoryRes\": resref \"nw_it_mpotion0001\" exceeds 16 bytes");
}

// The game reads a label or a ResRef up to its first NUL: "Ta\0g" would
// come back as "Ta", and "Tag" beside "Tag\0x" as two fields labelled Tag.
// Either is refused; the bound on size is checked first.
TEST(GffWrite, NULInLabelOrResRefIsRefused) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::vector<Field> fields;  // of the root
    std::string want;           // the error
  };
  Struct nested;
  nested.Fields = {NewField("InventoryRes", ResRefValue{"nw_it\0gold"s})};
  ListValue list;
  list.value = {Struct{}, nested};
  const std::vector<Case> cases = {
      {"label", {NewField("Ta\0g"s, IntValue{1})}, "label \"Ta\\x00g\" holds a NUL byte"},
      {"label after its prefix", {NewField("Tag", IntValue{1}), NewField("Tag\0x"s, IntValue{2})},
       "label \"Tag\\x00x\" holds a NUL byte"},
      {"trailing NUL", {NewField("Tag\0"s, IntValue{1})}, "label \"Tag\\x00\" holds a NUL byte"},
      {"long label with a NUL", {NewField(std::string(16, 'x') + "\0"s, IntValue{1})},
       "label \"xxxxxxxxxxxxxxxx\\x00\" exceeds 16 bytes"},
      {"resref", {NewField("R", ResRefValue{"ring\0"s})}, "encode field \"R\": resref \"ring\\x00\" holds a NUL byte"},
      {"long resref with a NUL", {NewField("R", ResRefValue{std::string(16, 'r') + "\0"s})},
       "encode field \"R\": resref \"rrrrrrrrrrrrrrrr\\x00\" exceeds 16 bytes"},
      {"nested resref", {NewField("ItemList", list)},
       "encode field \"ItemList\": encode field \"InventoryRes\": resref \"nw_it\\x00gold\" holds a NUL byte"},
  };
  for (const Case& c : cases) {
    Document d;
    d.Root.Fields = c.fields;
    auto b = Encode(d);
    ASSERT_FALSE(b.has_value()) << c.name;
    EXPECT_EQ(b.error().text(), c.want) << c.name;
  }
  // Only labels and ResRefs are held to this: a CExoString is written as it is.
  Document text;
  text.Root.Fields = {NewField("Tag", StringValue{"a\0b"s})};
  auto back = Read(Encoded(text));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->Root, text.Root);
}

// The limit is passed in so that the check can be tried on a small document. It is inclusive: a
// limit equal to the encoded size succeeds, and one byte less fails.
TEST(GffWrite, SizeLimitRefusesInsteadOfWrapping) {
  Document d;
  d.Root.Fields.push_back(NewField("S", StringValue{std::string(100, 's')}));
  const size_t size = Encoded(d).size();
  EXPECT_TRUE(detail::encodeWithLimit(d, size).has_value());
  auto over = detail::encodeWithLimit(d, size - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_NE(over.error().text().find("encoded gff exceeds " + std::to_string(size - 1) + " bytes"), std::string::npos)
      << over.error().text();
}

// A struct with exactly one field stores that field's index directly in its data word, so the
// field indices section stays empty.
TEST(GffWrite, OneFieldStructUsesNoFieldIndices) {
  Document d;
  d.Root.Fields.push_back(NewField("Only", ByteValue{7}));
  const std::string b = Encoded(d);
  EXPECT_EQ(HeaderWord(b, testing::kFieldIndicesCount), 0u);
  EXPECT_EQ(GetU32(b, 56 + 4), 0u);  // the field's index
  EXPECT_EQ(GetU32(b, 56 + 8), 1u);
}

// The data word is four bytes wide and the bytes that a narrow value does not use are zero. Char
// -1 is stored as 0x000000FF, not sign-extended to 0xFFFFFFFF.
TEST(GffWrite, CharAndShortAreZeroExtended) {
  Document d;
  d.Root.Fields = {NewField("C", CharValue{-1}), NewField("S", ShortValue{-1})};
  const std::string b = Encoded(d);
  const uint32_t fo = HeaderWord(b, testing::kFieldOffset);
  EXPECT_EQ(GetU32(b, fo + 8), 0xFFu);
  EXPECT_EQ(GetU32(b, fo + 12 + 8), 0xFFFFu);
}

// Comparing encoded bytes works for every seed. Documents are compared directly only for even
// seeds, because a NaN is not equal to itself and would fail the test even after a perfect round
// trip.
TEST(GffRoundTrip, GeneratedDocumentsSurviveBinaryExactly) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    GenOptions opt;
    opt.json_safe = seed % 2 == 0;  // odd seeds also hold raw bytes and NaN
    Document d = DocGen(seed, opt).Make();
    const std::string b = Encoded(d);
    auto back = Read(b);
    ASSERT_TRUE(back.has_value()) << seed << ": " << back.error().text();
    // Bytes compare floats bit for bit (NaN included).
    EXPECT_EQ(Encoded(*back), b) << seed;
    if (opt.json_safe) {
      EXPECT_EQ(*back, d) << seed;
    }
  }
}

// Labels need not be unique and text is not required to be UTF-8. Both tags are four bytes long on
// purpose: a shorter one would come back padded with spaces and no longer compare equal.
TEST(GffRoundTrip, DuplicateLabelsAndRawBytesAreKept) {
  Document d;
  d.FileType = "X\xff\x01 ";
  d.FileVersion = "v9\xfe!";
  d.Root.Fields = {NewField("Dup", IntValue{1}), NewField("Dup", StringValue{"caf\xe9\x80"}),
                   NewField("\xff\xfe", ResRefValue{"Upper\xc3"})};
  auto back = Read(Encoded(d));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, d);
  // Writing twice gives the same bytes.
  EXPECT_EQ(Encoded(d), Encoded(*back));
}

// ---- reader ----

// A root with one field of `type` whose data word is `data`.
RawGff OneField(uint32_t type, uint32_t data, std::string field_data = "") {
  RawGff g;
  // With a field count of 1, the middle word is the index of the field itself, here field 0.
  g.structs = {{0xFFFFFFFF, 0, 1}};
  g.fields = {{type, 0, data}};
  g.labels = {"F"};
  g.field_data = std::move(field_data);
  return g;
}

// The same root with a second field (an Int), the two labelled `labels`.
RawGff WithIntField(RawGff g, std::vector<std::string> labels) {
  // Two fields change the meaning of the struct's middle word: it is now a byte offset into
  // field_indices, which therefore has to be filled in. The added record is type 5 (Int), label 1,
  // value 9.
  g.structs = {{0, 0, 2}};
  g.fields.push_back({5, 1, 9});
  g.field_indices = {0, 1};
  g.labels = std::move(labels);
  return g;
}

// Builds field data from words, such as the length in front of a string or the fixed part of a
// CExoLocString.
std::string U32s(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words) testing::PutU32(s, w);
  return s;
}

TEST(GffRead, Errors) {
  using H = std::array<uint32_t, 12>;
  // Two fields need 8 bytes of field indices. The case below moves the section's offset up by one,
  // so the last index runs a byte past the end of the file.
  RawGff twoFields = OneField(5, 1);
  twoFields.structs = {{0, 0, 2}};
  twoFields.field_indices = {0, 0};

  // The list claims two elements but has only one index after the count.
  RawGff listRoot = OneField(15, 0);
  listRoot.list_indices = {2, 0};

  struct Case {
    std::string name;
    std::string file;
    std::string want;
  };
  // A CExoLocString starts with a size that does not count itself, then the string reference, the
  // entry count, and per entry an ID, a length and the text. In the "locstring entry" case the
  // size 26 is 8 for the fixed part, 8 for empty entry 0, 8 for the header of entry 1 and 2 for
  // "ab"; entry 1 claims 3 bytes, so it is the one reported. A failure inside a value carries the
  // field's label, while table, field index and label index errors have no prefix.
  const std::vector<Case> cases = {
      {"too small", std::string(55, '\0'), "gff file too small: 55 bytes"},
      {"empty header", RawGff{}.Bytes(), "struct index 0 out of range"},
      {"label table beyond end with count 0",
       RawGff{}.Bytes([](H& h) { h[testing::kLabelOffset] = 57; }), "label table exceeds file bounds"},
      {"struct table beyond end", OneField(5, 1).Bytes([](H& h) { h[testing::kStructCount] = 2000; }),
       "table exceeds file bounds"},
      {"field table beyond end", OneField(5, 1).Bytes([](H& h) { h[testing::kFieldOffset] = 0xFFFFFFF0; }),
       "table exceeds file bounds"},
      {"field index", OneField(5, 1).Bytes([](H& h) { h[testing::kFieldCount] = 0; }), "field index 0 out of range"},
      {"label index", OneField(5, 1).Bytes([](H& h) { h[testing::kLabelCount] = 0; }), "label index 0 out of range"},
      {"field indices", twoFields.Bytes([](H& h) { h[testing::kFieldIndicesOffset] += 1; }),
       "field indices exceed file bounds"},
      {"unsupported type", OneField(18, 0).Bytes(), "decode field \"F\": unsupported field type 18"},
      {"field data", OneField(6, 0, "1234567").Bytes(), "decode field \"F\": field data exceeds file bounds"},
      {"string length", OneField(10, 0, U32s({5}) + "abcd").Bytes(),
       "decode field \"F\": field data exceeds file bounds"},
      {"resref length", OneField(11, 0, "\x05" "abcd").Bytes(), "decode field \"F\": field data exceeds file bounds"},
      {"list data", OneField(15, 0).Bytes(), "decode field \"F\": list data exceeds file bounds"},
      {"list indices", listRoot.Bytes(), "decode field \"F\": list indices exceed file bounds"},
      {"list element index", [] {
         RawGff g = OneField(15, 0);
         // One element, struct 9, in a file that has only struct 0.
         g.list_indices = {1, 9};
         return g.Bytes();
       }(), "decode field \"F\": struct index 9 out of range"},
      {"locstring too small", OneField(12, 0, U32s({4, 0})).Bytes(), "decode field \"F\": locstring too small"},
      {"locstring header", OneField(12, 0, U32s({12, 0, 1, 7})).Bytes(),
       "decode field \"F\": locstring entry header truncated"},
      {"locstring entry", OneField(12, 0, U32s({26, 0, 2, 1, 0, 2, 3}) + "ab").Bytes(),
       "decode field \"F\": locstring entry 1 truncated"},
      {"locstring size", OneField(12, 0, U32s({0xFFFFFFFF, 0, 0})).Bytes(),
       "decode field \"F\": field data exceeds file bounds"},
  };
  for (const auto& c : cases) {
    auto r = Read(c.file);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
}

// Data is still bounds-checked where it is used, so the tolerance covers only what the reader does
// not need. The label table is the exception to the rule on empty tables: Errors expects a refusal
// when its offset lies past the end, even with count 0.
TEST(GffRead, AcceptedOddities) {
  using H = std::array<uint32_t, 12>;
  // Tables with count 0 may point anywhere; section sizes are not used;
  // any tags are read.
  RawGff g = OneField(1, 0xFF);
  g.file_type = "\x01\x02\x03\x04";
  g.version = "ZZZZ";
  auto r = Read(g.Bytes([](H& h) {
    h[testing::kFieldDataCount] = 999;
    h[testing::kFieldIndicesCount] = 7;
    h[testing::kListIndicesCount] = 0xFFFFFFFF;
  }));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->FileType, "\x01\x02\x03\x04");
  EXPECT_EQ(r->FileVersion, "ZZZZ");

  RawGff empty;
  empty.structs = {{3, 0, 0}};
  auto e = Read(empty.Bytes([](H& h) {
    h[testing::kFieldOffset] = 0xFFFFFFFF;
    h[testing::kFieldDataOffset] = 0xFFFFFFFF;
  }));
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_EQ(e->Root.Type, 3u);
  EXPECT_TRUE(e->Root.Fields.empty());
}

// The high bits are ignored whatever they hold, so files that sign-extend narrow values and files
// that zero-extend them read alike: 0x000000FF and 0xFFFFFFFF are both Char -1, and 0xABCD1234 as
// a Word is 0x1234.
TEST(GffRead, InlineValuesUseOnlyTheirLowBits) {
  struct Case { uint32_t type, data; Value want; };
  const Case cases[] = {
      {1, 0x000000FF, CharValue{-1}},  {1, 0xFFFFFFFF, CharValue{-1}},  {3, 0x0000FFFF, ShortValue{-1}},
      {3, 0xFFFFFFFF, ShortValue{-1}}, {0, 0xFFFFFF80, ByteValue{128}}, {2, 0xABCD1234, WordValue{0x1234}},
      {5, 0xFFFFFFFE, IntValue{-2}},   {4, 0xFFFFFFFE, DWordValue{0xFFFFFFFE}},
      {8, 0x3F800000, FloatValue{1.0f}},
  };
  for (const auto& c : cases) {
    auto r = Read(OneField(c.type, c.data).Bytes());
    ASSERT_TRUE(r.has_value()) << c.type;
    EXPECT_EQ(r->Root.Fields[0].Value, c.want) << c.type << " " << c.data;
    EXPECT_EQ(static_cast<uint32_t>(r->Root.Fields[0].Type), c.type);
  }
}

TEST(GffRead, LabelsAndLocStrings) {
  // The second label fills its 16-byte slot, leaving no room for a NUL, so the reader has to stop
  // at the slot's end. The size 8 is the smallest valid one: string reference and entry count, no
  // entries.
  auto r = Read(WithIntField(OneField(12, 0, U32s({8, 42, 0})), {"X", "SixteenByteLabel"}).Bytes());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->Root.Fields[0].Label, "X");
  EXPECT_EQ(r->Root.Fields[1].Label, "SixteenByteLabel");
  const auto& ls = std::get<LocString>(r->Root.Fields[0].Value);
  EXPECT_EQ(ls.StringRef, 42u);
  EXPECT_TRUE(ls.Entries.empty());
  EXPECT_FALSE(ls.EntriesNull);

  // Trailing bytes after the last entry are ignored.
  auto two = Read(OneField(12, 0, U32s({24, 7, 1, 3, 2}) + "hi" + "xxxxxx").Bytes());
  ASSERT_TRUE(two.has_value()) << two.error().text();
  const auto& e = std::get<LocString>(two->Root.Fields[0].Value).Entries;
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ID, 3u);
  EXPECT_EQ(e[0].Value, "hi");
}

// A stored ResRef holds up to 255 bytes and a label slot may be all NULs:
// the reader keeps both, so a real archive still extracts, and leaves the
// refusal to the writer (and, before a build, the module validator).
TEST(GffRead, KeepsWhatTheWriterRefuses) {
  // The length byte 0x11 is 17, one more than the writer allows. The literal is in two parts
  // because a hex escape takes in every hex digit that follows, and the text starts with "abcdef".
  auto r = Read(WithIntField(OneField(11, 0, "\x11" "abcdefghijklmnopq"), {"TemplateResRef", ""}).Bytes());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->Root.Fields[0].Value, Value(ResRefValue{"abcdefghijklmnopq"}));
  EXPECT_EQ(r->Root.Fields[1].Label, "");
  auto again = Encode(*r);
  ASSERT_FALSE(again.has_value());
  // The ResRef is field 0, so its error is reported before the empty label of field 1 is reached.
  EXPECT_EQ(again.error().text(), "encode field \"TemplateResRef\": resref \"abcdefghijklmnopq\" exceeds 16 bytes");
}

TEST(GffRead, OffsetsWrapAt32Bits) {
  // FieldDataOffset + value offset is taken modulo 2^32.
  RawGff g = OneField(6, 0xFFFFFFFF, U32s({0x11223344, 0x55667788}));
  // The file is built once just to learn where its field data lies. The second build raises that
  // offset by one, and (fdo + 1) + 0xFFFFFFFF wraps back to fdo, the true start.
  const uint32_t fdo = HeaderWord(g.Bytes(), testing::kFieldDataOffset);
  auto r = Read(g.Bytes([&](std::array<uint32_t, 12>& h) { h[testing::kFieldDataOffset] = fdo + 1; }));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // The first word in the file is the low half of the 64-bit value.
  EXPECT_EQ(std::get<DWord64Value>(r->Root.Fields[0].Value).value, 0x5566778811223344ull);
}

TEST(GffRead, SharedStructsDecodeIntoCopies) {
  RawGff g = OneField(15, 0);
  g.structs.push_back({9, 1, 1});
  g.fields.push_back({5, 0, 77});
  // Two elements that both name struct 1. Sharing a struct is allowed as long as it does not
  // contain itself; each reference is decoded into a separate element.
  g.list_indices = {2, 1, 1};
  auto r = Read(g.Bytes());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  const auto& list = std::get<ListValue>(r->Root.Fields[0].Value).value;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], list[1]);
  EXPECT_EQ(list[0].Type, 9u);
}

TEST(GffRead, RefusesStructsThatContainThemselves) {
  // Directly: the root's Struct field names the root.
  auto direct = Read(OneField(14, 0).Bytes());
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().text(), "decode field \"F\": struct 0 contains itself");

  // Through lists: root -> list [1] -> struct 1 -> list [1] again.
  RawGff g = OneField(15, 0);
  g.structs.push_back({0, 1, 1});
  // The data word 8 skips the first list's count and index, 4 bytes each, and lands on the second
  // list.
  g.fields.push_back({15, 1, 8});
  g.labels.push_back("G");
  g.list_indices = {1, 1, 1, 1};  // entry at 0 -> [1]; entry at 8 -> [1]
  auto viaList = Read(g.Bytes());
  ASSERT_FALSE(viaList.has_value());
  EXPECT_EQ(viaList.error().text(), "decode field \"F\": decode field \"G\": struct 1 contains itself");
}

// A chain of `n` structs, each holding the next in a Struct field.
std::string Chain(uint32_t n) {
  RawGff g;
  g.labels = {"S"};
  for (uint32_t i = 0; i < n; ++i) {
    if (i + 1 < n) {
      g.structs.push_back({i, static_cast<uint32_t>(g.fields.size()), 1});
      g.fields.push_back({14, 0, i + 1});
    } else {
      g.structs.push_back({i, 0, 0});
    }
  }
  return g.Bytes();
}

// The root is level 0, so a chain of 257 structs reaches level 256 and is accepted. One more puts
// struct 257 at level 257, which is refused.
TEST(GffRead, NestingIsBounded) {
  auto ok = Read(Chain(kMaxNestingDepth + 1));
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  auto deep = Read(Chain(kMaxNestingDepth + 2));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().text().find("struct 257 nested deeper than 256 levels"), std::string::npos);
  // A document this deep is refused by the writer too.
  Document d = *ok;
  Struct* leaf = &d.Root;
  while (!leaf->Fields.empty()) leaf = &std::get<Struct>(leaf->Fields[0].Value);
  // The empty struct added below the deepest one takes the document one level past the limit.
  leaf->Fields.push_back(NewField("S", Struct{}));
  EXPECT_FALSE(Encode(d).has_value());
}

// Levels of lists that each hold the next struct twice: 2^levels copies.
std::string Doubling(uint32_t levels, uint32_t leaf_text) {
  RawGff g;
  g.labels = {"L", "T"};
  for (uint32_t k = 0; k < levels; ++k) {
    g.structs.push_back({k, k, 1});
    g.fields.push_back({15, 0, 12 * k});
    g.list_indices.insert(g.list_indices.end(), {2, k + 1, k + 1});
  }
  g.structs.push_back({levels, levels, 1});
  g.fields.push_back({10, 1, 0});
  g.field_data = U32s({leaf_text}) + std::string(leaf_text, 't');
  return g.Bytes();
}

TEST(GffRead, SharedReferencesCannotExpandWithoutBound) {
  // Small instances decode normally.
  auto small = Read(Doubling(4, 3));
  ASSERT_TRUE(small.has_value()) << small.error().text();

  // The two cases reach the bound in different ways. 40 levels with empty text ask for 2^40
  // leaves, while 12 levels with 60000 bytes of text ask for only 4096 leaves but about 245
  // million bytes. Both files stay under 1 MiB, so file size alone would not reveal them.
  for (auto [levels, text] : {std::pair{40u, 0u}, std::pair{12u, 60000u}}) {
    const std::string file = Doubling(levels, text);
    ASSERT_LT(file.size(), 1u << 20);
    auto r = Read(file);
    ASSERT_FALSE(r.has_value()) << levels;
    EXPECT_NE(r.error().text().find("decoded gff document exceeds"), std::string::npos) << r.error().text();
  }
  // The bound is an explicit budget.
  EXPECT_FALSE(detail::readWithBudget(Doubling(4, 3), 200).has_value());
}

}  // namespace
}  // namespace kilncraft::gff
