// Module resources from sources, the module HAK list and the palette
// projection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "kit/kit.hpp"
#include "pipeline/module.hpp"
#include "pipeline/resources.hpp"

namespace kilncraft::pipeline {
namespace {

using testkit::TempDir;

gff::LocString loc(const std::string& text, uint32_t ref = 0xFFFFFFFF) {
  gff::LocString s;
  s.StringRef = ref;
  if (!text.empty()) s.Entries.push_back({0, text});
  return s;
}

gff::Document blueprint(std::vector<gff::Field> fields) {
  gff::Document d;
  d.Root.Type = 0xFFFFFFFF;
  d.Root.Fields = std::move(fields);
  return d;
}

TEST(SplitSourceName, Table) {
  struct Case {
    std::string path, resref, ext, err;
  };
  const std::vector<Case> cases = {
      {"src/module/Module.IFO.json", "module", ".ifo", ""},
      {"a.b.utc.json", "a.b", ".utc", ""},
      {".utc.json", "", ".utc", ""},
      {"src/module.ifo.JSON", "", "", "expected .json source file: src/module.ifo.JSON"},
      {"src/readme.json", "", "", "source file must include target resource extension before .json: src/readme.json"},
  };
  for (const auto& c : cases) {
    auto r = splitSourceName(c.path);
    if (!c.err.empty()) {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error().text(), c.err);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.path;
    EXPECT_EQ(r->first, c.resref);
    EXPECT_EQ(r->second, c.ext);
  }
}

TEST(ResourceFromJSON, DefaultsAndHAKList) {
  TempDir dir;
  const paletteProjection none;
  // A creature without file_type and file_version.
  const std::string utc = dir.Write("Goblin.UTC.json", "{\"root\": {\"struct_type\": 4294967295, \"fields\": []}}");
  auto r = resourceFromJSON(utc, {}, none);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->Name, "goblin");
  EXPECT_EQ(std::string(r->Data.view()).substr(0, 8), "UTC V3.2");

  auto bad = resourceFromJSON(dir.Write("notes.md.json", "{}"), {}, none);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "unsupported source extension \".md\"");

  gff::Document ifo = blueprint({gff::NewField("Mod_Tag", gff::StringValue{"x"})});
  gff::Struct old;
  old.Type = 8;
  old.Fields.push_back(gff::NewField("Mod_Hak", gff::StringValue{"old"}));
  ifo.Root.Fields.push_back(gff::NewField("Mod_HakList", gff::ListValue{{old}}));
  ifo.Root.Fields.push_back(gff::NewField("Mod_Name", loc("Demo")));
  ifo.FileType = "IFO ";
  const std::string path = dir.Write("Module.IFO.json", *gff::MarshalJSON(ifo, 2));
  auto hakList = [](const erf::Resource& res) {
    auto d = gff::Read(std::string(res.Data.view()));
    std::vector<std::string> names;
    for (const auto& s : std::get<gff::ListValue>(d->Root.Fields[1].Value).value) {
      names.push_back(std::get<gff::StringValue>(s.Fields[0].Value).value);
    }
    return names;
  };
  auto kept = resourceFromJSON(path, {}, none);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(hakList(*kept), std::vector<std::string>{"old"});
  auto replaced = resourceFromJSON(path, {"a", "b"}, none);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(hakList(*replaced), (std::vector<std::string>{"a", "b"}));

  // No list in the source: the new one goes last.
  gff::Document bare = blueprint({gff::NewField("Mod_Tag", gff::StringValue{"x"})});
  setModuleHAKList(bare, {"z"});
  ASSERT_EQ(bare.Root.Fields.size(), 2u);
  EXPECT_EQ(bare.Root.Fields[1].Label, "Mod_HakList");
  EXPECT_EQ(bare.Root.Fields[1].Type, gff::FieldType::List);
}

TEST(ModuleResources, ScriptsAndOrder) {
  TempDir dir;
  auto foo = rawResource(dir.Write("Foo.NSS", "void main() {}"));
  ASSERT_TRUE(foo.has_value());
  EXPECT_EQ(foo->Name, "foo");
  EXPECT_EQ(foo->Type, 2009);
  auto bad = rawResource(dir.Write("x.Zzz", ""));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "unsupported HAK resource extension \".Zzz\"");

  std::vector<erf::Resource> rs(3);
  rs[0].Name = "b", rs[0].Type = 2009;
  rs[1].Name = "a", rs[1].Type = 2017;
  rs[2].Name = "a", rs[2].Type = 2009;
  sortResources(rs);
  EXPECT_EQ(rs[0].Name + std::to_string(rs[0].Type) + rs[1].Name + std::to_string(rs[1].Type) + rs[2].Name,
            "a2009a2017b");
}

TEST(Palette, BlueprintDescriptors) {
  const std::vector<std::string> factions = {"PC", "Hostile"};
  auto d = blueprintDescriptor(blueprint({gff::NewField("FirstName", loc("Old")), gff::NewField("LastName", loc("Tom")),
                                          gff::NewField("FactionID", gff::WordValue{1}),
                                          gff::NewField("ChallengeRating", gff::FloatValue{2.5f}),
                                          gff::NewField("PaletteID", gff::ByteValue{4})}),
                               "Tom", ".utc", factions);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->id, 4);
  EXPECT_EQ(d->descriptor.name, "Old Tom");
  EXPECT_EQ(d->descriptor.resref, "tom");
  EXPECT_EQ(d->descriptor.faction, "Hostile");
  EXPECT_TRUE(d->descriptor.creature);
  EXPECT_FLOAT_EQ(d->descriptor.cr, 2.5f);

  auto lone = blueprintDescriptor(blueprint({gff::NewField("FirstName", loc("Old")), gff::NewField("LastName", loc("")),
                                             gff::NewField("FactionID", gff::WordValue{9}),
                                             gff::NewField("PaletteID", gff::ByteValue{4})}),
                                  "x", ".utc", factions);
  EXPECT_EQ(lone->descriptor.name, "Old");
  EXPECT_EQ(lone->descriptor.faction, "");

  auto ref = blueprintDescriptor(blueprint({gff::NewField("LocalizedName", loc("ignored", 77)),
                                            gff::NewField("TemplateResRef", gff::ResRefValue{"Real"}),
                                            gff::NewField("PaletteID", gff::ByteValue{1})}),
                                 "file", ".uti", factions);
  EXPECT_EQ(ref->descriptor.strref, 77u);
  EXPECT_EQ(ref->descriptor.name, "");
  EXPECT_EQ(ref->descriptor.resref, "real");
  EXPECT_EQ(sortKey(ref->descriptor), "real");

  EXPECT_FALSE(blueprintDescriptor(blueprint({gff::NewField("PaletteID", gff::ByteValue{255})}), "a", ".uti", factions));
  EXPECT_FALSE(blueprintDescriptor(blueprint({}), "a", ".uti", factions));
  // A listed label of another kind is skipped.
  EXPECT_FALSE(blueprintDescriptor(blueprint({gff::NewField("PaletteID", gff::WordValue{3})}), "a", ".uti", factions));

  EXPECT_TRUE(isPaletteProjectionResref("ItemPalCus"));
  EXPECT_FALSE(isPaletteProjectionResref("creaturepal"));
}

TEST(Palette, ProjectionRebuildsTheTree) {
  auto entry = [](const std::string& resref) {
    gff::Struct s;
    s.Fields.push_back(gff::NewField("RESREF", gff::ResRefValue{resref}));
    return s;
  };
  auto category = [&](uint8_t id) {
    gff::Struct s;
    s.Fields.push_back(gff::NewField("LIST", gff::ListValue{{entry("stale")}}));
    s.Fields.push_back(gff::NewField("ID", gff::ByteValue{id}));
    return s;
  };
  gff::Struct branch;
  branch.Fields.push_back(gff::NewField("STRREF", gff::DWordValue{5}));
  branch.Fields.push_back(gff::NewField("LIST", gff::ListValue{{category(3), entry("loose")}}));
  gff::Document doc = blueprint({gff::NewField("MAIN", gff::ListValue{{branch, category(9)}}),
                                 gff::NewField("NEXT_USEABLE_ID", gff::ByteValue{10})});

  paletteProjection projection;
  projection["itempalcus"][3] = {{"b", 0xFFFFFFFF, "b2"}, {"A", 0xFFFFFFFF, "a"}, {"b", 0xFFFFFFFF, "b1"}};
  sortPaletteProjection(projection);
  projectPaletteDocument(doc, &projection["itempalcus"]);

  const auto& main = std::get<gff::ListValue>(doc.Root.Fields[0].Value).value;
  ASSERT_EQ(main.size(), 2u);
  // The branch keeps its child category (the loose entry is gone); the
  // category's LIST now comes after its ID.
  const auto& children = std::get<gff::ListValue>(main[0].Fields[1].Value).value;
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(children[0].Fields.size(), 2u);
  EXPECT_EQ(children[0].Fields[0].Label, "ID");
  const auto& listed = std::get<gff::ListValue>(children[0].Fields[1].Value).value;
  std::vector<std::string> resrefs;
  for (const auto& s : listed) resrefs.push_back(std::get<gff::ResRefValue>(s.Fields[1].Value).value);
  EXPECT_EQ(resrefs, (std::vector<std::string>{"a", "b1", "b2"}));
  EXPECT_EQ(listed[0].Fields[0].Label, "NAME");
  // A category without blueprints loses its LIST.
  ASSERT_EQ(main[1].Fields.size(), 1u);
  EXPECT_EQ(main[1].Fields[0].Label, "ID");
  EXPECT_EQ(doc.Root.Fields[1].Label, "NEXT_USEABLE_ID");
}

}  // namespace
}  // namespace kilncraft::pipeline
