// A module whose custom palettes list blueprints the module does not hold
// (they live in HAKs), with categories with and without an ID: extracted,
// then rebuilt, every resource comes back with its bytes, and compare
// agrees.
#include <gtest/gtest.h>

#include <filesystem>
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

constexpr uint16_t kIFO = 2014, kItem = 2025, kCreature = 2027, kFAC = 2038, kITP = 2030;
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

std::vector<erf::Resource> moduleResources() {
  // The item palette of the issue: a HAK blueprint beside the module's own,
  // and a category without blueprints whose LIST is empty.
  const std::string items = EncodedGFF(
      "ITP ", {gff::NewField("MAIN", gff::ListValue{{
                                         fields({strref(6696), gff::NewField("ID", gff::ByteValue{3}),
                                                 list({fields({text("NAME", "Flame Blade"), resref("zep_flameblade")}),
                                                       fields({text("NAME", "Red Sword"), resref("redsword")})})}),
                                         fields({strref(6697), gff::NewField("ID", gff::ByteValue{4}), list({})}),
                                     }}),
               gff::NewField("NEXT_USEABLE_ID", gff::ByteValue{5})});
  // A newer toolset's creature palette: categories without an ID under a
  // branch; the goblin's name is a string reference, which the toolset
  // writes as its text.
  const std::string creatures = EncodedGFF(
      "ITP ",
      {gff::NewField(
          "MAIN", gff::ListValue{{fields({strref(100), list({
                                                           fields({strref(101), list({
                                                                                    creature("Drider", "prc_drider", 7),
                                                                                    creature("Goblin", "goblin", 1),
                                                                                    creature("Ogre", "ogre", 4.5f),
                                                                                })}),
                                                           fields({strref(102), list({})}),
                                                       })})}})});
  return {
      Res("module", kIFO, EncodedGFF("IFO ", {loc("Mod_Name", "Demo"), text("Mod_Tag", "demo")})),
      Res("repute", kFAC,
          EncodedGFF("FAC ",
                     {gff::NewField("FactionList", gff::ListValue{{fields({text("FactionName", "PC")}),
                                                                   fields({text("FactionName", "Hostile")})}})})),
      Res("redsword", kItem,
          EncodedGFF("UTI ", {loc("LocalizedName", "Red Sword"), gff::NewField("PaletteID", gff::ByteValue{3}),
                              gff::NewField("TemplateResRef", gff::ResRefValue{"redsword"})})),
      Res("goblin", kCreature,
          EncodedGFF(
              "UTC ",
              {loc("FirstName", "", 12345), loc("LastName", ""), gff::NewField("FactionID", gff::WordValue{1}),
               gff::NewField("ChallengeRating", gff::FloatValue{1}), gff::NewField("PaletteID", gff::ByteValue{2})})),
      Res("ogre", kCreature,
          EncodedGFF("UTC ",
                     {loc("FirstName", "Ogre"), loc("LastName", ""), gff::NewField("FactionID", gff::WordValue{1}),
                      gff::NewField("ChallengeRating", gff::FloatValue{4.5f}),
                      gff::NewField("PaletteID", gff::ByteValue{2})})),
      Res("itempalcus", kITP, items),
      Res("creaturepalcus", kITP, creatures),
  };
}

TEST(PaletteRoundTrip, ExtractedAndRebuiltByteForByte) {
  ScratchProject proj{testing::ProjectYAML("")};
  const std::vector<erf::Resource> originals = moduleResources();
  erf::StringSink sink;
  ASSERT_TRUE(erf::Write(sink, erf::New("MOD", originals)).has_value());
  proj.Write("build/demo.mod", sink.out);
  fs::create_directories(proj.path("src"));
  fs::create_directories(proj.path("assets"));

  auto [extracted, err] = Extract(proj.Load(), {});
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(extracted.Written, static_cast<int64_t>(originals.size()));

  auto built = buildModule(proj.Load(), nullptr);
  ASSERT_TRUE(built.has_value()) << built.error().text();
  auto archive = erf::Read(Slurp(proj.path("build/demo.mod")));
  ASSERT_TRUE(archive.has_value());
  ASSERT_EQ(archive->Resources.size(), originals.size());
  for (const erf::Resource& want : originals) {
    auto it = std::find_if(archive->Resources.begin(), archive->Resources.end(),
                           [&](const erf::Resource& r) { return r.Name == want.Name && r.Type == want.Type; });
    ASSERT_NE(it, archive->Resources.end()) << want.Name;
    EXPECT_EQ(base::HexLower(it->Data.view()), base::HexLower(want.Data.view())) << want.Name;
  }

  auto [compared, cmp] = Compare(proj.Load());
  ASSERT_TRUE(cmp.has_value()) << cmp.error().text();
  EXPECT_EQ(compared.CheckedResources, static_cast<int64_t>(originals.size()));
}

}  // namespace palette_roundtrip
}  // namespace kilncraft::pipeline
