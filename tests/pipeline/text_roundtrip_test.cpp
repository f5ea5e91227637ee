// Game text in Windows-1252 (accented letters, the raw bytes of colour
// tokens) through extraction and the module build: the rebuilt archive holds
// the original bytes, and extracting it again rewrites nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "pipeline/extract.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline_test_util.hpp"
#include "project/effective.hpp"

namespace kilncraft::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::EncodedGFF;
using testing::Res;
using testing::ScratchProject;
using testing::Slurp;

constexpr uint16_t kIFOType = 2014, kUTIType = 2025;

class Windows1252RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    originals = {
        Res("module", kIFOType,
            EncodedGFF("IFO ", {gff::NewField("Mod_Name", gff::LocString{0xFFFFFFFF, {{0, "Demo"}}, false}),
                                gff::NewField("Mod_Tag", gff::StringValue{"demo"})})),
        // A colour token's raw bytes in the name; "café" in Windows-1252.
        Res("red_sword", kUTIType,
            EncodedGFF("UTI ", {gff::NewField("LocalizedName",
                                              gff::LocString{0xFFFFFFFF,
                                                             {{0, std::string("<c\xff\0\0>Red Sword</c>", 19)}},
                                                             false}),
                                gff::NewField("Tag", gff::StringValue{"caf\xe9"}),
                                gff::NewField("TemplateResRef", gff::ResRefValue{"red_sword"})})),
    };
    erf::StringSink sink;
    ASSERT_TRUE(erf::Write(sink, erf::New("MOD", originals)).has_value());
    proj.Write("build/demo.mod", sink.out);
    fs::create_directories(proj.path("src"));
    fs::create_directories(proj.path("assets"));
  }

  std::pair<ExtractResult, base::Status> extract() {
    warnings.clear();
    return Extract(proj.Load(), {}, [this](std::string_view l) { warnings.emplace_back(l); });
  }

  // The one extracted item source.
  std::string itemSource() const {
    for (const auto& e : fs::recursive_directory_iterator(proj.path("src"))) {
      if (e.path().string().ends_with(".uti.json")) return e.path().string();
    }
    ADD_FAILURE() << "no .uti.json extracted";
    return "";
  }

  // The rebuilt module's resources.
  std::vector<erf::Resource> rebuilt() {
    auto built = buildModule(proj.Load(), nullptr);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().text());
    auto a = erf::Read(Slurp(proj.path("build/demo.mod")));
    EXPECT_TRUE(a.has_value());
    return a ? a->Resources : std::vector<erf::Resource>{};
  }

  ScratchProject proj{testing::ProjectYAML("")};
  std::vector<erf::Resource> originals;
  std::vector<std::string> warnings;
};

TEST_F(Windows1252RoundTrip, ExtractBuildExtractRewritesNothing) {
  auto [first, err] = extract();
  ASSERT_TRUE(err.has_value()) << err.error().text();
  EXPECT_EQ(first.Written, 2);
  EXPECT_EQ(first.LossyTexts, 0);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  const std::string json = Slurp(itemSource());
  EXPECT_NE(json.find("\"value\": \"\\u003cc\xc3\xbf\\u0000\\u0000\\u003eRed Sword\\u003c/c\\u003e\",\n"
                      "              \"encoding\": \"windows-1252\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"value\": \"caf\xc3\xa9\",\n        \"encoding\": \"windows-1252\""), std::string::npos)
      << json;

  const std::vector<erf::Resource> built = rebuilt();
  ASSERT_EQ(built.size(), originals.size());
  for (const erf::Resource& want : originals) {
    auto it = std::find_if(built.begin(), built.end(),
                           [&](const erf::Resource& r) { return r.Name == want.Name && r.Type == want.Type; });
    ASSERT_NE(it, built.end()) << want.Name;
    EXPECT_EQ(it->Data.view(), want.Data.view()) << want.Name;
  }

  auto [second, again] = extract();
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(second.Written, 0);
  EXPECT_EQ(second.Overwritten, 0);
  EXPECT_EQ(second.Skipped, 2);
}

// An author edits the text as plain UTF-8: the build writes it in the code
// page, and a character the code page lacks stops the build naming the
// file, the field and the character.
TEST_F(Windows1252RoundTrip, EditedTextIsEncodedOrRefused) {
  ASSERT_TRUE(extract().second.has_value());
  const std::string path = itemSource();
  std::string json = Slurp(path);
  const std::string tag = "\"caf\xc3\xa9\"";
  ASSERT_NE(json.find(tag), std::string::npos);
  json.replace(json.find(tag), tag.size(), "\"Caf\xc3\xa9 \xe2\x80\x94 cr\xc3\xa8me\"");  // "Café — crème"
  proj.Write(path.substr(proj.root().size() + 1), json);
  bool found = false;
  for (const erf::Resource& r : rebuilt()) {
    if (r.Name != "red_sword") continue;
    found = true;
    auto doc = gff::Read(r.Data.view());
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(std::get<gff::StringValue>(doc->Root.Fields[1].Value).value, "Caf\xe9 \x97 cr\xe8me");
  }
  EXPECT_TRUE(found);

  json.replace(json.find("cr\xc3\xa8me"), 6, "\xe2\x98\x83");  // a snowman
  proj.Write(path.substr(proj.root().size() + 1), json);
  auto built = buildModule(proj.Load(), nullptr);
  ASSERT_FALSE(built.has_value());
  const std::string text = built.error().text();
  EXPECT_NE(text.find(fs::path(path).filename().string()), std::string::npos) << text;
  EXPECT_NE(text.find("field \"Tag\": character U+2603 has no Windows-1252 byte"), std::string::npos) << text;
}

// The merge rules meet the marked texts as bytes: a preserved field keeps
// the source's bytes, and list keys match the archive's bytes.
TEST(Windows1252Merge, PreservedFieldsAndListKeys) {
  ScratchProject proj(testing::ProjectYAML(
      "", "extract:\n  merge:\n    gff_json:\n"
          "      - target: areas/*.are.json\n        preserve_fields: [Name]\n"
          "        merge_lists: [{field: Entries, key_field: Key, strategy: preserve_existing_order_append_new}]\n"));
  auto entry = [](const std::string& key) {
    gff::Struct s;
    s.Fields = {gff::NewField("Key", gff::StringValue{key})};
    return s;
  };
  auto doc = [](std::vector<gff::Field> fields) {
    gff::Document d;
    d.FileType = "ARE ";
    d.FileVersion = "V3.2";
    d.Root.Fields = std::move(fields);
    return d;
  };
  const gff::Document existing =
      doc({gff::NewField("Name", gff::LocString{0xFFFFFFFF, {{0, "F\xEAte"}}, false}),
           gff::NewField("Entries", gff::ListValue{{entry("\xE9t\xE9"), entry("caf\xE9")}})});
  auto json = gff::MarshalJSON(existing, 2);
  ASSERT_TRUE(json.has_value());
  ASSERT_NE(json->find("windows-1252"), std::string::npos);
  const std::string target = proj.Write("src/areas/town.are.json", *json + "\n");

  gff::Document archived = doc({gff::NewField("Name", gff::LocString{0xFFFFFFFF, {{0, "new"}}, false}),
                                gff::NewField("Entries", gff::ListValue{{entry("caf\xE9"), entry("new"),
                                                                         entry("\xE9t\xE9")}})});
  auto p = proj.Load();
  auto st = mergeExtractedGFFJSON(p, p.EffectiveConfig().Extract.Merge.GFFJSON, target, archived);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(archived, doc({gff::NewField("Name", gff::LocString{0xFFFFFFFF, {{0, "F\xEAte"}}, false}),
                           gff::NewField("Entries", gff::ListValue{{entry("\xE9t\xE9"), entry("caf\xE9"),
                                                                    entry("new")}})}));
}

}  // namespace
}  // namespace kilncraft::pipeline
