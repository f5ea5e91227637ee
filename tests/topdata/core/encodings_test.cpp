/*
 * Checks the encoders that turn JSON cell values into hex text, and the collector that moves value
 * lists out of a cell into sidecar tables. A config built by enc carries mode, bounds and digit
 * width into an encoder, and show folds the outcome into one string for the tables. In the sidecar
 * tests the collector returns a row label as the cell text, keeps the values under a derived file
 * name and writes the tables out at the end. State builds up in one collector across calls, so the
 * order of the calls in those tests matters.
 */
#include "topdata/core/encodings.hpp"

#include <gtest/gtest.h>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "project/settings.hpp"
#include "data_fixture.hpp"
#include "topdata/core/internal/value_encoders.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Obj;
using testing::Val;

// Values from min to max inclusive are accepted, and width is the number of hex digits each value
// is padded to.
valueEncodingConfig enc(std::string mode, int64_t min, int64_t max, int64_t width) {
  return {"ds", "col", std::move(mode), min, max, width};
}

// Folds success and failure into one string, so a table needs a single want column; the "error: "
// prefix keeps a message from passing as an encoded cell.
template <class R>
std::string show(const R& r) {
  return r ? std::string(*r) : "error: " + r.error().text();
}

TEST(ValueEncodingTest, PackedLists) {
  // With two digits per value, 1, the range 3 to 5 and the text "10" become 01, 030405 and 0A. The
  // upper bound 20 is 0x14, which is where all_except without its own limits ends. An empty list
  // yields empty text, without a bare 0x.
  const auto cfg = enc("packed_hex_list", 0, 20, 2);
  struct Case {
    std::string object;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"list":[1,{"range":[3,5]},"10"]})", "0x010304050A"},
      {R"({"list":[]})", ""},
      {R"({"list":[2,2]})", "0x0202"},
      {R"({"all_except":{"values":[2]}})", "0x0001030405060708090A0B0C0D0E0F1011121314"},
      {R"({"all_except":{"min":0,"max":4,"values":[2]}})", "0x00010304"},
      {R"({"all_except":{"max":"3","values":[{"range":[0,1]}]}})", "0x0203"},
      {R"({"list":[1],"all_except":{}})", "error: list encoding object cannot contain both list and all_except"},
      {R"({"list":[1],"x":1})", "error: list encoding object contains unsupported key \"x\""},
      {R"({"list":1})", "error: list must be an array"},
      {R"({"list":[21]})", "error: value 21 outside range 0-20"},
      {R"({"list":[1.5]})", "error: list value 1.5 must be an integer"},
      {R"({"list":[" 7 "]})", "0x07"},
      {R"({"list":["x7"]})", "error: list value \"x7\" must be numeric"},
      {R"({"list":[true]})", "error: list value true must be numeric"},
      {R"({"list":[{"range":[5,3]}]})", "error: range 5-3 ends before it starts"},
      {R"({"list":[{"range":[1]}]})", "error: range must be an array with two values"},
      {R"({"list":[{"range":[1,2],"x":1}]})", "error: range item contains unsupported keys"},
      {R"({"list":[{"from":1}]})", "error: list object item must contain range"},
      {R"({"all_except":[]})", "error: all_except must be an object"},
      {R"({"all_except":{"values":[],"zz":1,"aa":2}})", "error: all_except contains unsupported key \"aa\""},
      {R"({"all_except":{"min":5,"max":4,"values":[]}})", "error: all_except max 4 is less than min 5"},
      {R"({"all_except":{"min":"a","values":[]}})", "error: all_except min: list value \"a\" must be numeric"},
      {R"({"all_except":{}})", "error: all_except values must be an array"},
      {R"({"all_except":{"max":4,"values":[5]}})", "error: value 5 outside all_except range 0-4"},
  };
  for (const auto& tc : cases) {
    // The first two arguments stay empty and the collector is null: the packed mode does its work
    // without them.
    auto r = encodeConfiguredValueList({}, {}, "col", Obj(tc.object), cfg, nullptr);
    EXPECT_EQ(show(r), tc.want) << tc.object;
  }
  EXPECT_EQ(show(encodeConfiguredValueList({}, {}, "col", Obj(R"({"list":[]})"), enc("id_hex_list", 0, 1, 1), nullptr)),
            "error: unsupported value encoding mode \"id_hex_list\"");
  // Width pads but does not cut: 0x1FF keeps three digits at width 2. The formatter does not check
  // the range either, as 0x1FF lies far above the maximum of 0 given here.
  EXPECT_EQ(formatConfiguredPackedHexList({0x1FF}, enc("packed_hex_list", 0, 0, 2)), "0x1FF");
}

TEST(ValueEncodingTest, IDLists) {
  // feat:big resolves, but to an id above 65535, so it shows that looked-up ids go through the
  // same range check as literal ones.
  const lockData keys{{"feat:x", 5}, {"feat:big", 70000}};
  // The configured mode as the run reads it (trimmed once at load).
  const auto cfg = project::NormalizedValueEncoding(enc(" id_hex_list ", 0, 65535, 4));
  struct Case {
    std::string object;
    std::string want;
  };
  // Items may be numbers, numeric text, keys or nested id objects; at four digits 12, feat:x and
  // "34" become 000C, 0005 and 0022.
  const std::vector<Case> cases = {
      {R"({"ids":[12,"feat:x",{"id":"34"}]})", "0x000C00050022"},
      {R"({"ids":[{"id":{"id":" feat:x "}}]})", "0x0005"},
      {R"({"ids":["feat:missing"]})", "error: unknown key reference: feat:missing"},
      {R"({"ids":["feat:big"]})", "error: value 70000 outside range 0-65535"},
      {R"({"ids":[" "]})", "error: id list value must not be empty"},
      {R"({"ids":[{"id":1,"x":2}]})", "error: id list item contains unsupported key \"x\""},
      {R"({"ids":[{}]})", "error: id list item must contain id"},
      {R"({"ids":{}})", "error: ids must be an array"},
      {R"({"ids":[],"more":1})", "error: id list object contains unsupported key \"more\""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(show(encodeConfiguredIDHexList(Obj(tc.object), cfg, keys)), tc.want) << tc.object;
  }
}

TEST(ValueEncodingTest, Alignments) {
  struct Case {
    std::string mode;
    int64_t width;
    std::string value;
    std::string want;
  };
  // In list mode the letters are bits joined by OR: N or T 1, L 2, C 4, G 8, E 16, so LG gives
  // 0x0A, CE 0x14 and TN just 1. The mask mode gives each alignment a bit of its own instead: LG
  // 0x001, TN 0x010, CE 0x100, so a repeated LG changes nothing. Unlike an empty packed list, an
  // empty value here still yields zero digits.
  const std::vector<Case> cases = {
      {"alignment_hex_list", 2, R"("LG, CE")", "0x0A14"},
      {"alignment_hex_list", 2, R"(["LG","CE"])", "0x0A14"},
      {"alignment_hex_list", 2, R"("****")", "0x00"},
      {"alignment_hex_list", 2, R"("")", "0x00"},
      {"alignment_hex_list", 2, R"([])", "0x00"},
      {"alignment_hex_list", 2, R"("ng,,tn")", "0x090001"},
      {"alignment_hex_list", 2, R"({"list":["0x1F", 3]})", "0x1F03"},
      {"alignment_hex_list", 2, R"("0x20")", "error: alignment value 32 outside range 0-31"},
      {"alignment_hex_list", 2, R"("LX")", "error: alignment code \"LX\" has invalid good-evil letter \"X\""},
      {"alignment_hex_list", 2, R"("xg")", "error: alignment code \"xg\" has invalid law-chaos letter \"X\""},
      {"alignment_hex_list", 2, R"("LGX")", "error: alignment code \"LGX\" must use two letters"},
      {"alignment_hex_list", 2, R"("éG")", "error: alignment code \"éG\" has invalid law-chaos letter \"É\""},
      {"alignment_hex_list", 2, R"("0xZZ")", "error: alignment value \"0xZZ\" must be a two-letter code or hex value"},
      {"alignment_hex_list", 2, R"(2.5)", "error: alignment value 2.5 must be an integer"},
      {"alignment_hex_list", 2, R"(true)", "error: alignment value true must be a two-letter code or integer"},
      {"alignment_hex_list", 2, R"({"alignments":[],"list":[]})",
       "error: alignment list object cannot contain both alignments and list"},
      {"alignment_hex_list", 2, R"({"x":1})", "error: alignment list object contains unsupported key \"x\""},
      // A one-digit column cannot hold evil (16): every value after it would shift.
      {"alignment_hex_list", 1, R"(["LG","CE"])", "error: value 20 does not fit in hex_width 1"},
      {"alignment_hex_list", 1, R"(["LN","NG"])", "0x39"},
      {"alignment_set_mask", 3, R"(["LG","LG","TN"])", "0x011"},
      {"alignment_set_mask", 3, R"("nn, ce")", "0x110"},
      {"alignment_set_mask", 3, R"("****")", "0x000"},
      {"alignment_set_mask", 3, R"("0x02")", "error: alignment value 0x02 is not a supported exact alignment"},
      {"alignment_set_mask", 3, R"({"alignments":"abc"})", "error: alignment code \"abc\" must use two letters"},
  };
  for (const auto& tc : cases) {
    // The list mode reports its limit as 0-31 although 511 is configured here, so that bound does
    // not come from the configured maximum.
    auto cfg = enc(tc.mode, 0, 511, tc.width);
    auto r = tc.mode == "alignment_hex_list" ? encodeConfiguredAlignmentHexList(Val(tc.value), cfg)
                                             : encodeConfiguredAlignmentSetMask(Val(tc.value), cfg);
    EXPECT_EQ(show(r), tc.want) << tc.mode << " " << tc.value;
  }
  // A lone LG has the mask value 1, which is below the minimum of 2, so the configured bounds
  // apply to masks too.
  EXPECT_EQ(show(encodeConfiguredAlignmentSetMask(Val(R"("LG")"), enc("alignment_set_mask", 2, 511, 3))),
            "error: value 1 outside range 2-511");
}

TEST(SidecarTest, Names) {
  EXPECT_EQ(sidecarOutputName("classes.2da", "AlignRestrict"), "classes_ar.2da");
  // The name with _fel added would have 22 characters; the result instead keeps the first twelve
  // and adds four hex digits, sixteen in all.
  EXPECT_EQ(sidecarOutputName("racialtypes_custom.2da", "FavoredEnemyList"), "racialtypes_ac6e.2da");
  EXPECT_EQ(sidecarOutputName("feat.2da", "--"), "feat.2da");  // no acronym, the long form
  EXPECT_EQ(sidecarTokenAcronym("AlignRestrict"), "ar");
  EXPECT_EQ(sidecarTokenAcronym("ReqSkill2List"), "rs2l");
  EXPECT_EQ(sidecarTokenAcronym("Alignment_Restriction"), "a");
  EXPECT_EQ(normalizeSidecarToken("  Power--Attack!! "), "power_attack");
  EXPECT_EQ(stableShortHash(""), "9dc5");
  // The part of the key after the colon wins over the id. The fallback is the dataset name with
  // the id, and it needs a numeric id: the text "7" gives an empty reference, and the collector
  // answers a row like that with an error.
  EXPECT_EQ(sidecarRowReference("classes", Obj(R"({"key":"feat:Power Attack!","id":3})")), "power_attack");
  EXPECT_EQ(sidecarRowReference("classes", Obj(R"({"key":"nocolon:","id":3})")), "nocolon");
  Value::Object keyless{{"id", 7}};
  EXPECT_EQ(sidecarRowReference("classes", keyless), "classes_7");
  EXPECT_EQ(sidecarRowReference("classes", Obj(R"({"id":"7"})")), "");
  // Without inner capitals the acronym shrinks to one letter, so the spelling of a column name
  // decides its file name.
  EXPECT_EQ(sidecarOutputName("classes.2da", "alignrestrict"), "classes_a.2da");
}

nativeDataset NamedDataset(std::string name, std::string output) {
  nativeDataset d;
  d.Name = std::move(name);
  d.OutputName = std::move(output);
  return d;
}

TEST(SidecarTest, CollectorRowsAndWriting) {
  testkit::TempDir tmp;
  const auto cfg = enc("external_hex_list", 0, 255, 2);
  auto c = newNativeSidecarCollector({{"classes.2da", "classes"}});
  const auto classes = NamedDataset("classes", "classes.2da");
  Value::Object keyless{{"id", 7}};
  EXPECT_EQ(show(c.addExternalHexList(classes, Obj(R"({"id":0,"key":"classes:Fighter"})"), "AlignRestrict",
                                      {1, 16}, cfg)),
            "fighter");
  EXPECT_EQ(show(c.addExternalHexList(classes, keyless, "AlignRestrict", {3}, cfg)), "classes_7");
  // A failing call adds nothing.
  EXPECT_EQ(show(c.addExternalHexList(classes, Value::Object{{"id", 2}}, "AlignRestrict", {4, 300}, cfg)),
            "error: value 300 outside range 0-255");
  EXPECT_EQ(show(c.addExternalHexList(classes, Obj(R"({"id":"x"})"), "AlignRestrict", {4}, cfg)),
            "error: field AlignRestrict: external hex list requires row id or key");
  // An empty list still registers its table, so a file with nothing but the header is written.
  EXPECT_EQ(show(c.addExternalHexList(NamedDataset("zeta", "zeta.2da"), keyless, "List", {}, cfg)), "zeta_7");

  ASSERT_TRUE(c.writeAll(tmp.path()));
  // Row numbers count on through the whole table, across labels, in the order of the calls.
  EXPECT_EQ(testkit::Slurp(tmp("classes_ar.2da")),
            "2DA V2.0\n\nLabel\tValue\n0\tfighter\t0x01\n1\tfighter\t0x10\n2\tclasses_7\t0x03\n");
  EXPECT_EQ(testkit::Slurp(tmp("zeta_l.2da")), "2DA V2.0\n\nLabel\tValue\n");

  auto none = addExternalHexList(nullptr, classes, keyless, "AlignRestrict", {1}, cfg);
  EXPECT_EQ(show(none), "error: external hex list sidecar collector is not available");
}

TEST(SidecarTest, CollisionsAreRefused) {
  const auto cfg = enc("external_hex_list", 0, 255, 2);
  // The sidecar proposed below is feat_n.2da, so the clash with this mixed-case name is found only
  // if letter case is ignored.
  auto c = newNativeSidecarCollector({{"Feat_N.2da", "featnames"}});
  const auto classes = NamedDataset("classes", "classes.2da");
  ASSERT_TRUE(c.addExternalHexList(classes, Obj(R"({"id":1,"key":"classes:a_b"})"), "AlignRestrict", {1}, cfg));
  // Another column whose name gives the same table.
  EXPECT_EQ(show(c.addExternalHexList(classes, Obj(R"({"id":1,"key":"classes:a_b"})"), "AuraRange", {1}, cfg)),
            "error: sidecar classes_ar.2da: already used by classes column AlignRestrict");
  // Another row whose key gives the same label.
  EXPECT_EQ(show(c.addExternalHexList(classes, Obj(R"({"id":2,"key":"classes:a-b"})"), "AlignRestrict", {1}, cfg)),
            "error: sidecar classes_ar.2da: label \"a_b\" is used by both classes:a_b and classes:a-b");
  // A table that would overwrite a dataset's 2DA.
  EXPECT_EQ(show(c.addExternalHexList(NamedDataset("feat", "feat.2da"), Value::Object{{"id", 1}}, "Name", {1}, cfg)),
            "error: sidecar feat_n.2da: the same name as the 2DA output of dataset featnames");
  // The same row and column again (a second resolution) is no collision.
  EXPECT_TRUE(c.addExternalHexList(classes, Obj(R"({"id":1,"key":"classes:a_b"})"), "AlignRestrict", {2}, cfg));
  // One row comes from the first call and one from the repeat: the repeat appends its value
  // instead of replacing the earlier one, and the refused calls left nothing behind.
  EXPECT_EQ(c.tables().at("classes_ar.2da").size(), 2u);
}

}  // namespace
}  // namespace kilncraft::topdata
