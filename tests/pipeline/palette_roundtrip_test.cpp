// A module whose custom palettes, as the toolset saved them, list blueprints
// the module does not hold (they live in HAKs), with categories with and
// without an ID, stores (whose category is their ID), and names in the
// toolset's forms: extracted, then rebuilt, every resource comes back with
// its bytes, and compare agrees.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "pipeline/compare.hpp"
#include "pipeline/extract.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline_test_util.hpp"

namespace kilncraft::pipeline {
// Named: the test files of a unity batch share one anonymous namespace.
namespace palette_roundtrip {

namespace fs = std::filesystem;
using testing::EncodedGFF;
using testing::Res;
using testing::ScratchProject;
using testing::Slurp;

constexpr uint16_t kIFO = 2014, kItem = 2025, kCreature = 2027, kFAC = 2038, kITP = 2030, kStore = 2051;
constexpr uint32_t kNone = 0xFFFFFFFF;

gff::Struct fields(std::vector<gff::Field> f, uint32_t type = 0) {
  gff::Struct s;
  s.Type = type;
  s.Fields = std::move(f);
  return s;
}
gff::Field list(std::vector<gff::Struct> items) { return gff::NewField("LIST", gff::ListValue{std::move(items)}); }
gff::Field text(const std::string& label, const std::string& v) { return gff::NewField(label, gff::StringValue{v}); }
gff::Field strref(uint32_t v) { return gff::NewField("STRREF", gff::DWordValue{v}); }
gff::Field resref(const std::string& v) { return gff::NewField("RESREF", gff::ResRefValue{v}); }
gff::Field loc(const std::string& label, const std::string& v, uint32_t ref = kNone) {
  gff::LocString s{ref, {}, false};
  if (!v.empty()) s.Entries.push_back({0, v});
  return gff::NewField(label, s);
}
gff::Struct creature(const std::string& name, const std::string& r, float cr) {
  return fields({text("NAME", name), resref(r), gff::NewField("CR", gff::FloatValue{cr}), text("FACTION", "Hostile")});
}

gff::Field byteField(const std::string& label, uint8_t v) { return gff::NewField(label, gff::ByteValue{v}); }
// A creature blueprint of palette category 2 in faction Hostile.
erf::Resource creatureBlueprint(const std::string& name, const std::string& first, const std::string& last,
                                float cr, std::optional<uint32_t> firstRef = std::nullopt) {
  return Res(name, kCreature,
             EncodedGFF("UTC ", {loc("FirstName", first, firstRef.value_or(kNone)), loc("LastName", last),
                                 gff::NewField("FactionID", gff::WordValue{1}),
                                 gff::NewField("ChallengeRating", gff::FloatValue{cr}), byteField("PaletteID", 2)}));
}

// "Bjørn Eisenfaust-Grünwald" in Windows-1252, and the 16 bytes the toolset
// keeps of it.
const std::string kBjorn = "Bj\xf8rn", kEisenfaust = "Eisenfaust-Gr\xfcnwald";
const std::string kBjornCut = kBjorn + " Eisenfaust";

// The module information and the factions PC and Hostile, then `rest`.
std::vector<erf::Resource> withModuleInfo(std::vector<erf::Resource> rest) {
  std::vector<erf::Resource> out = {
      Res("module", kIFO, EncodedGFF("IFO ", {loc("Mod_Name", "Demo"), text("Mod_Tag", "demo")})),
      Res("repute", kFAC,
          EncodedGFF("FAC ",
                     {gff::NewField("FactionList", gff::ListValue{{fields({text("FactionName", "PC")}),
                                                                   fields({text("FactionName", "Hostile")})}})})),
  };
  for (auto& r : rest) out.push_back(std::move(r));
  return out;
}

std::vector<erf::Resource> moduleResources() {
  // The item palette of the issue: a HAK blueprint beside the module's own,
  // and a category without blueprints whose LIST is empty; a long name cut
  // to 16 bytes.
  const std::string items = EncodedGFF(
      "ITP ", {gff::NewField("MAIN", gff::ListValue{{
                                         fields({strref(6696), byteField("ID", 3),
                                                 list({fields({text("NAME", "Flame Blade"), resref("zep_flameblade")}),
                                                       fields({text("NAME", "Recipe for Adven"), resref("recipe")}),
                                                       fields({text("NAME", "Red Sword"), resref("redsword")})})}),
                                         fields({strref(6697), byteField("ID", 4), list({})}),
                                     }}),
               byteField("NEXT_USEABLE_ID", 5)});
  // A newer toolset's creature palette: categories without an ID under a
  // branch; the goblin's name is a string reference, which the toolset
  // writes as its text; the other names in the toolset's forms: the first
  // name alone, with the blank of an empty last name, cut to 16 bytes.
  const std::string creatures = EncodedGFF(
      "ITP ",
      {gff::NewField(
          "MAIN", gff::ListValue{{fields({strref(100), list({
                                                           fields({strref(101), list({
                                                                                    creature(kBjornCut, "bjorn", 9),
                                                                                    creature("Buli", "buli", 2),
                                                                                    creature("Drider", "prc_drider", 7),
                                                                                    creature("Goblin", "goblin", 1),
                                                                                    creature("Imp ", "imp", 0.5f),
                                                                                    creature("Ogre", "ogre", 4.5f),
                                                                                })}),
                                                           fields({strref(102), list({})}),
                                                       })})}})});
  // The store palette: stores name their category in ID; a HAK's store
  // beside the module's, one named by a string reference.
  const std::string stores = EncodedGFF(
      "ITP ", {gff::NewField("MAIN", gff::ListValue{{
                                         fields({strref(6730), byteField("ID", 0),
                                                 list({fields({text("NAME", "General Store"), resref("genstore")}),
                                                       fields({strref(6731), resref("smithy")}),
                                                       fields({text("NAME", "Zep Bazaar"), resref("zep_bazaar")})})}),
                                         fields({strref(6732), byteField("ID", 1), list({})}),
                                     }})});
  return withModuleInfo({
      Res("redsword", kItem,
          EncodedGFF("UTI ", {loc("LocalizedName", "Red Sword"), gff::NewField("PaletteID", gff::ByteValue{3}),
                              gff::NewField("TemplateResRef", gff::ResRefValue{"redsword"})})),
      Res("recipe", kItem,
          EncodedGFF("UTI ", {loc("LocalizedName", "Recipe for Adventurers' Stew"), byteField("PaletteID", 3),
                              gff::NewField("TemplateResRef", gff::ResRefValue{"recipe"})})),
      creatureBlueprint("goblin", "", "", 1, 12345),
      creatureBlueprint("ogre", "Ogre", "", 4.5f),
      creatureBlueprint("buli", "Buli", "Credmengo", 2),
      creatureBlueprint("imp", "Imp", "", 0.5f),
      creatureBlueprint("bjorn", kBjorn, kEisenfaust, 9),
      Res("genstore", kStore, EncodedGFF("UTM ", {loc("LocName", "General Store"), byteField("ID", 0)})),
      Res("smithy", kStore, EncodedGFF("UTM ", {loc("LocName", "", 6731), byteField("ID", 0)})),
      Res("itempalcus", kITP, items),
      Res("creaturepalcus", kITP, creatures),
      Res("storepalcus", kITP, stores),
  });
}

// Packs `originals` as the module, extracts it into the sources and builds
// it again: every resource comes back with its bytes, and compare agrees.
void expectRoundTrip(const std::vector<erf::Resource>& originals, const std::string& what) {
  ScratchProject proj{testing::ProjectYAML("")};
  erf::StringSink sink;
  ASSERT_TRUE(erf::Write(sink, erf::New("MOD", originals)).has_value()) << what;
  proj.Write("build/demo.mod", sink.out);
  fs::create_directories(proj.path("src"));
  fs::create_directories(proj.path("assets"));

  auto [extracted, err] = Extract(proj.Load(), {});
  ASSERT_TRUE(err.has_value()) << what << ": " << err.error().text();
  EXPECT_EQ(extracted.Written, static_cast<int64_t>(originals.size())) << what;

  auto built = buildModule(proj.Load(), nullptr);
  ASSERT_TRUE(built.has_value()) << what << ": " << built.error().text();
  auto archive = erf::Read(Slurp(proj.path("build/demo.mod")));
  ASSERT_TRUE(archive.has_value()) << what;
  ASSERT_EQ(archive->Resources.size(), originals.size()) << what;
  for (const erf::Resource& want : originals) {
    auto it = std::find_if(archive->Resources.begin(), archive->Resources.end(),
                           [&](const erf::Resource& r) { return r.Name == want.Name && r.Type == want.Type; });
    ASSERT_NE(it, archive->Resources.end()) << what << ": " << want.Name;
    EXPECT_EQ(base::HexLower(it->Data.view()), base::HexLower(want.Data.view())) << what << ": " << want.Name;
  }

  auto [compared, cmp] = Compare(proj.Load());
  ASSERT_TRUE(cmp.has_value()) << what << ": " << cmp.error().text();
  EXPECT_EQ(compared.CheckedResources, static_cast<int64_t>(originals.size())) << what;
}

TEST(PaletteRoundTrip, ExtractedAndRebuiltByteForByte) { expectRoundTrip(moduleResources(), "toolset palettes"); }

// Blueprints named in two languages, stored in either order, whose palettes
// the toolset saved with the names of either language.
std::vector<erf::Resource> bilingualResources(bool otherFirst, bool otherPalette) {
  const auto names = [&](const std::string& label, const std::string& english, const std::string& other,
                         uint32_t otherID) {
    gff::LocString s{kNone, {{0, english}, {otherID, other}}, false};
    if (otherFirst) std::swap(s.Entries[0], s.Entries[1]);
    return gff::NewField(label, s);
  };
  // "Schärfe des Kriegers" in Windows-1252 (German, language id 4).
  const std::string scharfe = "Sch\xe4rfe des Kriegers";
  const auto pick = [&](const std::string& english, const std::string& other) {
    return otherPalette ? other : english;
  };
  const auto onePalette = [&](std::vector<gff::Struct> entries) {
    return EncodedGFF("ITP ",
                      {gff::NewField("MAIN", gff::ListValue{{fields({strref(6696), byteField("ID", 2),
                                                                     list(std::move(entries))})}})});
  };
  const auto orc = [&](const std::string& r, gff::Field first, gff::Field last) {
    return Res(r, kCreature,
               EncodedGFF("UTC ", {std::move(first), std::move(last), gff::NewField("FactionID", gff::WordValue{1}),
                                   gff::NewField("ChallengeRating", gff::FloatValue{3}), byteField("PaletteID", 2)}));
  };
  return withModuleInfo({
      orc("orcscout", names("FirstName", "Orco Batidor", "Batidor Orco", 8), loc("LastName", "")),
      orc("grom", names("FirstName", "Grimwald", "Grommash", 8), names("LastName", "Stonehammerson", "Grito", 8)),
      Res("edge", kItem, EncodedGFF("UTI ", {names("LocalizedName", "Warrior's Edge", scharfe, 4),
                                             byteField("PaletteID", 2)})),
      Res("genstore", kStore,
          EncodedGFF("UTM ", {names("LocName", "General Store", "Tienda General", 8), byteField("ID", 2)})),
      Res("creaturepalcus", kITP,
          onePalette({creature(pick("Grimwald Stoneha", "Grommash Grito"), "grom", 3),
                      creature(pick("Orco Batidor", "Batidor Orco"), "orcscout", 3)})),
      Res("itempalcus", kITP,
          onePalette({fields({text("NAME", pick("Warrior's Edge", "Sch\xe4rfe des Krie")), resref("edge")})})),
      Res("storepalcus", kITP,
          onePalette({fields({text("NAME", pick("General Store", "Tienda General")), resref("genstore")})})),
  });
}

TEST(PaletteRoundTrip, NamesOfEitherLanguageInEitherOrderByteForByte) {
  for (bool otherFirst : {false, true}) {
    for (bool otherPalette : {false, true}) {
      expectRoundTrip(bilingualResources(otherFirst, otherPalette),
                      std::string(otherFirst ? "[8, 0]" : "[0, 8]") + ", palette of language " +
                          (otherPalette ? "8" : "0"));
    }
  }
}

}  // namespace palette_roundtrip
}  // namespace kilncraft::pipeline
