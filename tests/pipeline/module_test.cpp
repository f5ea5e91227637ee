// Module resources from sources, the module HAK list and the palette
// projection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/format.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "kit/kit.hpp"
#include "pipeline/module.hpp"
#include "pipeline/resources.hpp"

namespace kilncraft::pipeline {
namespace {

using testkit::TempDir;

// The text goes in under language id 0. An empty text gives a LocString without entries, not one
// with an empty entry, so loc("") stands for a name field that is present but holds nothing. The
// default ref 0xFFFFFFFF means no string reference.
gff::LocString loc(const std::string& text, uint32_t ref = 0xFFFFFFFF) {
  gff::LocString s;
  s.StringRef = ref;
  if (!text.empty()) s.Entries.push_back({0, text});
  return s;
}

// Fields keep the order they are given in, which matters because several tests read them back by
// index. FileType stays unset here; a caller that needs one sets it afterwards, as palette() and
// the IFO document do.
gff::Document blueprint(std::vector<gff::Field> fields) {
  gff::Document d;
  d.Root.Type = 0xFFFFFFFF;
  d.Root.Fields = std::move(fields);
  return d;
}

// The directory is dropped, both parts come back in lower case, and only the last extension before
// .json is split off, so "a.b.utc.json" gives "a.b" and ".utc". An empty resref is accepted. The
// .json suffix itself is matched with its case, which is why "module.ifo.JSON" is refused.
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
    // A non-empty err marks a case that must fail. The continue is needed because r then holds an
    // error, and reading r->first below would have no value to read.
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
  // A GFF binary starts with four bytes of file type and four of version. The source names
  // neither, so the type must come from the .utc extension, padded with a blank, and the version
  // from a default.
  EXPECT_EQ(std::string(r->Data.view()).substr(0, 8), "UTC V3.2");

  // The name splits well into "notes" and ".md", so this failure comes from the later step that
  // looks up a resource type for the extension.
  auto bad = resourceFromJSON(dir.Write("notes.md.json", "{}"), {}, none);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "unsupported source extension \".md\"");

  gff::Document ifo = blueprint({gff::NewField("Mod_Tag", gff::StringValue{"x"})});
  gff::Struct old;
  old.Type = 8;
  old.Fields.push_back(gff::NewField("Mod_Hak", gff::StringValue{"old"}));
  // The list is put between Mod_Tag and Mod_Name on purpose. With a field after it, a replacement
  // that removed the list and appended a new one would change the position and be noticed by
  // hakList.
  ifo.Root.Fields.push_back(gff::NewField("Mod_HakList", gff::ListValue{{old}}));
  ifo.Root.Fields.push_back(gff::NewField("Mod_Name", loc("Demo")));
  ifo.FileType = "IFO ";
  const std::string path = dir.Write("Module.IFO.json", *gff::MarshalJSON(ifo, 2));
  // Reads the HAK names back from the encoded binary, so the check covers the JSON parsing and the
  // encoding too. It expects Mod_HakList at index 1; if the list had moved to the end, Mod_Name
  // would be there and std::get would throw.
  auto hakList = [](const erf::Resource& res) {
    auto d = gff::Read(std::string(res.Data.view()));
    std::vector<std::string> names;
    for (const auto& s : std::get<gff::ListValue>(d->Root.Fields[1].Value).value) {
      names.push_back(std::get<gff::StringValue>(s.Fields[0].Value).value);
    }
    return names;
  };
  // An empty HAK list argument means "leave the source's list alone", not "clear it". A non-empty
  // one replaces the whole list: after {"a", "b"} the entry "old" is gone, not followed by the new
  // ones.
  auto kept = resourceFromJSON(path, {}, none);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(hakList(*kept), std::vector<std::string>{"old"});
  auto replaced = resourceFromJSON(path, {"a", "b"}, none);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(hakList(*replaced), (std::vector<std::string>{"a", "b"}));

  // No list in the source: the new one goes last.
  gff::Document bare = blueprint({gff::NewField("Mod_Tag", gff::StringValue{"x"})});
  // Called directly on a document without Mod_HakList, since both calls above go through a source
  // that already has one. The new field must have type List and leave Mod_Tag at index 0.
  setModuleHAKList(bare, {"z"});
  ASSERT_EQ(bare.Root.Fields.size(), 2u);
  EXPECT_EQ(bare.Root.Fields[1].Label, "Mod_HakList");
  EXPECT_EQ(bare.Root.Fields[1].Type, gff::FieldType::List);
}

TEST(ModuleResources, ScriptsAndOrder) {
  TempDir dir;
  // The extension is matched without regard to case and the resref is lowered, so "Foo.NSS"
  // becomes "foo" of type 2009. The error for an unknown extension below still shows the spelling
  // of the file name, ".Zzz".
  auto foo = rawResource(dir.Write("Foo.NSS", "void main() {}"));
  ASSERT_TRUE(foo.has_value());
  EXPECT_EQ(foo->Name, "foo");
  EXPECT_EQ(foo->Type, 2009);
  auto bad = rawResource(dir.Write("x.Zzz", ""));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "unsupported HAK resource extension \".Zzz\"");

  // Name decides first and type second. The input b/2009, a/2017, a/2009 must come out as a/2009,
  // a/2017, b/2009: sorting by type alone would put a b between the two a's or before them, and
  // sorting by name alone would leave 2017 ahead of 2009 if stable.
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
  // FirstName and LastName are joined with a blank. FactionID is an index into factions, counted
  // from 0, so 1 gives "Hostile". There is no TemplateResRef, so the resref falls back to the
  // file's name "Tom" in lower case.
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

  // An empty last name must not leave a trailing blank, so the name is "Old" and not "Old ".
  // FactionID 9 lies beyond the two known factions and gives an empty faction instead of an error.
  auto lone = blueprintDescriptor(blueprint({gff::NewField("FirstName", loc("Old")), gff::NewField("LastName", loc("")),
                                             gff::NewField("FactionID", gff::WordValue{9}),
                                             gff::NewField("PaletteID", gff::ByteValue{4})}),
                                  "x", ".utc", factions);
  EXPECT_EQ(lone->descriptor.name, "Old");
  EXPECT_EQ(lone->descriptor.faction, "");

  // A string reference wins over the text stored beside it: strref is 77 and name stays empty.
  // TemplateResRef wins over the file name and is lowered. With no name to sort by, sortKey falls
  // back to the resref.
  auto ref = blueprintDescriptor(blueprint({gff::NewField("LocalizedName", loc("ignored", 77)),
                                            gff::NewField("TemplateResRef", gff::ResRefValue{"Real"}),
                                            gff::NewField("PaletteID", gff::ByteValue{1})}),
                                 "file", ".uti", factions);
  EXPECT_EQ(ref->descriptor.strref, 77u);
  EXPECT_EQ(ref->descriptor.name, "");
  EXPECT_EQ(ref->descriptor.resref, "real");
  EXPECT_EQ(sortKey(ref->descriptor), "real");

  // 255 in PaletteID means "in no category", so it gives no descriptor, just like a blueprint that
  // lacks the field.
  EXPECT_FALSE(blueprintDescriptor(blueprint({gff::NewField("PaletteID", gff::ByteValue{255})}), "a", ".uti", factions));
  EXPECT_FALSE(blueprintDescriptor(blueprint({}), "a", ".uti", factions));
  // A listed label of another kind is skipped.
  EXPECT_FALSE(blueprintDescriptor(blueprint({gff::NewField("PaletteID", gff::WordValue{3})}), "a", ".uti", factions));

  // A store names its category in a BYTE ID, read when it has no PaletteID.
  struct StoreCase {
    std::string what, ext;
    std::vector<gff::Field> fields;
    // The expected category id; empty when blueprintDescriptor must give no descriptor at all.
    std::optional<uint8_t> want;
  };
  const std::vector<StoreCase> stores = {
      {"store ID", ".utm", {gff::NewField("LocName", loc("General Store")), gff::NewField("ID", gff::ByteValue{5})}, 5},
      {"PaletteID first", ".utm",
       {gff::NewField("ID", gff::ByteValue{5}), gff::NewField("PaletteID", gff::ByteValue{2})}, 2},
      {"PaletteID 255 keeps it out", ".utm",
       {gff::NewField("PaletteID", gff::ByteValue{255}), gff::NewField("ID", gff::ByteValue{5})}, std::nullopt},
      {"ID of another kind", ".utm", {gff::NewField("ID", gff::WordValue{5})}, std::nullopt},
      {"ID of an item is no category", ".uti", {gff::NewField("ID", gff::ByteValue{5})}, std::nullopt},
  };
  for (const auto& c : stores) {
    auto e = blueprintDescriptor(blueprint(c.fields), "shop", c.ext, factions);
    // Compares presence in both directions, so a descriptor that should not exist fails as well as
    // a missing one. It has to be an ASSERT: the block below reads *c.want, which needs a value
    // whenever e has one.
    ASSERT_EQ(e.has_value(), c.want.has_value()) << c.what;
    if (e) {
      EXPECT_EQ(e->id, *c.want) << c.what;
    }
  }
  // Uses the first store case again to check the rest of its descriptor: the name comes from
  // LocName, and a .utm is not marked as a creature.
  auto shop = blueprintDescriptor(blueprint(stores[0].fields), "Shop", ".utm", factions);
  EXPECT_EQ(shop->descriptor.name, "General Store");
  EXPECT_EQ(shop->descriptor.resref, "shop");
  EXPECT_FALSE(shop->descriptor.creature);

  // The resref is matched without regard to case, and the ending "cus" counts: "creaturepal" is no
  // projection target.
  EXPECT_TRUE(isPaletteProjectionResref("ItemPalCus"));
  EXPECT_FALSE(isPaletteProjectionResref("creaturepal"));
}

// ---- palette trees, written and shown in short

gff::Struct entry(const std::string& name, const std::string& resref) {
  // The order NAME, RESREF is part of the test data. One test compares encoded bytes, and another
  // reads the name as Fields[0].
  gff::Struct s;
  s.Fields = {gff::NewField("NAME", gff::StringValue{name}), gff::NewField("RESREF", gff::ResRefValue{resref})};
  return s;
}
// The STRREF takes the place NAME has in entry(), so an entry turned from one form into the other
// keeps its field order in the shown text.
gff::Struct entryRef(uint32_t strref, const std::string& resref) {
  gff::Struct s;
  s.Fields = {gff::NewField("STRREF", gff::DWordValue{strref}), gff::NewField("RESREF", gff::ResRefValue{resref})};
  return s;
}
// Only creature entries carry CR and FACTION, placed after the two fields that each kind of entry
// has.
gff::Struct creatureEntry(const std::string& name, const std::string& resref, float cr, const std::string& faction) {
  gff::Struct s = entry(name, resref);
  s.Fields.push_back(gff::NewField("CR", gff::FloatValue{cr}));
  s.Fields.push_back(gff::NewField("FACTION", gff::StringValue{faction}));
  return s;
}
// A node: its STRREF, its ID when given, its LIST when given.
gff::Struct node(uint32_t strref, std::optional<uint8_t> id, std::optional<std::vector<gff::Struct>> list) {
  gff::Struct s;
  s.Fields.push_back(gff::NewField("STRREF", gff::DWordValue{strref}));
  if (id) s.Fields.push_back(gff::NewField("ID", gff::ByteValue{*id}));
  // An empty list and no list are different inputs: the first writes a LIST without entries, shown
  // as "L[]", the second no field at all. LIST is at index 2 when the node has an ID and at index
  // 1 when it has none.
  if (list) s.Fields.push_back(gff::NewField("LIST", gff::ListValue{*list}));
  return s;
}
// MAIN is the only root field, so tests reach the tree through Root.Fields[0].
gff::Document palette(std::vector<gff::Struct> main) {
  gff::Document d = blueprint({gff::NewField("MAIN", gff::ListValue{std::move(main)})});
  d.FileType = "ITP ";
  d.FileVersion = "V3.2";
  return d;
}

// "{S6696 I3 L[{NFlame Blade Rzep_flameblade}]}": each field by its first
// letter and value, lists in brackets.
std::string shown(const std::vector<gff::Struct>& list);
// The labels used in these trees start with different letters, so one letter is enough to tell
// them apart. A value of a kind not handled below would show its letter alone. Nested lists go
// through the other overload, which is why that one is declared ahead.
std::string shown(const gff::Struct& s) {
  std::string out;
  for (const auto& f : s.Fields) {
    out += out.empty() ? "" : " ";
    out += f.Label.substr(0, 1);
    if (const auto* v = std::get_if<gff::StringValue>(&f.Value)) out += v->value;
    if (const auto* v = std::get_if<gff::ResRefValue>(&f.Value)) out += v->value;
    if (const auto* v = std::get_if<gff::DWordValue>(&f.Value)) out += std::to_string(v->value);
    if (const auto* v = std::get_if<gff::ByteValue>(&f.Value)) out += std::to_string(v->value);
    // "%g" drops trailing zeros, so a rating of 1 shows as "C1" and 4.5 as "C4.5".
    if (const auto* v = std::get_if<gff::FloatValue>(&f.Value)) out += base::Sprintf("%g", v->value);
    if (const auto* v = std::get_if<gff::ListValue>(&f.Value)) out += shown(v->value);
  }
  return "{" + out + "}";
}
std::string shown(const std::vector<gff::Struct>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ",") + shown(s);
  return "[" + out + "]";
}

// Without a strref the descriptor has a literal name. The creature fields stay at their defaults,
// so entries made from it show neither CR nor FACTION.
paletteDescriptor item(const std::string& name, const std::string& resref, uint32_t strref = 0xFFFFFFFF) {
  return paletteDescriptor{.name = name, .strref = strref, .resref = resref};
}

TEST(Palette, MinimalPaletteKeepsItsBytes) {
  // Toolset palettes keep what no module blueprint replaces: the HAK's
  // blueprint in its place, the module's own with its NAME (also when the
  // blueprint names a string reference: the toolset writes its text there),
  // the empty LIST of a category without blueprints; categories with and
  // without an ID.
  for (bool withID : {true, false}) {
    for (uint32_t strref : {0xFFFFFFFFu, 6700u}) {
      // With withID false the same tree is built without IDs. The blueprint of category 3 then has
      // no node to go to by number, and its entry must be kept where it stands.
      const auto id = [&](uint8_t v) { return withID ? std::optional<uint8_t>(v) : std::nullopt; };
      gff::Document doc = palette({node(6696, id(3), {{entry("Flame Blade", "zep_flameblade"),
                                                       entry("Red Sword", "redsword")}}),
                                   node(6697, id(4), std::vector<gff::Struct>{})});
      // Taken before the projection, because projectPaletteDocument changes doc in place.
      auto before = gff::Encode(doc);
      ASSERT_TRUE(before.has_value());
      paletteCategories categories;
      categories.byID[3] = {item(strref == 0xFFFFFFFF ? "Red Sword" : "", "redsword", strref)};
      // This list is what makes "redsword" the module's own. "zep_flameblade" is not in it, so
      // that entry must survive although no category in byID mentions it.
      categories.blueprints = {"redsword"};
      projectPaletteDocument(doc, &categories);
      auto after = gff::Encode(doc);
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(base::HexLower(*after), base::HexLower(*before)) << "id " << withID << ", strref " << strref;
    }
  }
}

TEST(Palette, ProjectionFollowsTheModuleBlueprints) {
  // The palette's categories as the module blueprints give them: sword and
  // mace in 3, axe in 4, ghost (a blueprint without a palette id) in none.
  paletteCategories categories;
  categories.byID[3] = {item("Mace", "mace"), item("Sword", "sword")};
  categories.byID[4] = {item("Axe", "axe")};
  // The one descriptor with a string reference and no name. Only the last case has a node for
  // category 7; elsewhere the scroll may only be refreshed where it already stands, never added.
  categories.byID[7] = {item("", "scroll", 90)};
  categories.blueprints = {"mace", "sword", "axe", "ghost", "scroll"};
  struct Case {
    std::string what;
    std::vector<gff::Struct> main;
    std::string want;
  };
  // In the first case axe leaves category 3 because byID puts it in 4, club and zweihander stay
  // because no module blueprint has their resref, and mace and sword are new. Merged by name,
  // category 3 becomes Club, Mace, Sword, Zweihander. Blueprints whose category has no node, such
  // as axe in the second case, are simply not placed.
  const std::vector<Case> cases = {
      {"new entries merge into the kept ones by name; a moved one leaves its old LIST empty",
       {node(1, 3, {{entry("Axe", "axe"), entry("Club", "zep_club"), entry("Zweihander", "zep_zwei")}}),
        node(2, 4, std::vector<gff::Struct>{})},
       "[{S1 I3 L[{NClub Rzep_club},{NMace Rmace},{NSword Rsword},{NZweihander Rzep_zwei}]},{S2 I4 L[{NAxe Raxe}]}]"},
      {"an entry whose blueprint lost its palette id goes; one no module blueprint names stays, also where no "
       "category holds it",
       {entry("Loose", "zep_loose"), node(1, 3, {{entry("Ghost", "ghost"), entry("Sword", "sword")}})},
       "[{NLoose Rzep_loose},{S1 I3 L[{NMace Rmace},{NSword Rsword}]}]"},
      {"a category without an ID keeps its module blueprints, which no other category then takes",
       {node(1, std::nullopt, {{entry("Mace", "mace"), entry("Staff", "prc_staff")}}), node(2, 3, std::nullopt)},
       "[{S1 L[{NMace Rmace},{NStaff Rprc_staff}]},{S2 I3 L[{NSword Rsword}]}]"},
      {"branches are walked; a category without LIST gets one only for new entries",
       {node(9, std::nullopt, {{node(1, 4, std::nullopt), node(2, 5, std::nullopt)}})},
       "[{S9 L[{S1 I4 L[{NAxe Raxe}]},{S2 I5}]}]"},
      {"an entry whose blueprint's category has no node stays where it is",
       {node(1, 3, {{entryRef(80, "scroll"), entry("Sword", "sword")}})},
       "[{S1 I3 L[{NMace Rmace},{S90 Rscroll},{NSword Rsword}]}]"},
      {"a renamed blueprint's NAME follows it; a STRREF follows it, and becomes a NAME when it has none",
       {node(1, 3, {{entry("Old mace", "mace"), entryRef(5, "sword")}}), node(2, 7, {{entryRef(80, "scroll")}})},
       "[{S1 I3 L[{NMace Rmace},{NSword Rsword}]},{S2 I7 L[{S90 Rscroll}]}]"},
  };
  // Each case gets a fresh document but shares categories, so the expected trees also require that
  // placing a blueprint in one projection does not use it up for the next.
  for (const auto& c : cases) {
    gff::Document doc = palette(c.main);
    projectPaletteDocument(doc, &categories);
    EXPECT_EQ(shown(std::get<gff::ListValue>(doc.Root.Fields[0].Value).value), c.want) << c.what;
  }
  // Without any blueprint of the module, nothing changes.
  gff::Document doc = palette({node(1, 3, {{entry("Mace", "mace")}})});
  projectPaletteDocument(doc, nullptr);
  EXPECT_EQ(shown(std::get<gff::ListValue>(doc.Root.Fields[0].Value).value), "[{S1 I3 L[{NMace Rmace}]}]");
}

// The MAIN list of the palette [{S1 I3 L[{N<old> Rx}]}] projected with the
// one blueprint "x" of category 3 whose other root fields are `fields`.
std::vector<gff::Struct> projectedWithOne(std::vector<gff::Field> fields, const std::string& ext,
                                          const std::string& old) {
  // fields is a copy, so the case tables stay unchanged. Appending PaletteID at the end also
  // leaves the name fields at the front.
  fields.push_back(gff::NewField("PaletteID", gff::ByteValue{3}));
  auto e = blueprintDescriptor(blueprint(fields), "x", ext, {});
  // EXPECT and not ASSERT, since a fatal assertion returns void and cannot stand in a function
  // with a result. The empty vector returned next then fails the caller's own check too.
  EXPECT_TRUE(e.has_value());
  if (!e) return {};
  paletteCategories categories;
  // The projection sees only this descriptor, never the blueprint. Whatever old names an entry may
  // keep, in each language and cut or whole, must therefore be found from what blueprintDescriptor
  // stored in it.
  categories.byID[3] = {e->descriptor};
  categories.blueprints = {"x"};
  gff::Document doc = palette({node(1, 3, {{entry(old, "x")}})});
  projectPaletteDocument(doc, &categories);
  return std::get<gff::ListValue>(doc.Root.Fields[0].Value).value;
}

// An entry keeps its NAME while that is still the toolset's text for the
// blueprint, byte for byte (Windows-1252 texts are cut at 16 bytes, not
// characters); otherwise it takes the blueprint's name.
TEST(Palette, ExistingNameKeptWhileItIsTheToolsetText) {
  struct Case {
    std::string what;
    std::vector<gff::Field> fields;  // the blueprint's names
    // old is the NAME in the palette before the projection, want the one after it. They are equal
    // where the NAME is kept and differ where the blueprint's name replaces it.
    std::string old, want;
  };
  const auto creature = [](const std::string& first, const std::string& last) {
    return std::vector<gff::Field>{gff::NewField("FirstName", loc(first)), gff::NewField("LastName", loc(last))};
  };
  const auto named = [](const std::string& name) {
    return std::vector<gff::Field>{gff::NewField("LocalizedName", loc(name))};
  };
  const std::string stew = "Recipe for Adventurers' Stew";
  // "Bjørn Eisenfaust-Grünwald" and "Schärfe des Kriegers" in Windows-1252.
  const std::string bjorn = "Bj\xf8rn", eisenfaust = "Eisenfaust-Gr\xfcnwald", scharfe = "Sch\xe4rfe des Kriegers";
  // The cut is at exactly 16 bytes: "Grimwald " is 9 and "Stoneha" 7, so that NAME is kept, while
  // the 15 bytes of "Grimwald Stoneh" match nothing and are replaced. "Bj\xf8rn Eisenfaust" also
  // has 16 bytes. In UTF-8 the ø takes two, so the cut falls one letter earlier, and that text no
  // longer matches the blueprint's bytes.
  const std::vector<Case> cases = {
      {"first name alone", creature("Buli", "Credmengo"), "Buli", "Buli"},
      {"first and last name", creature("Buli", "Credmengo"), "Buli Credmengo", "Buli Credmengo"},
      {"first name with the blank of an empty last name", creature("Buli", ""), "Buli ", "Buli "},
      {"first name of a creature without a last name", creature("Buli", ""), "Buli", "Buli"},
      {"last name alone names no creature", creature("Buli", "Credmengo"), "Credmengo", "Buli Credmengo"},
      {"a renamed creature", creature("Buli", "Credmengo"), "Bulo", "Buli Credmengo"},
      {"an old first name", creature("Buli", "Credmengo"), "Bul", "Buli Credmengo"},
      {"full name cut to 16 bytes", creature("Grimwald", "Stonehammerson"), "Grimwald Stoneha", "Grimwald Stoneha"},
      {"cut to 15 bytes", creature("Grimwald", "Stonehammerson"), "Grimwald Stoneh", "Grimwald Stonehammerson"},
      {"Windows-1252 name cut to 16 bytes", creature(bjorn, eisenfaust), bjorn + " Eisenfaust",
       bjorn + " Eisenfaust"},
      {"the same name cut in UTF-8", creature(bjorn, eisenfaust), "Bj\xc3\xb8rn Eisenfaus", bjorn + " " + eisenfaust},
      {"item name", named(stew), stew, stew},
      {"item name cut to 16 bytes", named(stew), "Recipe for Adven", "Recipe for Adven"},
      {"item name cut short of 16 bytes", named(stew), "Recipe for Adve", stew},
      {"an item's name is never cut short of 16 bytes", named("Short Sword"), "Short Swor", "Short Sword"},
      {"Windows-1252 item name cut to 16 bytes", named(scharfe), "Sch\xe4rfe des Krie", "Sch\xe4rfe des Krie"},
      {"an empty NAME", named("Sword"), "", "Sword"},
  };
  for (const auto& c : cases) {
    const std::string ext = c.fields[0].Label == "FirstName" ? ".utc" : ".uti";
    const std::vector<gff::Struct> main = projectedWithOne(c.fields, ext, c.old);
    ASSERT_EQ(main.size(), 1u) << c.what;
    // The node was built with an ID, so its fields are STRREF, ID, LIST and index 2 is the list.
    const auto& kept = std::get<gff::ListValue>(main[0].Fields[2].Value).value;
    ASSERT_EQ(kept.size(), 1u) << c.what;
    // Compared as hex because Windows-1252 bytes are not valid UTF-8 and would print badly, and
    // because a trailing blank as in "Buli " is easy to miss in plain text.
    EXPECT_EQ(base::HexLower(std::get<gff::StringValue>(kept[0].Fields[0].Value).value), base::HexLower(c.want))
        << c.what;
  }
}

// A localized name of entries (language id, text) in stored order.
gff::LocString langs(std::vector<gff::LocStringEntry> entries) {
  // Unlike loc(), this keeps entries with empty text, which the case of an empty entry stored
  // first depends on.
  gff::LocString s;
  s.StringRef = 0xFFFFFFFF;
  s.Entries = std::move(entries);
  return s;
}

// The toolset writes the names of its own language, which need not be the
// first stored: an entry keeps a NAME that is the toolset's text in any of
// the blueprint's languages, whatever the order of the entries.
TEST(Palette, ExistingNameKeptInAnyLanguage) {
  struct Case {
    std::string what;
    std::string ext;
    std::vector<gff::Field> fields;  // the blueprint's names
    std::string old, want;
  };
  // Without a second argument LastName is still present but has no entries, so the full name is
  // the first name alone.
  const auto first = [](std::vector<gff::LocStringEntry> f, std::vector<gff::LocStringEntry> l = {}) {
    return std::vector<gff::Field>{gff::NewField("FirstName", langs(std::move(f))),
                                   gff::NewField("LastName", langs(std::move(l)))};
  };
  const auto named = [](const std::string& label, std::vector<gff::LocStringEntry> e) {
    return std::vector<gff::Field>{gff::NewField(label, langs(std::move(e)))};
  };
  const std::string batidor = "Batidor Orco", orco = "Orco Batidor";
  // "Schärfe des Kriegers" in Windows-1252, and its first 16 bytes.
  const std::string scharfe = "Sch\xe4rfe des Kriegers", scharfeCut = "Sch\xe4rfe des Krie";
  // First and last name must come from the same language id to count as a match. "Grom Hellscream"
  // is language 0 in both and stays; "Grom Grito" mixes 0 and 8 and is replaced by the first
  // stored names, "Grommash Grito". Where language 0 has no last name, "Grom " with its blank is
  // still accepted.
  const std::vector<Case> cases = {
      {"[8, 0], NAME of language 0", ".utc", first({{8, batidor}, {0, orco}}), orco, orco},
      {"[8, 0], NAME of language 8", ".utc", first({{8, batidor}, {0, orco}}), batidor, batidor},
      {"[0, 8], NAME of language 0", ".utc", first({{0, orco}, {8, batidor}}), orco, orco},
      {"[0, 8], NAME of language 8", ".utc", first({{0, orco}, {8, batidor}}), batidor, batidor},
      {"a stale NAME takes the first stored name", ".utc", first({{8, batidor}, {0, orco}}), "Orco", batidor},
      {"a female form's id", ".utc", first({{0, "Actor"}, {1, "Actriz"}}), "Actriz", "Actriz"},
      {"an empty entry stored first", ".utc", first({{0, ""}, {8, batidor}}), batidor, batidor},
      {"first and last name of language 0 stored second", ".utc",
       first({{8, "Grommash"}, {0, "Grom"}}, {{8, "Grito"}, {0, "Hellscream"}}), "Grom Hellscream",
       "Grom Hellscream"},
      {"first name of language 0 with the blank of its missing last name", ".utc",
       first({{8, "Grommash"}, {0, "Grom"}}, {{8, "Grito"}}), "Grom ", "Grom "},
      {"first name of language 0 alone", ".utc", first({{8, "Grommash"}, {0, "Grom"}}, {{8, "Grito"}}), "Grom",
       "Grom"},
      {"first and last name of different ids", ".utc",
       first({{8, "Grommash"}, {0, "Grom"}}, {{8, "Grito"}, {0, "Hellscream"}}), "Grom Grito", "Grommash Grito"},
      {"a last name alone of another language", ".utc",
       first({{8, "Grommash"}, {0, "Grom"}}, {{8, "Grito"}, {0, "Hellscream"}}), "Hellscream", "Grommash Grito"},
      {"full name of language 0 cut to 16 bytes", ".utc",
       first({{8, "Grommash"}, {0, "Grimwald"}}, {{8, "Grito"}, {0, "Stonehammerson"}}), "Grimwald Stoneha",
       "Grimwald Stoneha"},
      {"item name of language 0 stored second", ".uti", named("LocalizedName", {{8, "Espada Roja"}, {0, "Red Sword"}}),
       "Red Sword", "Red Sword"},
      {"Windows-1252 item name of language 4 cut to 16 bytes", ".uti",
       named("LocalizedName", {{0, "Warrior's Edge"}, {4, scharfe}}), scharfeCut, scharfeCut},
      {"store name of language 0 stored second", ".utm",
       named("LocName", {{8, "Tienda General"}, {0, "General Store"}}), "General Store", "General Store"},
      {"a stale store name", ".utm", named("LocName", {{8, "Tienda General"}, {0, "General Store"}}), "Tienda",
       "Tienda General"},
  };
  for (const auto& c : cases) {
    // The .utc cases pass through here too, and the expected entry still holds only N and R: an
    // entry without CR and FACTION is not given them.
    EXPECT_EQ(shown(projectedWithOne(c.fields, c.ext, c.old)), "[{S1 I3 L[{N" + c.want + " Rx}]}]") << c.what;
  }
}

TEST(Palette, CreatureEntriesFollowChallengeRatingAndKnownFaction) {
  paletteCategories categories;
  // Ogre changes in both fields, CR from 3 to 4.5 and FACTION from Commoner to Hostile. Imp has an
  // empty faction, so only its CR moves, from 2 to 1, and Merchant stays.
  paletteDescriptor ogre{.name = "Ogre", .resref = "ogre", .creature = true, .cr = 4.5f, .faction = "Hostile"};
  paletteDescriptor imp{.name = "Imp", .resref = "imp", .creature = true, .cr = 1, .faction = ""};
  categories.byID[2] = {imp, ogre};
  categories.blueprints = {"ogre", "imp"};
  gff::Document doc = palette({node(1, 2, {{creatureEntry("Imp", "imp", 2, "Merchant"),
                                            creatureEntry("Ogre", "ogre", 3, "Commoner")}})});
  projectPaletteDocument(doc, &categories);
  // An unknown faction (none named) leaves the toolset's.
  EXPECT_EQ(shown(std::get<gff::ListValue>(doc.Root.Fields[0].Value).value),
            "[{S1 I2 L[{NImp Rimp C1 FMerchant},{NOgre Rogre C4.5 FHostile}]}]");
}

}  // namespace
}  // namespace kilncraft::pipeline
